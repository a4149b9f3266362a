// Watches, match-gain measurements and the gain-reduction history of the plan runtime.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::StripId;

constexpr std::uint64_t kSecond = 1'000'000'000;

TEST(Watches, AStageWatchLapsesAfterThreeSeconds) {
  MixerState s;
  s.strips = {channel(1)};
  Rt rt;
  rt.sync_params(s);
  const auto& r = *rt.records().strips.at(StripId{1});
  rt.watch_stage(s, StripId{1}, Stage::Comp, 10 * kSecond);
  rt.watch_stage(s, StripId{1}, Stage::Gate, 11 * kSecond);  // the newest feeds the analyser
  EXPECT_EQ(r.analysed.load(), 1);
  EXPECT_EQ(r.shared.word(section::words::kWatched),
            section::stage_bit(Stage::Comp) | section::stage_bit(Stage::Gate));
  // Not a stock stage, or no such strip: nothing.
  rt.watch_stage(s, StripId{1}, Stage::Fader, 11 * kSecond);
  rt.watch_stage(s, StripId{7}, Stage::Eq, 11 * kSecond);
  EXPECT_EQ(rt.watched_stages().size(), 2u);

  EXPECT_FALSE(rt.lapse_watches(s, 13 * kSecond - 1));
  EXPECT_TRUE(rt.lapse_watches(s, 13 * kSecond));  // the Comp watch, asked 3 s ago
  EXPECT_EQ(rt.watched_stages().size(), 1u);
  EXPECT_EQ(r.shared.word(section::words::kWatched), section::stage_bit(Stage::Gate));
  EXPECT_TRUE(rt.lapse_watches(s, 14 * kSecond));
  EXPECT_EQ(r.analysed.load(), 0);
  EXPECT_EQ(r.shared.word(section::words::kWatched), 0u);
}

TEST(Watches, InputWindows) {
  struct Case {
    const char* name;
    std::string device;
    std::uint64_t window;
    bool watched;
  };
  MixerState s;
  test::open_clock(s, "C", 600, 2);
  test::follower(s, "F", true, 8, 8);
  test::follower(s, "G", false);
  const std::vector<Case> cases{
      {"600 inputs give a window of 512", "C", 512, true},
      {"an open follower after the clock device's inputs", "F", (600ull << 32) + 608, true},
      {"a closed follower clears the watch", "G", 0, false},
      {"an unknown device clears it", "X", 0, false},
  };
  for (const auto& c : cases) {
    Rt rt;
    rt.watch_inputs(s, c.device, 5);
    EXPECT_EQ(rt.records().input_meters.window->load(), c.window) << c.name;
    EXPECT_EQ(rt.input_watch().has_value(), c.watched) << c.name;
  }
  // A new window clears the peaks; the same window keeps them; the watch lapses.
  Rt rt;
  rt.watch_inputs(s, "C", 0);
  (*rt.records().input_meters.peaks)[3].raise(0.5f);
  rt.watch_inputs(s, "C", 1 * kSecond);
  EXPECT_EQ((*rt.records().input_meters.peaks)[3].take(), 0.5f);
  (*rt.records().input_meters.peaks)[3].raise(0.5f);
  rt.watch_inputs(s, "F", 1 * kSecond);
  EXPECT_EQ((*rt.records().input_meters.peaks)[3].take(), 0.0f);
  rt.watch_outputs(2 * kSecond);
  EXPECT_EQ(rt.records().output_meters.window->load(), 1u);
  rt.lapse_watches(s, 4 * kSecond);
  EXPECT_FALSE(rt.input_watch());
  EXPECT_EQ(rt.records().input_meters.window->load(), 0u);
  EXPECT_EQ(rt.records().output_meters.window->load(), 1u);
  rt.lapse_watches(s, 5 * kSecond);
  EXPECT_EQ(rt.records().output_meters.window->load(), 0u);
}

TEST(Watches, MatchGainMeasurements) {
  MixerState s;
  s.strips = {channel(1)};
  rt::ManualClock clock(100);
  Rt rt(clock);
  rt.sync_params(s);
  auto& r = *rt.records().strips.at(StripId{1});
  EXPECT_FALSE(rt.match_stage(StripId{2}, 1, 48000));  // no such strip
  EXPECT_FALSE(rt.match_stage(StripId{1}, 5, 48000));  // not a stock stage
  r.match_in.store(2.0);
  r.match_frames.store(64);
  ASSERT_TRUE(rt.match_stage(StripId{1}, 1, 48000));
  EXPECT_EQ(r.match_stage.load(), 2);
  // A second one replaces the first, with its own snapshot.
  r.match_in.store(5.0);
  clock.set(200);
  ASSERT_TRUE(rt.match_stage(StripId{1}, 2, 44100));
  ASSERT_EQ(rt.matches().size(), 1u);
  const MatchRun& m = rt.matches().at(StripId{1});
  EXPECT_EQ(m.stage, 2);
  EXPECT_EQ(m.started, 200u);
  EXPECT_EQ(m.start.in, 5.0);
  EXPECT_EQ(m.start.frames, 64u);
  EXPECT_EQ(m.rate, 44100u);
  EXPECT_EQ(r.match_stage.load(), 3);
  rt.cancel_match(StripId{1});
  EXPECT_TRUE(rt.matches().empty());
  EXPECT_EQ(r.match_stage.load(), 0);
}

TEST(Watches, ReductionHistory) {
  const proto::StripId one{1};
  Rt rt;
  const auto zeros = rt.reduction_history(one, Stage::Comp);
  EXPECT_EQ(zeros, (std::array<float, kHistory>{}));
  // Ticks pass before the ring exists; its values start with the first write, newest last.
  for (int i = 0; i < 10; ++i) rt.write_history({});
  rt.write_history({{one, Stage::Comp, 3.04f}});
  rt.write_history({{one, Stage::Comp, 6.05f}});
  auto h = rt.reduction_history(one, Stage::Comp);
  EXPECT_FLOAT_EQ(h[kHistory - 1], 6.1f);  // to one decimal, halves away from zero
  EXPECT_FLOAT_EQ(h[kHistory - 2], 3.0f);
  for (std::size_t i = 0; i + 2 < kHistory; ++i) ASSERT_EQ(h[i], 0.0f) << i;
  EXPECT_EQ(rt.reduction_history(one, Stage::Gate), zeros);
  // Ticks without a value for the ring: its newest values move back and read 0 after them.
  rt.write_history({});
  h = rt.reduction_history(one, Stage::Comp);
  EXPECT_FLOAT_EQ(h[kHistory - 3], 3.0f);
  EXPECT_EQ(h[kHistory - 1], 0.0f);
  // After a full turn, what was overwritten is gone.
  for (std::size_t i = 0; i < kHistory; ++i) rt.write_history({{one, Stage::Comp, 1.0f}});
  h = rt.reduction_history(one, Stage::Comp);
  for (const float v : h) ASSERT_EQ(v, 1.0f);
  EXPECT_EQ(rt.history_tick(), 913u);
}

TEST(Watches, ReductionRingsFillTheTicksTheyMissed) {
  const proto::StripId one{1};
  Rt rt;
  // No reduction makes no ring.
  rt.write_history({{one, Stage::Gate, 0.0f}});
  EXPECT_EQ(rt.reduction_history(one, Stage::Gate), (std::array<float, kHistory>{}));

  // 3 dB for one tick, then idle: 3 in one slot, 0 after it.
  rt.write_history({{one, Stage::Comp, 3.0f}});
  rt.write_history({{one, Stage::Comp, 0.0f}});
  auto h = rt.reduction_history(one, Stage::Comp);
  EXPECT_EQ(h[kHistory - 2], 3.0f);
  EXPECT_EQ(h[kHistory - 1], 0.0f);

  // The ring misses a full turn, then hears again: the old 3 must not come back in a slot
  // the gap passed over.
  for (std::size_t i = 0; i < kHistory - 1; ++i) rt.write_history({});
  rt.write_history({{one, Stage::Comp, 1.0f}});
  h = rt.reduction_history(one, Stage::Comp);
  EXPECT_EQ(h[kHistory - 1], 1.0f);
  for (std::size_t i = 0; i + 1 < kHistory; ++i) ASSERT_EQ(h[i], 0.0f) << i;
  // A short gap reads 0 too.
  for (int i = 0; i < 5; ++i) rt.write_history({});
  rt.write_history({{one, Stage::Comp, 2.0f}});
  h = rt.reduction_history(one, Stage::Comp);
  EXPECT_EQ(h[kHistory - 7], 1.0f);
  for (std::size_t i = kHistory - 6; i + 1 < kHistory; ++i) ASSERT_EQ(h[i], 0.0f) << i;
  EXPECT_EQ(h[kHistory - 1], 2.0f);
}

}  // namespace
}  // namespace engine::plan
