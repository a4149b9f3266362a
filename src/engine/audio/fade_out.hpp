#pragma once
// The wait for a closing stream's output to fade before the stream is dropped: the clock
// device's and the followers' alike.

#include <cstdint>

#include "platform/audio/clock.hpp"
#include "src/engine/audio/log.hpp"
#include "src/engine/audio/shared.hpp"

namespace engine::audio {

struct FadeOut {
  static constexpr std::uint64_t kLongestNs = 200'000'000;
  static constexpr std::uint64_t kPollNs = 2'000'000;
  static constexpr std::uint64_t kSettleNs = 1'000'000'000;

  // Waits (on `clock`) until the output callback reports silence, the stream is dead or 200 ms
  // passed, polling every 2 ms; with settle and a finished fade one more second. Logs
  // "audio fade-out".
  template <class P>
  static void wait(const BasicShared<P>& s, bool settle, const audio_io::WaitClock& clock) {
    const std::uint64_t start = clock.now_ns();
    const std::uint64_t deadline = start + kLongestNs;
    while (!BasicShared<P>::get(s.faded)) {
      if (BasicShared<P>::get(s.error)) break;
      const std::uint64_t now = clock.now_ns();
      if (now >= deadline) break;
      clock.sleep_until(now + kPollNs);
    }
    const bool faded = BasicShared<P>::get(s.faded);
    if (settle && faded) clock.sleep_until(clock.now_ns() + kSettleNs);
    const std::uint64_t end = clock.now_ns();
    audio_log().info("audio fade-out faded={} dead={} ms={}", faded, BasicShared<P>::get(s.error),
                     end > start ? (end - start) / 1'000'000 : 0);
  }
};

}  // namespace engine::audio
