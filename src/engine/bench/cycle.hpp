#pragma once
// The shared-memory hand-off the IPC benchmark times, of the kind the engine uses with its
// plug-in hosts: an audio output callback writes a block into a segment, bumps a sequence
// word, stamps the time and wakes a waiting process; the process copies the block, does a
// fixed amount of busy work, stamps its own times and acknowledges. Both sides and the
// percentile text of the results live here.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine::bench {

inline constexpr std::size_t kFrames = 1024;

// One segment per child, 16552 bytes, every word 0 when made.
struct Segment {
  std::atomic<std::uint32_t> seq;  // the cycle's number; 0 before the first
  std::uint8_t pad0[60];
  std::atomic<std::uint32_t> ack;  // the last number the child finished
  std::uint8_t pad1[60];
  std::uint64_t wake_ns;   // engine: just before waking the child
  std::uint64_t awake_ns;  // child: when it saw the new number
  std::uint64_t done_ns;   // child: when it finished its work
  std::atomic<std::uint32_t> ready;
  std::uint32_t rt_refused;
  std::int32_t wg;  // 0 joined (or not tried), −1 no workgroup, else the join's error
  std::uint32_t pad2;
  float input[2][kFrames];
  float output[2][kFrames];
};
static_assert(sizeof(Segment) == 16552);
static_assert(offsetof(Segment, ack) == 64);
static_assert(offsetof(Segment, wake_ns) == 128);
static_assert(offsetof(Segment, ready) == 152);
static_assert(offsetof(Segment, wg) == 160);
static_assert(offsetof(Segment, input) == 168);
static_assert(offsetof(Segment, output) == 8360);

// The measurements of one case; lists sized before the run, so the callback never allocates.
struct Stats {
  explicit Stats(std::uint64_t cycles, std::size_t children);
  std::vector<std::uint32_t> wake, done, engine_loop, period;
  std::uint64_t frames = 0;
  std::uint32_t total = 0;
  std::uint32_t late = 0;
};

// Room for the whole run plus 2 s at 192 kHz.
std::uint64_t cycles_for(std::uint64_t seconds, std::uint32_t block);

using NowNs = std::uint64_t (*)();
std::uint64_t uptime_ns();

// The engine side, run by the output callback once per buffer.
class Cycle {
 public:
  Cycle(std::vector<Segment*> segments, bool broadcast, std::uint64_t cycles,
        NowNs now = uptime_ns);

  void on_buffer(std::size_t frames);

  std::atomic<bool> running{false};
  std::mutex mutex;  // the driver's; the callback only tries it
  Stats& stats() { return stats_; }
  std::uint32_t seq() const { return seq_; }

 private:
  std::vector<Segment*> segments_;
  bool broadcast_;
  Stats stats_;
  NowNs now_;
  std::uint64_t last_ns_ = 0;
  std::uint32_t seq_ = 0;
};

// One step of a busy wait: the processor's spin-wait hint, which leaves the core's other
// hardware thread its share.
void relax();

// The child side: waits on `wake`'s sequence word, copies the block, busy-works `load_ns`,
// acknowledges in `own`. Returns only when `stop` is set (the role's child never sets it).
void child_loop(Segment& own, Segment& wake, std::uint64_t load_ns, const std::atomic<bool>& stop,
                NowNs now = uptime_ns);

// "p50/p99/max" in µs with one decimal; "-" without samples. Sorts in place.
std::string pct(std::span<std::uint32_t> samples);

// Removes the segments "cv-bench-<pid>-<n>" of processes that no longer run: a parent killed
// with SIGKILL leaves its segments behind, and a later process that reuses its pid could
// then create none of its own. Answers the names removed.
std::vector<std::string> sweep_dead(const std::filesystem::path& dir = "/dev/shm");

// `--seconds`: an optional "+" and decimal digits, else 5; at most 3600, since the lists
// are sized from it before the run.
std::uint64_t seconds_of(std::span<const std::string> args);

// The value after `flag`, if any; and that value as an optional "+" and decimal digits, else 0.
std::optional<std::string> arg(std::span<const std::string> args, std::string_view flag);
std::uint64_t number(std::span<const std::string> args, std::string_view flag);

}  // namespace engine::bench
