// The checklist's labels, the summary, the reset send choices, the run of strips and the
// count picker (on the fake page on the manual UI clock).
#include "src/ui/app/strip/strip_parts.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::strip_files {
namespace {

namespace rt = proto::routing_testing;
using input_page::testing::ScreenPage;
using proto::StripId;
using namespace ui::vdom;
using wire::NodeId;

// The position in the result is the checklist's row number, which the expectations below index by.
std::vector<std::string> labels(const proto::StripFile* f) {
  std::vector<std::string> out;
  for (const auto& r : app::strip::checklist(f)) out.push_back(r.label);
  return out;
}

TEST(Checklist, LabelsOfAFileAndWithout) {
  proto::StripFile f;
  f.strip = rt::channel(1, "Vox");
  f.strip.width = proto::Width::Stereo;
  f.strip.trim_db = -3.0f;
  // The mode is set but the gate is not switched on, so the row takes the mode's name and still
  // reads "Ducker (off)".
  f.strip.section.gate.mode = strip_dsp::params::GateMode::Ducker;
  f.strip.section.eq.on = true;
  // Three of the five slots are given. The plugin is labelled by its file name without folder and
  // extension, the nullopt reads "empty", and so does slot 4, which lies past the end of the list.
  f.strip.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/x/Air.vst3"}}, std::nullopt,
                     proto::InsertKind{proto::insert::TestDelay{4}}};
  f.strip.plugin_block = 64;
  f.strip.own_process = true;
  f.strip.late = proto::late::Ms{3.0f};
  f.strip.pan = -0.3f;
  f.strip.mute = true;
  f.strip.groups = {StripId{7}, StripId{8}};
  // Strip 8 is left without a name on purpose, so the control strips row reads "Drums, ?".
  f.names = {{StripId{7}, "Drums"}};
  f.inputs = {rt::from_port(1, rt::port("d", 0), 1)};
  f.send_strips.resize(2);
  const auto got = labels(&f);
  // An assert and not an expect, because the loop below indexes got by row number and would run
  // past a shorter list.
  ASSERT_EQ(got.size(), app::strip::kRows);
  // Rows 3, 7, 8, 9, 12, 14 and 16 are not compared here.
  const std::vector<std::pair<std::size_t, std::string>> expected{
      {0, "Name, colour, icon: Vox"},
      {1, "Input patch (1)"},
      {2, "Input settings: stereo, trim \u22123.0 dB"},
      {4, "Processing order: default"},
      {5, "Ducker (off)"},
      {6, "EQ (on)"},
      {10, "Slot 1: Air"},
      {11, "Slot 2: empty"},
      {13, "Slot 4: empty"},
      {15, "Plugin block: 64, own process, runs 3 ms late"},
      {17, "Outputs (0), send strips (2)"},
      {18, "Pan: L30"},
      {19, "Fader: 0.0 dB, muted"},
      {20, "Control strips: Drums, ?"},
  };
  for (const auto& [i, text] : expected) EXPECT_EQ(got[i], text) << i;
  // With a group the strip is itself a control strip, so row 20 shows its switches even though the
  // groups set above are still there. The automatic lateness has no figure to show, and a reset
  // plugin block reads "project".
  f.strip.group = proto::Group{.fader = false, .mute = false};
  f.strip.late = proto::late::Auto{};
  f.strip.plugin_block.reset();
  EXPECT_EQ(labels(&f)[20], "Switches: off");
  EXPECT_EQ(labels(&f)[15], "Plugin block: project, own process, runs late");
  f.strip.group->mute = true;
  EXPECT_EQ(labels(&f)[20], "Switches: Mute Group");

  // Without a file the rows carry bare names: no counts, no values, and "Gate" where the file's
  // mode gave "Ducker".
  const auto plain = labels(nullptr);
  EXPECT_EQ(plain[1], "Input patch");
  EXPECT_EQ(plain[5], "Gate");
  EXPECT_EQ(plain[14], "Slot 5");
  EXPECT_EQ(plain[20], "Control strips");
  const auto rows = app::strip::checklist(nullptr);
  // The slot is counted from 0 while the label counts from 1, so row 12 is "Slot 3" with slot 2.
  // Rows that are not plugin slots carry no slot.
  EXPECT_EQ(rows[12].slot, std::uint8_t{2});
  EXPECT_EQ(rows[15].slot, std::nullopt);

  // Every row toggles its own flag, and all 21 flags are covered once.
  proto::StripParts parts;
  // If two rows shared a flag, another flag would stay off and its name would be missing from the
  // text. The 21 rows give 17 names because the five slots fold into "Plugins".
  for (std::size_t i = 0; i < app::strip::kRows; ++i) app::strip::part_flag(parts, i) = true;
  EXPECT_EQ(app::strip::parts_text(parts),
            "Look, Patch, Input, Solo To, Order, Gate, EQ, Compressor, De-esser, Saturation, "
            "Plugins, Process, Automix, Outputs, Pan, Fader, Control strips");
}

TEST(Checklist, PanAndSummaryCounts) {
  // The value is shown as a rounded percentage with its side: -0.3 gives L30, while 0.004 either
  // way rounds to 0 and reads as the centre.
  for (const auto& [pan, shown] :
       {std::pair{-0.004f, "C"}, {0.004f, "C"}, {-0.3f, "L30"}, {0.25f, "R25"}, {-1.0f, "L100"}})
    EXPECT_EQ(app::strip::pan_text(pan), shown) << pan;
  proto::StripParts p;
  EXPECT_EQ(app::strip::parts_text(p), "");
  p.slots[0] = true;
  EXPECT_EQ(app::strip::parts_text(p), "1 plugin slot");
  // Some of the slots are given as a number, with the singular for one. Four still read "4 plugin
  // slots"; it takes all five to become "Plugins", as in the test above.
  p.slots = {false, true, false, false, true};
  p.fader_mute = true;
  p.input_patch = true;
  EXPECT_EQ(app::strip::parts_text(p), "Patch, 2 plugin slots, Fader");
  p.slots = {true, true, true, true, false};
  EXPECT_EQ(app::strip::parts_text(p), "Patch, 4 plugin slots, Fader");
}

TEST(ResetSends, NoteAndSendsToClear) {
  // Nothing named gives an empty text, and the others begin with a space, so that the reset
  // question can append them without checking.
  EXPECT_EQ(app::strip::ResetSends::note(false, false, false, "are removed"), "");
  EXPECT_EQ(app::strip::ResetSends::note(false, true, false, "go to \u2212\u221e"),
            " Post outputs go to \u2212\u221e.");
  EXPECT_EQ(app::strip::ResetSends::note(true, true, false, "are removed"),
            " Pre and Post outputs are removed.");
  EXPECT_EQ(app::strip::ResetSends::note(true, true, true, "are removed"),
            " All outputs are removed.");

  proto::MixerState s;
  // Strips 2, 3 and 4 are send strips of channel 1. Strip 5 belongs to channel 9 and must stay out
  // of every result.
  s.strips = {rt::channel(1), rt::send_strip(2, 1), rt::send_strip(3, 1), rt::send_strip(4, 1),
              rt::send_strip(5, 9)};
  // Strip 2 has a Pre route and a Group route, strip 4 has one Post route, and strip 3 has none.
  s.connections = {rt::route(10, 2, 9, rt::pre(proto::Tap{})), rt::route(11, 2, 9),
                   rt::route(12, 4, 9, proto::send::Post{}), rt::route(13, 5, 9)};
  // A send strip is listed when the flags remove all of its routes. Removing Pre alone leaves
  // strip 2 its Group route, and Group alone leaves it Pre; both together clear it.
  struct Case {
    app::strip::ResetSends sends;
    std::vector<StripId> cleared;
  } cases[] = {
      {{.pre = true, .pre_clear = true}, {}},
      {{.group = true}, {}},
      {{.pre = true, .group = true, .pre_clear = true}, {StripId{2}}},
      {{.pre = true, .group = true}, {}},  // Pre to −∞, not removed
      {{.post = true, .post_clear = true}, {StripId{4}}},
      {{.pre = true, .post = true, .group = true, .pre_clear = true, .post_clear = true},
       {StripId{2}, StripId{4}}},  // 3 has no route: never listed
  };
  for (const auto& c : cases)
    EXPECT_EQ(app::strip::sends_to_clear(s, StripId{1}, c.sends), c.cleared);
}

TEST(RunOf, PickListOrConsoleRunOfPlainChannels) {
  proto::MixerState s;
  // A strip with edits set is a template's editor strip, not a plain channel, so run_of has to
  // drop it.
  auto edits = rt::channel(4);
  edits.edits = 1;
  s.strips = {
      rt::channel(1), rt::channel(2), rt::send_strip(3, 1), edits, rt::control(5, proto::Group{}),
      rt::channel(6)};
  // The pick mixes three plain channels with a send strip, an editor strip, an unknown id and a
  // control strip, in an order unlike the state's, so that both the filter and the kept order
  // show.
  const std::vector<StripId> pick{StripId{6}, StripId{3}, StripId{4}, StripId{99},
                                  StripId{5}, StripId{1}, StripId{2}};
  // The count is applied before the filter: the first six ids are 6, 3, 4, 99, 5 and 1, of which 6
  // and 1 are plain channels. Strip 2 is seventh and stays out.
  EXPECT_EQ(app::strip::run_of(s, pick, std::nullopt, 0, StripId{1}, 6),
            (std::vector<StripId>{StripId{6}, StripId{1}}));
  // A count past the end of the pick takes the whole of it.
  EXPECT_EQ(app::strip::run_of(s, pick, std::nullopt, 0, StripId{1}, 99),
            (std::vector<StripId>{StripId{6}, StripId{1}, StripId{2}}));
  // No place on a layer: the strip alone.
  EXPECT_EQ(app::strip::run_of(s, std::nullopt, std::nullopt, 0, StripId{2}, 4),
            (std::vector<StripId>{StripId{2}}));
}

TEST(CountPicker, ParsesEveryInputAndWritesOnlyCounts) {
  for (const auto& [typed, n] :
       std::initializer_list<std::pair<const char*, std::optional<std::uint64_t>>>{
           {" +12 ", 12},
           {"0", std::nullopt},
           {"-3", std::nullopt},
           {"4a", std::nullopt},
           {"+", std::nullopt},
           {"", std::nullopt},
           {"++4", std::nullopt},
           {"18446744073709551615", 18446744073709551615ull},
           {"18446744073709551616", std::nullopt},
           {"\u2003"
            "7\u2003",
            7}})
    EXPECT_EQ(app::strip::parse_count(typed), n) << typed;
}

inline rx::Global<std::uint64_t> COUNT{[] { return std::uint64_t{1}; }};
// The picker gets the signal itself, so what it writes can be read straight from COUNT.
VNode picker_app() {
  return component(count_picker, count_pickerProps{.count = COUNT.signal(), .caption = "Channels"});
}

TEST(CountPicker, PresetsAndTheTypedField) {
  ScreenPage page(proto::MixerState{});
  // 5 is not among the preset buttons, so none is toggled and the typed field is lit and holds the
  // number.
  COUNT.set(5);
  page.mount(component(picker_app));
  EXPECT_FALSE(page.shell.query("button.toggled"));
  EXPECT_TRUE(page.shell.query(".cv-copy-typed.on"));
  EXPECT_EQ(page.shell.property(page.at(".cv-copy-typed input"), "defaultValue"),
            wire::PropValue{wire::prop::Text{"5"}});
  // Refused input leaves the last good count standing, and does not fall back to 1 or 0.
  for (const auto& typed : {"0", "-3", "4a", "+"}) {
    page.shell.input(".cv-copy-typed input", typed);
    page.settle();
    EXPECT_EQ(COUNT.peek(), 5u) << typed;
  }
  page.shell.input(".cv-copy-typed input", " +12 ");
  page.settle();
  EXPECT_EQ(COUNT.peek(), 12u);
  // The presets have no selector of their own, so the button is found by its text.
  for (auto id : page.shell.query_all(".cv-copy-count button"))
    if (page.shell.text(id) == "8") page.shell.dispatch(id, "click");
  page.settle();
  EXPECT_EQ(COUNT.peek(), 8u);
  // Once a preset matches the count, the typed field goes dark and is emptied, so the number isn't
  // shown twice.
  EXPECT_FALSE(page.shell.query(".cv-copy-typed.on"));
  EXPECT_EQ(page.shell.property(page.at(".cv-copy-typed input"), "defaultValue"),
            wire::PropValue{wire::prop::Text{""}});
  // The page goes first and settles, so that nothing mounted still reads COUNT when it is reset.
  page.root.reset();
  page.settle();
  COUNT.reset();
}

// These live outside the page because checks_app takes no arguments. They outlast a single test,
// so ChecksPage resets them when it ends.
inline rx::Global<proto::StripParts> PARTS{[] { return proto::StripParts{}; }};
inline rx::Global<std::array<bool, 5>> CLEARS{[] { return std::array<bool, 5>{}; }};
inline rx::Global<app::strip::ResetSends> SENDS{[] { return app::strip::ResetSends{}; }};
// Read by checks_app when it draws, so it must be set before the page is mounted.
bool WITH_RESET = false;
VNode checks_app() {
  // Slots 1 and 3 can be cleared and slot 2 can't. Slots 4 and 5 lie past the end of the list,
  // which counts as not clearable.
  parts_checksProps p{.parts = PARTS.signal(), .clearable = {true, false, true}};
  if (WITH_RESET) {
    p.clear_slots = CLEARS.signal();
    p.reset_sends = SENDS.signal();
    // In the rows' terms these are Group 0, Pre 2 and Post 1, the numbers shown in brackets in the
    // labels.
    p.send_counts = {0, 2, 1};
  }
  return component(parts_checks, std::move(p));
}

// One page for both forms of the checklist: the plain one, and the reset's with its Clear buttons
// and send rows.
struct ChecksPage : ScreenPage {
  explicit ChecksPage(bool reset) : ScreenPage(proto::MixerState{}) {
    WITH_RESET = reset;
    mount(component(checks_app));
  }
  // Unmounts and settles before the globals are reset, while the base's shell still exists. Being
  // in the destructor, it also runs when an assertion ends a test early.
  ~ChecksPage() {
    root.reset();
    settle();
    PARTS.reset();
    CLEARS.reset();
    SENDS.reset();
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // The `n`th button (0-based) of the row whose first button reads `label`.
  NodeId in_row(const std::string& label, std::size_t n = 0) {
    // In a row with two buttons, n = 1 is the Clear or the send's remove button. A row with too
    // few buttons is passed over, and no match records a failure and returns 0 so the test goes
    // on.
    for (auto row : shell.query_all(".cv-strip-check")) {
      const auto buttons = shell.children(row);
      if (!buttons.empty() && shell.text(buttons[0]) == label && n < buttons.size())
        return buttons[n];
    }
    ADD_FAILURE() << label;
    return 0;
  }
  void click(NodeId id) {
    shell.dispatch(id, "click");
    settle();
  }
  // Looks among the All and None buttons alone, so the label can't match a check.
  void press(const std::string& label) {
    for (auto id : shell.query_all(".cv-strip-pick-row button"))
      if (shell.text(id) == label) return click(id);
    ADD_FAILURE() << label;
  }
  bool toggled(NodeId id) {
    return shell.attribute(id, "class").value_or("").find("toggled") != std::string::npos;
  }
  // The attribute's presence counts, whatever its value.
  bool disabled(NodeId id) { return shell.attribute(id, "disabled").has_value(); }
};

TEST(PartsChecks, GroupsTogglesAndAllNone) {
  ChecksPage page(false);
  EXPECT_EQ(page.texts(".cv-strip-check-group .cv-tile-caption"),
            (std::vector<std::string>{"Name", "Input", "Processing", "Outputs", "Pan, Fader",
                                      "Control Strips", "Inserts"}));
  EXPECT_EQ(page.texts("button").size(), 23u)
      << "All, None and 21 checks; no Clear without clear flags";
  page.click(page.in_row("Input patch"));
  EXPECT_TRUE(PARTS.peek().input_patch);
  EXPECT_TRUE(page.toggled(page.in_row("Input patch")));
  // The second click must bring back the default exactly, which shows that no other flag was
  // touched on the way.
  page.click(page.in_row("Input patch"));
  EXPECT_EQ(PARTS.peek(), proto::StripParts{});
  page.press("All");
  EXPECT_TRUE(PARTS.peek().outputs);
  EXPECT_EQ(app::strip::parts_text(PARTS.peek()).find("Outputs") != std::string::npos, true);
  page.press("None");
  EXPECT_EQ(PARTS.peek(), proto::StripParts{});
}

TEST(PartsChecks, ResetClearsAndSendRows) {
  ChecksPage page(true);
  EXPECT_TRUE(page.texts(".cv-strip-check-group").size() == 7u);
  // 2 for All and None, 20 checks since the send rows replace Outputs, 5 Clears, and two buttons
  // in each of the 3 send rows: 33.
  EXPECT_EQ(page.texts("button").size(), 2u + 20u + 5u + 6u)
      << "no Outputs check; Clears and send rows";
  // Clear on an unticked clearable slot ticks it; again turns only the flag off.
  page.click(page.in_row("Slot 1", 1));
  EXPECT_TRUE(PARTS.peek().slots[0]);
  EXPECT_TRUE(CLEARS.peek()[0]);
  EXPECT_TRUE(page.toggled(page.in_row("Slot 1", 1)));
  // Taking Clear back leaves the slot ticked, so it is still reset, just not emptied.
  page.click(page.in_row("Slot 1", 1));
  EXPECT_TRUE(PARTS.peek().slots[0]);
  EXPECT_FALSE(CLEARS.peek()[0]);
  EXPECT_TRUE(page.disabled(page.in_row("Slot 2", 1)));
  EXPECT_TRUE(page.disabled(page.in_row("Slot 4", 1))) << "past the clearable list";

  const auto group = page.in_row("Group outputs (0)", 1);
  EXPECT_TRUE(page.disabled(group)) << "a count of 0";
  // The second button on an unticked send row sets both the send and its removal. Pressed again it
  // drops the removal alone, leaving Pre to be silenced.
  page.click(page.in_row("Pre outputs to \u2212\u221e (2)", 1));
  EXPECT_EQ(SENDS.peek(), (app::strip::ResetSends{.pre = true, .pre_clear = true}));
  page.click(page.in_row("Pre outputs to \u2212\u221e (2)", 1));
  EXPECT_EQ(SENDS.peek(), (app::strip::ResetSends{.pre = true}));
  // The first button sets the send without its removal and leaves the Pre choice as it was.
  page.click(page.in_row("Post outputs to \u2212\u221e (1)"));
  EXPECT_EQ(SENDS.peek(), (app::strip::ResetSends{.pre = true, .post = true}));

  page.press("All");
  EXPECT_FALSE(PARTS.peek().outputs) << "the send rows decide the outputs";
  // All raises every flag, also for slots that can't be cleared and for the Group row with a count
  // of 0. The buttons hide those flags, as the two checks on toggled below show, so the stored
  // flags can say more than the card does.
  EXPECT_EQ(CLEARS.peek(), (std::array<bool, 5>{true, true, true, true, true}));
  EXPECT_EQ(SENDS.peek(), (app::strip::ResetSends{true, true, true, true, true}));
  EXPECT_FALSE(page.toggled(page.in_row(app::strip::checklist(nullptr)[11].label, 1)))
      << "not clearable: shown off";
  EXPECT_FALSE(page.toggled(page.in_row("Group outputs (0)", 1)));
  page.press("None");
  EXPECT_EQ(SENDS.peek(), app::strip::ResetSends{});
  EXPECT_EQ(CLEARS.peek(), (std::array<bool, 5>{}));
}

TEST(StripPopup, CloserReportsWhetherItWasOpen) {
  // No popup handle has been set yet, which has to read as closed.
  const MenuState menu;
  EXPECT_FALSE(close_strip_popup(menu)) << "never shown";
  rx::Signal<std::optional<Mode>> mode{Mode::Save};
  // The menu keeps a handle to the same signal and not a copy of its value, so closing through the
  // menu empties the local mode too.
  menu.popup.set(mode);
  EXPECT_TRUE(close_strip_popup(menu));
  EXPECT_EQ(mode.peek(), std::nullopt);
  // The handle is still set here but its mode is already empty, so the answer depends on the mode
  // and not on the handle alone.
  EXPECT_FALSE(close_strip_popup(menu));
}

}  // namespace
}  // namespace ui::strip_files
