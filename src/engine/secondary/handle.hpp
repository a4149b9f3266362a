#pragma once
// STAND-IN until the inter-application link lands: the link device handle a link follower's
// audio travels in, as far as the clock side touches it. Frame position k lives in slot
// k & mask and is stamped k + 1 once written; the clock side reads the input ring, writes the
// output ring, and publishes its reader position and each cycle's record.

#include <atomic>
#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace engine::secondary {

inline constexpr std::uint64_t kNoStart = std::numeric_limits<std::uint64_t>::max();

struct StampedRing {
  StampedRing(std::uint64_t ch, std::uint64_t capacity)
      : channels(ch == 0 ? 1 : ch), stamps(std::bit_ceil(capacity == 0 ? 1 : capacity)),
        samples(stamps.size() * channels, 0.0F), mask(stamps.size() - 1) {}
  std::uint64_t channels;
  std::vector<std::atomic<std::uint64_t>> stamps;
  std::vector<float> samples;
  std::uint64_t mask;
};

struct Counted {
  // An input ring of max(ins, 1) channels; an output ring only when outs is not 0.
  Counted(std::uint64_t ins, std::uint64_t in_capacity, std::uint64_t outs, std::uint64_t out_capacity)
      : in(ins, in_capacity) {
    if (outs != 0) out.emplace(outs, out_capacity);
  }

  StampedRing in;
  std::optional<StampedRing> out;
  // Input side: the clock side's reader position (release fetch-max) and the link end's
  // written position (acquire).
  std::atomic<std::uint64_t> reader{0};
  std::uint64_t last_read = 0;
  std::atomic<std::uint64_t> written{0};
  std::atomic<std::uint64_t> lost{0}, late{0}, missing{0};
  // Counting starts at these positions, set by the link end (none until then).
  std::atomic<std::uint64_t> missing_from{kNoStart}, counted_from{kNoStart};
  std::atomic<std::uint32_t> depth{0}, fade{0};
  float gain = 0.0F;  // the clock side's fade gain, kept across blocks
  // The cycle record, odd while written.
  std::atomic<std::uint32_t> seq{0};
  std::atomic<std::uint64_t> cycle_pos{0}, cycle_ns{0};
  std::atomic<std::uint32_t> cycle_frames{0};
  // Output side: the link end's read position, the highest stamp and the written position.
  std::atomic<std::uint64_t> consumed{0}, highest{0}, out_written{0};
};

}  // namespace engine::secondary
