// The mapping page and its name field on the fake page, bindings coming back as the model's
// deltas.
#include <gtest/gtest.h>

#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
namespace t = proto::target;
namespace cmd = proto::cmd;
using proto::StripId;

// Each group becomes "title:count", so one vector comparison checks order, names and sizes at
// once; the labels of the entries are not compared.
std::vector<std::string> titles(const Catalogue& c) {
  std::vector<std::string> out;
  for (const auto& g : c) out.push_back(g.title + ":" + std::to_string(g.entries.size()));
  return out;
}

TEST(PageCatalogue, RotariesButtonsAndSlots) {
  auto s = desk();
  proto::ParamList list{StripId{2}, 2, *s.strips[1].inserts[2], {}};
  // The four parameters differ in what can drive them. Rotaries get three, all but the read-only
  // Meter. Buttons get two, Bypass and Mode, since Size declares no steps. Meter has the same
  // single step as Bypass, so only its read-only flag can keep it out.
  list.params = {
      proto::ParamInfo{.id = 1, .title = "Bypass", .steps = 1},
      proto::ParamInfo{.id = 2, .title = "Size"},
      proto::ParamInfo{.id = 3, .title = "Meter", .steps = 1, .read_only = true},
      proto::ParamInfo{.id = 4, .title = "Mode", .steps = 2, .choices = {"A", "B", "C"}}};
  s.params = {list};
  s.connections.push_back(rt::route(6, 3, 5, proto::send::Post{-3.0f}));
  const proto::Place rotary = proto::place::Rotary{0}, button = proto::place::Soft{0};
  EXPECT_TRUE(page_catalogue(s, rotary, what::Console{}).empty());
  EXPECT_EQ(titles(page_catalogue(s, rotary, what::Strip{StripId{6}})),
            (std::vector<std::string>{"Level:1", "Outputs:0", "Compressor:8"}))
      << "a control strip sharing only Comp";
  EXPECT_EQ(titles(page_catalogue(s, rotary, what::Selected{})),
            (std::vector<std::string>{"Level:2", "Outputs:1", "Gate:9", "EQ:31", "Compressor:8",
                                      "De-esser:4", "Saturation:3"}))
      << "Reverb once, however many strips send to it";
  // The list was filed under slot 2, counted from zero, and its title shows it as Slot 3.
  const auto vocal_rotary = page_catalogue(s, rotary, what::Strip{StripId{2}});
  EXPECT_EQ(titles(vocal_rotary).back(), "Slot 3 \u00b7 Verb:3");
  const auto vocal_button = page_catalogue(s, button, what::Strip{StripId{2}});
  EXPECT_EQ(titles(vocal_button).back(), "Slot 3 \u00b7 Verb:2");
  EXPECT_EQ(vocal_button.back().entries[1].label, "Mode");
  // Without a parameter list the slot keeps its heading with no entries, so the group is expected
  // to stay rather than vanish.
  s.params.clear();
  EXPECT_EQ(titles(page_catalogue(s, button, what::Strip{StripId{2}})).back(),
            "Slot 3 \u00b7 Verb:0");
}

// Mounts the page on the fake desk as soon as it is built, so a test can query it on its next
// line.
struct Page : Desk {
  explicit Page(std::optional<proto::MixerState> s = desk()) : Desk(std::move(s)) {
    show(vdom::component(app));
  }
  static vdom::VNode app() {
    return vdom::component(soft_controls_page, soft_controls_pageProps{true});
  }
  // Matches the whole text and returns the first hit. A miss records a failure without stopping
  // the test and gives id 0, which the caller then goes on to use.
  vdom::wire::NodeId button(std::string_view label) {
    for (auto id : shell.query_all("button"))
      if (shell.text(id) == label) return id;
    ADD_FAILURE() << "no button " << label;
    return 0;
  }
  // The attribute counts by being present; its value is not looked at.
  bool disabled(std::string_view label) {
    return shell.attribute(button(label), "disabled").has_value();
  }
  std::string hint(std::string_view label) {
    return shell.attribute(button(label), "title").value_or("");
  }
  void press(std::string_view label) {
    shell.dispatch(button(label), "click");
    settle();
  }
  // A click on the left list's or the catalogue's box with this name.
  void pick(std::string_view name) {
    // A box is known by the text of its first child, and a box without children is passed over.
    // Returning straight after the click keeps the loop off ids collected before the page redrew.
    const auto boxes = shell.query_all(".cv-device-box");
    for (auto id : boxes)
      if (const auto kids = shell.children(id); !kids.empty() && shell.text(kids[0]) == name) {
        shell.dispatch(id, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no entry " << name;
  }
};

// One page runs through the whole life of a binding, and each step starts from the state the one
// before it left. The counts of commands hold because each call of `applied` yields just those
// sent since the previous call.
TEST(MappingPage, BindSwitchNameAndClear) {
  Page page;
  EXPECT_EQ(page.text(".cv-device-head .cv-device-name"), "Soft button 1");
  EXPECT_EQ(page.text(".cv-device-head .cv-device-sub"), "Not mapped");
  EXPECT_TRUE(page.disabled("Momentary"));
  EXPECT_EQ(page.hint("Invert"), "Map it first");
  EXPECT_TRUE(page.disabled("Clear"));
  EXPECT_TRUE(page.disabled("Clear All"));
  EXPECT_FALSE(page.shell.query(".cv-pick-field"));
  page.pick("Tap tempo");
  EXPECT_EQ(page.applied(),
            (std::vector<proto::Command>{cmd::SetControl{
                proto::place::Soft{0},
                proto::Control{proto::place::Soft{0}, t::Tap{}, false, false, ""}}}));
  EXPECT_EQ(page.text(".cv-device-head .cv-device-sub"), "TAP \u00b7 120");
  EXPECT_EQ(page.hint("Momentary"), "This target has no on and off to hold");
  EXPECT_TRUE(page.disabled("Invert"));
  // Named, then rebound: the name stays.
  page.shell.input(".cv-pick-field input", "A name far longer than twenty-four");
  page.settle();
  auto named = page.applied();
  ASSERT_EQ(named.size(), 1u);
  // The typed text is cut to its first 24 characters, the last being the "t" of "twenty".
  EXPECT_EQ(std::get<cmd::SetControl>(named[0]).control->name, "A name far longer than t");
  page.pick("Selected strip");
  page.pick("Mute");
  // Two picks give one command: choosing whose actions to list changes only the page, and choosing
  // the action binds it.
  EXPECT_EQ(page.applied().size(), 1u);
  page.press("Momentary");
  const auto out = page.applied();
  ASSERT_EQ(out.size(), 1u);
  // The command carries the whole control, so flipping one switch must send the target and the
  // name along unchanged.
  const auto& bound = *std::get<cmd::SetControl>(out[0]).control;
  EXPECT_EQ(bound.target, proto::Target(t::Mute{proto::who::Selected{}}));
  EXPECT_TRUE(bound.momentary);
  EXPECT_EQ(bound.name, "A name far longer than t");
  EXPECT_FALSE(page.disabled("Invert"));
  // Clear All asks first, then empties every binding in list order.
  for (std::uint8_t i = 1; i < 5; ++i)
    page.bind(proto::Control{proto::place::Rec{i}, t::Record{}, false, false, ""});
  page.press("Clear All");
  // Four Rec places bound in the loop and the soft button bound earlier make five.
  EXPECT_EQ(page.engine->alerts.current().peek().title, "Clear all 5 soft controls?");
  EXPECT_TRUE(page.sent().empty());
  page.answer(alert::AlertResult::Yes);
  const auto cleared = page.applied();
  ASSERT_EQ(cleared.size(), 5u);
  // A SetControl without a control is what clears a place.
  for (const auto& c : cleared) EXPECT_FALSE(std::get<cmd::SetControl>(c).control);
  EXPECT_TRUE(page.engine->state.peek()->controls.empty());
}

// The page shows no level: a fader move of a strip it lists renders none of it, while a mute,
// which the lists' lamps may follow, renders it again.
TEST(MappingPage, AFaderMoveRendersNothing) {
  Page page;
  const auto renders_for = [&](auto edit) {
    auto strip = *proto::find_strip(page.model.strips, StripId{2});
    edit(strip);
    // The count is reset after the edit and before the engine applies it, so mounting and earlier
    // moves are left out.
    page.root->reset_stats();
    page.engine_applies(cmd::SetStrip{strip});
    return page.root->stats().renders;
  };
  (void)renders_for([](proto::Strip& s) { s.fader_db = -1.0f; });  // the first marks it dirty
  EXPECT_EQ(renders_for([](proto::Strip& s) { s.fader_db = -2.0f; }), 0u);
  EXPECT_EQ(renders_for([](proto::Strip& s) { s.pan = 0.25f; }), 0u);
  // The mute also proves that the counter works: the zeros above would pass just as well if
  // nothing were ever counted.
  EXPECT_GT(renders_for([](proto::Strip& s) { s.mute = true; }), 0u);
}

}  // namespace
}  // namespace ui::soft
