// Gain matching on the Edit screen alone with the root's stores and answer hook, on the manual
// UI clock: the engine's answers arrive as deltas on the fake connection.
#include "src/ui/match_gain/match_gain.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/section/edit_desk_testing.hpp"

namespace ui::match_gain {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
using strip_dsp::params::Stage;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;
namespace mt = proto::match_target;

// Used both as the insert in strip 1 and as the kind remembered in Asked, so the two compare as
// the same plug-in.
const proto::InsertKind kPlug{proto::insert::Vst3{"/p/Comp.vst3", "Comp"}};

// Opens the screen with two strips: 1 has the plug-in in slot 0 and its EQ on, and 2 is there to
// send answers for the wrong strip.
struct MatchGain : section::testing::EditDesk {
  void SetUp() override {
    EditDesk::SetUp();
    auto s = proto::check_testing::fresh();
    auto kick = rt::channel(1, "Kick");
    kick.inserts = {kPlug};
    kick.section.eq.on = true;  // a stage that is off is not matched
    s.strips = {kick, rt::channel(2, "Snare")};
    s.next_id = 3;
    open(std::move(s));
  }
  Asked eq{"EQ", std::nullopt, StripId{1}, mt::Stage{Stage::Eq}};
  void start_eq() {
    match_gain::start(engine(), values->alerts, cmd::MatchStage{StripId{1}, Stage::Eq}, eq);
    settle();
  }
  // Delivers an answer as the engine would, then settles so the answer effect has run before the
  // test looks.
  void matched(std::uint32_t strip, proto::MatchTarget target, proto::MatchOutcome out) {
    engine_conn->delta(proto::delta::Matched{StripId{strip}, target, out});
    settle();
  }
  // Gives a text even with no alert up, so a comparison fails readably instead of reading through
  // null.
  std::string title() { return shown_alert() ? shown_alert()->title : "<none>"; }
};

// Six runs in a row on one fixture. sent() hands over the commands and empties its list, so each
// run drains it before checking what follows, and most close their last alert for the next start.
TEST_F(MatchGain, AnswersCancelsAndGivingUp) {
  const proto::Command cancel = cmd::CancelMatch{StripId{1}};
  // Chosen so that the rounded text, 3.5, differs from the value that must be applied.
  const proto::MatchOutcome gain = proto::match_outcome::Ok{-3.47f};
  // Cancel, then a late answer.
  start_eq();
  EXPECT_EQ(sent(), std::vector<proto::Command>{(cmd::MatchStage{StripId{1}, Stage::Eq})});
  EXPECT_EQ(title(), "Measuring EQ\u2026");
  // No Yes button: the measuring alert can only be cancelled.
  EXPECT_EQ(shown_alert()->yes, "");
  answer(alert::AlertResult::Cancel);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cancel});
  // Cancel has emptied ASKED, so the effect drops this answer.
  matched(1, mt::Stage{Stage::Eq}, gain);
  EXPECT_EQ(title(), "<none>");

  // Another target or strip is ignored; an answer at 11.9 s is shown.
  start_eq();
  sent();
  // First the right strip with the wrong stage, then the wrong strip with the right stage, so each
  // comparison is tested by itself.
  matched(1, mt::Stage{Stage::Comp}, proto::match_outcome::Ok{1.0f});
  matched(2, mt::Stage{Stage::Eq}, proto::match_outcome::Ok{2.0f});
  EXPECT_EQ(title(), "Measuring EQ\u2026");
  // The last 250 ms tick before this falls at or before 11.9 s, still under the 12 s limit.
  wait(11900ms);
  matched(1, mt::Stage{Stage::Eq}, gain);
  EXPECT_EQ(title(), "Set EQ's Gain to \u22123.5 dB?");
  EXPECT_FALSE(ASKED());
  answer(alert::AlertResult::Yes);
  const auto c = sent();
  ASSERT_EQ(c.size(), 1u);
  // The full measured value is sent, not the one decimal shown in the title.
  EXPECT_EQ(std::get<cmd::SetStrip>(c[0]).strip.section.eq.gain_db, static_cast<double>(-3.47f));
  EXPECT_TRUE(sent().empty()) << "no CancelMatch after an answer";

  // No answer: the first tick at or after 12 s gives up.
  start_eq();
  sent();
  // The loop looks every 250 ms, so giving up must fall from 12 s to under 12.25 s; the 13 s bound
  // ends the wait if it never happens.
  const auto began = loop.now();
  while (title() == "Measuring EQ\u2026" && loop.now() - began < 13s) wait(10ms);
  EXPECT_GE(loop.now() - began, 12s);
  EXPECT_LT(loop.now() - began, 12250ms);
  EXPECT_EQ(title(), "EQ not matched");
  EXPECT_EQ(shown_alert()->content, "No answer from the engine.");
  EXPECT_EQ(sent(), std::vector<proto::Command>{cancel});
  answer(alert::AlertResult::Yes);

  // Another alert covers it: cancelled within 250 ms, with the notice.
  start_eq();
  sent();
  // Showing it moves the alert counter, so the measurement no longer counts as ours.
  values->alerts.show(alert::Alert{.title = "Other", .yes = "OK"}, [](alert::AlertResult) {});
  // One full tick period, so a tick falls within it whatever the phase of the loop.
  wait(250ms);
  EXPECT_EQ(sent(), std::vector<proto::Command>{cancel});
  EXPECT_EQ(values->notices.list().peek().back().text, "EQ: Match stopped by a dialog.");
  EXPECT_EQ(title(), "Other");
  // The late answer must not replace the other alert.
  matched(1, mt::Stage{Stage::Eq}, gain);
  EXPECT_EQ(title(), "Other");
  answer(alert::AlertResult::Yes);

  // The engine's reason.
  start_eq();
  sent();
  matched(1, mt::Stage{Stage::Eq}, proto::match_outcome::Err{"too quiet"});
  EXPECT_EQ(title(), "EQ not matched");
  EXPECT_EQ(shown_alert()->content, "too quiet");
  EXPECT_EQ(shown_alert()->yes, "OK");
  EXPECT_FALSE(shown_alert()->cancel);
  answer(alert::AlertResult::Yes);

  // The engine goes away.
  start_eq();
  sent();
  // The link is no longer connected, so the next tick gives up long before the 12 s.
  engine_conn->hang_up();
  wait(250ms);
  EXPECT_EQ(title(), "EQ not matched");
  EXPECT_EQ(shown_alert()->content, "The engine went away.");
}

// Each case asks with a measured -6 dB, may change the strip while the question is open, and then
// answers Yes.
TEST_F(MatchGain, ApplyOnlyWhereTheGainStillBelongs) {
  struct Case {
    const char* what;
    Asked asked;
    // Runs between the question and the Yes; empty when nothing changes.
    std::function<void(proto::MixerState&)> meanwhile;
    bool sends;
  };
  auto other = kPlug;
  // The name stays the same and just the path differs, which must be enough to refuse the gain.
  other.vst3()->path = "/p/Other.vst3";
  const Case cases[] = {
      {"the same plug-in", {"Comp", kPlug, StripId{1}, mt::Slot{0}}, {}, true},
      {"plug-in replaced",
       {"Comp", kPlug, StripId{1}, mt::Slot{0}},
       [&](proto::MixerState& s) { s.strips[0].inserts[0] = other; },
       false},
      {"slot gone", {"Comp", kPlug, StripId{1}, mt::Slot{3}}, {}, false},
      {"fader", {"Fader", std::nullopt, StripId{1}, mt::Stage{Stage::Fader}}, {}, false},
      {"inserts", {"Inserts", std::nullopt, StripId{1}, mt::Stage{Stage::Inserts}}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    match_gain::answer(engine(), values->alerts, c.asked, -6.0f);
    settle();
    if (c.meanwhile) {
      // Edits a copy, so `state` keeps the original for the restore at the end of the case.
      auto s = state;
      c.meanwhile(s);
      push(s);
    }
    answer(alert::AlertResult::Yes);
    const auto out = sent();
    EXPECT_EQ(out.size(), c.sends ? 1u : 0u);
    if (c.sends && !out.empty()) {
      EXPECT_EQ(std::get<cmd::SetStrip>(out[0]).strip.inserts[0]->vst3()->gain_db, -6.0f);
    }
    // Puts the original strips back and empties SENT, so one case does not affect the next.
    push(state);
    app::console::SENT().clear();
  }
}

TEST_F(MatchGain, ARefusedStartShowsNothing) {
  // Strip 77 is not in the opened state, so the send is refused and start returns before showing
  // an alert.
  match_gain::start(engine(), values->alerts, cmd::MatchStage{StripId{77}, Stage::Eq},
                    Asked{"EQ", std::nullopt, StripId{77}, mt::Stage{Stage::Eq}});
  settle();
  EXPECT_EQ(title(), "<none>");
  EXPECT_FALSE(ASKED());
  EXPECT_TRUE(sent().empty());
}

TEST_F(MatchGain, AHostileLabelStaysText) {
  // The label goes into the titles of both the measuring alert and the question; each must show it
  // as plain characters and create no image element.
  const std::string name = "<img src=x onerror=alert(1)>";
  match_gain::start(engine(), values->alerts, cmd::MatchStage{StripId{1}, Stage::Eq},
                    Asked{name, std::nullopt, StripId{1}, mt::Stage{Stage::Eq}});
  settle();
  EXPECT_EQ(title(), "Measuring " + name + "\u2026");
  expect_no_injected_image();
  matched(1, mt::Stage{Stage::Eq}, proto::match_outcome::Ok{1.0f});
  EXPECT_EQ(title(), "Set " + name + "'s Gain to 1.0 dB?");
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::match_gain
