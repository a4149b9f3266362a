#include "src/engine/audio/stall_watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "platform/rt/rt.hpp"

namespace engine::audio {
namespace {

constexpr std::uint64_t kUs = 1000;

// Blocks over a 667 µs period against the probe's wake-ups: which of them the machine held up.
TEST(StallWatch, AnOverrunIsTheMachinesOnlyWhenAStallAsLongAsItsExcessOverlapsIt) {
  StallRecorder probe;
  probe.woke(1000 * kUs, 1010 * kUs);  // jitter: no gap
  probe.woke(2000 * kUs, 2400 * kUs);  // a 400 µs stall
  probe.woke(5000 * kUs, 5060 * kUs);  // a 60 µs stall
  probe.woke(9000 * kUs, 9001 * kUs);  // seen up to 9 001 µs
  struct Case {
    const char* what;
    Window block;
    bool machine;
  };
  const std::vector<Case> cases = {
      {"inside the stall, over by less than it", {1900 * kUs, 2600 * kUs, 33 * kUs}, true},
      {"over by more than the stall lasted", {1800 * kUs, 2900 * kUs, 433 * kUs}, false},
      {"before the stall", {1000 * kUs, 1700 * kUs, 33 * kUs}, false},
      {"after the stall", {2400 * kUs, 3100 * kUs, 33 * kUs}, false},
      {"a short stall covers a short excess", {4800 * kUs, 5500 * kUs, 33 * kUs}, true},
      {"jitter is never a stall", {900 * kUs, 1600 * kUs, 1 * kUs}, false},
      {"past what the probe has seen", {8500 * kUs, 9200 * kUs, 33 * kUs}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(machine_overrun(c.block, probe.gaps(), probe.seen_to()), c.machine) << c.what;
}

TEST(StallWatch, SplitCountsEachOverrunOnceAndKeepsItsPlace) {
  StallRecorder probe;
  probe.woke(2000 * kUs, 2400 * kUs);
  probe.woke(3000 * kUs, 3000 * kUs);
  OverrunRing overruns;
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs});  // the machine's
  overruns.push({2700 * kUs, 3400 * kUs, 33 * kUs});  // the engine's
  auto split = split_overruns(overruns, 0, &probe);
  EXPECT_EQ(split.machine, 1u);
  EXPECT_EQ(split.next, 2u);
  split = split_overruns(overruns, split.next, &probe);
  EXPECT_EQ(split.machine, 0u);  // nothing new
  // Without a probe every overrun is the engine's.
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs});
  EXPECT_EQ(split_overruns(overruns, split.next, nullptr).machine, 0u);
}

// A 700 µs block over a 667 µs period by the CPU time its own thread had in it: off the CPU
// for at least its excess (and a stall's length) it was the machine's, even where the probe on
// another core saw nothing.
TEST(StallWatch, AnOverrunOffItsCpuForItsExcessIsTheMachines) {
  struct Case {
    const char* what;
    std::uint64_t cpu;
    bool machine;
  };
  const std::vector<Case> cases = {
      {"on its CPU throughout: the engine's work", 700 * kUs, false},
      {"off it for longer than it ran over", 600 * kUs, true},
      {"off it for less than it ran over", 690 * kUs, false},
      {"off for its excess but shorter than a stall", 667 * kUs, false},
      {"a clock that reads past the wall", 900 * kUs, false},
      {"never read", kNoCpu, false},
  };
  for (const auto& c : cases) {
    Window block{1000 * kUs, 1700 * kUs, 33 * kUs, c.cpu};
    EXPECT_EQ(off_cpu_overrun(block), c.machine) << c.what;
  }
  // Short excess, long time off: the stall length decides.
  EXPECT_TRUE(off_cpu_overrun({1000 * kUs, 1680 * kUs, 13 * kUs, 600 * kUs}));

  // Split: the probe's verdict first, the CPU clock for what the probe did not see, each
  // overrun once, with or without a probe.
  StallRecorder probe;
  probe.woke(2000 * kUs, 2400 * kUs);
  probe.woke(9000 * kUs, 9000 * kUs);
  OverrunRing overruns;
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs, 300 * kUs});  // both witnesses: the probe's
  overruns.push({3000 * kUs, 3700 * kUs, 33 * kUs, 500 * kUs});  // off its CPU only
  overruns.push({4000 * kUs, 4700 * kUs, 33 * kUs, 700 * kUs});  // the engine's
  const auto split = split_overruns(overruns, 0, &probe);
  EXPECT_EQ(split.machine, 2u);
  EXPECT_EQ(split.off_cpu, 1u);
  const auto alone = split_overruns(overruns, 0, nullptr);
  EXPECT_EQ(alone.machine, 2u);
  EXPECT_EQ(alone.off_cpu, 2u);
}

TEST(StallWatch, ARingReaderThatFellBehindReadsOnlyTheLatest) {
  WindowRing<4> ring;
  for (std::uint64_t i = 0; i < 10; ++i) ring.push({i, i + 1, 0});
  std::vector<std::uint64_t> seen;
  EXPECT_EQ(ring.read(0, [&](const Window& w) { seen.push_back(w.from); }), 10u);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{7, 8, 9}));  // the oldest slot is being refilled
}

// The thread itself: it wakes and says how far it has looked, and stops when dropped.
TEST(StallWatch, TheProbeRunsUntilDropped) {
  auto watch = std::make_unique<StallWatch>(rt::MonotonicClock::instance().now_ns(), 32, 48000);
  while (watch->recorder().seen_to() == 0) std::this_thread::yield();
  watch.reset();
}

}  // namespace
}  // namespace engine::audio
