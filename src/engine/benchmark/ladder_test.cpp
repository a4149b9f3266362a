/*
 * Drives the ladder with made-up statistics, so the path from judge() through after() to result()
 * runs without an engine or any waiting. run_ladder() measures, judges and moves the rung until
 * the ladder is finished; two tests call after() by hand instead, because they look at the
 * ladder's state between steps. Where whole results are compared, the rows count too, so a change
 * in the order of steps or in one row's verdict shows up as a mismatch. The last test checks
 * judge() alone, mainly the order in which its rules win.
 */
#include "src/engine/benchmark/ladder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace engine::benchmark {
namespace {

namespace bl = proto::bench_limit;
using proto::BenchLimit;

// Leaves the counts and the margin at their defaults, so the spare alone decides: judge() passes
// 20 and fails 19 for headroom, with `by` as the cause.
proto::BenchStats spare(std::int16_t pct, proto::Limit by = proto::Limit::Engine) {
  proto::BenchStats s;
  s.spare_pct = pct;
  s.by = by;
  return s;
}
// The 50 % spare would pass, so the one late chunk is what fails the step, with Plugins as the
// limit.
proto::BenchStats late() {
  auto s = spare(50);
  s.late = 1;
  return s;
}

struct Taken {
  std::uint16_t k;
  bool confirm;
};

// Runs a ladder to its end: `measure` gives the statistics of each step (k, confirm?), judged
// with enough block reports. Returns the steps taken and the result.
struct LadderRun {
  std::vector<Taken> steps;
  Ladder ladder;
  proto::BenchResult result;
};
// after() picks the next count; `measure` only answers for the k it is given. `start` is a ladder
// that has not been stepped yet, by default one that begins at 128 with its top at 512.
LadderRun run_ladder(const std::function<proto::BenchStats(std::uint16_t k, bool confirm)>& measure,
                     Ladder start = {}) {
  LadderRun r;
  r.ladder = std::move(start);
  // Keeps a ladder that never finishes from looping forever; the longest run here takes 11 steps.
  for (int guard = 0; guard < 64 && !finished(r.ladder.rung); ++guard) {
    const bool confirm = std::holds_alternative<rung::Confirm>(r.ladder.rung);
    // Read before after() moves the rung, or the step would be stored under the next count.
    const std::uint16_t k = rung_k(r.ladder.rung);
    r.steps.push_back({k, confirm});
    const proto::BenchStats s = measure(k, confirm);
    // The dereference needs a verdict to be there. judge() gives none while reports are too few,
    // but a Quick confirm already decides at 6, so 600 leaves nothing to wait for.
    r.ladder.after(*judge(s, true, 600, confirm, proto::BenchMode::Quick, false).verdict, s);
  }
  r.result = r.ladder.result({});
  return r;
}

// A confirm shows as a repeated count, as in 512, 512, since it runs at a k that was measured
// before.
std::vector<std::uint16_t> ks(const LadderRun& r) {
  std::vector<std::uint16_t> out;
  for (const auto& t : r.steps) out.push_back(t.k);
  return out;
}

// The whole result a finished ladder gives on an empty base.
proto::BenchResult held(std::uint16_t k, std::uint16_t recommended, bool capped, BenchLimit limit,
                        proto::BenchStats at_k, std::vector<proto::BenchStep> ladder) {
  // Fields not set here must still have their defaults in the ladder's result, because the records
  // are compared whole.
  proto::BenchResult r;
  r.max_k = k;
  r.recommended = recommended;
  r.capped = capped;
  r.limit = limit;
  r.at_k = at_k;
  r.ladder = std::move(ladder);
  return r;
}
proto::BenchResult none_held(BenchLimit limit, std::vector<proto::BenchStep> ladder) {
  proto::BenchResult r;
  r.limit = limit;
  r.ladder = std::move(ladder);
  return r;
}

TEST(Ladder, EveryStepPassesClimbsToACappedHold) {
  const LadderRun r = run_ladder([](std::uint16_t, bool) { return spare(50); });
  EXPECT_EQ(ks(r), (std::vector<std::uint16_t>{128, 256, 512, 512}));
  EXPECT_TRUE(r.steps.back().confirm);
  // 408 fits four fifths of the held count, rounded down to the grid of 8: 512 × 0.8 = 409.6, so
  // 408. The 160, 136 and 96 expected further down for 208, 176 and 120 follow the same sum.
  EXPECT_EQ(r.result, held(512, 408, true, bl::Cap{}, spare(50),
                           {{128, true, spare(50)},
                            {256, true, spare(50)},
                            {512, true, spare(50)},
                            {512, true, spare(50)}}));
  EXPECT_EQ(done_notice(r.result),
            "Benchmark done: 512 full channels held, plan with about 408 (Settings › Performance "
            "› Benchmark)");
}

// A lower top bounds the work: the climb stops there, and a hold there is capped.
TEST(Ladder, ATopBoundsTheClimbAndAHoldThereIsCapped) {
  const auto all = [](std::uint16_t, bool) { return spare(50); };
  const auto upto8 = [](std::uint16_t k, bool) { return k <= 8 ? spare(50) : late(); };
  struct Case {
    std::uint16_t top;
    std::function<proto::BenchStats(std::uint16_t, bool)> measure;
    std::vector<std::uint16_t> ks;
    std::uint16_t held;
    bool capped;
    BenchLimit limit;
  };
  // Top 16 starts at 16, as 128 lies above it. Top 200 cuts the doubling of 128 from 256 to 200.
  // In the last row 16 fails and the next step is 0, not 8; 0 passes, the middle of 0 and 16 is 8,
  // and 8 is confirmed because 16 is only one grid step away. A real failure bounds it, so it is
  // not capped.
  const std::vector<Case> cases{
      {16, all, {16, 16}, 16, true, bl::Cap{}},
      {200, all, {128, 200, 200}, 200, true, bl::Cap{}},
      {16, upto8, {16, 0, 8, 8}, 8, false, bl::Plugins{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.top);
    const LadderRun r = run_ladder(c.measure, Ladder(c.top));
    EXPECT_EQ(ks(r), c.ks);
    EXPECT_TRUE(r.steps.back().confirm);
    EXPECT_EQ(r.result.max_k, c.held);
    EXPECT_EQ(r.result.capped, c.capped);
    EXPECT_EQ(r.result.limit, c.limit);
  }
}

TEST(Ladder, BisectsOnTheGridOfEightAndConfirms) {
  // Holds up to 208: 256 fails by late plug-in chunks.
  const LadderRun r =
      run_ladder([](std::uint16_t k, bool) { return k <= 208 ? spare(40) : late(); });
  // 128 passed and 256 failed, so the middle, 192, is next; it passes, 224 fails, 208 passes and
  // 216 fails. With 208 and 216 only 8 apart there is no count left between them, and 208 goes to
  // its confirm.
  EXPECT_EQ(ks(r), (std::vector<std::uint16_t>{128, 256, 192, 224, 208, 216, 208}));
  EXPECT_TRUE(r.steps.back().confirm);
  // The limit is that of the lowest failure, the late chunk at 216. The confirm adds a row of its
  // own although 208 is already listed.
  EXPECT_EQ(r.result, held(208, 160, false, bl::Plugins{}, spare(40),
                           {{128, true, spare(40)},
                            {256, false, late()},
                            {192, true, spare(40)},
                            {224, false, late()},
                            {208, true, spare(40)},
                            {216, false, late()},
                            {208, true, spare(40)}}));
}

TEST(Ladder, NothingHeldWhenThePluginsAloneDoNotFit) {
  const auto tight = spare(5, proto::Limit::Plugins);
  const LadderRun r = run_ladder([&](std::uint16_t, bool) { return tight; });
  // With no pass to bisect from, the count halves to 64 and 32, then drops straight to 0, the
  // plug-ins without channels. A failure at 0 ends the run with no confirm.
  EXPECT_EQ(ks(r), (std::vector<std::uint16_t>{128, 64, 32, 0}));
  EXPECT_EQ(
      r.result,
      none_held(bl::Headroom{proto::Limit::Plugins},
                {{128, false, tight}, {64, false, tight}, {32, false, tight}, {0, false, tight}}));
  EXPECT_EQ(done_notice(r.result),
            "Benchmark done: your plugins alone don't fit with room to spare (Settings › "
            "Performance › Benchmark)");
}

TEST(Ladder, ThirdFailedConfirmEndsWithNothingHeld) {
  // Every measure passes; every confirm fails on the device.
  auto dropped = spare(50);
  // judge() looks at device trouble before the spare, so 50 % does not save the confirm.
  dropped.device = 1;
  // The failed confirm makes 512 the lowest failure and the best falls back to 256, hence 384
  // next. Once 504 fails its confirm, 496 is the best pass and one grid step below, so it is
  // confirmed without being measured again.
  const LadderRun r =
      run_ladder([&](std::uint16_t, bool confirm) { return confirm ? dropped : spare(50); });
  // 512's confirm fails: bisect up to 504, whose confirm fails; 496's is the third.
  EXPECT_EQ(ks(r),
            (std::vector<std::uint16_t>{128, 256, 512, 512, 384, 448, 480, 496, 504, 504, 496}));
  // Counts the failures at 512, 504 and 496. The third ends the run although lower counts such as
  // 480 had passed their measure.
  EXPECT_EQ(r.ladder.confirm_fails, 3);
  EXPECT_EQ(r.result, none_held(bl::Device{}, {{128, true, spare(50)},
                                               {256, true, spare(50)},
                                               {512, true, spare(50)},
                                               {512, false, dropped},
                                               {384, true, spare(50)},
                                               {448, true, spare(50)},
                                               {480, true, spare(50)},
                                               {496, true, spare(50)},
                                               {504, true, spare(50)},
                                               {504, false, dropped},
                                               {496, false, dropped}}));
  EXPECT_EQ(done_notice(r.result),
            "Benchmark done: no channel count held through its confirm (Settings › Performance › "
            "Benchmark)");
}

TEST(Ladder, FailedConfirmForHeadroomRaisesTheThreshold) {
  // 128 passes with 30 % spare, 256 with 22 %; everything above fails as the ladder bisects
  // down to 256, whose confirm then fails with 18 %.
  Ladder l;
  // ASSERT_ returns from the lambda alone, so after a mismatch the test goes on with the next
  // step. The rung is checked first because after() acts on the ladder's current rung, not on the
  // k named here.
  const auto step = [&](std::uint16_t want_k, bool want_confirm, proto::BenchStats s) {
    ASSERT_EQ(rung_k(l.rung), want_k);
    ASSERT_EQ(std::holds_alternative<rung::Confirm>(l.rung), want_confirm);
    l.after(*judge(s, true, 600, want_confirm, proto::BenchMode::Quick, false).verdict, s);
  };
  step(128, false, spare(30));
  step(256, false, spare(22));
  // From here each middle above the pass at 256 fails in turn: 384, 320, 288, 272, 264. At 264 the
  // gap is 8, so 256 is due for its confirm.
  step(512, false, late());
  step(384, false, late());
  step(320, false, late());
  step(288, false, late());
  step(272, false, late());
  step(264, false, late());
  step(256, true, spare(18));  // lost 4 points: the threshold goes up by 5 to 25
  // judge() takes no raise and keeps its bar of 20, so after() has to apply the 5 itself, to new
  // passes and to the earlier ones: 256 with 22 % drops out, 128 with 30 % stays.
  EXPECT_EQ(l.spare_raise, 5);
  // 256 is gone as the failure; 128 (30 %) still clears 25: measure between 128 and 256.
  EXPECT_EQ(l.best, 128);
  EXPECT_EQ(l.rung, Rung{rung::Measure{192}});
  // A pass at 192 with 24 % counts as a headroom failure now.
  step(192, false, spare(24));
  EXPECT_EQ(l.lowest_fail->first, 192);
  EXPECT_EQ(l.lowest_fail->second, BenchLimit{bl::Headroom{proto::Limit::Engine}});
  // On to the end: 160 and 176 clear 25, 184 fails, 176 is confirmed.
  step(160, false, spare(30));
  step(176, false, spare(30));
  step(184, false, late());
  step(176, true, spare(30));
  ASSERT_TRUE(finished(l.rung));
  // The limit comes from the late chunk at 184, because that failure lies below the headroom
  // failure at 192.
  EXPECT_EQ(l.result({}), held(176, 136, false, bl::Plugins{}, spare(30),
                               {{128, true, spare(30)},
                                {256, true, spare(22)},
                                {512, false, late()},
                                {384, false, late()},
                                {320, false, late()},
                                {288, false, late()},
                                {272, false, late()},
                                {264, false, late()},
                                {256, false, spare(18)},
                                {192, true, spare(24)},  // the raw verdict
                                {160, true, spare(30)},
                                {176, true, spare(30)},
                                {184, false, late()},
                                {176, true, spare(30)}}));
}

TEST(Ladder, UnsureMeasuresAgainThenCountsAsNetwork) {
  auto unsure = spare(50);
  unsure.margin_min_us = -1;
  Ladder l;
  // The ladder remembers 128 as unsure, which is what makes the next Unsure there the second one.
  l.after(Unsure{}, unsure);
  EXPECT_EQ(l.rung, Rung{rung::Measure{128}});
  EXPECT_TRUE(l.ladder.empty());
  l.after(Unsure{}, unsure);
  EXPECT_EQ(l.lowest_fail->second, BenchLimit{bl::Network{}});
  EXPECT_EQ(l.rung, Rung{rung::Measure{64}});
  EXPECT_EQ(l.ladder.size(), 0u);  // neither unsure step is a ladder row
  // An unsure, then a pass, then an unsure again at a new k starts afresh.
  l.after(Unsure{}, unsure);
  // The pass at 64 clears the memory and, with 128 failed, moves the rung to the middle, 96.
  l.after(Pass{}, spare(50));
  EXPECT_FALSE(l.unsure_k);
  l.after(Unsure{}, unsure);
  EXPECT_EQ(l.unsure_k, 96);
  // Passes from there on: 96, 112, 120, and 120 confirmed, below the Network failure at 128.
  for (const std::uint16_t k : {96, 112, 120, 120}) {
    ASSERT_EQ(rung_k(l.rung), k);
    l.after(Pass{}, spare(50));
  }
  ASSERT_TRUE(finished(l.rung));
  EXPECT_EQ(l.result({}), held(120, 96, false, bl::Network{}, spare(50),
                               {{64, true, spare(50)},
                                {96, true, spare(50)},
                                {112, true, spare(50)},
                                {120, true, spare(50)},
                                {120, true, spare(50)}}));
}

TEST(Judge, FirstMatchingRule) {
  struct Case {
    const char* name;
    std::function<void(proto::BenchStats&)> edit;
    bool device_open;
    std::uint32_t reports;
    bool confirm;
    proto::BenchMode mode;
    std::string want;  // verdict name, or "wait"
  };
  // Failures that are already certain come before the wait for reports, so those rows get a
  // verdict with 0 reports. When two causes are present the earlier rule names the limit: over
  // period beats device, device beats late. Headroom and unsure are judged after the wait. Two
  // reports are enough for a measure in both modes.
  const Case cases[] = {
      {"device closed", [](auto&) {}, false, 9, false, proto::BenchMode::Quick, "fail Engine"},
      {"over period before reports",
       [](auto& s) {
         s.over_period = 1;
         s.device = 1;
       },
       true, 0, false, proto::BenchMode::Quick, "fail Engine"},
      {"over its period, every one the machine's",
       [](auto& s) {
         s.over_period = 3;
         s.by = proto::Limit::Machine;
         s.device = 1;
       },
       true, 0, false, proto::BenchMode::Quick, "fail Machine"},
      {"device",
       [](auto& s) {
         s.device = 1;
         s.late = 1;
       },
       true, 0, false, proto::BenchMode::Quick, "fail Device"},
      {"late", [](auto& s) { s.late = 1; }, true, 0, false, proto::BenchMode::Quick,
       "fail Plugins"},
      {"two concealed", [](auto& s) { s.concealed = 2; }, true, 0, false, proto::BenchMode::Quick,
       "fail Network"},
      {"one report", [](auto&) {}, true, 1, false, proto::BenchMode::Quick, "wait"},
      {"two reports", [](auto&) {}, true, 2, false, proto::BenchMode::Quick, "pass"},
      {"quick confirm at 5", [](auto&) {}, true, 5, true, proto::BenchMode::Quick, "wait"},
      {"quick confirm at 6", [](auto&) {}, true, 6, true, proto::BenchMode::Quick, "pass"},
      {"long confirm at 59", [](auto&) {}, true, 59, true, proto::BenchMode::Long, "wait"},
      {"long measure at 2", [](auto&) {}, true, 2, false, proto::BenchMode::Long, "pass"},
      {"spare 19",
       [](auto& s) {
         // One concealed alone gives unsure, so this row shows that the spare is tested first.
         s.spare_pct = 19;
         s.concealed = 1;
       },
       true, 2, false, proto::BenchMode::Quick, "fail Headroom"},
      {"one concealed", [](auto& s) { s.concealed = 1; }, true, 2, false, proto::BenchMode::Quick,
       "unsure"},
      {"negative margin", [](auto& s) { s.margin_min_us = -5; }, true, 2, false,
       proto::BenchMode::Quick, "unsure"},
      {"zero margin", [](auto& s) { s.margin_min_us = 0; }, true, 2, false, proto::BenchMode::Quick,
       "pass"},
  };
  for (const auto& c : cases) {
    // 20 is the lowest spare that passes, so a row that fails or waits does so through its own
    // edit or arguments.
    auto s = spare(20);
    c.edit(s);
    const auto j = judge(s, c.device_open, c.reports, c.confirm, c.mode, false);
    const std::string got = j.verdict ? verdict_name(*j.verdict) : "wait";
    EXPECT_EQ(got, c.want) << c.name;
  }
  // A stall concerns a step that still waits, here with 0 reports and nothing failed.
  EXPECT_TRUE(judge(spare(50), true, 0, false, proto::BenchMode::Quick, true).stalled);
}

}  // namespace
}  // namespace engine::benchmark
