// The soft button and its column, the slot watcher and the custom rotary on the fake page:
// the mirror takes the model's deltas, the UI clock is manual.
#include <gtest/gtest.h>

#include "src/ui/fader/law.hpp"
#include "src/ui/soft/rotary.hpp"
#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
using namespace std::chrono_literals;
namespace t = proto::target;
namespace cmd = proto::cmd;
using proto::StripId;
using S = settings::Settings;

// Column sets these props before mounting, since the app function takes no arguments.
inline rx::Global<soft_buttonsProps> COLUMN{[] { return soft_buttonsProps{}; }};
vdom::VNode column_app() {
  return vdom::component(soft_buttons, COLUMN.get());
}

// Builds the control for button i; by default it is a plain one, neither momentary nor inverted
// and without a name.
proto::Control soft(std::uint8_t i, proto::Target target, bool momentary = false,
                    bool invert = false, std::string name = {}) {
  return proto::Control{proto::place::Soft{i}, std::move(target), momentary, invert,
                        std::move(name)};
}

// A Desk with only the soft column mounted. The props are global, so they are set before show()
// and reset in the destructor; otherwise a mapping test would leak its form into the next one.
struct Column : Desk {
  explicit Column(bool mapping = false, std::optional<proto::MixerState> s = desk())
      : Desk(std::move(s)) {
    COLUMN.set({mapping});
    show(vdom::component(column_app));
  }
  ~Column() { COLUMN.reset(); }
  // Plays the page's resize event. Outside mapping the column is empty until this or the mount
  // measure gives it a height.
  void height(double h) {
    shell.resize(at(".cv-soft-buttons"), 60, h);
    settle();
  }
  std::vector<vdom::wire::NodeId> buttons() { return shell.query_all(".cv-soft"); }
  std::string cls(std::size_t i) { return shell.attribute(buttons().at(i), "class").value_or(""); }
  // The inner button takes the clicks and carries caption, tip and lit state, while the outer
  // element from buttons() carries the classes and the pointer handlers.
  vdom::wire::NodeId button(std::size_t i) { return shell.query_all(".cv-soft button").at(i); }
  std::string caption(std::size_t i) { return shell.text(button(i)); }
  std::string tip(std::size_t i) { return shell.attribute(button(i), "title").value_or(""); }
  bool lit(std::size_t i) {
    return shell.attribute(button(i), "class").value_or("").find("toggled") != std::string::npos;
  }
  // Goes to the outer element, where press and release are listened for. It sends no click, so a
  // full press on a plain control also needs tap().
  void pointer(std::size_t i, const std::string& type, std::int32_t id,
               const char* event = "pointerdown") {
    vdom::wire::EventData e;
    e.pointer_type = type;
    e.pointer_id = id;
    shell.dispatch(buttons().at(i), event, e);
    settle();
  }
  void tap(std::size_t i) {
    shell.dispatch(button(i), "click");
    settle();
  }
};

// The heights sit on the edges of 54n - 2: 52 fits one exactly, 51 is a pixel short, 862 fits
// sixteen, and 2000 shows the cap.
TEST(Column, CountsWhatFits) {
  struct Case {
    double height;
    std::size_t shown;
  } cases[] = {{52, 1}, {106, 2}, {51, 0}, {862, 16}, {2000, 16}};
  for (const auto& c : cases) {
    Column col;
    EXPECT_TRUE(col.buttons().empty()) << "nothing before the first measure";
    col.height(c.height);
    EXPECT_EQ(col.buttons().size(), c.shown) << c.height;
  }
  Column col;
  col.height(10 * 54 - 2);
  // The node ids are kept to prove that shrinking from ten buttons to seven removes the last three
  // and does not rebuild the rest.
  const auto kept = col.buttons();
  col.height(7 * 54 - 2);
  const auto now = col.buttons();
  ASSERT_EQ(now.size(), 7u);
  EXPECT_TRUE(std::equal(now.begin(), now.end(), kept.begin())) << "the first seven stay";
}

TEST(Column, ShowsWhatFitsAtMountWithoutWaitingForAResize) {
  // A window not shown yet sends no resize: the size the column asks for at mount is enough.
  Desk d;
  // The rectangle has to be set before the column is shown, because it is asked for at mount. 5 *
  // 54 - 2 = 268 pixels hold exactly five.
  d.shell.set_rect(".cv-soft-buttons", {0, 0, 60, 5 * 54 - 2});
  d.show(vdom::component(column_app));
  d.settle();
  EXPECT_EQ(d.shell.query_all(".cv-soft").size(), 5u);
}

TEST(Column, Looks) {
  auto s = desk();
  // Both groups are listed but only strip 7 gets muted below, so the held mark has to pass over 6
  // and take the colour of 7.
  s.strips[0].groups = {StripId{6}, StripId{7}};  // Kick is also in the mute group Quiet
  s.strips[6].color = 3;
  Column col(false, s);
  col.height(862);
  EXPECT_EQ(col.caption(0), "+");
  EXPECT_EQ(col.tip(0), "Not mapped: a tap maps it");
  EXPECT_EQ(col.cls(0), "cv-soft");
  // 90 bpm gives 60 / 90 = 0.667 s for the beat style checked below.
  col.engine_applies(cmd::SetTempo{90.0f});
  col.engine_applies(cmd::SetLevels{StripId{7}, std::nullopt, true, std::nullopt});
  // Nothing is selected on this desk, so this target cannot resolve and the button shows the
  // refusal.
  col.bind(soft(0, t::Mute{proto::who::Selected{}}));
  col.bind(soft(1, t::Tap{}));
  col.bind(soft(2, t::Cue{proto::CueAction::Stop}));
  col.bind(soft(3, t::Mute{who(1)}));
  col.bind(soft(4, t::Solo{who(2)}, true, false, "  "));
  col.bind(soft(5, t::SceneGo{}));
  // The mute class stays beside "refused" because classes come from the bound target, not from the
  // resolved one.
  EXPECT_EQ(col.cls(0), "cv-soft cv-mute refused");
  EXPECT_EQ(col.tip(0), "No strip is selected");
  EXPECT_EQ(col.shell.attribute(col.buttons()[1], "style").value_or(""), "--cv-beat: 0.667s");
  EXPECT_EQ(col.cls(1), "cv-soft cv-tap");
  EXPECT_EQ(col.caption(1), "TAP\n90");
  EXPECT_EQ(col.shell.attribute(col.buttons()[2], "data-mark").value_or(""), "\u25a0");
  EXPECT_EQ(col.cls(3), "cv-soft cv-mute held group-color-3");
  EXPECT_EQ(col.caption(4), "Solo\nVocal") << "a blank name shows the automatic label";
  EXPECT_EQ(col.tip(4), "Held: the release puts it back");
  EXPECT_EQ(col.cls(5), "cv-soft refused");
  // The text ends at the colon, as it does when look_of has no next-scene values to take a reason
  // from.
  EXPECT_EQ(col.tip(5), "Can't recall it: ");
  // A refused tap puts its reason in a notice and sends the engine nothing.
  col.tap(0);
  EXPECT_EQ(col.notice_texts(), std::vector<std::string>{"No strip is selected"});
  EXPECT_TRUE(col.sent().empty());
}

TEST(Column, PressesTapsAndHolds) {
  Column col;
  col.height(862);
  col.bind(soft(0, t::Solo{who(2)}, true));
  col.bind(soft(1, t::Mute{who(1)}));
  // A momentary solo: a tap does nothing, a touch press holds, leaving releases.
  col.tap(0);
  // The click alone is ignored, as a momentary control acts on press and release.
  EXPECT_TRUE(col.sent().empty());
  col.pointer(0, "touch", 5);
  EXPECT_TRUE(col.controls.pressed_by_touch.peek());
  // applied() returns the commands sent since the last call and brings their effect back into the
  // mirror, so the lit state is checked after it.
  EXPECT_EQ(col.applied(), (std::vector<proto::Command>{cmd::Solo{StripId{2}, true}}));
  EXPECT_TRUE(col.lit(0));
  col.pointer(0, "touch", 5, "pointerleave");
  EXPECT_EQ(col.applied(), (std::vector<proto::Command>{cmd::Solo{StripId{2}, false}}));
  EXPECT_FALSE(col.lit(0));
  // A plain mute toggles on a tap, and lights once the engine's delta is back.
  col.pointer(1, "mouse", 1);
  // A mouse press clears the flag that the touch press set above.
  EXPECT_FALSE(col.controls.pressed_by_touch.peek());
  col.tap(1);
  // Still dark: the button shows the engine's state and does not light ahead of it.
  EXPECT_FALSE(col.lit(1));
  EXPECT_EQ(
      col.applied(),
      (std::vector<proto::Command>{cmd::SetLevels{StripId{1}, std::nullopt, true, std::nullopt}}));
  EXPECT_TRUE(col.lit(1));
  // A tap on an unmapped button opens the mapping tab with it picked.
  col.tap(2);
  EXPECT_EQ(col.controls.picked_place.peek(), proto::Place(proto::place::Soft{2}));
  EXPECT_EQ(col.settings.field<&S::view>().peek(), settings::View::Layout);
  EXPECT_EQ(col.settings.field<&S::layout_tab>().peek(), settings::LayoutTab::SoftControls);
}

TEST(Column, MappingForm) {
  Column col(true);
  // Set by hand since this column is never measured. With room for 7, buttons 0 to 6 fit and 7 is
  // the first one past the end.
  col.controls.buttons_shown.set(7);
  col.settle();
  // All sixteen are there without a resize, because the mapping form does not depend on the
  // height.
  ASSERT_EQ(col.buttons().size(), 16u);
  EXPECT_EQ(col.cls(6), "cv-soft");
  EXPECT_EQ(col.cls(7), "cv-soft past");
  col.bind(soft(3, t::Solo{who(2)}, true));
  EXPECT_EQ(col.cls(3), "cv-soft") << "no target classes while mapping";
  // The control is momentary, but its hold hint is left out while mapping.
  EXPECT_EQ(col.tip(3), "");
  col.pointer(3, "touch", 2);
  EXPECT_TRUE(col.controls.held.peek().empty()) << "never holds while mapping";
  col.tap(3);
  EXPECT_EQ(col.controls.picked_place.peek(), proto::Place(proto::place::Soft{3}));
  // Lit means picked here. The pick starts at place 0, so button 0 being dark shows that it moved.
  EXPECT_TRUE(col.lit(3));
  EXPECT_FALSE(col.lit(0));
  EXPECT_TRUE(col.sent().empty());
}

// Counts the watch commands for one slot in a batch, whatever strip they name.
std::size_t watches(const std::vector<proto::Command>& sent, std::uint8_t slot) {
  return std::count_if(sent.begin(), sent.end(), [&](const proto::Command& c) {
    const auto* w = std::get_if<cmd::WatchParams>(&c);
    return w && w->slot == slot;
  });
}

TEST(Column, SlotWatcherFollowsItsBinding) {
  auto s = desk();
  // This is the strip with id 2, which the bindings below name. The added plug-in lands at index
  // 3, next to the one at index 2, giving two slots to switch between.
  auto& vocal = s.strips[1];
  vocal.inserts.push_back(
      proto::InsertKind{proto::insert::Vst3{.path = "/p/Comp.vst3", .name = "Comp"}});
  const auto verb = *proto::plugin_key(vocal.inserts[2]);
  const auto comp = *proto::plugin_key(vocal.inserts[3]);
  Column col(false, s);
  // Just enough for one button, so no other button can add commands to the counts.
  col.height(52);
  col.bind(soft(0, t::Plugin{who(2), 2, 1, verb}));
  // Each sent() call empties the list, so the counts here and below cover only the time since the
  // previous check.
  EXPECT_EQ(watches(col.sent(), 2), 1u) << "at once";
  col.advance(1s);
  EXPECT_EQ(watches(col.sent(), 2), 1u);
  col.advance(1s);
  EXPECT_EQ(watches(col.sent(), 2), 1u);
  // Rebound to another slot: the watch moves with it.
  col.bind(soft(0, t::Plugin{who(2), 3, 1, comp}));
  col.advance(1s);
  const auto after = col.sent();
  // The watcher's key went from strip 2 slot 2 to strip 2 slot 3, so the old task ended and a new
  // one started.
  EXPECT_EQ(watches(after, 2), 0u);
  // A lower bound, as the batch can hold both the send at mount and the one a second later.
  EXPECT_GE(watches(after, 3), 1u);
  col.bind(soft(0, t::Mute{who(2)}));
  (void)col.sent();
  // Three periods pass, in which a watcher left running would have sent again.
  col.advance(3s);
  EXPECT_TRUE(col.sent().empty()) << "silent once unmounted";
}

// The second child is rotary 3, so index 1 in the test below means place 3.
vdom::VNode rotaries_app() {
  return vdom::el("div")
      .child(vdom::component(custom_rotary, custom_rotaryProps{0}))
      .child(vdom::component(custom_rotary, custom_rotaryProps{3}));
}

TEST(CustomRotary, KnobTitleTurnAndPush) {
  Desk d;
  d.show(vdom::component(rotaries_app));
  // Looks the root up afresh on each call and takes the child's position, not the rotary's number.
  const auto title = [&](std::size_t i) {
    const auto root = *d.shell.query("div");
    return d.shell.attribute(d.shell.children(root).at(i), "title").value_or("");
  };
  d.bind(proto::Control{proto::place::Push{3}, t::ClearSolo{}, false, false, "Tap"});
  // Only the push is bound, so the title joins the unmapped rotary's words with the double tap's
  // name.
  EXPECT_EQ(title(1), "Not mapped: Layout \u203a Soft Controls \u00b7 double tap: Tap");
  EXPECT_EQ(d.texts(".cv-rotary.idle .cv-rotary-caption"),
            (std::vector<std::string>{"Custom", "Custom"}));
  d.shell.dispatch(d.shell.children(*d.shell.query("div")).at(1), "dblclick");
  d.settle();
  EXPECT_EQ(d.sent(), (std::vector<proto::Command>{cmd::ClearSolos{}}));
  // A selected-strip fader with nothing selected: the refusal as the title, no knob.
  d.bind(
      proto::Control{proto::place::Rotary{0}, t::Fader{proto::who::Selected{}}, false, false, ""});
  EXPECT_EQ(title(0), "No strip is selected");
  d.settings.select_strip(StripId{1});
  d.settle();
  EXPECT_EQ(title(0), "Fader \u00b7 Sel \u00b7 Kick");
  EXPECT_TRUE(d.shell.query(".cv-custom"));
  // Turned to either end: the fader's bottom and top.
  for (const auto& [x, db] : {std::pair{0.0, fader::OFF_DB}, std::pair{1.0, fader::TOP_DB}}) {
    // Calls turn() directly with a position from 0 to 1, without going through the drawn knob.
    turn(*d.engine, t::Fader{who(1)}, x);
    EXPECT_EQ(
        d.applied(),
        (std::vector<proto::Command>{cmd::SetLevels{StripId{1}, db, std::nullopt, std::nullopt}}));
  }
  // A position beyond the range is clamped: 3.0 arrives as a pan of 1.0.
  turn(*d.engine, t::Pan{who(1)}, 3.0);
  EXPECT_EQ(
      d.applied(),
      (std::vector<proto::Command>{cmd::SetLevels{StripId{1}, std::nullopt, std::nullopt, 1.0f}}));
}

}  // namespace
}  // namespace ui::soft
