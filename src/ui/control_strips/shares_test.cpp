// The Shares section and the member bank on the Layout screen alone on the manual UI clock: the
// SetGang cases, the faders and what they play at.
#include <gtest/gtest.h>

#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/control_strips/control_strips_desk_testing.hpp"
#include "src/ui/fader/law.hpp"

namespace ui::control_strips {
namespace {

using proto::StripId;
namespace cmd = proto::cmd;
using Stage = strip_dsp::params::Stage;

// Drives the desk fixture by pushing mixer states into a mounted page, clicking what it shows, and
// comparing the commands sent or the texts drawn. The first test mounts the page once and feeds it
// eight states in turn, so each case also covers the change from the state before it. The bank
// tests mount the page in their set-up and then look at faders, stored settings and render counts.
struct Shares : testing::ControlsDesk {
  proto::MixerState with(std::size_t members, bool shared) {
    return testing::with_members(members, shared);
  }
};

TEST_F(Shares, TheSetGangCases) {
  struct Case {
    std::size_t members;
    bool shared;
    const char* button;
    proto::GangPart part;
    std::optional<std::string> popup;  // the source popup's title, when one opens
  };
  // Slots count from 0 in the command and from 1 on the button, so Slot{1} goes with "Slot 2".
  const proto::GangPart eq = proto::gang::Stage{Stage::Eq};
  const proto::GangPart slot = proto::gang::Slot{1};
  page(with(0, false));
  for (const auto& c : {Case{0, false, "EQ", eq, {}}, Case{0, true, "EQ", eq, {}},
                        Case{1, false, "Slot 2", slot, {}}, Case{1, true, "Slot 2", slot, {}},
                        Case{2, true, "EQ", eq, {}}, Case{2, true, "Slot 2", slot, {}},
                        Case{2, false, "EQ", eq, "Take the EQ from\u2026"},
                        Case{2, false, "Slot 2", slot, "Take slot 2 from\u2026"}}) {
    SCOPED_TRACE(std::to_string(c.members) + " members, " + c.button + (c.shared ? " shared" : ""));
    now(with(c.members, c.shared));
    EXPECT_EQ(toggled(button(c.button, ".cv-pane-sec")), c.shared);
    click(c.button, ".cv-pane-sec");
    // With fewer than two members, or when the part is already shared, one click sends the
    // opposite of the current state and names no source. One member with slot 2 shared, for
    // example, sends false for Slot{1}.
    if (!c.popup) {
      EXPECT_EQ(sent(), (std::vector<proto::Command>{
                            cmd::SetGang{StripId{10}, c.part, !c.shared, std::nullopt}}));
      EXPECT_FALSE(shell.query(".cv-strip-browser"));
      continue;
    }
    // Two members that do not share yet need a source first: the click alone sends nothing, and
    // the command leaves once a member is tapped, with that member's id.
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"), std::vector<std::string>{*c.popup});
    tap_box("Snare");
    EXPECT_EQ(sent(),
              (std::vector<proto::Command>{cmd::SetGang{StripId{10}, c.part, true, StripId{2}}}))
        << "no plug-ins anywhere: nothing to lose";
    EXPECT_FALSE(shell.query(".cv-strip-browser"));
  }
}

struct Bank : testing::ControlsDesk {
  void SetUp() override {
    ControlsDesk::SetUp();
    page();
  }
};

TEST_F(Bank, FaderAndPlaysWithTheMark) {
  // Band at −6: Kick at 0 plays at −6 with the mark.
  const auto cols = shell.query_all(".cv-am-strip");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(shell.attribute(cols[1], "class"), "cv-am-strip has-color group-color-4");
  EXPECT_EQ(
      texts(".cv-am-strip .cv-am-value"),
      (std::vector<std::string>{
          "Fader" + fader::fader_text(0.0f) + " dB", "Plays" + fader::fader_text(-6.0f) + " dB",
          "Fader" + fader::fader_text(0.0f) + " dB", "Plays" + fader::fader_text(-6.0f) + " dB"}));
  EXPECT_EQ(shell.query_all(".cv-am-strip .cv-fader-plays-mark").size(), 2u);

  // Less than 0.05 dB apart: no mark; below −90: minus infinity twice.
  auto s = state;
  // The first strip's −0.04 dB moves both members from their own 0 dB to −0.04, inside the 0.05
  // limit, so both marks go.
  s.strips[0].fader_db = -0.04f;
  now(s);
  EXPECT_EQ(shell.query_all(".cv-am-strip .cv-fader-plays-mark").size(), 0u);
  // Kick's own −95 and the −0.04 kept from the step above add up to −95.04. Both numbers lie below
  // −90, so each reads as the text for −90.
  for (auto& strip : s.strips)
    if (strip.id.value == 1) strip.fader_db = -95.0f;
  now(s);
  EXPECT_EQ(texts(".cv-am-strip .cv-am-number").at(0), fader::fader_text(-90.0f) + " dB");
  EXPECT_EQ(texts(".cv-am-strip .cv-am-number").at(1), fader::fader_text(-90.0f) + " dB");

  // Edit opens the member's EQ.
  click(shell.query_all(".cv-am-strip button").at(1));
  EXPECT_EQ(store().field<&settings::Settings::selected_strip>().peek(), std::optional(StripId{2}));
  EXPECT_EQ(store().field<&settings::Settings::section>().peek(),
            settings::Section{settings::section::Stage{Stage::Eq}});
  EXPECT_EQ(store().field<&settings::Settings::view>().peek(), settings::View::Edit);
}

TEST_F(Bank, MeterFramesRenderNothing) {
  // Mounting the page has rendered already; the count restarts here so that just the meter frames
  // are measured.
  root->reset_stats();
  for (int n = 0; n < 5; ++n) {
    proto::Meters m;
    // One level of each strip grows with n, so no frame repeats the last one and a render could
    // not be skipped for equal values.
    m.strips.push_back({StripId{1}, {0.1f * static_cast<float>(n + 1), 0.0f}});
    m.strips.push_back({StripId{2}, {0.2f, 0.3f * static_cast<float>(n + 1)}});
    engine_conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
    settle();
  }
  EXPECT_EQ(root->stats().renders, 0u);
}

}  // namespace
}  // namespace ui::control_strips
