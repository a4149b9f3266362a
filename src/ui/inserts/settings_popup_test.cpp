// The insert settings popup: its view per load, health and editor; its actions; and how it
// closes (close button, a mouse press on the backdrop, Escape, its slot emptied).
#include "src/ui/inserts/settings_popup.hpp"

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_desk_testing.hpp"
#include "src/ui/match_gain/match_gain.hpp"

namespace ui::edit {
namespace {

using namespace testing;
using proto::StripId;
namespace h = proto::health;
using E = proto::EditorState;

TEST(SettingsView, Flags) {
  struct Case {
    const char* what;
    std::optional<proto::LoadResult> load;
    std::optional<proto::Health> health;
    bool open;
    bool params_view;
    std::string latency;
    bool params, fixed, running, reenable, restart;
  };
  const proto::LoadResult err = proto::load_result::Err{"bad bundle"};
  const Case cases[] = {
      {"running, editor", ok(E::Embedded), h::Running{}, true, false, "12 samples", false, false,
       true, false, true},
      {"running, parameters", ok(E::Embedded), h::Running{}, true, true, "12 samples", true, false,
       true, false, true},
      {"no editor of its own", ok(E::NoEditor), h::Running{}, true, false, "12 samples", true, true,
       true, false, true},
      {"bypassed after a crash", ok(E::Embedded), h::Bypassed{proto::fault::Crashed{}}, true, true,
       "12 samples", false, true, true, true, false},
      {"no load, device closed",
       {},
       {},
       false,
       true,
       "Not loaded",
       false,
       true,
       false,
       false,
       false},
      {"no load yet",
       {},
       h::Starting{},
       true,
       false,
       "Loading\u2026",
       false,
       true,
       false,
       false,
       true},
      {"failed", err, {}, true, false, "Failed", false, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = insert_state();
    if (!c.open) s.device_state = proto::device_state::Closed{};
    s.strips[0].inserts = {echo_kind()};
    if (c.load) s.plugins = {{StripId{1}, 0, *c.load}};
    if (c.health) s.health = {{StripId{1}, *c.health}};
    const auto v = settings_view(s, StripId{1}, 0, c.params_view);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->latency, c.latency);
    EXPECT_EQ(v->params, c.params);
    EXPECT_EQ(v->view_fixed, c.fixed);
    EXPECT_EQ(v->running, c.running);
    EXPECT_EQ(v->reenable, c.reenable);
    EXPECT_EQ(v->restart, c.restart);
  }
}

TEST(SettingsView, NotesAndAbsence) {
  auto s = insert_state();
  s.intel_plugins = true;
  s.strips[0].inserts = {old_kind(), echo_kind()};
  s.plugins = {{StripId{1}, 0, ok(E::Embedded)}, {StripId{1}, 1, ok(E::Embedded)}};
  s.health = {{StripId{1}, h::Running{}}};
  using Notes = std::vector<std::pair<std::string, bool>>;
  // A quiet running line is not repeated under the readouts.
  EXPECT_EQ(settings_view(s, StripId{1}, 0, false)->notes,
            (Notes{{"Intel plugin, through Rosetta", false}}));
  EXPECT_EQ(settings_view(s, StripId{1}, 1, false)->notes,
            (Notes{{"Runs through Rosetta: an Intel plugin is on this strip", false}}));
  s.intel_host_why = "no translator";
  EXPECT_TRUE(settings_view(s, StripId{1}, 0, false)->notes.empty());
  s.health = {{StripId{1}, h::Bypassed{proto::fault::Crashed{}}}};
  s.plugins = {{StripId{1}, 0, proto::load_result::Err{"gone"}}};
  EXPECT_EQ(settings_view(s, StripId{1}, 0, false)->notes,
            (Notes{{"Failed: gone", true}, {"Muted: crashed twice within a minute", true}}));
  // Only a plug-in has a popup.
  s.strips[0].inserts = {proto::InsertKind{proto::insert::TestDelay{3}}, std::nullopt};
  for (std::uint8_t slot : {0, 1, 2})
    EXPECT_EQ(settings_view(s, StripId{1}, slot, false), std::nullopt);
  EXPECT_EQ(settings_view(s, StripId{7}, 0, false), std::nullopt);
}

struct Popup : InsertsDesk {
  void SetUp() override {
    InsertsDesk::SetUp();
    auto s = state;
    s.strips[0].inserts = {echo_kind()};
    s.plugins = {{StripId{1}, 0, ok(E::Embedded)}};
    s.health = {{StripId{1}, h::Running{}}};
    snapshot(s);
    show(1, 0);
  }
  void open_popup() {
    engine().insert_settings.set(std::pair{StripId{1}, std::uint8_t{0}});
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
