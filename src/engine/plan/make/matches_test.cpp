// Ending stage matches on the runtime's clock: three seconds' worth of measured frames give a
// gain, ten seconds without them give up, and sums the audio side restarted count again.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "src/engine/plan/make/rt.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::StripId;

constexpr std::uint64_t kMs = 1'000'000;

TEST(Matches, EndWithAGainOrAReason) {
  struct Step {
    std::uint64_t after_ms;  // on the runtime's clock since the step before
    double in, out;          // growth of the sums since the match began...
    std::uint32_t frames;    // ...and of the measured frames
    // What the tick after this step ends with: nothing (still measuring), a gain or a text.
    std::optional<float> gain;
    std::string error;
  };
  struct Case {
    const char* name;
    std::uint32_t rate;
    std::vector<Step> steps;
  };
  const std::string none;
  const std::string silence = "it put out silence";
  const std::string quiet = "no signal above −60 dBFS to match";
  const std::vector<Case> cases{
      {"at 48 kHz it ends on the first tick after 3 × 48000 frames",
       48000,
       {{500, 1, 1, 143999, std::nullopt, none}, {500, 20, 10, 144000, 3.0103f, none}}},
      {"at 96 kHz it takes 3 × 96000",
       96000,
       {{500, 1, 1, 144000, std::nullopt, none}, {500, 2, 2, 288000, 0.0f, none}}},
      {"a ratio of 1000 is held at +24 dB", 48000, {{500, 1000, 1, 144000, 24.0f, none}}},
      {"a ratio of 1/1000 at -24 dB", 48000, {{500, 1, 1000, 144000, -24.0f, none}}},
      {"a sum that did not grow", 48000, {{500, 5, 0, 144000, std::nullopt, silence}}},
      {"nine seconds of too little signal wait, ten give up",
       48000,
       {{9000, 0, 0, 100, std::nullopt, none},
        {999, 0, 0, 100, std::nullopt, none},
        {1, 0, 0, 100, std::nullopt, quiet}}},
      // Sums that fell were restarted: the baseline moves there and 3 s are counted again.
      {"restarted sums count from the new reading",
       48000,
       {{500, 100, 100, 100000, std::nullopt, none},
        {500, 1, 1, 50, std::nullopt, none},
        {500, 2, 3, 144049, std::nullopt, none},
        {500, 3, 5, 144050, -3.0103f, none}}},
  };
  // The counters already hold something when the match begins.
  constexpr double kIn0 = 5.0, kOut0 = 7.0;
  constexpr std::uint32_t kFrames0 = 1000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MixerState s;
    s.strips = {channel(1)};
    rt::ManualClock clock(1'000 * kMs);
    Rt rt(clock);
    rt.sync_params(s);
    StripRt& r = *rt.records().strips.at(StripId{1});
    r.match_in = kIn0;
    r.match_out = kOut0;
    r.match_frames = kFrames0;
    ASSERT_TRUE(rt.match_stage(StripId{1}, 2, c.rate));
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& st = c.steps[i];
      clock.advance(st.after_ms * kMs);
      r.match_in = kIn0 + st.in;
      r.match_out = kOut0 + st.out;
      r.match_frames = kFrames0 + st.frames;
      const auto done = rt.finish_matches();
      if (!st.gain && st.error.empty()) {
        EXPECT_TRUE(done.empty());
        EXPECT_EQ(r.match_stage.load(), 3);
        continue;
      }
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].strip, StripId{1});
      EXPECT_EQ(done[0].stage, 2);
      if (st.gain) {
        ASSERT_TRUE(done[0].gain_db);
        EXPECT_NEAR(*done[0].gain_db, *st.gain, 1e-4);
      } else {
        EXPECT_FALSE(done[0].gain_db);
        EXPECT_EQ(done[0].error, st.error);
      }
      EXPECT_EQ(r.match_stage.load(), 0);  // the audio side stops measuring
      EXPECT_TRUE(rt.matches().empty());
    }
  }
}

TEST(Matches, AStripThatWentEndsItsMatch) {
  MixerState s;
  s.strips = {channel(1), channel(2)};
  rt::ManualClock clock(0);
  Rt rt(clock);
  rt.sync_params(s);
  ASSERT_TRUE(rt.match_stage(StripId{1}, 0, 48000));
  ASSERT_TRUE(rt.match_stage(StripId{2}, 4, 48000));
  s.strips = {channel(2)};
  rt.sync_params(s);
  const auto done = rt.finish_matches();
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].strip, StripId{1});
  EXPECT_EQ(done[0].error, "the strip was removed");
  EXPECT_EQ(rt.matches().size(), 1u);  // the other one goes on
}

}  // namespace
}  // namespace engine::plan
