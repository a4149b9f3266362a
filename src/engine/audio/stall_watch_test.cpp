#include "src/engine/audio/stall_watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/audio/virtual_host.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/audio/stream.hpp"
#include "src/engine/audio/testing/audio.hpp"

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
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs, kNoCpu, 700 * kUs});  // the machine's
  overruns.push({2700 * kUs, 3400 * kUs, 33 * kUs, kNoCpu, 700 * kUs});  // the engine's
  auto split = split_overruns(overruns, 0, &probe);
  EXPECT_EQ(split.machine, 1u);
  EXPECT_EQ(split.next, 2u);
  split = split_overruns(overruns, split.next, &probe);
  EXPECT_EQ(split.machine, 0u);  // nothing new
  // Without a probe every overrun is the engine's.
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs, kNoCpu, 700 * kUs});
  EXPECT_EQ(split_overruns(overruns, split.next, nullptr).machine, 0u);
}

// A 700 µs block over a 667 µs period by its own time, the smaller of the CPU time its thread
// had in it and its time in the plan: with at least its excess (and a stall's length) outside
// that, it was the machine's, even where the probe on another core saw nothing.
TEST(StallWatch, AnOverrunOutsideItsOwnTimeForItsExcessIsTheMachines) {
  struct Case {
    const char* what;
    std::uint64_t cpu;
    std::uint64_t plan;
    bool machine;
    std::uint64_t adopt = 0;
  };
  const std::vector<Case> cases = {
      {"on its CPU in the plan throughout: the engine's work", 700 * kUs, 700 * kUs, false},
      {"off its CPU for longer than it ran over", 600 * kUs, 700 * kUs, true},
      {"off it for less than it ran over", 690 * kUs, 700 * kUs, false},
      {"off for its excess but shorter than a stall", 667 * kUs, 700 * kUs, false},
      {"a clock that reads past the wall", 900 * kUs, 700 * kUs, false},
      {"CPU never read, in the plan throughout", kNoCpu, 700 * kUs, false},
      {"on its CPU, but outside the plan for its excess", 700 * kUs, 100 * kUs, true},
      {"CPU never read, outside the plan for its excess", kNoCpu, 600 * kUs, true},
      {"outside the plan for less than it ran over", 700 * kUs, 690 * kUs, false},
      {"on its CPU, taking over a handed plan for its excess", 700 * kUs, 100 * kUs, false,
       600 * kUs},
      {"off its CPU while it took over a plan", 500 * kUs, 100 * kUs, true, 600 * kUs},
  };
  for (const auto& c : cases) {
    Window block{1000 * kUs, 1700 * kUs, 33 * kUs, c.cpu, c.plan, c.adopt};
    EXPECT_EQ(own_time_overrun(block), c.machine) << c.what;
  }
  // Short excess, long time off: the stall length decides.
  EXPECT_TRUE(own_time_overrun({1000 * kUs, 1680 * kUs, 13 * kUs, 600 * kUs, 680 * kUs}));

  // Split: the probe's verdict first, the CPU clock for what the probe did not see, each
  // overrun once, with or without a probe.
  StallRecorder probe;
  probe.woke(2000 * kUs, 2400 * kUs);
  probe.woke(9000 * kUs, 9000 * kUs);
  OverrunRing overruns;
  overruns.push({1900 * kUs, 2600 * kUs, 33 * kUs, 300 * kUs, 700 * kUs});  // both: the probe's
  overruns.push({3000 * kUs, 3700 * kUs, 33 * kUs, 500 * kUs, 700 * kUs});  // off its CPU only
  overruns.push({4000 * kUs, 4700 * kUs, 33 * kUs, 700 * kUs, 700 * kUs});  // the engine's
  const auto split = split_overruns(overruns, 0, &probe);
  EXPECT_EQ(split.machine, 2u);
  EXPECT_EQ(split.off_cpu, 1u);
  const auto alone = split_overruns(overruns, 0, nullptr);
  EXPECT_EQ(alone.machine, 2u);
  EXPECT_EQ(alone.off_cpu, 2u);
}

// The probe's work at each wake, `milli` thousandths of its fastest; 0 is a wake 900 µs late.
struct Sample {
  std::uint64_t at;
  std::uint64_t milli;
};
void feed(StallRecorder& probe, const std::vector<Sample>& samples) {
  for (const auto& [at, milli] : samples) {
    if (milli == 0) {
      probe.woke(at, at + 900 * kUs);
    } else {
      probe.woke(at, at);
      probe.worked(at, at + 3 * kUs, milli);
    }
  }
}

// A 900 µs block over a 667 µs period against the probe's samples every 333 µs: the machine's
// cores ran slow for it only when every sample from before it to after it ran slow, by enough
// that at the machine's speed it would have fit (f ≥ 900 / 667).
TEST(StallWatch, AnOverrunIsTheSlowCoresOnlyWhenTheProbesWorkRanSlowThroughoutAndEnough) {
  const Window block{1400 * kUs, 2300 * kUs, 233 * kUs, 900 * kUs, 900 * kUs};
  struct Case {
    const char* what;
    std::vector<Sample> samples;
    std::uint64_t slow;
    Window other{};  // another block in place of the 900 µs one
  };
  const std::vector<Case> cases = {
      {"2× slow throughout",
       {{1000 * kUs, 1000},
        {1333 * kUs, 2000},
        {1667 * kUs, 2000},
        {2000 * kUs, 2500},
        {2333 * kUs, 2000},
        {2667 * kUs, 1000}},
       2000},
      {"slow from inside it on",
       {{1333 * kUs, 1000},
        {1667 * kUs, 2000},
        {2000 * kUs, 2000},
        {2333 * kUs, 2000},
        {2667 * kUs, 1000}},
       0},
      {"at speed once inside it",
       {{1333 * kUs, 2000},
        {1667 * kUs, 2000},
        {2000 * kUs, 1100},
        {2333 * kUs, 2000},
        {2667 * kUs, 1000}},
       0},
      {"1.6× slow throughout, a longer block not enough (1 200 / 1.6 > 667)",
       {{1333 * kUs, 1600},
        {1667 * kUs, 1600},
        {2000 * kUs, 1600},
        {2333 * kUs, 1600},
        {2667 * kUs, 1600},
        {3000 * kUs, 1000}},
       0,
       {1400 * kUs, 2600 * kUs, 533 * kUs}},
      {"1.6× slow throughout, enough for it (900 / 1.6 ≤ 667)",
       {{1333 * kUs, 1600},
        {1667 * kUs, 1600},
        {2000 * kUs, 1600},
        {2333 * kUs, 1600},
        {2667 * kUs, 1000}},
       1600},
      {"slow around it, no sample inside (the probe stalled)",
       {{1333 * kUs, 2000}, {1400 * kUs, 0}, {2333 * kUs, 2000}, {2667 * kUs, 1000}},
       0},
      {"slow throughout, the run not over yet",
       {{1333 * kUs, 2000}, {1667 * kUs, 2000}, {2000 * kUs, 2000}, {2333 * kUs, 2000}},
       0},
  };
  for (const auto& c : cases) {
    StallRecorder probe;
    feed(probe, c.samples);
    EXPECT_EQ(slow_core_overrun(c.other.to != 0 ? c.other : block, probe.slow()), c.slow) << c.what;
  }

  // Split: the probe's stall and the block's own time first, slow cores for the rest, each
  // overrun once.
  StallRecorder probe;
  feed(probe, {{1333 * kUs, 2000},
               {1667 * kUs, 2000},
               {2000 * kUs, 2000},
               {2333 * kUs, 2000},
               {2667 * kUs, 1000}});
  OverrunRing overruns;
  overruns.push(block);                                                      // slow cores
  overruns.push({1400 * kUs, 2300 * kUs, 233 * kUs, 500 * kUs, 900 * kUs});  // off its CPU too
  overruns.push({3000 * kUs, 3900 * kUs, 233 * kUs, 900 * kUs, 900 * kUs});  // the engine's
  const auto split = split_overruns(overruns, 0, &probe);
  EXPECT_EQ(split.machine, 2u);
  EXPECT_EQ(split.slow_cores, 1u);
  EXPECT_EQ(split.off_cpu, 1u);
  ASSERT_EQ(split.kept, 3u);
  EXPECT_EQ(split.first[0].whose, Whose::SlowCores);
  EXPECT_EQ(split.first[0].slow, 2000u);
  EXPECT_EQ(split.first[1].whose, Whose::OwnTime);
  EXPECT_EQ(split.first[2].whose, Whose::Engine);
}

// A hold injected into one block of a 32-frame stream (667 µs) on the virtual host, cycles run
// by its manual scheduler, the audio time the real clock's: with its thread asleep, as when the
// machine preempts it, the block is the machine's; burning in the plan, it is the engine's own
// work; burning in the callback's own steps after the plan (an interrupt charged to the thread),
// its plan time fits its period and it is the machine's. So in a cheap block and in a heavy one
// (500 µs of work every block), whatever else loads the machine. The probe's samples are
// injected: with none, the block's own time is the witness; a burning block with the probe's
// work 20× slow from before it to after it ran where the machine's cores were slow, and one
// with the probe at speed once inside it stays the engine's.
TEST(StallWatch, AHoldInsideABlockIsFiledByWhereItsTimeWent) {
  using namespace audio_io;
  struct Case {
    const char* what;
    std::uint64_t work_ns;
    bool burns;
    bool outside;
    Whose whose;
    enum { None, Throughout, InPart } slow = None;
  };
  const std::vector<Case> cases = {
      {"a cheap block, its thread asleep", 0, false, false, Whose::OwnTime},
      {"a cheap block, burning", 0, true, false, Whose::Engine},
      {"a heavy block, its thread asleep", 500 * kUs, false, false, Whose::OwnTime},
      {"a heavy block, burning", 500 * kUs, true, false, Whose::Engine},
      {"a cheap block, burning outside the plan", 0, true, true, Whose::OwnTime},
      {"a heavy block, burning outside the plan", 500 * kUs, true, true, Whose::OwnTime},
      {"a cheap block, burning, its cores slow", 0, true, false, Whose::SlowCores,
       Case::Throughout},
      {"a heavy block, burning, its cores slow", 500 * kUs, true, false, Whose::SlowCores,
       Case::Throughout},
      {"a heavy block, burning, its cores slow in part", 500 * kUs, true, false, Whose::Engine,
       Case::InPart},
  };
  const std::uint64_t cycle = 32'000'000'000 / 48000;
  // One held block of the case on a fresh stream, as the report judges it.
  const auto judge = [&](const Case& c, std::optional<JudgedOverrun>& judged) {
    auto host = std::make_shared<VirtualHost>("virtual");
    VirtualDeviceDesc desc;
    desc.uid = "d";
    desc.clock = ClockKind::Manual;
    desc.frames = 32;
    auto dev = host->add(desc);
    ASSERT_TRUE(dev);
    const Time& time = Time::process();
    auto shared = std::make_shared<BasicShared<test::ScriptedPlan>>(64, time, &test::free_scripted);
    BasicShared<test::ScriptedPlan>::set(shared->watch_cpu, true);
    auto out =
        build_output<test::ScriptedPlan>(**dev, {2, 48000, FrameRange{16, 4096}, SampleFormat::F32},
                                         {}, 0, nullptr, shared, nullptr, &test::free_scripted);
    ASSERT_TRUE(out) << out.error();
    ASSERT_TRUE((*out)->play());
    auto* plan = new test::ScriptedPlan(1, 0, 2);
    plan->work_ns = c.work_ns;
    shared->plans.push_plan(plan);
    host->scheduler().advance(10 * cycle);
    ASSERT_FALSE(plan->blocks.empty());
    plan->hold_ns = 3'000 * kUs;
    plan->hold_burns = c.burns;
    plan->hold_outside = c.outside;
    host->scheduler().advance(cycle);
    ASSERT_NE(plan->held_at, 0u);

    // The held block among the overruns (a loaded machine may add others before it).
    const std::uint64_t at = plan->held_at - time.epoch;
    std::optional<std::uint64_t> index;
    std::uint64_t i = 0;
    (void)shared->overruns.read(0, [&](const Window& w) {
      if (w.from <= at && at <= w.to) index = i;
      ++i;
    });
    ASSERT_TRUE(index);
    std::optional<StallRecorder> probe;
    if (c.slow != Case::None) {
      Window b{};
      (void)shared->overruns.read(*index, [&](const Window& w) {
        if (b.to == 0) b = w;
      });
      const std::uint64_t mid = b.from + (b.to - b.from) / 2;
      probe.emplace();
      feed(*probe, {{b.from - 10 * kUs, 20'000},
                    {mid, c.slow == Case::Throughout ? 20'000u : 1'000u},
                    {b.to + 1 * kUs, 20'000},
                    {b.to + 300 * kUs, 1'000}});
    }
    const auto split = split_overruns(shared->overruns, *index, probe ? &*probe : nullptr);
    out->reset();
    if (split.kept >= 1) judged = split.first[0];
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A hold outside the plan is the machine's only while the plan's own work fit the period;
    // a loaded machine can stretch the heavy block's 500 µs past it, and then the rule rightly
    // files the block as the engine's. Such a run shows nothing of the rule: it is run again.
    std::optional<JudgedOverrun> judged;
    for (int run = 0; run < 20; ++run) {
      judged.reset();
      judge(c, judged);
      if (::testing::Test::HasFatalFailure()) return;
      if (!c.outside || !judged || judged->block.plan + judged->block.adopt <= cycle) break;
    }
    ASSERT_TRUE(judged);
    const JudgedOverrun& held = *judged;
    if (c.outside) {
      ASSERT_LE(held.block.plan + held.block.adopt, cycle) << "never fit in 20 runs";
    }
    EXPECT_GE(held.block.over, 2'000 * kUs);
    if (c.outside)
      EXPECT_LT(held.block.plan, 2'000 * kUs);  // the time went in the callback's own steps
    else
      EXPECT_GE(held.block.plan, 3'000 * kUs);  // the time went in the plan
    EXPECT_EQ(held.whose, c.whose) << "cpu " << held.block.cpu << " plan " << held.block.plan
                                   << " adopt " << held.block.adopt << " over " << held.block.over;
  }
}

// A timing report judges its ten seconds' overruns: a machine that preempted the device thread
// two hundred times in them gets all two hundred, and its step names the machine. A window the
// ring lost counts as the engine's.
TEST(StallWatch, AReportJudgesEveryOverrunOfItsTenSeconds) {
  OverrunRing overruns;
  for (std::uint64_t i = 0; i < 200; ++i)
    overruns.push({i * 10'000 * kUs, i * 10'000 * kUs + 1'700 * kUs, 1'033 * kUs, 100 * kUs});
  const auto split = split_overruns(overruns, 0, nullptr);
  EXPECT_EQ(split.machine, 200u);
  EXPECT_EQ(split.next, 200u);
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
