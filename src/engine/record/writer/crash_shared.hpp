#pragma once
// The page the take writer and the crash test share: where the writer is, and how far its
// feeder got, so the test knows what the files may hold after a SIGKILL.

#include <atomic>
#include <cstdint>

namespace engine::record::test {

enum class Phase : std::uint64_t { Idle, Opening, Recording, Finishing };

struct CrashShared {
  // The current take's index and the writer's phase in one word, so a kill never splits them.
  std::atomic<std::uint64_t> state{0};
  void set(std::uint64_t take, Phase phase) {
    state.store(take << 8 | static_cast<std::uint64_t>(phase));
  }
  std::uint64_t take() const { return state.load() >> 8; }
  Phase phase() const { return static_cast<Phase>(state.load() & 0xFF); }
  // The current take's frame position (committed and dropped frames), stored before the block
  // is published, so the files never hold more.
  std::atomic<std::uint64_t> committed{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> finished{0};  // takes finished in this run
  // The most feeder frames the writer let its feeder run beyond what its last upkeep drained,
  // in the current take; stored before the feeder may use them.
  std::atomic<std::uint64_t> lead{0};
};

inline constexpr std::uint32_t kCrashTracks = 32;
inline constexpr std::uint32_t kCrashRate = 48000;
inline constexpr std::uint64_t kCrashBlock = 256;
// The feeder runs on a clock of the writer's: after each upkeep it may go this many frames
// further, and once a take (where the seed says) a whole ring and these frames more, which
// it must drop.
inline constexpr std::uint64_t kCrashTick = 2 * kCrashBlock;
inline constexpr std::uint64_t kCrashOverRing = 4 * kCrashBlock;

// Track k's sample at take frame i: exact in a float file while i + k < 2^24.
inline float crash_ramp(std::size_t k, std::uint64_t i) {
  return static_cast<float>(i + k);
}

}  // namespace engine::record::test
