/*
 * Drives the output and input callbacks with scripted plans on a hand-moved clock and checks the
 * samples, counters and flags they leave behind. The output tests share a rig that hands over
 * plans and input through the queues and plays the device by calling the callback once per cycle.
 * Time stands still inside a cycle unless a test sets a step, so busy times are otherwise 0. The
 * gain climbs one step per frame up to 960, so tests that need full level first run about a
 * thousand frames.
 */
#include "src/engine/audio/core.hpp"

#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "src/engine/audio/testing/audio.hpp"

namespace engine::audio {
namespace {

using test::ScriptedPlan;
using SharedS = BasicShared<ScriptedPlan>;
using Core = OutputCore<ScriptedPlan>;

// At this rate the full fade takes 960 frames and a cycle of 64 frames lasts 1,333,333 ns.
constexpr std::uint32_t kRate = 48000;

// A callback fixture on a manual clock: one output stream of C channels in F32, a device
// input of I channels feeding the queue.
struct Rig {
  std::vector<int> freed;  // first: plans freed with the shared state write here
  // The shared state is given this clock's address, so the clock is declared before it and
  // destroyed after it.
  rt::ManualClock clock{1'000'000'000};
  std::shared_ptr<SharedS> shared;
  std::shared_ptr<SampleQueue> queue;
  std::unique_ptr<Core> core;
  std::uint64_t playback = 0;
  std::uint16_t C, I;

  Rig(std::uint16_t c, std::uint16_t i, std::unique_ptr<pool::Pool> pool = nullptr) : C(c), I(i) {
    shared = std::make_shared<SharedS>(64, Time{&clock, 0}, &test::free_scripted);
    // A rig without device inputs still gets a queue with room for one channel.
    queue = std::make_shared<SampleQueue>(std::max<std::size_t>(I, 1) * kInputQueueFrames);
    core = std::make_unique<Core>(shared, queue, I, C, kRate, std::move(pool),
                                  &test::free_scripted);
  }
  // Hands a new plan to the callback. The returned pointer is only borrowed: the plan queue or the
  // core frees the plan, so it must not be used once the plan was dropped from a full queue or
  // drained as retired.
  ScriptedPlan* push(int id, std::size_t ins, std::size_t outs) {
    auto* p = new ScriptedPlan(id, ins, outs);
    p->freed = &freed;
    shared->plans.push_plan(p);
    return p;
  }
  // One cycle of f frames; playback moves by one period unless told otherwise.
  std::vector<float> cycle(std::uint64_t f, std::optional<std::uint64_t> playback_step = {}) {
    // The filler is no level a test expects, so a sample the callback left unwritten shows up.
    std::vector<float> out(f * C, -99.0f);
    core->run<SampleFormat::F32>(std::as_writable_bytes(std::span(out)), playback);
    // The step is added after the run: it sets the playback instant of the next cycle, not of this
    // one.
    playback += playback_step ? *playback_step : f * 1'000'000'000 / kRate;
    clock.advance(f * 1'000'000'000 / kRate);
    return out;
  }
  void feed(std::uint64_t frames, float v = 0.5f) {
    for (std::uint64_t i = 0; i < frames * I; ++i) queue->push(v);
  }
};

TEST(OutputCallback, FadeAndSmoothingFollowTheRate) {
  EXPECT_EQ(fade_length(48000), 960.0f);
  EXPECT_EQ(smoothing_frames(48000), 240.0f);
  EXPECT_EQ(fade_length(44100), 882.0f);
  EXPECT_EQ(smoothing_frames(44100), 220.5f);
  // 49 * 20 / 1000 is 0 in integers; the floor of one frame keeps the gain's division by the fade
  // length valid.
  EXPECT_EQ(fade_length(49), 1.0f);
}

TEST(OutputCallback, LongCycleRunsInBlocksOf1024) {
  Rig r(2, 0);
  ScriptedPlan* p = r.push(1, 0, 2);
  r.cycle(2500);
  EXPECT_EQ(p->blocks, (std::vector<std::uint64_t>{1024, 1024, 452}));
}

TEST(OutputCallback, FirstPlanFadesInOver960Frames) {
  Rig r(1, 0);
  r.cycle(256);  // no plan: silence
  r.push(1, 0, 1);
  // The scripted plan puts out 1.0, so each sample reads as the gain itself: frame j is written at
  // j / 960 before the gain moves on.
  const auto out = r.cycle(1024);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_FLOAT_EQ(out[1], 1.0f / 960.0f);
  EXPECT_FLOAT_EQ(out[959], 959.0f / 960.0f);
  EXPECT_EQ(out[960], 1.0f);
  EXPECT_EQ(out[1023], 1.0f);
}

TEST(OutputCallback, SilenceWithoutPlanAndExtraChannelsSilent) {
  Rig r(3, 0);
  auto out = r.cycle(64);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  r.push(1, 0, 2);
  // 2048 frames in all: the ramp ends inside the second cycle, so the last one is at full gain
  // throughout.
  for (int i = 0; i < 4; ++i) out = r.cycle(512);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 1.0f);
  EXPECT_EQ(out[2], 0.0f);  // the device's third channel has no plan output
}

TEST(OutputCallback, PlaybackJumpOfHalfAPeriodMoreIsNoOverloadOneNanosecondMoreIs) {
  Rig r(2, 0);
  // 10,000,000 ns, so the limit is 15,000,000: a jump of exactly that passes, and 15,000,001
  // counts.
  const std::uint64_t P = 480ull * 1'000'000'000 / kRate;
  r.cycle(480, P + P / 2);
  r.cycle(480, P + P / 2 + 1);  // the second cycle's instant was exactly P + P/2 after
  EXPECT_EQ(r.shared->overloads.load(), 0u);
  r.cycle(480);  // this one is P + P/2 + 1 after
  EXPECT_EQ(r.shared->overloads.load(), 1u);
}

TEST(OutputCallback, PlansAreTakenOverInOrderAndRetired) {
  Rig r(1, 0);
  r.push(1, 0, 1);
  r.cycle(64);
  r.push(2, 0, 1);
  r.push(3, 0, 1);
  ScriptedPlan* last = r.push(4, 0, 1);
  // One cycle takes over all three: 2 adopts from 1, 3 from 2 and 4 from 3, and each replaced plan
  // is retired. Retired plans are freed by the drain below, not by the callback.
  r.cycle(64);
  EXPECT_EQ(r.core->plan(), last);
  EXPECT_EQ(last->adopted_from, std::vector<int>{3});
  r.shared->plans.drain_retired();
  EXPECT_EQ(r.freed, (std::vector<int>{1, 2, 3}));

  // Without a current plan the first popped one is not retired and starts from silence.
  Rig q(1, 0);
  q.push(1, 0, 1);
  q.push(2, 0, 1);
  q.cycle(64);
  q.shared->plans.drain_retired();
  EXPECT_EQ(q.freed, std::vector<int>{1});
  // The gain is kept in frames, not as a fraction: 64 frames after the start it is 64 of 960.
  EXPECT_EQ(q.core->fade_gain(), 64.0f);
}

TEST(OutputCallback, SixtyFivePushesDropTheOldestWithOneWarning) {
  struct Sink : spdlog::sinks::base_sink<std::mutex> {
    int warns = 0;
    void sink_it_(const spdlog::details::log_msg& m) override {
      if (m.level == spdlog::level::warn &&
          std::string_view(m.payload.data(), m.payload.size()).find("plan queue full") !=
              std::string_view::npos)
        ++warns;
    }
    void flush_() override {}
  };
  auto sink = std::make_shared<Sink>();
  auto previous = spdlog::default_logger();
  spdlog::set_default_logger(std::make_shared<spdlog::logger>("t", sink));
  {
    Rig r(1, 0);
    for (int i = 0; i < 65; ++i) r.push(i, 0, 1);
    // A plan dropped from the full queue is freed by the push itself, with no drain needed.
    EXPECT_EQ(r.freed, std::vector<int>{0});
    EXPECT_EQ(sink->warns, 1);
    for (int i = 65; i < 70; ++i) r.push(i, 0, 1);
    EXPECT_EQ(r.freed, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sink->warns, 6);
    r.cycle(64);  // the newest 64 are taken over: 69 runs
    EXPECT_EQ(r.core->plan()->id, 69);
  }
  // The rig is gone by now, so whatever it logged while freeing its plans still went to the
  // counting sink.
  spdlog::set_default_logger(previous);
}

TEST(OutputCallback, InputShortByFramesIsSilenceAndAnUnderrun) {
  Rig r(2, 2);
  ScriptedPlan* p = r.push(1, 2, 2);
  r.cycle(256);  // the first cycle drops whatever was queued
  r.feed(256 - 32, 0.5f);
  // Read after the first cycle, which already counted an underrun of its own because the queue was
  // empty.
  const auto before = r.shared->input_underruns.load();
  // 224 queued frames are less than the 256 needed, so the cycle takes none of them and the plan
  // gets zeros; the 448 samples stay for a later cycle.
  r.cycle(256);
  EXPECT_EQ(r.shared->input_underruns.load(), before + 1);
  EXPECT_EQ(r.queue->size(), (256u - 32) * 2);  // untouched
  EXPECT_EQ(p->ins[0][0], 0.0f);
  EXPECT_EQ(p->ins[1][255], 0.0f);
}

TEST(OutputCallback, BacklogOfThreeCyclesKeepsTheNewest) {
  Rig r(1, 1);
  ScriptedPlan* p = r.push(1, 1, 1);
  r.feed(64);
  r.cycle(64);  // completed
  for (int i = 0; i < 3 * 64; ++i) r.queue->push(static_cast<float>(i));
  // 192 queued frames exceed two cycles of 64, so 128 are discarded and samples 128 to 191 remain.
  // The cut counts as an underrun only because the cycle before it completed.
  const auto before = r.shared->input_underruns.load();
  r.cycle(64);
  EXPECT_EQ(r.shared->input_underruns.load(), before + 1);
  EXPECT_EQ(p->ins[0][0], 128.0f);
  EXPECT_EQ(p->ins[0][63], 191.0f);
  EXPECT_EQ(r.queue->size(), 0u);
}

TEST(OutputCallback, ExtraDeviceInputsArePoppedAndDropped) {
  Rig r(1, 3);
  ScriptedPlan* p = r.push(1, 1, 1);
  // Uses up the first cycle, which would otherwise discard the samples queued below as old
  // backlog.
  r.cycle(16);
  for (int i = 0; i < 16 * 3; ++i) r.queue->push(static_cast<float>(i));
  r.cycle(16);
  // Samples are interleaved by three channels, so frame 1 of the first channel is sample 3; the
  // other two are popped to keep the frames aligned.
  EXPECT_EQ(p->ins[0][1], 3.0f);
  EXPECT_EQ(r.queue->size(), 0u);
}

TEST(OutputCallback, MuteHoldsPlansUntilSilentThenReportsReached) {
  Rig r(1, 0);
  r.push(1, 0, 1);
  for (int i = 0; i < 4; ++i) r.cycle(256);  // full level
  r.shared->mute.store(1);
  r.push(2, 0, 1);
  // The gain falls from 960 to 448 here and reaches 0 after 448 frames of the next cycle. Both the
  // takeover and the flag look at the gain a cycle starts with, so they wait for the third.
  r.cycle(512);
  EXPECT_EQ(r.core->plan()->id, 1);  // still fading with the old plan
  EXPECT_EQ(r.shared->mute_reached.load(), 0);
  r.cycle(512);  // reaches 0 during this one
  EXPECT_EQ(r.core->plan()->id, 1);
  r.cycle(64);  // starts at 0: takes the queued plan
  EXPECT_EQ(r.core->plan()->id, 2);
  EXPECT_EQ(r.shared->mute_reached.load(), 1);
}

TEST(OutputCallback, ClosingAtZeroSetsFadedEvenWhenLatched) {
  Rig r(1, 0);
  ScriptedPlan* p = r.push(1, 0, 1);
  for (int i = 0; i < 4; ++i) r.cycle(256);
  r.shared->closing.store(1);
  // 256-frame cycles: the gain reaches 0 in the fourth, the fifth sets the flag.
  for (int i = 0; i < 4; ++i) {
    r.cycle(256);
    EXPECT_EQ(r.shared->faded.load(), 0) << i;
  }
  auto out = r.cycle(256);
  EXPECT_EQ(r.shared->faded.load(), 1);
  for (float v : out) EXPECT_EQ(v, 0.0f);

  Rig s(1, 0);
  p = s.push(1, 0, 1);
  s.cycle(64);
  p->stall_next = true;
  // The stalled block is left before the fade loop, so the gain stays at 64. Latched cycles no
  // longer move it, and a check for gain 0 alone would never set the flag.
  s.cycle(64);
  s.shared->closing.store(1);
  out = s.cycle(64);  // latched with gain above 0: silent, and closing counts as faded
  EXPECT_EQ(s.shared->faded.load(), 1);
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(OutputCallback, StallLatchesSilenceButKeepsCounting) {
  Rig r(1, 0);
  ScriptedPlan* p = r.push(1, 0, 1);
  r.cycle(64);
  p->stall_next = true;
  auto out = r.cycle(64);
  EXPECT_EQ(r.shared->workers_stalled.load(), 1);
  EXPECT_EQ(r.shared->stall.prepass.load(), 7000u);
  EXPECT_EQ(r.shared->stall.level.load(), 3u);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  // Reading the quantiles empties the buckets, so the reading at the end covers the latched cycle
  // alone.
  take_busy_quantiles(*r.shared);
  const auto callbacks = r.shared->callbacks.load();
  r.clock.advance(5'000'000'000);
  const std::uint64_t at = r.clock.now_ns();
  out = r.cycle(64);
  EXPECT_EQ(p->blocks.size(), 2u);  // not run again
  EXPECT_EQ(r.shared->callbacks.load(), callbacks + 1);
  EXPECT_EQ(r.shared->output_heartbeat.load(), at / 1'000'000);
  // A recorded cycle of 0 ns would have given 25, the upper edge of the first bucket; 0 means that
  // the buckets are empty.
  EXPECT_EQ(take_busy_quantiles(*r.shared).median_us, 0u);  // no timing recorded
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(OutputCallback, PanicsOnThePoolLatchAndMarkTheStreamDead) {
  // Panics are collected from the pool after each block, so this test needs a pool even though the
  // plan is scripted.
  Rig r(1, 0, std::make_unique<pool::Pool>(0, pool::Setup{}));
  ScriptedPlan* p = r.push(1, 0, 1);
  r.cycle(64);
  p->panic_next = 2;
  const auto out = r.cycle(64);
  EXPECT_EQ(r.shared->panics.load(), 2u);
  EXPECT_EQ(r.shared->error.load(), 1);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  r.cycle(64);
  // Two blocks, from the first cycle and the panicking one: the latch returns before the plan is
  // reached.
  EXPECT_EQ(p->blocks.size(), 2u);
}

TEST(OutputCallback, SlowCycleWithoutForkSetsTheForkFlag) {
  // Every clock reading moves the clock on by one period: the cycle lasts longer than that.
  Rig r(1, 0, std::make_unique<pool::Pool>(0, pool::Setup{}));
  r.push(1, 0, 1);
  // The flag starts set, and a cycle only raises it when it is clear.
  r.shared->fork.store(0);
  r.cycle(64);
  EXPECT_EQ(r.shared->fork.load(), 0);
  r.clock.set_step(64ull * 1'000'000'000 / kRate);
  // Longer than a whole period, so one cycle is enough; one between half a period and a full one
  // would need a second in a row.
  r.cycle(64);
  EXPECT_EQ(r.shared->fork.load(), 1);
}

TEST(OutputCallback, FirstCycleCountsNoOverloadOrLateWake) {
  Rig r(1, 0);
  r.playback = 123'456'789'000;
  r.cycle(64);
  EXPECT_EQ(r.shared->overloads.load(), 0u);
  EXPECT_EQ(r.shared->late_wakes.load(), 0u);
  r.clock.advance(50'000'000);  // the device woke late
  r.cycle(64);
  // The gap between starts is 51,333,333 ns against a limit of one and a half periods, about
  // 2,000,000. It counts because the cycle before finished within its period.
  EXPECT_EQ(r.shared->late_wakes.load(), 1u);
  EXPECT_GE(r.shared->longest_gap.load(), 50'000'000u);
  EXPECT_EQ(r.shared->smallest_size.load(), 64u);
}

TEST(SharedState, StartsAsDocumentedAndFreesQueuedPlans) {
  rt::ManualClock clock(7'000'000);
  std::vector<int> freed;
  {
    SharedS s(1, Time{&clock, 0}, &test::free_scripted);
    EXPECT_EQ(s.smallest_size.load(), kNoSize);
    EXPECT_EQ(s.fork.load(), 1);
    // Heartbeats are in milliseconds and start at the clock's present time, not at 0.
    EXPECT_EQ(s.output_heartbeat.load(), 7u);
    EXPECT_EQ(s.input_heartbeat.load(), 7u);
    auto* p = new ScriptedPlan(5, 0, 0);
    p->freed = &freed;
    s.plans.push_plan(p);
  }
  EXPECT_EQ(freed, std::vector<int>{5});
}

TEST(BusyQuantiles, BucketEdges) {
  rt::ManualClock clock;
  SharedS s(1, Time{&clock, 0}, &test::free_scripted);
  EXPECT_EQ(take_busy_quantiles(s), (BusyQuantiles{0, 0, 0, 0}));
  s.busy[1] = 1;
  EXPECT_EQ(take_busy_quantiles(s), (BusyQuantiles{50, 50, 0, 0}));
  // Of 100 cycles the 99th lies in bucket 10, whose upper edge is 11 * 25 = 275 us. Setting the
  // buckets afresh works because each reading clears them.
  s.busy[0] = 98;
  s.busy[10] = 2;
  s.over_half = 3;
  EXPECT_EQ(take_busy_quantiles(s), (BusyQuantiles{25, 275, 3, 0}));
  s.busy[0] = 198;
  // 99% of 200 cycles is 198, which the first bucket just holds; with 201 cycles the 199th is
  // needed and falls into bucket 159, at 160 * 25 = 4000 us.
  s.busy[159] = 2;
  EXPECT_EQ(take_busy_quantiles(s).p99_us, 25u);
  s.busy[0] = 198;
  s.busy[159] = 3;
  EXPECT_EQ(take_busy_quantiles(s).p99_us, 4000u);
}

TEST(PoolReport, ResetsLevelsAndShowsTheStall) {
  rt::ManualClock clock;
  SharedS s(1, Time{&clock, 0}, &test::free_scripted);
  s.level_max[0] = 5'500;
  EXPECT_FALSE(pool_report(s, {}));
  // Even a call that reports nothing clears the maxima, so the next report shows 0 for level 0 and
  // only the 12,000 ns of level 1, as 12 us.
  EXPECT_EQ(s.level_max[0].load(), 0u);
  s.level_max[1] = 12'000;
  EXPECT_EQ(*pool_report(s, [] { return std::string("probe"); }),
            "level_max_us=0,12,0,0,0,0,0,0 | stalled callback: wall_us=0 cpu_us=0 adopt_us=0 "
            "adopted=0 before_plan_us=0 prepass_us=0 level=0 | probe");
}

// ----- the input callback -----

TEST(InputCallback, WholeCyclesOrNothing) {
  rt::ManualClock clock(3'000'000'000);
  auto s = std::make_shared<SharedS>(1, Time{&clock, 0}, &test::free_scripted);
  auto q = std::make_shared<SampleQueue>(8);
  InputCore<ScriptedPlan> in(s, q);
  std::vector<float> six{0.1f, -0.5f, 0.2f, 0.0f, 0.0f, 0.0f};
  in.run<SampleFormat::F32>(std::as_bytes(std::span(six)));
  EXPECT_EQ(q->size(), 6u);
  // The peak is taken from absolute values and stored as float bits; for values of 0 and above
  // these order like the floats, so an integer maximum works.
  EXPECT_EQ(s->input_peak.load(), std::bit_cast<std::uint32_t>(0.5f));
  clock.advance(10'000'000);
  std::vector<float> three{1.0f, 1.0f, 1.0f};  // one sample short of room
  in.run<SampleFormat::F32>(std::as_bytes(std::span(three)));
  EXPECT_EQ(q->size(), 6u);
  // The dropped samples of 1.0 leave no trace in the peak, while the heartbeat below still moves:
  // it is stored before the room is checked.
  EXPECT_EQ(s->input_peak.load(), std::bit_cast<std::uint32_t>(0.5f));
  EXPECT_EQ(s->input_heartbeat.load(), 3010u);
  std::vector<float> two{0.1f, -0.1f};  // exactly the room
  in.run<SampleFormat::F32>(std::as_bytes(std::span(two)));
  EXPECT_EQ(q->size(), 8u);
  EXPECT_EQ(s->input_peak.load(), std::bit_cast<std::uint32_t>(0.5f));
  float x;
  // Empties the queue, so the nine samples below are refused for exceeding its capacity of 8 and
  // not for a backlog.
  while (q->pop(x)) {
  }
  std::vector<float> nine(9, 0.9f);  // more than the whole queue
  in.run<SampleFormat::F32>(std::as_bytes(std::span(nine)));
  EXPECT_EQ(q->size(), 0u);
  in.run<SampleFormat::F32>({});
  EXPECT_EQ(s->input_peak.load(), std::bit_cast<std::uint32_t>(0.5f));
}

}  // namespace
}  // namespace engine::audio
