// Strip columns, their processing rows and overlays, empty columns and the console page,
// through the whole root on the fake page against a mirror fed real deltas.
#include "src/ui/console/desk/column.hpp"

#include <gtest/gtest.h>

#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/console/desk/console.hpp"
#include "src/ui/console/desk/desk_testing.hpp"
#include "src/ui/strip_files/strip_files.hpp"

namespace ui::console {
namespace {

using proto::StripId;
using strip_dsp::params::Stage;
using testing::laid_out;
namespace rt = proto::routing_testing;
namespace sec = settings::section;

// Builds a used insert slot with a fixed path and name, so that cases differ only by `off`. A slot
// with nothing in it is written as std::nullopt instead.
proto::InsertKind vst(bool off = false) {
  proto::insert::Vst3 v;
  v.path = "/p/Verb.vst3";
  v.name = "Verb";
  v.off = off;
  return v;
}

// Each case builds its own mixer with strip 1, lets `set` alter it, derives the column data with
// column_of and compares the complete class string for one slot. An exact comparison also pins the
// order of the words, so a class added by insert_class has to be added to the expected strings
// here.
TEST(ProcessingRows, InsertClasses) {
  struct Case {
    const char* what;
    std::function<void(proto::MixerState&)> set;
    std::uint8_t slot;
    // The section taken as open. Insert{2} together with slot 2 is what adds "active"; nullopt
    // stands for a column with no section open.
    std::optional<settings::Section> section;
    std::string want;
  };
  // Returns a setter that replaces the whole health list with one entry for strip 1. The inner
  // lambda captures `h` by value because it is stored in the case and runs after this call has
  // returned.
  const auto health = [](proto::Health h) {
    return [h](proto::MixerState& m) { m.health = {{StripId{1}, h}}; };
  };
  const Case cases[] = {
      {"empty, whatever the health", health(proto::health::Late{}), 3, std::nullopt, "cv-insert"},
      {"failed while the chain is slow",
       [](proto::MixerState& m) {
         // Two conditions hold at once here: a chain figure for the strip and a load error on slot
         // 0. The expected class names the failure and has no "late", so the failed load takes
         // precedence.
         proto::check_testing::open_clock(m, 48000, 256);
         m.chains = {{StripId{1}, proto::ChainInfo{60000, {}, 1}}};
         m.plugins = {proto::PluginSlot{StripId{1}, 0, proto::load_result::Err{"no bundle"}}};
       },
       0, std::nullopt, "cv-insert used crashed crashed"},
      {"a block over 1024 beats starting",
       [](proto::MixerState& m) {
         // The same Starting health yields "starting" in a later case that leaves the fresh
         // mixer's clock alone. With a block of 2048, above the 1024 of the case name, the
         // expected word is "late".
         proto::check_testing::open_clock(m, 48000, 2048);
         m.health = {{StripId{1}, proto::health::Starting{}}};
       },
       1, std::nullopt, "cv-insert used late"},
      {"off then active", [](proto::MixerState&) {}, 2, settings::Section{sec::Insert{2}},
       "cv-insert used off active"},
      {"starting", health(proto::health::Starting{}), 0, std::nullopt, "cv-insert used starting"},
      {"bypassed", health(proto::health::Bypassed{proto::fault::Crashed{}}), 0, std::nullopt,
       "cv-insert used crashed"},
      {"running", health(proto::health::Running{}), 0, std::nullopt, "cv-insert used"},
  };
  for (const auto& c : cases) {
    auto m = proto::check_testing::fresh();
    auto s = rt::channel(1, "A");
    // Slots 0 and 1 are used and on, 2 is used but off, and 3 is empty. The slot numbers in the
    // cases rely on this order.
    s.inserts = {vst(), vst(), vst(true), std::nullopt};
    m.strips = {s};
    // Runs after the strips are in place, so a case can override anything set up before it.
    c.set(m);
    const auto data = column_of(m, StripId{1});
    // Stops the test before `data` is dereferenced, which means that the cases after a failing one
    // don't run.
    ASSERT_TRUE(data) << c.what;
    EXPECT_EQ(insert_class(*data, c.slot, c.section), c.want) << c.what;
  }
}

// Checks which row carries the mark for a strip's send tap. The expectations run in sequence on
// one strip, and each change of `order` or `send_of` stays in force for the lines below it.
TEST(ProcessingRows, TapMarks) {
  using T = TapMark;
  auto s = rt::channel(1);
  // Writes the tap into the shared strip and asks for its mark. `expanded` defaults to true
  // because an unexpanded column gives no mark, as the call passing false shows.
  const auto at = [&](proto::Tap tap, bool expanded = true) {
    s.send_tap = tap;
    return tap_mark_of(s, expanded);
  };
  // An insert position of 7 is marked on row index 4, the fifth insert row. In the default order
  // the pre-fader tap lands on the same row.
  EXPECT_EQ(at(proto::tap::AfterInsert{7}), T{tap_mark::Insert{4}});
  EXPECT_EQ(at(proto::tap::PreFader{}), T{tap_mark::Insert{4}});
  EXPECT_EQ(at(proto::tap::Input{}), T{tap_mark::Input{}});
  EXPECT_EQ(at(proto::tap::AfterAutomix{}), T{tap_mark::Fader{}});
  EXPECT_EQ(at(proto::tap::AfterStage{Stage::Comp}), T{tap_mark::Stage{Stage::Comp}});
  EXPECT_EQ(at(proto::tap::PreFader{}, false), std::nullopt);
  // Sat now stands between the inserts and the fader, so the pre-fader mark moves from the insert
  // row to Sat. A tap after the fader stage itself resolves to the same place.
  s.order = {Stage::Gate,    Stage::Eq,  Stage::Comp, Stage::DeEsser,
             Stage::Inserts, Stage::Sat, Stage::Fader};
  EXPECT_EQ(at(proto::tap::PreFader{}), T{tap_mark::Stage{Stage::Sat}});
  EXPECT_EQ(at(proto::tap::AfterStage{Stage::Fader}), T{tap_mark::Stage{Stage::Sat}});
  // With the fader first, no stage precedes it and the pre-fader mark falls back to the input.
  s.order = {Stage::Fader, Stage::Gate};
  EXPECT_EQ(at(proto::tap::PreFader{}), T{tap_mark::Input{}});
  // Once the strip is a send of another strip it has no mark, even though it is still expanded.
  s.send_of = StripId{2};
  EXPECT_EQ(at(proto::tap::PreFader{}), std::nullopt);
}

// The two conversions treat small heights differently: output rows stop at a floor of 2 (100 px
// and 10 px both give 2), while member rows may reach 0, which is also the answer for a negative
// height.
TEST(ColumnSizes, RowsFromHeights) {
  EXPECT_EQ(output_rows_for(150), 4u);
  EXPECT_EQ(output_rows_for(100), 2u);
  EXPECT_EQ(output_rows_for(10), 2u);
  EXPECT_EQ(member_rows_for(160), 6u);
  EXPECT_EQ(member_rows_for(-40), 0u);
}

// Channels 1…40 over three layers (16, 16, 8), a control strip 50 with members 1 and 2 at
// layer 2 slot 9, a send strip 60 of channel 1 at layer 2 slot 10, a template being edited 70.
proto::MixerState desk() {
  // Strip n sits at strips[n - 1], so the edits below to strips[0] and strips[1] concern strips 1
  // and 2.
  auto s = laid_out(3, 40);
  s.strips[0].inserts = {vst(), std::nullopt};
  s.strips[0].pan = -0.5f;
  s.strips[0].color = 4;
  auto control = rt::control(50, proto::Group{}, "VCA");
  s.strips.push_back(control);
  // Membership is recorded on the members, not on the control strip: strips 1 and 2 each name 50
  // in their groups.
  s.strips[0].groups = {StripId{50}};
  s.strips[1].groups = {StripId{50}};
  s.strips.push_back(rt::send_strip(60, 1));
  auto editor = rt::channel(70, "Tpl");
  editor.edits = 1;
  s.strips.push_back(editor);
  // Strips 33 to 40 fill slots 0 to 7, and laid_out sizes the list no further. The resize has to
  // come before the writes to slots 9, 10 and 11, which would otherwise be out of bounds. It
  // leaves slots 8 and 12 to 15 empty, the five empty columns that EmptyColumns counts.
  s.layers[2].slots.resize(16);
  s.layers[2].slots[9] = StripId{50};
  s.layers[2].slots[10] = StripId{60};
  s.layers[2].slots[11] = StripId{70};
  // Replaces the 41 set by laid_out, keeping the next id above the highest one in use, 70.
  s.next_id = 71;
  return s;
}

// Opens the desk above for each test. The helpers address a column by its position on the page,
// not by strip id, and look the columns up again on each call, so they follow layer switches and
// spills.
struct Console : testing::ConsoleDesk {
  void SetUp() override {
    ConsoleDesk::SetUp();
    open(desk());
  }
  // Layers count from 0: layer(2) shows the page that holds the control strip and the send strip.
  void layer(std::uint16_t l) {
    store().field<&settings::Settings::layer>().set(l);
    settle();
  }
  std::vector<shell::NodeId> columns() { return testing::console_columns(shell); }
  std::string column_class(std::size_t i) {
    // `at` throws when the page has fewer columns than expected, and "?" stands for a column
    // without a class attribute, so neither passes as a match.
    return shell.attribute(columns().at(i), "class").value_or("?");
  }
  // The captions of column i's tiles.
  std::vector<std::string> captions(std::size_t i) {
    std::vector<std::string> out;
    for (auto id : testing::inside(shell, columns().at(i), ".cv-tile-caption"))
      out.push_back(shell.text(id));
    return out;
  }
  // Returns the first match in page order. A missing node is reported with ADD_FAILURE because
  // GoogleTest's fatal assertions can't be used in a function that returns a value; the caller
  // then goes on with node 0.
  shell::NodeId in_column(std::size_t i, const std::string& selector) {
    const auto found = testing::inside(shell, columns().at(i), selector);
    if (found.empty()) ADD_FAILURE() << "no " << selector << " in column " << i;
    return found.empty() ? 0 : found.front();
  }
  std::size_t within(shell::NodeId node, const std::string& selector) {
    return testing::inside(shell, node, selector).size();
  }
  // Settles after the dispatch, so that the expectations which follow see the stores and the page
  // after the click took effect.
  void click(shell::NodeId id) {
    shell.dispatch(id, "click");
    settle();
  }
};

// Runs on layer 2 for most of its checks, since that layer holds one of each kind: slot 0 a plain
// channel, 8 empty, 9 the control strip, 10 the send strip and 11 the template.
TEST_F(Console, PageClassesAndColumnKinds) {
  EXPECT_EQ(shell.attribute(*shell.query(".cv-console"), "class"), "cv-console");
  EXPECT_EQ(columns().size(), 16u);
  layer(2);
  EXPECT_EQ(column_class(8), "cv-strip empty");
  EXPECT_EQ(captions(0), (std::vector<std::string>{"Input", "Inserts", "Outputs"}));
  // A control strip's body is hidden under its members list; a send strip has no outputs.
  EXPECT_EQ(captions(9), (std::vector<std::string>{"Members2", "Inserts", "Outputs", "Members2"}));
  EXPECT_EQ(captions(10), (std::vector<std::string>{"Inserts"}));
  EXPECT_EQ(captions(11), (std::vector<std::string>{"Inserts"}));
  struct View {
    proto::HomeView view;
    const char* cls;
    std::vector<std::string> plain;
  };
  // `plain` lists the captions expected in column 0, the plain channel S33. The faders view leaves
  // it no tiles at all.
  for (const auto& v : {View{proto::HomeView::Faders, "cv-console cv-view-faders", {}},
                        View{proto::HomeView::Outputs,
                             "cv-console cv-view-outputs",
                             {"Input", "Inserts", "Outputs"}},
                        View{proto::HomeView::Stock, "cv-console cv-view-stock", {"Outputs"}}}) {
    store().set_home_view(v.view);
    settle();
    EXPECT_EQ(shell.attribute(*shell.query(".cv-console"), "class"), v.cls);
    EXPECT_EQ(captions(0), v.plain);
  }
  store().set_home_view(proto::HomeView::Standard);
  store().field<&settings::Settings::eight_faders>().set(true);
  // Sends on fader shows up on the strips element, while eight faders marks both that element and
  // the page.
  values->modes.strip_send.set(StripId{60});
  settle();
  EXPECT_EQ(shell.attribute(*shell.query(".cv-console"), "class"), "cv-console cv-cols-8");
  EXPECT_EQ(shell.attribute(*shell.query(".cv-console-main .cv-strips"), "class"),
            "cv-strips cv-eight cv-mix-on");
  EXPECT_EQ(columns().size(), 8u);
}

// Follows one selection through the modes that hide it. The store keeps strip 1 selected
// throughout; just the column's "selected" class comes and goes.
TEST_F(Console, FirstClickSelectsSecondOpensAndModesHideTheSelection) {
  click(in_column(0, ".cv-tile"));
  EXPECT_EQ(store().peek().selected_strip, StripId{1});
  EXPECT_EQ(store().peek().view, settings::View::Console);
  EXPECT_EQ(column_class(0), "cv-strip selected has-color group-color-4");
  // The swap source is strip 2 at layer 0, slot 1, yet column 0 loses its class: an active mode
  // hides the selection on other columns too.
  values->swap.source.set(std::tuple{StripId{2}, std::uint16_t{0}, std::uint8_t{1}});
  settle();
  EXPECT_EQ(column_class(0), "cv-strip has-color group-color-4");
  values->swap.source.set(std::nullopt);
  // Strip 3 is marked, so column 2 reads "Reset", while the unmarked column 1 still gets a hit
  // area with the plain classes.
  values->strip_menu.marks.set(std::vector<StripId>{StripId{3}});
  settle();
  EXPECT_EQ(column_class(0), "cv-strip has-color group-color-4");
  EXPECT_EQ(shell.text(in_column(2, ".cv-popup-mark")), "Reset");
  EXPECT_EQ(shell.attribute(in_column(1, ".cv-popup-mark"), "class"), "cv-copy-hit cv-popup-mark");
  values->strip_menu.marks.set(std::nullopt);
  values->copy.source.set(std::pair{StripId{5}, proto::StripParts{}});
  settle();
  EXPECT_EQ(column_class(0), "cv-strip has-color group-color-4");
  values->copy.source.set(std::nullopt);
  settle();
  // The class is back without another click, which is why the next click counts as the second one
  // and opens the section.
  EXPECT_EQ(column_class(0), "cv-strip selected has-color group-color-4");
  click(in_column(0, ".cv-tile"));
  EXPECT_EQ(store().peek().view, settings::View::Edit);
  EXPECT_EQ(store().peek().section, settings::Section{sec::Input{}});
}

// Covers row counts that follow measured heights, then the pan line. Sizes are fed through
// shell.resize and turned into rows as in ColumnSizes.
TEST_F(Console, ResizedTilesAndThePanLine) {
  store().set_home_view(proto::HomeView::Outputs);
  settle();
  EXPECT_EQ(within(in_column(3, ".cv-tile-outputs"), ".cv-level-row"), 2u);
  // Resizes column 0 and then checks column 3, since the count is shared through the OutputRows
  // context that the console provides.
  shell.resize(in_column(0, ".cv-tile-outputs"), 60, 150);
  settle();
  // Every column's Outputs list takes the page's count.
  EXPECT_EQ(within(in_column(3, ".cv-tile-outputs"), ".cv-level-row"), 4u);
  EXPECT_EQ(shell.attribute(in_column(3, ".cv-tile-outputs"), "style"), "--cv-rows: 3; ");
  shell.resize(in_column(0, ".cv-tile-outputs"), 60, 100);
  settle();
  EXPECT_EQ(within(in_column(3, ".cv-tile-outputs"), ".cv-level-row"), 2u);
  // p = −0.5: the fill from 25 % for 25 %, the cap at 25 %.
  EXPECT_EQ(shell.attribute(in_column(0, ".cv-tile-outputs .cv-line-fill"), "style"),
            "left: 25%; width: 25%");
  EXPECT_EQ(shell.attribute(in_column(0, ".cv-tile-outputs .cv-line-cap"), "style"), "left: 25%");
  // Strip 2 has its pan untouched: the fill starts at the centre and has no width.
  EXPECT_EQ(shell.attribute(in_column(1, ".cv-tile-outputs .cv-line-fill"), "style"),
            "left: 50%; width: 0%");
  // Members: one row until measured; 160 px gives 6 rows of 8 members (5 and "+3 more").
  store().set_home_view(proto::HomeView::Standard);
  // Edits a copy of the mirror and pushes it, so the page learns of the new members as it would
  // from the engine. Strips 1 to 8 all join control strip 50.
  auto s = state;
  for (std::size_t i = 0; i < 8; ++i) s.strips[i].groups = {StripId{50}};
  push(s);
  layer(2);
  const auto list = in_column(9, ".cv-members-list");
  EXPECT_EQ(within(list, ".cv-level-row"), 1u);
  shell.resize(list, 60, 160);
  settle();
  EXPECT_EQ(within(in_column(9, ".cv-members-list"), ".cv-level-row"), 6u);
  // The height now has room for more rows than there are members, so the list stops at 8, one for
  // each.
  shell.resize(in_column(9, ".cv-members-list"), 60, 600);
  settle();
  EXPECT_EQ(within(in_column(9, ".cv-members-list"), ".cv-level-row"), 8u);
}

// A paste of 4 that starts at slot 14 has two slots left on layer 0 and continues at slots 0 and 1
// of layer 1, reaching strips 15 to 18.
TEST_F(Console, PasteRunsOnIntoTheNextLayers) {
  values->copy.count.set(4);
  values->copy.source.set(std::pair{StripId{40}, proto::StripParts{}});
  settle();
  EXPECT_EQ(shell.attribute(in_column(14, ".cv-copy-hit"), "class"), "cv-copy-hit");
  // Drops earlier notices so that the comparison below sees the paste's own text alone.
  values->notices.clear();
  click(in_column(14, ".cv-copy-hit"));
  const auto out = sent();
  ASSERT_EQ(out.size(), 4u);
  std::vector<StripId> onto;
  // std::get throws if a command is anything but a CopyStrip, so this loop also checks the kind of
  // each command.
  for (const auto& c : out) onto.push_back(std::get<proto::cmd::CopyStrip>(c).onto);
  EXPECT_EQ(onto, (std::vector<StripId>{StripId{15}, StripId{16}, StripId{17}, StripId{18}}));
  EXPECT_EQ(notice_texts(),
            std::vector<std::string>{"S40 pasted onto 4 channels, on into the next layer"});
  // Places are pairs of layer and slot, both from 0. Two of the four are on the layer shown, hence
  // two "Pasted" marks here and the other two after the switch to layer 1.
  EXPECT_EQ(values->done.mark.peek()->places,
            (std::vector<app::console::Place>{{0, 14}, {0, 15}, {1, 0}, {1, 1}}));
  EXPECT_EQ(texts(".cv-just-done"), (std::vector<std::string>{"\u2713 Pasted", "\u2713 Pasted"}));
  EXPECT_EQ(values->copy.source.peek(), std::nullopt);
  layer(1);
  EXPECT_EQ(texts(".cv-just-done"), (std::vector<std::string>{"\u2713 Pasted", "\u2713 Pasted"}));
  // A run of only the source sends nothing and keeps the mode.
  layer(2);
  values->copy.count.set(1);
  // Strip 33 stands at layer 2, slot 0. With a count of 1, a click there covers the source itself
  // and nothing else.
  values->copy.source.set(std::pair{StripId{33}, proto::StripParts{}});
  settle();
  EXPECT_EQ(shell.text(in_column(0, ".cv-copy-hit")), "Source");
  EXPECT_EQ(shell.attribute(in_column(9, ".cv-mode-block"), "class"), "cv-mode-block");
  click(in_column(0, ".cv-copy-hit"));
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(values->copy.source.peek());
  // The empty columns are inert meanwhile.
  EXPECT_EQ(column_class(12), "cv-strip empty inert");
  click(columns().at(12));
  EXPECT_EQ(store().peek().view, settings::View::Console);
}

// The spill shows strips 1 and 2, the members of 50. A paste of 4 is therefore cut to 2 instead of
// running on to strips 3 and 4, which follow on the layer but are not on the page.
TEST_F(Console, DuringASpillAPasteStaysOnThePage) {
  values->modes.spill.set(StripId{50});
  settle();
  values->copy.count.set(4);
  values->copy.source.set(std::pair{StripId{40}, proto::StripParts{}});
  settle();
  click(in_column(0, ".cv-copy-hit"));
  std::vector<StripId> onto;
  for (const auto& c : sent()) onto.push_back(std::get<proto::cmd::CopyStrip>(c).onto);
  EXPECT_EQ(onto, (std::vector<StripId>{StripId{1}, StripId{2}}));
  EXPECT_EQ(values->done.mark.peek()->places, (std::vector<app::console::Place>{{0, 0}, {0, 1}}));
}

// Covers what an empty column does on a click, when it shows a rotary row, and when it turns
// inert.
TEST_F(Console, EmptyColumns) {
  layer(2);
  click(columns().at(12));
  EXPECT_TRUE(values->empty_slot.from_home.peek());
  EXPECT_EQ(store().peek().empty_slot, (std::pair<std::uint16_t, std::uint8_t>{2, 12}));
  EXPECT_EQ(store().peek().view, settings::View::Edit);
  store().field<&settings::Settings::view>().set(settings::View::Console);
  store().set_rotary_mode(proto::RotaryMode::Send);
  settle();
  // No knob until the rotary row is measured.
  EXPECT_TRUE(shell.query_all(".cv-strip.empty .cv-rotaries").empty());
  // Supplies the offset that the fake page reports for the measurement. Switching layers away and
  // back and letting 50 ms pass gives the measurement a chance to run, and the same 412 turns up
  // as the row's top below.
  shell.set_script_answer("offsetTop", "412");
  layer(1);
  layer(2);
  loop.advance(std::chrono::milliseconds(50));
  settle();
  const auto knobs = shell.query_all(".cv-strip.empty .cv-rotaries");
  // Slots 8 and 12 to 15 are the empty ones on layer 2.
  ASSERT_EQ(knobs.size(), 5u);
  EXPECT_EQ(shell.attribute(knobs[0], "style"),
            "position: absolute; top: 412px; left: 3px; right: 3px");
  click(knobs[0]);
  EXPECT_EQ(store().peek().view, settings::View::Console) << "the knob's row keeps the click";
  store().set_rotary_mode(proto::RotaryMode::Pan);
  settle();
  EXPECT_TRUE(shell.query_all(".cv-strip.empty .cv-rotaries").empty());
  // Custom mode is tried together with the faders view, and the empty columns stay without knobs
  // there.
  store().set_rotary_mode(proto::RotaryMode::Custom);
  store().set_home_view(proto::HomeView::Faders);
  settle();
  EXPECT_TRUE(shell.query_all(".cv-strip.empty .cv-rotaries").empty());
  // A spill makes them inert.
  store().set_home_view(proto::HomeView::Standard);
  // Two members fill columns 0 and 1, so column 5 is empty although layer 2 has a strip in slot 5.
  values->modes.spill.set(StripId{50});
  settle();
  EXPECT_EQ(column_class(5), "cv-strip empty inert");
}

// The same strip is shown twice, on the console and on its edit page, to tell apart what each
// displays: order on both, TAP and GANG tags on the edit page alone.
TEST_F(Console, ProcessingRowsOnTheConsoleAndOnAnEditPage) {
  auto s = state;
  auto& a = s.strips[0];
  // Puts the fader first, so that a row list which ignored the strip's order would fail the check
  // for "A".
  a.order = {Stage::Fader,   Stage::Gate, Stage::Eq,     Stage::Comp,
             Stage::DeEsser, Stage::Sat,  Stage::Inserts};
  a.send_tap = proto::tap::AfterInsert{7};
  // Added to the groups, so strip 1 stays a member of 50 as well. The new control strip shares one
  // stage, which is what brings up GANG on the EQ row.
  a.groups.push_back(StripId{51});
  auto shared = rt::control(51, proto::Group{}, "Gang");
  shared.group->stages[1] = true;
  s.strips.push_back(shared);
  push(s);
  const auto first_row = testing::inside(shell, columns().at(0), ".cv-fader-row");
  const auto inserts = testing::inside(shell, columns().at(0), ".cv-insert-no");
  ASSERT_FALSE(inserts.empty());
  EXPECT_EQ(shell.text(inserts.front()), "A") << "the fader row first";
  EXPECT_EQ(first_row.size(), 1u);
  EXPECT_TRUE(shell.query_all(".cv-strips .cv-level-tag[title=\"Shared through a control strip\"]")
                  .empty());
  EXPECT_TRUE(shell.query_all(".cv-strips .cv-insert .cv-level-tag").empty())
      << "no TAP or GANG on the console";
  // On the edit page: TAP on insert row 5 and GANG on the EQ row.
  store().edit(StripId{1}, sec::Stage{Stage::Eq});
  settle();
  const auto tags = ui::shell::testing::texts(shell, ".cv-edit .cv-insert .cv-level-tag");
  // Page order follows processing order: EQ comes before the inserts, so GANG precedes TAP.
  EXPECT_EQ(tags, (std::vector<std::string>{"GANG", "TAP"}));
  EXPECT_EQ(texts(".cv-edit .cv-insert.active .label"), std::vector<std::string>{"EQ"});
  // Every tile opens its section at once on an edit page.
  const auto outputs = shell.query(".cv-edit .cv-tile-outputs");
  ASSERT_TRUE(outputs);
  // A single click is enough here, because an expanded column skips the selecting step that the
  // console asks for first.
  click(*outputs);
  EXPECT_EQ(store().peek().section, settings::Section{sec::Output{}});
}

// Has no SetUp of its own and so, unlike Console, doesn't open a desk. The test drives the
// connection by hand and stops after the hello.
struct BeforeTheSnapshot : testing::ConsoleDesk {};

TEST_F(BeforeTheSnapshot, SixteenEmptyColumnsAndTheBarsHead) {
  engine_conn = transport->accept_next();
  start();
  engine_conn->hello(77, 1);
  settle();
  const auto cols = testing::console_columns(shell);
  ASSERT_EQ(cols.size(), 16u);
  // With no layers known yet the page still has its sixteen places, none of them inert, while the
  // layer list has no buttons.
  for (auto c : cols) EXPECT_EQ(shell.attribute(c, "class"), "cv-strip empty");
  EXPECT_TRUE(shell.query_all(".cv-layer-list button").empty());
  EXPECT_EQ(shell.query_all(".cv-layer-head button").size(), 5u);
}

// A layer switch keeps each slot's column and gives it the other layer's strip; a fader drag
// under way ends with its strip rather than moving the strip that came.
TEST_F(Console, ALayerSwitchKeepsTheColumnsAndEndsAFaderDragUnderWay) {
  // The fake page gets its geometry from the test: a track 240 high with a cap of 40, against
  // which the press at y = 100 is made.
  shell.set_rect(".cv-fader", {0, 0, 40, 240});
  shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
  const auto before = columns();
  EXPECT_EQ(shell.text(in_column(0, ".cv-name-text")), "S1");
  vdom::wire::EventData press;
  press.client_y = 100;
  press.buttons = 1;
  press.pointer_type = "mouse";
  shell.dispatch(in_column(0, ".cv-fader"), "mousedown", press);
  settle();
  ASSERT_TRUE(shell.query(".cv-drag-overlay"));
  (void)sent();
  layer(1);
  // Compares node ids, so columns that were rebuilt with identical content would fail too.
  EXPECT_EQ(columns(), before) << "the same sixteen columns";
  EXPECT_EQ(shell.text(in_column(0, ".cv-name-text")), "S17");
  EXPECT_FALSE(shell.query(".cv-drag-overlay")) << "the drag ended with its strip";
  EXPECT_TRUE(sent().empty());
}

// A fader move from the engine renders its own column again and no other: the renders it
// costs are the same on a page of sixteen columns as on one of eight, and a strip on no
// shown column costs none.
TEST_F(Console, AFaderMoveRendersItsColumnAlone) {
  // Sends one strip's new level as a delta and returns how many renders it caused. The id must
  // exist in the mirror, as the lookup is dereferenced unchecked. The counters are reset just
  // before the delta, which leaves earlier work out of the figure.
  const auto renders_for = [&](std::uint32_t id, float db) {
    auto strip = *proto::find_strip(state.strips, StripId{id});
    strip.fader_db = db;
    const proto::Delta d = proto::delta::Strip{strip};
    // Keeps the test's own mirror in step with what the engine sends, since the next call starts
    // from it.
    proto::apply(state, d);
    root->reset_stats();
    engine_conn->delta(d);
    settle();
    return root->stats().renders;
  };
  (void)renders_for(5, -1.0f);  // the session's first change marks it dirty
  ASSERT_EQ(columns().size(), 16u);
  // Each call passes a new level for strip 5, because repeating one would send no change to
  // measure.
  const auto on_sixteen = renders_for(5, -2.0f);
  EXPECT_GT(on_sixteen, 0u);
  EXPECT_EQ(renders_for(30, -2.0f), 0u) << "strip 30 stands on layer 2";
  store().field<&settings::Settings::eight_faders>().set(true);
  settle();
  ASSERT_EQ(columns().size(), 8u);
  EXPECT_EQ(renders_for(5, -3.0f), on_sixteen);
}

// While the reorder is on, the insert rows are gone from the page, so their return is the sign
// that the mode ended. Two ways out are tried: moving to another strip, and leaving for the
// console and coming back to the same strip.
TEST_F(Console, OrderModeEndsWithTheStrip) {
  store().edit(StripId{1}, sec::Input{});
  settle();
  ASSERT_TRUE(shell.query(".cv-order-button"));
  click(*shell.query(".cv-order-button"));
  // Another strip on the edit page ends the reorder.
  EXPECT_TRUE(shell.query_all(".cv-insert-rows").empty());
  store().edit(StripId{2}, sec::Input{});
  settle();
  EXPECT_FALSE(shell.query_all(".cv-insert-rows").empty());
  // Starts the reorder again, this time on strip 2, so the return below is to the very strip that
  // was being reordered.
  click(*shell.query(".cv-order-button"));
  EXPECT_TRUE(shell.query_all(".cv-insert-rows").empty());
  store().field<&settings::Settings::view>().set(settings::View::Console);
  settle();
  store().edit(StripId{2}, sec::Input{});
  settle();
  EXPECT_FALSE(shell.query_all(".cv-insert-rows").empty());
}

}  // namespace
}  // namespace ui::console
