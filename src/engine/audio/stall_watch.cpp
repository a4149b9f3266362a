#include "src/engine/audio/stall_watch.hpp"

#include <algorithm>

#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine::audio {

namespace {

// The probe's work: a chain of dependent integer steps, the same every time, that neither the
// compiler nor the CPU can skip or overlap.
void probe_work(std::uint32_t n) {
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::uint32_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
  }
  asm volatile("" : : "r"(x));
}

inline constexpr std::uint64_t kProbeWorkNs = 3'000;
inline constexpr std::uint32_t kCalibrationWakes = 200;

}  // namespace

bool machine_overrun(const Window& block, const GapRing& gaps, std::uint64_t seen_to) {
  if (seen_to < block.to) return false;
  bool found = false;
  (void)gaps.read(0, [&](const Window& g) {
    const bool overlaps = g.from < block.to && g.to > block.from;
    if (overlaps && g.over >= std::max(block.over, kStallMinNs)) found = true;
  });
  return found;
}

bool own_time_overrun(const Window& block) {
  if (block.to <= block.from) return false;
  const std::uint64_t wall = block.to - block.from;
  // Its own work was at most what it spent on its CPU and at most what it spent in the plan and
  // taking over handed plans.
  const std::uint64_t own =
      std::min({block.cpu == kNoCpu ? wall : block.cpu, block.plan + block.adopt, wall});
  return wall - own >= std::max(block.over, kStallMinNs);
}

std::uint64_t slow_core_overrun(const Window& block, const SlowRing& slow) {
  if (block.to <= block.from) return 0;
  const std::uint64_t wall = block.to - block.from;
  const std::uint64_t period = wall > block.over ? wall - block.over : 0;
  std::uint64_t found = 0;
  (void)slow.read(0, [&](const Window& r) {
    if (r.from <= block.from && r.to >= block.to && wall * 1000 <= period * r.over)
      found = std::max(found, r.over);
  });
  return found;
}

OverrunSplit split_overruns(const OverrunRing& overruns, std::uint64_t next,
                            const StallRecorder* probe) {
  OverrunSplit out;
  const std::uint64_t seen_to = probe ? probe->seen_to() : 0;
  out.next = overruns.read(next, [&](const Window& w) {
    Whose whose = Whose::Engine;
    if (probe && machine_overrun(w, probe->gaps(), seen_to)) {
      whose = Whose::Probe;
      ++out.machine;
    } else if (own_time_overrun(w)) {
      whose = Whose::OwnTime;
      ++out.machine;
      ++out.off_cpu;
    }
    std::uint64_t slow = 0;
    if (whose == Whose::Engine && probe && (slow = slow_core_overrun(w, probe->slow())) != 0) {
      whose = Whose::SlowCores;
      ++out.machine;
      ++out.slow_cores;
    }
    if (out.kept < out.first.size()) out.first[out.kept++] = {w, whose, slow};
  });
  return out;
}

const char* whose_name(Whose w) {
  switch (w) {
    case Whose::Probe:
      return "machine (a stall the probe saw)";
    case Whose::OwnTime:
      return "machine (its own time fit its period)";
    case Whose::SlowCores:
      return "machine (its cores ran slow)";
    case Whose::Engine:
      break;
  }
  return "engine";
}

StallWatch::StallWatch(std::uint64_t epoch, std::uint32_t frames, std::uint32_t rate)
    : thread_([this, epoch, frames, rate] { run(epoch, frames, rate); }) {}

StallWatch::~StallWatch() {
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

void StallWatch::run(std::uint64_t epoch, std::uint32_t frames, std::uint32_t rate) {
  rt::name_thread("stall watch");
  promoted_.store(rt::promote(frames, rate), std::memory_order_release);
  const auto& clock = rt::MonotonicClock::instance();
  // The work's size: doubled until its fastest of a few hot trials takes a few µs.
  const auto timed = [&clock](std::uint32_t n) {
    const std::uint64_t a = clock.now_ns();
    probe_work(n);
    return clock.now_ns() - a;
  };
  std::uint32_t n = 64;
  for (;; n *= 2) {
    std::uint64_t fastest = ~std::uint64_t{0};
    for (int i = 0; i < 16; ++i) fastest = std::min(fastest, timed(n));
    if (fastest >= kProbeWorkNs || n >= (1u << 24)) break;
  }
  // Half a period: a stall long enough to push a block past its period always spans a wake-up.
  const std::uint64_t step = std::max<std::uint64_t>(
      std::uint64_t{frames} * 500'000'000u / proto::rate_or_one(rate), 100'000);
  // Its speed is the fastest it ran just after a wake, as every sample does (cold caches):
  // the first wakes only calibrate, and a faster one later lowers it.
  std::uint64_t fastest = ~std::uint64_t{0};
  std::uint32_t wakes = 0;
  std::uint64_t due = clock.now_ns();
  while (!stop_.load(std::memory_order_relaxed)) {
    due += step;
    clock.sleep_until(due);
    const std::uint64_t woke = clock.now_ns();
    const auto audio = [epoch](std::uint64_t t) { return t > epoch ? t - epoch : 0; };
    recorder_.woke(audio(due), audio(woke));
    const std::uint64_t a = clock.now_ns();
    probe_work(n);
    const std::uint64_t b = clock.now_ns();
    fastest = std::min(fastest, std::max<std::uint64_t>(b - a, 1));
    if (wakes < kCalibrationWakes)
      ++wakes;
    else
      recorder_.worked(audio(a), audio(b), (b - a) * 1000 / fastest);
    due = b;  // a late wake does not make the next ones late
  }
  rt::demote();
}

}  // namespace engine::audio
