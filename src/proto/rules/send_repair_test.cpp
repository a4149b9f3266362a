/*
 * Runs sane_send over pairs of input and expected output, then over levels it must refuse. Whole
 * sends are compared, so a flag changed by accident fails the test as well.
 */
#include "src/proto/rules/send_repair.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;

// Both flags default to false, so a case spells them out only where the mute rule is concerned.
send::Pre pre(Tap tap, float db, bool follows_mute = false, bool tap_follows = false) {
  return send::Pre{tap, db, follows_mute, tap_follows};
}

TEST(SaneSend, RepairsLevelsAndTaps) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    Send in;
    Send out;
  };
  // Limits are tried from outside and exactly on them: -120 rises to -90 while -90 stays, 12 falls
  // to 10 while 10 stays, and insert slot 7 becomes 4 while 4 stays.
  const Case cases[] = {
      {send::Post{-120.0f}, send::Post{-90.0f}},
      {send::Post{12.0f}, send::Post{10.0f}},
      {send::Post{-90.0f}, send::Post{-90.0f}},
      {send::Post{10.0f}, send::Post{10.0f}},
      {send::Group{}, send::Group{}},
      {pre(tap::AfterInsert{7}, 0), pre(tap::AfterInsert{4}, 0)},
      {pre(tap::AfterInsert{4}, 0), pre(tap::AfterInsert{4}, 0)},
      {pre(tap::AfterStage{Stage::Fader}, 0), pre(tap::PreFader{}, 0)},
      {pre(tap::AfterStage{Stage::Inserts}, 0), pre(tap::PreFader{}, 0)},
      {pre(tap::AfterStage{Stage::Gate}, -100), pre(tap::AfterStage{Stage::Gate}, -90)},
      // A tap of its own after the automix follows the mute; the strip's own tap does not.
      {pre(tap::AfterAutomix{}, 0), pre(tap::AfterAutomix{}, 0, true)},
      {pre(tap::AfterAutomix{}, 0, false, true), pre(tap::AfterAutomix{}, 0, false, true)},
      {pre(tap::Input{}, 0, true, true), pre(tap::Input{}, 0, true, true)},
  };
  for (const auto& c : cases) {
    const auto r = sane_send(c.in);
    ASSERT_TRUE(r) << serde::to_debug(c.in);
    EXPECT_EQ(*r, c.out) << serde::to_debug(c.in);
  }

  // The last send also has a slot past the end; the bad level still refuses it whole.
  for (const Send bad : {Send{send::Post{-kInf}}, Send{send::Post{kInf}},
                         Send{send::Post{std::numeric_limits<float>::quiet_NaN()}},
                         Send{pre(tap::AfterInsert{9}, kInf)}}) {
    const auto r = sane_send(bad);
    ASSERT_FALSE(r) << serde::to_debug(bad);
    EXPECT_EQ(r.error(), "level is not a number");
  }
}

}  // namespace
}  // namespace proto
