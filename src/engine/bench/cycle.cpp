/*
 * Measures how quickly an audio callback can wake child processes through shared memory and get
 * their work back. On each buffer, `Cycle::on_buffer` first collects the answers to the previous
 * cycle, then fills the inputs, stamps the time, publishes a new sequence number and wakes the
 * children. `child_loop` is the other end: it waits for the number to change, copies input to
 * output, spins for the given load and acknowledges that number. The timestamps and samples are
 * plain memory, ordered only by the release and acquire on `seq` and `ack`. The remaining
 * functions format results, read arguments and remove segments left by dead processes.
 */
#include "src/engine/bench/cycle.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "platform/rt/rt.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::bench {

namespace {

std::uint32_t sat(std::uint64_t later, std::uint64_t earlier) {
  if (later <= earlier) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(later - earlier, UINT32_MAX));
}

// Drops the sample once the reserved room is full, because growing the list would allocate inside
// the audio callback.
void push(std::vector<std::uint32_t>& list, std::uint32_t v) {
  if (list.size() < list.capacity()) list.push_back(v);
}

void fill(Segment& s, std::uint32_t seq, std::size_t frames) {
  const std::size_t n = std::min(frames, kFrames);
  const auto v = static_cast<float>(seq);
  for (auto& ch : s.input) std::fill_n(ch, n, v);
}

}  // namespace

void relax() {
#if defined(__x86_64__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("isb" ::: "memory");
#endif
}

Stats::Stats(std::uint64_t cycles, std::size_t children) {
  wake.reserve(cycles * children);
  done.reserve(cycles * children);
  engine_loop.reserve(cycles);
  period.reserve(cycles);
}

// Allows 192000 frames a second plus two seconds' worth to spare: 5 s at block 64 gives 1344000 /
// 64 = 21000 cycles. A block of 0 counts as 1.
std::uint64_t cycles_for(std::uint64_t seconds, std::uint32_t block) {
  return (seconds * 192000 + 384000) / std::max<std::uint32_t>(block, 1);
}

std::uint64_t uptime_ns() {
  // The monotonic clock in both processes: the one the kernel's waits run on.
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

Cycle::Cycle(std::vector<Segment*> segments, bool broadcast, std::uint64_t cycles, NowNs now)
    : segments_(std::move(segments)),
      broadcast_(broadcast),
      stats_(cycles, segments_.size()),
      now_(now) {}

void Cycle::on_buffer(std::size_t frames) {
  const std::uint64_t t0 = now_();
  if (!running.load(std::memory_order_acquire)) return;
  // The callback must not block, so a contended buffer is skipped whole. The next period sample
  // then spans both buffers.
  std::unique_lock lock(mutex, std::try_to_lock);
  if (!lock) return;
  if (last_ns_ != 0) push(stats_.period, sat(t0, last_ns_));
  last_ns_ = t0;
  stats_.frames = frames;
  if (seq_ != 0) {
    for (Segment* s : segments_) {
      ++stats_.total;
      // Only an acknowledgement of the latest number counts. A late child adds no timings, so the
      // percentiles cover the answers that came in time.
      if (s->ack.load(std::memory_order_acquire) == seq_) {
        push(stats_.wake, sat(s->awake_ns, s->wake_ns));
        push(stats_.done, sat(s->done_ns, s->wake_ns));
      } else {
        ++stats_.late;
      }
    }
  }
  // Skips 0 on wrap-around, since 0 means nothing sent yet here and is the child's starting value.
  if (++seq_ == 0) seq_ = 1;
  // All children wait on the first segment's number, so every input and stamp must be written
  // before that single store.
  if (broadcast_ && !segments_.empty()) {
    for (Segment* s : segments_)
      if (frames >= 1) fill(*s, seq_, frames);
    const std::uint64_t at = now_();
    for (Segment* s : segments_) s->wake_ns = at;
    segments_[0]->seq.store(seq_, std::memory_order_release);
    rt::futex_wake_all(segments_[0]->seq, rt::Scope::Shared);
  } else {
    for (Segment* s : segments_) {
      if (frames >= 1) fill(*s, seq_, frames);
      // Stamped per child, so the time spent waking earlier children is not charged to later ones.
      s->wake_ns = now_();
      s->seq.store(seq_, std::memory_order_release);
      rt::futex_wake_one(s->seq, rt::Scope::Shared);
    }
  }
  push(stats_.engine_loop, sat(now_(), t0));
}

void child_loop(Segment& own, Segment& wake, std::uint64_t load_ns, const std::atomic<bool>& stop,
                NowNs now) {
  own.ready.store(1, std::memory_order_release);
  std::uint32_t last = 0;
  std::uint32_t cur = wake.seq.load(std::memory_order_acquire);
  while (!stop.load(std::memory_order_relaxed)) {
    while (cur == last) {
      if (stop.load(std::memory_order_relaxed)) return;
      // Returns at once if the number has already moved on from `last`, so a wake just before the
      // call is not lost. The timeout lets `stop` be noticed when no wake comes.
      rt::futex_wait(wake.seq, last, 100'000'000, rt::Scope::Shared);
      cur = wake.seq.load(std::memory_order_acquire);
    }
    own.awake_ns = now();
    std::memcpy(own.output, own.input, sizeof own.input);
    const std::uint64_t deadline = now() + load_ns;
    while (now() < deadline) relax();
    own.done_ns = now();
    own.ack.store(cur, std::memory_order_release);
    last = cur;
    // Takes the newest number, not the next: a child that finished 7 and finds 9 never
    // acknowledges 8.
    cur = wake.seq.load(std::memory_order_acquire);
  }
}

// Sorts the caller's samples in place and prints median, 99th percentile and maximum in
// microseconds. With 100 samples these are indices 49, 98 and 99.
std::string pct(std::span<std::uint32_t> samples) {
  if (samples.empty()) return "-";
  std::sort(samples.begin(), samples.end());
  const std::size_t n = samples.size();
  const auto at = [&](double q) {
    return samples[static_cast<std::size_t>(static_cast<double>(n - 1) * q)] / 1000.0;
  };
  return fmt::format("{:.1f}/{:.1f}/{:.1f}", at(0.5), at(0.99), samples[n - 1] / 1000.0);
}

std::vector<std::string> sweep_dead(const std::filesystem::path& dir) {
  std::vector<std::string> removed;
  std::error_code ec;
  constexpr std::string_view kPrefix = "cv-bench-";
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string file = e.path().filename().string();
    if (file.rfind(kPrefix, 0) != 0) continue;
    const std::string_view rest = std::string_view(file).substr(kPrefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) continue;
    long pid = 0;
    const auto [p, err] = std::from_chars(rest.data(), rest.data() + dash, pid);
    // Zero and negative ids must not get through, because `kill` takes them as process groups.
    if (err != std::errc{} || p != rest.data() + dash || pid <= 0) continue;
    // EPERM: a live process of another user, not ours to judge.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    const bool gone = dir == "/dev/shm" ? ::shm_unlink(("/" + file).c_str()) == 0
                                        : std::filesystem::remove(e.path(), ec);
    if (gone) removed.push_back(file);
  }
  return removed;
}

// The first `--seconds` with a value decides: "+7" gives 7, "9999" is cut to 3600, and "7s" or an
// overflowing number gives 5.
std::uint64_t seconds_of(std::span<const std::string> args) {
  constexpr std::uint64_t kDefault = 5, kMax = 3600;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] != "--seconds") continue;
    std::string_view v = args[i + 1];
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    std::uint64_t s = 0;
    const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), s);
    if (v.empty() || ec != std::errc{} || p != v.data() + v.size()) return kDefault;
    return std::min(s, kMax);
  }
  return kDefault;
}

std::optional<std::string> arg(std::span<const std::string> args, std::string_view flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == flag) return args[i + 1];
  return std::nullopt;
}

// A missing flag and a malformed value both read as 0, so callers can't tell them apart.
std::uint64_t number(std::span<const std::string> args, std::string_view flag) {
  const auto v = arg(args, flag);
  if (!v) return 0;
  std::string_view s = *v;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint64_t out = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return s.empty() || ec != std::errc{} || p != s.data() + s.size() ? 0 : out;
}

}  // namespace engine::bench
