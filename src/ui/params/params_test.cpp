// The parameter list: group keys and grouping, the pure conversions with the NaN mend, and
// the list and rows on the Edit screen against a mirror fed the engine's parameter deltas.
#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

#include <gtest/gtest.h>

#include "src/ui/inserts/inserts_screen_desk_testing.hpp"
#include "src/ui/params/params.hpp"

namespace ui::params {
namespace {

using namespace ui::edit::testing;
using namespace std::chrono_literals;
using proto::StripId;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The second word joins the key only when it is all digits and more text follows, so "Mode 2"
// gives "Mode" and "10kHz" stays out. Only a space splits words: a tab gives no key, and a leading
// space leaves an empty first word.
TEST(GroupKey, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"Band 1 Gain", "Band 1"},
      {"Mode 2", "Mode"},
      {"EQ 10kHz Gain", "EQ"},
      {"A  B", "A"},
      {"Gain \xd9\xa3 x", "Gain"},  // an Arabic-Indic three is no ASCII digit
      {"Gain", ""},
      {"Gain\tLow", ""},
      {" x", ""},
  };
  for (const auto& [title, key] : cases) EXPECT_EQ(group_key(title), key) << title;
}

// Heads with nothing but a title set, which is all that the grouping tests vary; the other fields
// keep their defaults.
std::vector<Head> titled(std::initializer_list<const char*> titles) {
  std::vector<Head> out;
  for (const auto* t : titles) out.push_back(Head{.title = t});
  return out;
}

TEST(Groups, KeysOfOneFallIntoTheUnnamedGroupInOrderOfFirstMember) {
  // "Band 2" is given by one title and "Mix" has no key at all, so both land in the unnamed group,
  // whose place is that of index 2.
  EXPECT_EQ(groups_of(titled({"Band 1 Gain", "Band 1 Freq", "Band 2 Gain", "Mix"})),
            (std::vector<Group>{{"Band 1", {0, 1}}, {"", {2, 3}}}));
  // Members need not be neighbours: "Drive" gathers 0 and 5. The unnamed group starts at "Mix",
  // index 3, and so comes after "Out", which starts at 1.
  EXPECT_EQ(groups_of(titled({"Drive A", "Out A", "Out B", "Mix", "Tone", "Drive B"})),
            (std::vector<Group>{{"Drive", {0, 5}}, {"Out", {1, 2}}, {"", {3, 4}}}));
}

TEST(RowTitle, KeyBytesCutOnlyOnACharacterBoundary) {
  EXPECT_EQ(row_title("Band 1 Gain", 6), "Gain");
  // The key is one byte long and leaves two spaces before the B; both are trimmed.
  EXPECT_EQ(row_title("A  B", 1), "B");
  // The first letter takes two bytes, so a cut after one byte would leave a broken character at
  // the start of the row's title.
  EXPECT_EQ(row_title("\xc3\xa9t\xc3\xa9 x", 1), "\xc3\xa9t\xc3\xa9 x")
      << "inside a character: whole title";
  // A key length past the end of the title must not cut out of range; the title comes back whole.
  EXPECT_EQ(row_title("Mix", 9), "Mix");
}

TEST(Values, StepsChoicesAndTheNaNMend) {
  EXPECT_EQ(choice_index(0.49, 1, 2), 0u);
  // 0.5 × 1 step lies exactly halfway and rounds up to 1, while 0.49 above stays at 0.
  EXPECT_EQ(choice_index(0.5, 1, 2), 1u);
  // 0.6 × 4 = 2.4, which rounds to index 2.
  EXPECT_EQ(choice_index(0.6, 4, 5), 2u);
  // 1.0 × 3 steps gives 3, but two choices end at index 1; without the cap the row would read past
  // its choices.
  EXPECT_EQ(choice_index(1.0, 3, 2), 1u) << "capped at the last choice";
  EXPECT_EQ(choice_index(kNaN, 4, 5), 0u);
  EXPECT_EQ(choice_index(-1, 4, 5), 0u);
  // 0.47 × 10 = 4.7, rounded to 5 and divided back to 0.5.
  EXPECT_DOUBLE_EQ(quantise(0.47, 10), 0.5);
  EXPECT_DOUBLE_EQ(quantise(0.47, 0), 0.47);
  EXPECT_EQ(quantise(kNaN, 10), 0.0);
  // Zero steps turn off the rounding but not the limit to 0..1.
  EXPECT_EQ(quantise(1.7, 0), 1.0);
  EXPECT_EQ(saturate(kNaN), 0.0);
  EXPECT_EQ(saturate(-std::numeric_limits<double>::infinity()), 0.0);
}

TEST(MenuEntries, RepeatsListedOnceBeyond32Steps) {
  auto menu = [](std::uint32_t steps) {
    Head h{.steps = steps};
    // The bound is inclusive because a parameter of n steps has n + 1 positions: 40 steps make 41
    // labels.
    for (std::uint32_t i = 0; i <= steps; ++i) h.choices.push_back(i % 2 ? "Odd" : "Even");
    return h;
  };
  // Index 7 is labelled "Odd", and that label is first listed at index 1, so the current index
  // moves to 1 to point at an entry that the menu has.
  const auto wide = menu_entries(menu(40), 7);
  EXPECT_EQ(wide.options, (app::texts::Choices{{"0", "Even"}, {"1", "Odd"}}));
  EXPECT_EQ(wide.index, 1u);
  // 32 steps are not beyond the limit, so all 33 labels stay, repeats included, and index 7 is
  // kept as it is.
  const auto narrow = menu_entries(menu(32), 7);
  EXPECT_EQ(narrow.options.size(), 33u);
  EXPECT_EQ(narrow.index, 7u);
}

// With the defaults this is a plain slider: no steps and no choices. Tests set further fields,
// such as `default_`, `units` or `read_only`, on the returned value.
proto::ParamInfo param(std::uint32_t id, std::string title, double value = 0,
                       std::string text = "0", std::uint32_t steps = 0,
                       std::vector<std::string> choices = {}) {
  proto::ParamInfo p;
  p.id = id;
  p.title = std::move(title);
  p.value = value;
  p.text = std::move(text);
  p.steps = steps;
  p.choices = std::move(choices);
  return p;
}

// A page opened on strip 1, slot 0, with one running plug-in that has no editor, so its parameters
// are what the page shows. Tests feed the mirror through `list` and `value`, act on the page, then
// read the commands with `sets`.
struct ParamsPage : InsertsScreenDesk {
  void SetUp() override {
    InsertsScreenDesk::SetUp();
    auto s = insert_state();
    s.strips[0].inserts = {echo_kind()};
    s.plugins = {{StripId{1}, 0, ok(proto::EditorState::NoEditor)}};
    s.health = {{StripId{1}, proto::health::Running{}}};
    snapshot(s);
    show(1, 0);
  }
  // Replaces the plug-in's whole list, heads and values together, where `value` below changes the
  // value and text of one parameter. Both settle, so the page is up to date when they return.
  void list(std::vector<proto::ParamInfo> params) {
    engine_conn->delta(
        proto::Delta{proto::delta::Params{StripId{1}, 0,
                                          std::make_shared<const proto::ParamList>(proto::ParamList{
                                              StripId{1}, 0, echo_kind(), params})}});
    settle();
  }
  void value(std::uint32_t id, double v, std::string text) {
    engine_conn->delta(
        proto::Delta{proto::delta::ParamValues{StripId{1}, 0, {{id, v, std::move(text)}}}});
    settle();
  }
  // Reading takes the commands out: `sent` gives those since its last call, so each check sees
  // just what the steps before it sent. Commands of other kinds taken by the same read are dropped
  // here.
  std::vector<proto::cmd::SetParam> sets() {
    std::vector<proto::cmd::SetParam> out;
    for (const auto& c : sent())
      if (const auto* s = std::get_if<proto::cmd::SetParam>(&c)) out.push_back(*s);
    return out;
  }
  static proto::cmd::SetParam normalized(std::uint32_t id, double v) {
    return {StripId{1}, 0, id, proto::param_set::Normalized{v}};
  }
  // The style of the first slider's cap, whose `left` carries the shown position as a factor from
  // 0 to 1. A slider must be on the page, since the query's result is used unchecked.
  std::string cap() {
    return shell.attribute(*shell.query(".cv-flat-pane .cv-slide-cap"), "style").value_or("?");
  }
  // A mouse event on the slider (a press) or on the drag overlay (a move or the release).
  void mouse(const std::string& selector, const std::string& name, double x,
             std::uint16_t buttons = 1) {
    vdom::wire::EventData d;
    d.client_x = x;
    d.buttons = buttons;
    d.pointer_type = "mouse";
    shell.dispatch(*shell.query(selector), name, d);
    settle();
  }
  // A drag is these three in order: the moves and the release go to the overlay, which has to be
  // there after the press.
  void press_slider(double x) { mouse(".cv-flat-pane .cv-slide", "mousedown", x); }
  void drag_to(double x) { mouse(".cv-drag-overlay", "mousemove", x); }
  void release() { mouse(".cv-drag-overlay", "mouseup", 0, 0); }
};

TEST_F(ParamsPage, WatchesEverySecondAndShowsLoadingEmptyAndSections) {
  std::size_t watches = 0;
  auto count = [&] {
    // Adds to the total instead of setting it, because `sent` hands over just the commands since
    // the last call.
    for (const auto& c : sent()) watches += std::holds_alternative<proto::cmd::WatchParams>(c);
  };
  count();
  EXPECT_EQ(watches, 1u) << "at once on mount";
  wait(1s);
  count();
  EXPECT_EQ(watches, 2u);
  EXPECT_EQ(texts(".content-panel .cv-plugin-area .label"),
            std::vector<std::string>{"Loading parameters\u2026"});
  // An empty list is not an absent one: the plug-in has answered, so the loading text gives way to
  // "no parameters".
  list({});
  EXPECT_EQ(texts(".content-panel .cv-plugin-area .label"),
            std::vector<std::string>{"no parameters"});
  // "Band 1" has two titles and gets its own section. "Band 2 Gain", "Mode" and the title with
  // markup each give a key of their own, so they share the unnamed section, which has no caption.
  list({param(1, "Band 1 Gain"), param(2, "Band 1 Freq"), param(3, "Band 2 Gain"),
        param(4, "Mode", 0, "A", 2, {"A", "B", "C"}), param(5, "<img src=x onerror=alert(1)>")});
  const auto secs = shell.query_all(".cv-pane-scroll .cv-pane-sec");
  ASSERT_EQ(secs.size(), 2u);
  EXPECT_EQ(shell.attribute(secs[0], "class"), "cv-pane-sec cv-pane-first");
  EXPECT_EQ(shell.attribute(secs[1], "class"), "cv-pane-sec");
  EXPECT_EQ(texts(".cv-pane-scroll .cv-device-caption"), std::vector<std::string>{"Band 1"});
  // The menu draws its caption in another element, so "Mode" is missing here. The key is cut from
  // the rows of "Band 1", while "Band 2 Gain" keeps its whole title in the unnamed section.
  EXPECT_EQ(
      texts(".cv-pane-sec .cv-tile-caption"),
      (std::vector<std::string>{"Gain", "Freq", "Band 2 Gain", "<img src=x onerror=alert(1)>"}));
  EXPECT_EQ(shell.query_all(".cv-pane-sec .cv-device-grid").size(), 3u)
      << "the second section: the menu's grid, then the sliders'";
  // A title comes from the plug-in and has to be drawn as text, never as markup.
  expect_no_injected_image();
  // Gone from the mirror: loading again; away from the page: no more watches.
  engine_conn->delta(proto::Delta{proto::delta::Params{StripId{1}, 0, std::nullopt}});
  settle();
  EXPECT_EQ(texts(".content-panel .cv-plugin-area .label"),
            std::vector<std::string>{"Loading parameters\u2026"});
  values->settings.edit(StripId{2}, settings::section::Insert{0});
  settle();
  // Takes in the watches sent up to the move to another strip, so that the three seconds below,
  // enough for three more, are counted on their own.
  count();
  const auto before = watches;
  wait(3s);
  count();
  EXPECT_EQ(watches, before);
}

TEST_F(ParamsPage, SwitchAndMenuSendTheirPositions) {
  // The switch sits at 0.49 × 1, which rounds to "Off"; the menu at 0.6 × 4 = 2.4, which is index
  // 2, "C".
  list({param(1, "Power", 0.49, "Off", 1, {"Off", "On"}),
        param(2, "Shape", 0.6, "C", 4, {"A", "B", "C", "D", "E"})});
  EXPECT_EQ(texts(".cv-flat-pane .cv-slide-value .cv-pick-value"), std::vector<std::string>{"Off"});
  shell.dispatch(*shell.query(".cv-flat-pane .cv-slide-value"), "click");
  settle();
  EXPECT_EQ(sets(), std::vector<proto::cmd::SetParam>{normalized(1, 1)});
  // The click's own value is held for 250 ms and would cover the mirror's; after the wait the row
  // shows what `value` brings.
  wait(250ms);
  value(1, 0.5, "On");
  EXPECT_EQ(texts(".cv-flat-pane .cv-slide-value .cv-pick-value"), std::vector<std::string>{"On"});
  shell.dispatch(*shell.query(".cv-flat-pane .cv-slide-value"), "click");
  EXPECT_EQ(sets(), std::vector<proto::cmd::SetParam>{normalized(1, 0)});
  EXPECT_EQ(shown("Shape"), "C");
  // "D" is index 3 of 4 steps, so the position sent is 3 / 4 = 0.75.
  choose("Shape", "D");
  EXPECT_EQ(sets(), std::vector<proto::cmd::SetParam>{normalized(2, 0.75)});
}

TEST_F(ParamsPage, SliderQuantisesHoldsFor250MsAndResetsToAMendedDefault) {
  auto stepped = param(1, "Drive", 0, "0", 10);
  auto odd = param(2, "Odd", kNaN, "?");
  odd.default_ = kNaN;
  list({stepped});
  shell.set_rect(".cv-slide", {0, 0, 262, 30});  // a travel of 200 px
  // From 50 to 144 is 94 px, and 94 / 200 = 0.47, which ten steps round to 0.5. The single command
  // expected also shows that the press sends nothing by itself.
  press_slider(50);
  drag_to(144);  // 0.47
  EXPECT_EQ(sets(), std::vector<proto::cmd::SetParam>{normalized(1, 0.5)});
  release();
  EXPECT_EQ(cap(), "left: calc(30px + (100% - 60px) * 0.5)")
      << "the sent value while the mirror holds 0";
  // The hold ends at exactly 250 ms: at 249 the sent 0.5 still shows, and one millisecond later
  // the cap falls back to the mirror's 0.
  wait(249ms);
  EXPECT_EQ(cap(), "left: calc(30px + (100% - 60px) * 0.5)");
  wait(1ms);
  EXPECT_EQ(cap(), "left: calc(30px + (100% - 60px) * 0)");
  list({odd});
  EXPECT_EQ(cap(), "left: calc(30px + (100% - 60px) * 0)") << "a NaN value shows as 0";
  wait(1s);
  press_slider(10);
  press_slider(10);  // a double press returns to the default
  EXPECT_EQ(sets(), std::vector<proto::cmd::SetParam>{normalized(2, 0)})
      << "a NaN default sends 0, never NaN";
}

TEST_F(ParamsPage, TypedValueSendsOnlyAChangedText) {
  list({param(1, "Gain", 0.5, "-3")});
  // Opens the field, types and presses Enter. The input is there only after the click has been
  // rendered, hence a settle after each step.
  auto type = [&](const std::string& t) {
    shell.dispatch(*shell.query(".cv-flat-pane .cv-typed-field"), "click");
    settle();
    shell.input(".cv-flat-pane .cv-typed-field input", t);
    settle();
    vdom::wire::EventData enter;
    enter.key = "Enter";
    shell.dispatch(*shell.query(".cv-flat-pane .cv-typed-field input"), "keydown", enter);
    settle();
  };
  // Trimmed, this equals the text the field opened with, so nothing is sent; an empty text is
  // dropped as well.
  type(" -3 ");
  type("");
  EXPECT_TRUE(sets().empty());
  type("-3.5");
  EXPECT_EQ(
      sets(),
      (std::vector<proto::cmd::SetParam>{{StripId{1}, 0, 1, proto::param_set::Text{"-3.5"}}}));
}

TEST_F(ParamsPage, OneValueDeltaRendersOneRow) {
  std::vector<proto::ParamInfo> many;
  // A digit word at the end of a title does not join the key, so all 20 share the group "Switch"
  // and stay in list order: the text at position 7 is that of id 7.
  for (std::uint32_t i = 0; i < 20; ++i)
    many.push_back(param(i, "Switch " + std::to_string(i), 0, "Off", 1, {"Off", "On"}));
  list(many);
  // Clears the renders of the first mount, so the count below is that of the value change alone.
  root->reset_stats();
  value(7, 1, "On");
  EXPECT_EQ(root->stats().renders, 1u);
  EXPECT_EQ(texts(".cv-flat-pane .cv-slide-value .cv-pick-value")[7], "On");
}

// A plug-in of 2,000 parameters in groups of eight, every form in turn: one value change
// renders its row once, whatever the row's form, and shows there alone; a head that takes
// another form mounts a fresh row of that form.
TEST_F(ParamsPage, AValueChangeInA2000ParameterListRendersItsRowOnce) {
  const auto made = [](std::uint32_t i, std::uint32_t form) {
    // Parameter 40 is "Band 6 P40": 40 / 8 + 1 = 6. With the key "Band 6" cut off, its row is
    // titled "P40", the name looked up at the end.
    auto p = param(i, "Band " + std::to_string(i / 8 + 1) + " P" + std::to_string(i), 0.1,
                   "t" + std::to_string(i));
    p.units = form == 0 ? "dB" : "";
    if (form == 1 || form == 2 || form == 4) {
      p.steps = form == 2 ? 1 : 4;
      p.choices = form == 2 ? std::vector<std::string>{"Off", "On"}
                            : std::vector<std::string>{"A", "B", "C", "D", "E"};
    }
    p.read_only = form >= 3;
    return p;
  };
  std::vector<proto::ParamInfo> many;
  for (std::uint32_t i = 0; i < 2000; ++i) many.push_back(made(i, i % 5));
  list(many);
  // Value texts sit in spans for some forms and in buttons for others, so both are searched. A
  // count of 1 proves that the text appears in one row and nowhere else.
  const auto showing = [&](const std::string& t) {
    auto all = texts(".cv-flat-pane .cv-pick-value");
    for (auto& b : texts(".cv-flat-pane .cv-pick button")) all.push_back(b);
    return std::count(all.begin(), all.end(), t);
  };
  // A slider, a menu, a switch, a read-only slider, a read-only menu.
  const std::tuple<std::uint32_t, double, const char*> cases[] = {
      {40, 0.75, "new dB"}, {41, 0.75, "D"}, {42, 0.75, "On"}, {43, 0.75, "new"}, {44, 0.5, "C"}};
  // Every row starts at 0.1, which is "A" or "Off", so the expected texts are new to the page:
  // 0.75 × 4 gives "D", 0.75 × 1 gives "On" and 0.5 × 4 gives "C". Sliders show the text itself,
  // with the unit if there is one.
  for (const auto& [id, v, seen] : cases) {
    root->reset_stats();
    value(id, v, "new");
    EXPECT_EQ(root->stats().renders, 1u) << "form " << id % 5;
    EXPECT_EQ(showing(seen), 1) << "form " << id % 5;
  }
  // The same id goes from a slider to a menu of 4 steps, where 0.75 is index 3, "D".
  many[40] = made(40, 1);
  many[40].value = 0.75;
  list(many);
  EXPECT_EQ(shown("P40"), "D") << "parameter 40 now a menu";
}

}  // namespace
}  // namespace ui::params
