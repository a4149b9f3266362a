// The Control Strips tab on the Layout screen alone on the manual UI clock, the mirror fed the
// engine's own deltas: the rows, Add and Delete, the members popup, the name and switches.
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/control_strips/control_strips.hpp"
#include "src/ui/control_strips/control_strips_desk_testing.hpp"

namespace ui::control_strips {
namespace {

using namespace std::chrono_literals;
using proto::StripId;
namespace cmd = proto::cmd;
namespace rt = proto::routing_testing;

// Covers the row order, the member order and the level sums of controls_of on a hand-built state,
// without a desk or a page.
TEST(ControlsOf, MembersInConsoleOrderAtTheLevelTheyPlay) {
  auto s = proto::check_testing::fresh();
  auto vca = rt::control(10, proto::Group{true, false, {}, {}}, "VCA");
  vca.fader_db = 8.0f;
  auto mute = rt::control(11, proto::Group{false, true, {}, {}}, "Mute");
  mute.fader_db = -20.0f;
  // Builds a channel with its own fader level and the control strips it belongs to.
  const auto member = [](std::uint32_t id, float db, std::vector<StripId> groups) {
    auto m = rt::channel(id);
    m.fader_db = db;
    m.groups = std::move(groups);
    return m;
  };
  auto send = rt::send_strip(5, 1);  // listed in the VCA but in no console order
  send.groups = {StripId{10}};
  // The strips stand in a different order from the channel list below, and mute stands before vca,
  // so the checks can tell the two orders apart. Group 99 on channel 1 names no strip and must be
  // skipped.
  s.strips = {mute,
              member(3, -5.0f, {StripId{11}}),
              member(2, -95.0f, {StripId{10}}),
              member(1, 6.0f, {StripId{10}, StripId{11}, StripId{99}}),
              send,
              vca};
  // Sets the console order: channels 1, 2 and 3 get the indexes 0, 1 and 2. The send isn't reached
  // through it.
  s.channel_list = {StripId{1}, StripId{2}, StripId{3}};
  const auto rows = controls_of(s);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].strip.id, StripId{11}) << "rows follow the strip list";
  // Flattens each member to id, console index and level, so a whole row compares at once.
  const auto levels = [](const Control& c) {
    std::vector<std::tuple<std::uint32_t, std::size_t, float>> out;
    for (const auto& m : c.members) out.emplace_back(m.strip.id.value, m.index.value(), m.level_db);
    return out;
  };
  // Channel 1 sums 6 + 8 = 14 and is held at 10. The Mute Group's own −20 is not added, so channel
  // 3 keeps −5.
  EXPECT_EQ(levels(rows[0]), (std::vector<std::tuple<std::uint32_t, std::size_t, float>>{
                                 {1, 0, 10.0f}, {3, 2, -5.0f}}))
      << "+6 in +8 clamps to +10; a Mute Group keeps the own level";
  // Channel 2 sits at −95, below the floor, so the VCA's +8 is not applied: it reads −90, not −87.
  EXPECT_EQ(levels(rows[1]), (std::vector<std::tuple<std::uint32_t, std::size_t, float>>{
                                 {1, 0, 10.0f}, {2, 1, -90.0f}}))
      << "at or below −90 stays −90";
  EXPECT_EQ(rows[1].group, *vca.group);
}

TEST(KindWord, OfEachPairOfSwitches) {
  EXPECT_EQ(kind_word({true, true, {}, {}}), "VCA \u00b7 Mute");
  EXPECT_EQ(kind_word({true, false, {}, {}}), "VCA");
  EXPECT_EQ(kind_word({false, true, {}, {}}), "Mute");
  EXPECT_EQ(kind_word({false, false, {}, {}}), "Off");
}

// Opens the page for each test on the desk's state, whose control strips are Band (10), a VCA with
// two channels, and Quiet (11), a Mute Group with none. In the row texts a trailing star marks the
// selected row.
struct Page : testing::ControlsDesk {
  void SetUp() override {
    ControlsDesk::SetUp();
    page();
  }
  // Peeks at the stored selection, which can differ from the row the page shows as current.
  std::optional<StripId> selected() {
    return store().field<&settings::Settings::selected_strip>().peek();
  }
};

TEST_F(Page, RowsAndTheCurrentControlStrip) {
  // Strip 3 is no control strip, so the page falls back to its first row.
  store().select_strip(StripId{3});
  settle();
  EXPECT_EQ(rows(), (std::vector<std::string>{"Band | 2 channels \u00b7 VCA *",
                                              "Quiet | 0 channels \u00b7 Mute"}));
  EXPECT_EQ(texts(".cv-device-head .cv-device-title span"),
            (std::vector<std::string>{"Band", "Control strip \u00b7 2 channels"}));
  EXPECT_EQ(selected(), std::optional(StripId{3})) << "the fallback is not written back";
  EXPECT_EQ(shell.query_all(".cv-out-bank .cv-am-strip").size(), 2u);

  shell.dispatch(shell.query_all(".cv-device-scroll .cv-device-box").at(1), "click");
  settle();
  EXPECT_EQ(selected(), std::optional(StripId{11}));
  EXPECT_EQ(texts(".cv-device-pane .cv-strip-empty"),
            std::vector<std::string>{"No members: Members\u2026 picks them"});
  EXPECT_FALSE(shell.query(".cv-out-bank"));

  // With every group strip erased the page must show its empty text rather than index into no
  // rows.
  auto s = state;
  std::erase_if(s.strips, [](const proto::Strip& x) { return x.group.has_value(); });
  now(s);
  EXPECT_EQ(texts(".cv-device-pane .cv-strip-empty"),
            std::vector<std::string>{"No control strips yet: + Add Control Strip"});
}

// The selection is 12 because the page takes the mirror's next id; the echo then brings the strip
// and its row becomes current.
TEST_F(Page, AddSelectsTheNewControlStrip) {
  click("+ Add Control Strip");
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::AddControlStrip{std::nullopt}}));
  EXPECT_EQ(selected(), std::optional(StripId{12}));
  EXPECT_EQ(rows().back(), "Control 3 | 0 channels \u00b7 VCA \u00b7 Mute *");
}

// The question is answered three times: Yes after a rename sends nothing, Cancel sends nothing,
// and Yes with the name unchanged removes the strip.
TEST_F(Page, DeleteAsksAndSparesAStripRenamedMeanwhile) {
  click("Delete", ".cv-device-head");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Delete Band?");
  EXPECT_EQ(shown_alert()->content,
            "Its members stay as they are, no longer offset or muted by it.");
  // The rename lands between the question and the answer, so the id still matches but the name no
  // longer does.
  auto s = state;
  s.strips[0].name = "Bus";
  now(s);
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(sent().empty());

  click("Delete", ".cv-device-head");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  click("Delete", ".cv-device-head");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(echo(), (std::vector<proto::Command>{cmd::RemoveStrip{StripId{10}}}));
  // The removed strip was current, so the remaining row takes over as the fallback.
  EXPECT_EQ(rows(), std::vector<std::string>{"Quiet | 0 channels \u00b7 Mute *"});
}

TEST_F(Page, TheMembersPopupGroupsPlacesAndTaps) {
  click("Members\u2026");
  EXPECT_EQ(texts(".cv-strip-browser .cv-strip-title"),
            std::vector<std::string>{"Members of Band"});
  // The captions count the strips in each group, members or not: 2 + 1 + 1 matches the four boxes
  // below.
  EXPECT_EQ(
      texts(".cv-strip-browser .cv-patch-caption"),
      (std::vector<std::string>{"Drums \u00b7 2", "Vocals \u00b7 1", "No template \u00b7 1"}));
  EXPECT_EQ(boxes(),
            (std::vector<std::string>{
                "Kick | Channel 1 \u00b7 Layer 1 *", "Snare | Channel 2 \u00b7 Layer 2 *",
                "Vox | Channel 3 \u00b7 Layer 2", "Hat | Channel 4 \u00b7 Not on a layer"}));

  // A tap adds; a doubled id goes with one tap.
  tap_box("Vox");
  auto strips = set_strips();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].groups, std::vector<StripId>{StripId{10}});
  EXPECT_EQ(boxes().at(2), "Vox | Channel 3 \u00b7 Layer 2 *");
  auto s = state;
  // Band's id is in there twice, around another control strip's: one tap must drop both copies and
  // leave 11.
  s.strips[1].groups = {StripId{10}, StripId{11}, StripId{10}};  // Hat
  now(s);
  tap_box("Hat");
  strips = set_strips();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].groups, std::vector<StripId>{StripId{11}});

  // Two taps before the mirror catches up end as they started.
  tap_box("Kick");
  wait(100ms);
  tap_box("Kick");
  const auto two = sent_of<cmd::SetStrip>();
  ASSERT_EQ(two.size(), 2u);
  // Kick starts as a member, so the first tap takes it off and the second puts it back. Had the
  // second been built on the unchanged mirror, it would have sent an empty list again.
  EXPECT_TRUE(two[0].strip.groups.empty());
  EXPECT_EQ(two[1].strip.groups, std::vector<StripId>{StripId{10}});

  // The scrim closes on a mouse press only, once the card has been up 300 ms; the close button
  // closes it too.
  wait(std::chrono::milliseconds(300));
  // A touch press leaves the card open even after the wait; the mouse press that follows closes
  // it.
  press(".cv-strip-modal", "touch");
  EXPECT_TRUE(shell.query(".cv-strip-browser"));
  press(".cv-strip-modal", "mouse");
  EXPECT_FALSE(shell.query(".cv-strip-browser"));
  click("Members\u2026");
  click(button("", ".cv-strip-browser .cv-strip-path"));
  EXPECT_FALSE(shell.query(".cv-strip-browser"));
}

// The echoes are held back until all five edits are out, then fed one by one, as a slow connection
// would deliver them.
TEST_F(Page, FiveKeystrokesFiveRenamesAndLateEchoesKeepTheField) {
  const std::vector<std::string> typed{"V", "Vo", "Voc", "Voca", "Vocal"};
  for (const auto& t : typed) {
    shell.input(".cv-device-head .cv-pick-field input", t);
    settle();
  }
  const auto sent = sent_of<cmd::SetStrip>();
  ASSERT_EQ(sent.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(sent[i].strip.name, typed[i]);
  // Reads the text the page hands to the input element, with a marker in case the property is
  // missing or isn't text.
  const auto field = [&] {
    const auto v =
        shell.property(*shell.query(".cv-device-head .cv-pick-field input"), "defaultValue");
    const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
    return t ? t->value : "<none>";
  };
  // Each echo is older than the typed text until the last, and none of them may bring the field
  // back to "V" or "Vo".
  for (const auto& t : typed) {
    auto s = state;
    s.strips[0].name = t;
    now(s);
    EXPECT_EQ(field(), "Vocal") << "after the echo of " << t;
  }
  // A rename from elsewhere with nothing pending replaces the text.
  auto s = state;
  s.strips[0].name = "Strings";
  now(s);
  EXPECT_EQ(field(), "Strings");
}

// Starts from Quiet, where Mute is on and VCA off, so each flag is seen to change without touching
// the other.
TEST_F(Page, TheSwitchesFlipTheGroupAndFollowTheMirror) {
  shell.dispatch(shell.query_all(".cv-device-scroll .cv-device-box").at(1), "click");
  settle();
  EXPECT_FALSE(toggled(button("VCA", ".cv-pane-sec")));
  EXPECT_TRUE(toggled(button("Mute Group", ".cv-pane-sec")));
  click("VCA", ".cv-pane-sec");
  const auto strips = set_strips();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_EQ(strips[0].group, (proto::Group{true, true, {}, {}}));
  EXPECT_EQ(rows().at(1), "Quiet | 0 channels \u00b7 VCA \u00b7 Mute *");

  // Mute goes from on to off to on. The second click comes before an echo has changed the mirror.
  click("Mute Group", ".cv-pane-sec");
  wait(100ms);
  click("Mute Group", ".cv-pane-sec");
  const auto two = sent_of<cmd::SetStrip>();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_FALSE(two[0].strip.group->mute);
  EXPECT_TRUE(two[1].strip.group->mute) << "the second click builds on the first";
}

// A name holding markup has to reach the row as plain characters and create no image element.
TEST_F(Page, HostileNamesStayText) {
  auto s = state;
  s.strips[0].name = "<img src=x onerror=alert(1)>";
  now(s);
  EXPECT_EQ(rows().at(0), "<img src=x onerror=alert(1)> | 2 channels \u00b7 VCA *");
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::control_strips
