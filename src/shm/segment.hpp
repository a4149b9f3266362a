#pragma once
// The exchange block one insert member shares with the engine, and the wake word of a host
// process. Both sides run different builds, so every offset is fixed and checked here.
// Fields that two threads or processes touch are reached through std::atomic_ref.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/rt/atomic.hpp"

namespace shm {

inline constexpr std::size_t kSegmentSize = 229752;
inline constexpr std::uint32_t kMaxFrames = 1024;
inline constexpr std::size_t kTaps = 5;

// One stereo buffer: left, then right 4096 bytes above.
struct Stereo {
  float ch[2][kMaxFrames];
};

struct Segment {
  std::uint32_t seq;
  std::uint8_t reserved0[60];
  std::uint32_t done[2];
  std::uint8_t reserved1[56];
  std::uint32_t block_frames;
  std::uint32_t chunk_frames[2];
  std::uint32_t out_epoch[2][2];    // [parity][slot]
  std::uint32_t out_latency[2][2];  // [parity][slot]
  std::uint32_t epoch;
  std::uint32_t chunks;
  std::uint32_t ready;
  std::uint32_t thread_mode;
  std::int32_t join_status;
  std::uint32_t interval_ms;
  std::uint32_t open_us;
  std::uint32_t adopt_us;
  std::uint32_t ready_us;
  std::uint64_t stamp_ns;
  std::uint32_t wake_max_us;
  std::uint32_t wake_sum_us;
  std::uint32_t woken;
  std::uint32_t unslept;
  std::uint32_t busy_max_us;
  std::uint32_t cpu_max_us;
  std::uint32_t turnaround_max_us;
  std::uint32_t slot_max_us[kTaps];
  std::uint32_t overlaps;
  std::uint32_t cpus;
  double dry_energy[kTaps];
  double wet_energy[kTaps];
  std::uint32_t measured_frames[kTaps];
  std::uint8_t reserved2[4];
  Stereo input[2][2];        // [parity][feed]
  Stereo output[2][2];       // [parity][slot]
  Stereo taps[2][2][kTaps];  // [parity][set][tap]
};

static_assert(sizeof(Segment) == kSegmentSize);
static_assert(offsetof(Segment, seq) == 0);
static_assert(offsetof(Segment, done) == 64);
static_assert(offsetof(Segment, block_frames) == 128);
static_assert(offsetof(Segment, chunk_frames) == 132);
static_assert(offsetof(Segment, out_epoch) == 140);
static_assert(offsetof(Segment, out_latency) == 156);
static_assert(offsetof(Segment, epoch) == 172);
static_assert(offsetof(Segment, chunks) == 176);
static_assert(offsetof(Segment, ready) == 180);
static_assert(offsetof(Segment, thread_mode) == 184);
static_assert(offsetof(Segment, join_status) == 188);
static_assert(offsetof(Segment, interval_ms) == 192);
static_assert(offsetof(Segment, open_us) == 196);
static_assert(offsetof(Segment, adopt_us) == 200);
static_assert(offsetof(Segment, ready_us) == 204);
static_assert(offsetof(Segment, stamp_ns) == 208);
static_assert(offsetof(Segment, wake_max_us) == 216);
static_assert(offsetof(Segment, busy_max_us) == 232);
static_assert(offsetof(Segment, turnaround_max_us) == 240);
static_assert(offsetof(Segment, slot_max_us) == 244);
static_assert(offsetof(Segment, overlaps) == 264);
static_assert(offsetof(Segment, cpus) == 268);
static_assert(offsetof(Segment, dry_energy) == 272);
static_assert(offsetof(Segment, wet_energy) == 312);
static_assert(offsetof(Segment, measured_frames) == 352);
static_assert(offsetof(Segment, input) == 376);
static_assert(offsetof(Segment, output) == 33144);
static_assert(offsetof(Segment, taps) == 65912);
static_assert(sizeof(Stereo) == 8192);
static_assert(std::atomic_ref<std::uint64_t>::required_alignment <= 8);
static_assert(std::atomic_ref<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

// The wake word of one host process.
struct ProcWord {
  std::atomic<std::uint32_t> word{0};
};
static_assert(sizeof(ProcWord) == 4 && std::atomic<std::uint32_t>::is_always_lock_free);

template <class T>
std::atomic_ref<T> at(T& field) {
  return std::atomic_ref<T>(field);
}

// Lane statistics: relaxed read-modify-writes, so the engine may swap them to 0 at any time.
inline void raise(std::uint32_t& field, std::uint32_t v) { rt::atomic_max(at(field), v); }
inline void add(std::uint32_t& field, std::uint32_t v) {
  at(field).fetch_add(v, std::memory_order_relaxed);
}
inline std::uint32_t take(std::uint32_t& field) {
  return at(field).exchange(0, std::memory_order_relaxed);
}

// Microseconds between two nanosecond readings: 0 when `to` is earlier, at most u32 max.
inline std::uint32_t micros(std::uint64_t from_ns, std::uint64_t to_ns) {
  if (to_ns <= from_ns) return 0;
  const std::uint64_t us = (to_ns - from_ns) / 1000;
  return us > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                        : static_cast<std::uint32_t>(us);
}

// `seq` counts modulo a multiple of 2 × gather, so chunk parity survives its wrap: with u32
// counting alone, a gather of 3 would break parity after ~33 days of 32-frame blocks.
inline std::uint64_t seq_modulus(std::uint32_t gather) {
  const std::uint64_t step = 2ull * (gather == 0 ? 1 : gather);
  return ((1ull << 32) / step) * step;
}

// The monotonic clock both sides stamp with (nanoseconds).
std::uint64_t now_ns();

// Wakes a host lane: bumps the word (sequentially consistent) and wakes one waiter on it,
// across processes.
void wake(ProcWord& w);
// Wakes one waiter on a member's `seq` (a member without a process word).
void wake_seq(Segment& s);
// Sleeps while the word holds `expected`, at most `timeout_ns`.
void wait(ProcWord& w, std::uint32_t expected, std::int64_t timeout_ns);

// The platform's work intervals and device workgroups: this system has none.
struct Cycle {
  void* interval = nullptr;
  std::uint64_t period_ticks = 0;
  std::int32_t first_error = 0;
  bool started = false;
  bool failed = false;
  void begin();
  void finish();
};
// Ticks are nanoseconds here: the ratio is 1/1.
std::pair<std::uint64_t, std::uint64_t> mach_ticks();
// No device workgroup to join: −1, nothing joined.
std::int32_t join_device_workgroup(std::string_view uid);

}  // namespace shm
