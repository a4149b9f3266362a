#include "src/engine/audio/stall_watch.hpp"

#include <algorithm>

#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/proto/records/devices/rate.hpp"

namespace engine::audio {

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
  // Its own work was at most what it spent on its CPU and at most what it spent in the plan.
  const std::uint64_t own = std::min({block.cpu == kNoCpu ? wall : block.cpu, block.plan, wall});
  return wall - own >= std::max(block.over, kStallMinNs);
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
    if (out.kept < out.first.size()) out.first[out.kept++] = {w, whose};
  });
  return out;
}

const char* whose_name(Whose w) {
  switch (w) {
    case Whose::Probe:
      return "machine (a stall the probe saw)";
    case Whose::OwnTime:
      return "machine (its own time fit its period)";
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
  // Half a period: a stall long enough to push a block past its period always spans a wake-up.
  const std::uint64_t step = std::max<std::uint64_t>(
      std::uint64_t{frames} * 500'000'000u / proto::rate_or_one(rate), 100'000);
  std::uint64_t due = clock.now_ns();
  while (!stop_.load(std::memory_order_relaxed)) {
    due += step;
    clock.sleep_until(due);
    const std::uint64_t woke = clock.now_ns();
    const auto audio = [epoch](std::uint64_t t) { return t > epoch ? t - epoch : 0; };
    recorder_.woke(audio(due), audio(woke));
    due = woke;  // a late wake does not make the next ones late
  }
  rt::demote();
}

}  // namespace engine::audio
