#pragma once
// The parameter glide a plug-in shares with its lane: a sequence-counted record with one
// writer (the main thread). Readers take the generation before the entries and, on the lane,
// check it again after a full fence. Entry fields are relaxed atomics so a read racing a
// rewrite is well defined; the generation's acquire/release orders them.

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace plugin_host::vst3 {

struct GlideEntry {
  std::atomic<double> from{0};
  std::atomic<double> to{0};
  std::atomic<std::uint32_t> id{0};
  // Equal to the current generation: an edit took this parameter out of the glide. Both the
  // lane and the mirror write it, only ever with the current generation.
  std::atomic<std::uint32_t> overridden{0};
};

struct Glide {
  static constexpr std::uint32_t kEntries = 128;
  std::array<GlideEntry, kEntries> entries{};
  std::atomic<std::uint64_t> start{0};     // monotonic ns
  std::atomic<std::uint64_t> duration{0};  // ns
  std::atomic<std::uint32_t> generation{0};  // odd while being rewritten
  std::atomic<std::uint32_t> count{0};       // moves published
  // The last generation whose end values the processor has played, written by the lane after
  // its process call: settings read before then hold the glide's last step, not its target.
  std::atomic<std::uint32_t> heard{0};
  // How long past its end a glide waits for the processor to play it; one that stopped
  // processing is not waited for.
  static constexpr std::uint64_t kHeardWaitNs = 2'000'000'000;

  // How far the glide is at `now`: 0..1.
  static double fraction(std::uint64_t start, std::uint64_t duration, std::uint64_t now) {
    if (duration == 0) return 1.0;
    const double f = static_cast<double>(now > start ? now - start : 0) /
                     static_cast<double>(duration);
    if (std::isnan(f)) return 1.0;
    return f < 1.0 ? f : 1.0;
  }
  static double at(double from, double to, double f) { return f < 1.0 ? from + f * (to - from) : to; }
};

}  // namespace plugin_host::vst3
