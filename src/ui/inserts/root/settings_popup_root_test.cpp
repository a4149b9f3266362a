// The insert settings popup the whole root places over the page: its actions, and how it closes
// (close button, a mouse press on the backdrop, the root's Escape, its slot emptied).
#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_root_desk_testing.hpp"
#include "src/ui/inserts/settings_popup.hpp"
#include "src/ui/match_gain/match_gain.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace h = proto::health;
using E = proto::EditorState;

struct Popup : InsertsRootDesk {
  void SetUp() override {
    InsertsRootDesk::SetUp();
    auto s = state;
    s.strips[0].inserts = {echo_kind()};
    s.plugins = {{proto::StripId{1}, 0, ok(proto::EditorState::Embedded)}};
    s.health = {{proto::StripId{1}, proto::health::Running{}}};
    snapshot(s);
    show(1, 0);
  }
  void open_popup() {
    engine().insert_settings.set(std::pair{proto::StripId{1}, std::uint8_t{0}});
    settle();
  }
  bool open() { return shell.query(".cv-insert-settings").has_value(); }
  void act(const std::string& label) { click_button(".cv-insert-settings .cv-pane-apart", label); }
  std::vector<std::string> actions() { return texts(".cv-insert-settings .cv-pane-apart button"); }
};

TEST_F(Popup, ClosesByButtonMouseBackdropAndEscapeButNotByTouch) {
  // Opened from the head's settings button.
  shell.dispatch(shell.query_all(".cv-insert-bar button.cv-square").at(1), "click");
  settle();
  ASSERT_TRUE(open());
  EXPECT_EQ(texts(".cv-insert-settings .cv-strip-title"), std::vector<std::string>{"Tape Echo"});
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  loop.advance(std::chrono::milliseconds(300));
  settle();
  press(".cv-strip-modal", "touch");
  EXPECT_TRUE(open());
  press(".cv-strip-modal", "pen");
  EXPECT_TRUE(open());
  // A mouse press inside the card never reaches the backdrop.
  press(".cv-insert-settings .cv-strip-title", "mouse");
  EXPECT_TRUE(open());
  press(".cv-strip-modal", "mouse");
  EXPECT_FALSE(open());
  EXPECT_FALSE(engine().insert_settings.peek());

  open_popup();
  key("Escape");
  EXPECT_FALSE(open());
  EXPECT_FALSE(close_insert_settings(engine().insert_settings));

  open_popup();
  shell.dispatch(shell.query_all(".cv-insert-settings .cv-strip-path button").at(0), "click");
  settle();
  EXPECT_FALSE(open());
}

TEST_F(Popup, ViewMatchReenableAndRemove) {
  open_popup();
  EXPECT_EQ(actions(), (std::vector<std::string>{"Match Gain", "Restart", "Remove"}));
  // The View flips the preference for every insert page.
  EXPECT_EQ(shown("View"), "Editor");
  choose("View", "Editor");
  EXPECT_FALSE(values->settings.peek().params_view);
  choose("View", "Parameters");
  EXPECT_TRUE(values->settings.peek().params_view);
  EXPECT_EQ(shown("View"), "Parameters");
  EXPECT_EQ(texts(".content-panel .cv-plugin-area .label"),
            std::vector<std::string>{"Loading parameters\u2026"});

  (void)sent();  // the parameter list's watch
  act("Match Gain");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::MatchGain{StripId{1}, 0}}));
  ASSERT_TRUE(match_gain::ASKED());
  EXPECT_EQ(match_gain::ASKED()->asked.target, proto::MatchTarget{proto::match_target::Slot{0}});
  EXPECT_EQ(match_gain::ASKED()->asked.label, "Tape Echo");
  answer(alert::AlertResult::Cancel);
  (void)sent();
  match_gain::ASKED().reset();

  // Muted: Re-enable stands where Restart stood, the View is read-only.
  auto s = state;
  s.health = {{StripId{1}, h::Bypassed{proto::fault::Crashed{}}}};
  snapshot(s);
  EXPECT_EQ(actions(), (std::vector<std::string>{"Match Gain", "Re-enable", "Remove"}));
  EXPECT_EQ(texts(".cv-insert-settings .cv-pick-field.readonly.cv-span-3 .cv-pick-value"),
            std::vector<std::string>{"Editor"});
  act("Re-enable");
  EXPECT_EQ(sent(), std::vector<proto::Command>{proto::cmd::ReenableInsert{StripId{1}}});

  // Remove asks first; a cancel keeps it; yes empties the slot and the popup closes itself.
  act("Remove");
  EXPECT_EQ(alert_texts(),
            (std::vector<std::string>{"Remove Tape Echo?", "Its settings go with it.", "Remove"}));
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  act("Remove");
  answer(alert::AlertResult::Yes);
  const auto strips = set_strips();
  ASSERT_EQ(strips.size(), 1u);
  EXPECT_TRUE(strips[0].inserts.empty());
  EXPECT_FALSE(open());
  EXPECT_FALSE(engine().insert_settings.peek());
}

TEST_F(Popup, ATestDelayHasNoPopupAndASharedSlotSkipsTheQuestion) {
  put(1, {proto::InsertKind{proto::insert::TestDelay{5}}});
  open_popup();
  EXPECT_FALSE(open());
  EXPECT_FALSE(engine().insert_settings.peek());

  proto::Group g;
  g.slots = {true, false, false, false, false};
  auto s = state;
  s.strips.push_back(proto::routing_testing::control(3, g, "Drums"));
  s.strips[0].groups = {StripId{3}};
  s.strips[1].groups = {StripId{3}};
  s.strips[0].inserts = {echo_kind()};
  s.strips[1].inserts = {echo_kind()};
  s.next_id = 4;
  snapshot(s);
  open_popup();
  act("Remove");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Empty slot 1 of Snare too?");
}

TEST_F(Popup, HostileNameStaysText) {
  auto s = state;
  s.strips[0].inserts = {vst("/x.vst3", "<img src=x onerror=alert(1)>")};
  snapshot(s);
  open_popup();
  EXPECT_EQ(texts(".cv-insert-settings .cv-strip-title"),
            std::vector<std::string>{"<img src=x onerror=alert(1)>"});
  expect_no_injected_image();
}

}  // namespace
}  // namespace ui::edit
