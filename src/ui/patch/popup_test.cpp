// The metered cells, the strip cell and the patch popup with what its picks send, on the fake
// page on the manual UI clock, the mirror fed by the model's own deltas.
#include "src/ui/patch/popup.hpp"

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "src/proto/records/devices/naming.hpp"
#include "src/ui/app/stores/strip_filter.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/input_page/page/page_testing.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::input_page {
namespace {

using namespace ui::vdom;
using proto::StripId;
using testing::desk;
using testing::hw_into;

// Sums up each section as name and cell count, such as "Solo:8", so that a whole layout compares
// in one line.
std::vector<std::string> captions(const std::vector<CellSection>& s) {
  std::vector<std::string> out;
  for (const auto& [name, cells] : s) out.push_back(name + ":" + std::to_string(cells.size()));
  return out;
}

TEST(MeteredCells, GroupsPositionsKeysAndMeters) {
  auto s = desk();
  s.strips = {testing::strip(1, "Own")};
  // With no other strip there is no strip section, yet the Oscillators section stays with 0 cells.
  // As a destination list the same state gives no section at all, since solo buses and oscillators
  // are sources.
  EXPECT_EQ(captions(metered_cells(s, StripId{1}, false)),
            (std::vector<std::string>{"Solo:1", "Oscillators:0"}));
  EXPECT_TRUE(metered_cells(s, StripId{1}, true).empty());

  // A(T), own(T), B (none), C(T): the console order keeps a template's strips together, and the
  // own strip is counted without a cell.
  s.templates = {proto::Template{.id = 5, .name = "Band"}};
  auto a = testing::strip(2, "A");
  a.template_ = 5;
  auto b = testing::strip(3, "B", true);
  auto c = testing::strip(7, "C", true);
  c.template_ = 5;
  c.color = 3;
  // Index 0 is still the own strip here. The insert on the next line puts A in front and moves it
  // to index 1, where the Pre case further down expects it.
  s.strips[0].template_ = 5;
  s.strips.insert(s.strips.begin(), a);
  s.strips.push_back(b);
  s.strips.push_back(c);
  // B stands before C in this order, yet C joins A in the Band section because the grouping by
  // template comes first.
  s.channel_list = {StripId{2}, StripId{1}, StripId{3}, StripId{7}};
  // Ten buses are added to those of the desk, and the section must still stop at 8 cells.
  for (int i = 0; i < 10; ++i) s.solo_buses.push_back(proto::SoloBus{});
  s.oscs = {proto::Osc{}};
  const auto cells = metered_cells(s, StripId{1}, false);
  ASSERT_EQ(cells.size(), 4u);
  // The 3 counts A, the own strip and C, while the section holds two cells, A and C.
  EXPECT_EQ(cells[0].first, "Band \u00b7 3");
  EXPECT_EQ(cells[1].first, "No template \u00b7 1");
  EXPECT_EQ(captions(cells)[2], "Solo:8");
  const auto& [ca, ma] = cells[0].second[0];
  EXPECT_EQ(ca.label, "s2");
  EXPECT_EQ(ca.caption, "1");
  const auto& [cc, mc] = cells[0].second[1];
  EXPECT_EQ(cc.caption, "3") << "the own strip's position is skipped";
  // The meter key is the strip's id, and the 2 is its channel count, as C is stereo.
  EXPECT_EQ(mc, (MeterRef{{"7", 2}}));
  EXPECT_EQ(cc.color, std::optional<std::uint8_t>(3));
  EXPECT_EQ(cells[2].second[0].first.caption, "Solo 1");
  // A solo bus has a cell without a meter, while the oscillator below is metered under its index
  // with one channel.
  EXPECT_EQ(cells[2].second[0].second, std::nullopt);
  EXPECT_EQ(cells[3].second[0].second, (MeterRef{{"x0", 1}}));
  // A destination that asks for nothing special gets a Group send.
  EXPECT_EQ(std::get<proto::cmd::Connect>(ca.command).from,
            (proto::Source{proto::source::Strip{StripId{2}, proto::send::Group{}}}));
  // A Pre-taking destination gets a Pre send at the source's own tap.
  s.strips[1].takes = proto::SendKind::Pre;
  // Index 0 is A, the source. The tap is set on it and not on the destination, so the check below
  // shows which of the two strips the send takes it from.
  s.strips[0].send_tap = proto::tap::AfterInsert{2};
  const auto pre =
      std::get<proto::cmd::Connect>(metered_cells(s, StripId{1}, false)[0].second[0].first.command);
  const auto& send = std::get<proto::send::Pre>(std::get<proto::source::Strip>(pre.from).send);
  EXPECT_EQ(send.tap, (proto::Tap{proto::tap::AfterInsert{2}}));
  EXPECT_EQ(send.level_db, -90.0f);
}

// ---- the popup

struct Open {
  patch_popupProps props;
};
// popup_app is a plain function and can capture nothing, so the fixture leaves its props here.
// Each Popup sets the pointer in its constructor, before mounting.
Open* g_open = nullptr;

// Stands in for the page around the popup: it renders the popup while a target is set. Clearing
// the target unmounts it, and setting one again mounts a new popup with fresh signals.
VNode popup_app() {
  const auto& t = use_context<app::strip::Popups>().target.get();
  if (!t) return el("div");
  auto p = g_open->props;
  // The target comes from the shared store and not from the props, so a test can reopen the popup
  // on another one.
  p.target = *t;
  return el("div").child(component(patch_popup, p).with_key(std::to_string(p.strip.value)));
}

// Mounts the popup for strip 1 on a given state. The helpers click what a user would click, and
// let the page settle before the test looks at the result.
struct Popup : testing::ScreenPage {
  Open open;
  explicit Popup(proto::MixerState s, app::strip::Target t, std::uint64_t count = 1,
                 std::optional<std::vector<StripId>> run = std::nullopt)
      : ScreenPage(std::move(s)) {
    open.props = {StripId{1}, t, std::move(run), count};
    g_open = &open;
    // The target and g_open must both be set before the mount, as the first render reads them.
    popups.target.set(t);
    mount(component(popup_app));
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // Looks in the popup's head alone and compares the whole label, so a button whose text merely
  // contains the label is not found.
  std::optional<vdom::wire::NodeId> button(std::string_view label) {
    for (auto id : shell.query_all(".cv-strip-path button"))
      if (shell.text(id) == label) return id;
    return std::nullopt;
  }
  // Puts a button's look into one string: "absent", or "lit" or "unlit" by its toggled class, with
  // " disabled" added when the attribute is present. A button can be lit and disabled at once.
  std::string state_of(std::string_view label) {
    const auto b = button(label);
    if (!b) return "absent";
    std::string out = shell.attribute(*b, "class").value_or("").find("toggled") != std::string::npos
                          ? "lit"
                          : "unlit";
    if (shell.attribute(*b, "disabled")) out += " disabled";
    return out;
  }
  // A missing button ends this helper, not the test: a fatal assertion returns from the function
  // it stands in. The checks after the call still run.
  void press(std::string_view label) {
    const auto b = button(label);
    ASSERT_TRUE(b) << label;
    shell.dispatch(*b, "click");
    settle();
  }
  // The index counts from 0 while the cells show numbers from 1, so cell(2) clicks the one
  // numbered 3 on a plain device.
  void cell(std::size_t i) {
    const auto cells = shell.query_all(".cv-patch-cells .cv-cell");
    ASSERT_LT(i, cells.size());
    shell.dispatch(cells[i], "click");
    settle();
  }
  // The name is the first child of the category's box; the text of the whole box would include the
  // line under it.
  void category(std::string_view name) {
    for (auto id : shell.query_all(".cv-device-box"))
      if (shell.text(shell.children(id)[0]) == name) {
        shell.dispatch(id, "click");
        settle();
        return;
      }
    ADD_FAILURE() << name;
  }
  // Drops the WatchInputs requests, which go out on opening and every second after, so that a test
  // can compare exactly what a pick sent. Commands returned by an earlier call do not come back.
  std::vector<proto::Command> patches() {
    auto all = sent();
    std::erase_if(all, [](const proto::Command& c) {
      return std::holds_alternative<proto::cmd::WatchInputs>(c);
    });
    return all;
  }
  const alert::Alert& alert() { return engine->alerts.current().peek(); }
  bool alert_up() { return engine->alerts.visible().peek(); }
};

// The target most tests use: a slot, which allows a run, Keep Gain and No input.
const app::strip::Target kPrimary{app::strip::target::Slot{proto::InputSlot::Primary}};

TEST(PatchPopup, CategoryCountsAndTheHeadOfAPlainSlot) {
  auto s = desk(12);
  // The alias spans 9 to 16 on a device of 12 channels, so 9 to 12 remain: hence "4 in" and four
  // cells below. The second caption belongs to Strips.
  s.aliases = {{.id = 1, .device = "dev", .name = "Stage", .inputs = std::pair{9, 16}}};
  Popup page(s, kPrimary);
  EXPECT_EQ(page.texts(".cv-device-box .cv-device-sub"),
            (std::vector<std::string>{"4 in", "Send a channel in"}));
  EXPECT_EQ(page.texts(".cv-strip-title"), std::vector<std::string>{"Vox \u00b7 Primary"});
  // With one channel per tap there is nothing to increment over, so the switch is shown but cannot
  // be pressed.
  EXPECT_EQ(page.state_of("Increment"), "unlit disabled");
  EXPECT_EQ(page.state_of("Loopback"), "unlit disabled") << "an alias without outputs";
  EXPECT_EQ(page.state_of("Keep Gain"), "absent");
  EXPECT_EQ(page.state_of("Mono"), "lit");
  // The slot holds no connection, so the unpatch list is empty and there is nothing to remove.
  EXPECT_EQ(page.state_of("No input"), "unlit disabled");
  // Cells: numbered within the alias, metered by the device's channel index.
  const auto cells = page.shell.query_all(".cv-patch-cells .cv-cell");
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(page.texts(".cv-cell .num")[0], "1");
  // The first cell reads 1 within the alias, but its meter key carries 8, the index from 0 of the
  // device's channel 9.
  EXPECT_TRUE(page.shell.query(".cv-cell [data-meter=\"idev:8-0\"]"));
}

TEST(PatchPopup, MonoStereoLitPairsAndTheInitialCategory) {
  auto s = desk();
  // A stereo patch from channel 2, counted from 0. It should light the cells numbered 3 and 4,
  // tagged L and R.
  s.connections = {hw_into(1, 1, 2, proto::InputSlot::Primary, true)};
  {
    Popup page(s, kPrimary);
    EXPECT_EQ(page.texts(".cv-device-box.selected .cv-device-name"),
              std::vector<std::string>{"Desk"});
    // The width comes from the patched port, as initial_stereo prefers it to the strip's own.
    EXPECT_EQ(page.state_of("Stereo"), "lit");
    const auto lit = page.shell.query_all(".cv-cell.lit");
    ASSERT_EQ(lit.size(), 2u);
    EXPECT_EQ(page.texts(".cv-cell.lit .tag"), (std::vector<std::string>{"L", "R"}));
    EXPECT_EQ(page.texts(".cv-cell.lit .num"), (std::vector<std::string>{"3", "4"}));
    // The last channel cannot start a pair: dim, and a click only explains.
    const auto cells = page.shell.query_all(".cv-patch-cells .cv-cell");
    EXPECT_EQ(page.shell.attribute(cells.back(), "class"), "cv-cell dim");
    // Index 7 is the last of 8 channels, so no neighbour is left for the right side. The click
    // must send nothing and show a notice instead.
    page.cell(7);
    EXPECT_TRUE(page.patches().empty());
    EXPECT_EQ(page.engine->notices.list().peek().back().text,
              "The next channel isn't beside it: patch this pair elsewhere");
    page.category("Strips");
    // Reopened: the category used last.
    page.popups.target.set(std::nullopt);
    // Settling between the two changes lets the popup unmount. Set back to back, the target would
    // look unchanged and the old popup with its own category could remain.
    page.settle();
    page.popups.target.set(kPrimary);
    page.settle();
    EXPECT_EQ(page.texts(".cv-device-box.selected .cv-device-name"),
              std::vector<std::string>{"Strips"});
    // Strips has no channels to pair, so the width buttons are gone and not merely disabled.
    EXPECT_EQ(page.state_of("Mono"), "absent");
  }
}

TEST(PatchPopup, ADeviceWithoutPairsPatchesMono) {
  // One channel cannot form a pair, which makes no_pairs true: both width buttons are disabled and
  // Mono shows as the width in use.
  Popup page(desk(1), kPrimary);
  EXPECT_EQ(page.state_of("Mono"), "lit disabled");
  EXPECT_EQ(page.state_of("Stereo"), "unlit disabled");
  EXPECT_EQ(page.shell.attribute(*page.button("Mono"), "title"),
            "This device has no channel pairs: it patches mono");
}

TEST(PatchPopup, OutputMode) {
  // An output target without a connection id adds an output, so the title says "Add output" and no
  // connection is lit.
  Popup page(desk(), app::strip::Target{app::strip::target::Output{std::nullopt, StripId{1}}});
  EXPECT_EQ(page.texts(".cv-device-box .cv-device-sub"),
            (std::vector<std::string>{"4 out", "Send to a channel"}));
  // Meters show what comes in, so the cells of outputs carry none.
  EXPECT_TRUE(page.shell.query_all(".cv-cell [data-meter]").empty());
  // These belong to inputs: an output has no slot to clear and no gain to carry over.
  for (const char* b : {"Loopback", "Increment", "Keep Gain", "No input"})
    EXPECT_EQ(page.state_of(b), "absent") << b;
  EXPECT_TRUE(page.patches().empty());
  EXPECT_TRUE(page.sent().empty()) << "no WatchInputs";
  EXPECT_EQ(page.texts(".cv-strip-title"), std::vector<std::string>{"Vox \u00b7 Add output"});
}

// A mouse click on the dimmed page beside the card closes it; a touch tap there, a click in the
// card, and a press begun in the card that ends beside it do not.
TEST(PatchPopup, AMouseClickBesideTheCardClosesIt) {
  Popup page(desk(), kPrimary);
  // The dimmed page takes a press beside the card once it has been up 300 ms.
  page.loop.advance(std::chrono::milliseconds(300));
  page.settle();
  // Both nodes are looked up once and reused by every press below, which works as long as the
  // popup stays mounted.
  const auto scrim = page.shell.query(".cv-strip-modal").value();
  const auto title = page.shell.query(".cv-strip-path .cv-strip-title").value();
  // Presses on one node and releases on another, then tells whether the popup is still open.
  const auto press = [&](vdom::wire::NodeId down, vdom::wire::NodeId up, std::string pointer) {
    page.shell.press(down, up, std::move(pointer));
    page.settle();
    return page.popups.target.peek().has_value();
  };
  EXPECT_TRUE(press(scrim, scrim, "touch")) << "a touch beside it";
  EXPECT_TRUE(press(title, title, "mouse")) << "a click in the card";
  EXPECT_TRUE(press(title, scrim, "mouse")) << "a press from the card out";
  // The closing press has to come last, since it takes away the nodes the other presses need.
  EXPECT_FALSE(press(scrim, scrim, "mouse")) << "a click beside it";
  EXPECT_FALSE(page.shell.query(".cv-strip-modal"));
}

TEST(ApplyPatch, EachTargetsCommandAndTheClosingRule) {
  auto s = desk();
  // Connection 1 feeds strip 1 without a slot. It is what the Input target with an id replaces;
  // the slot target and the new input do not match it.
  s.connections = {hw_into(1, 1, 0, std::nullopt)};
  // Channel 2 counted from 0, which is the cell at index 2 clicked in each case.
  const proto::Source ch3 = proto::source::Hw{proto::HwPort{"dev", 2, proto::Width::Mono}};
  struct Case {
    app::strip::Target target;
    proto::Command want;
  };
  const Case cases[] = {
      {kPrimary, proto::cmd::PatchSlot{StripId{1}, proto::InputSlot::Primary, ch3}},
      {app::strip::Target{app::strip::target::Input{proto::ConnId{1}}},
       proto::cmd::ReplaceInput{proto::ConnId{1}, ch3}},
      {app::strip::Target{app::strip::target::Input{std::nullopt}},
       proto::cmd::Connect{ch3, proto::dest::Strip{StripId{1}}}},
  };
  for (const auto& c : cases) {
    // Each case needs its own page, because a pick that is sent closes the popup.
    Popup page(s, c.target);
    // Fixes the width. It would otherwise start from the patched port or the strip, depending on
    // the target.
    page.press("Mono");
    page.cell(2);
    EXPECT_EQ(page.patches(), std::vector<proto::Command>{c.want});
    EXPECT_FALSE(page.popups.target.peek()) << "sent: the popup closes";
  }
}

TEST(ApplyPatch, RunsEndWhereTheChannelsEnd) {
  auto s = desk();
  std::vector<StripId> run;
  for (std::uint32_t i = 0; i < 8; ++i) {
    // The desk already has strips 1 to 3, so only 4 to 8 are added, while the run lists all eight.
    if (i >= 3) s.strips.push_back(testing::strip(i + 1, "S" + std::to_string(i + 1)));
    run.push_back(StripId{i + 1});
  }
  // Gtr is stereo on the desk. As mono it takes one channel like the others, which makes the run's
  // arithmetic one channel per strip.
  s.strips[1].width = proto::Width::Mono;
  Popup page(s, kPrimary, 8, run);
  EXPECT_EQ(page.texts(".cv-strip-title"), std::vector<std::string>{"Vox +7 \u00b7 Primary"});
  // With several channels neither width applies to all, so Mono is disabled and unlit even though
  // the first strip is mono.
  EXPECT_EQ(page.state_of("Mono"), "unlit disabled");
  EXPECT_EQ(page.shell.attribute(*page.button("Mono"), "title"),
            "With several channels, each takes its own mono or stereo");
  // Starts at index 5 of 8 channels: 5, 6 and 7 are left for strips 1, 2 and 3, and the other five
  // strips get nothing. The question must say so before anything is sent.
  page.cell(5);
  ASSERT_TRUE(page.alert_up());
  EXPECT_EQ(page.alert().title, "Patch 3 channels?");
  EXPECT_EQ(
      page.alert().content.value_or(""),
      "Vox to Bass, Primary: " +
          proto::port_label(proto::naming_of(page.model), "In", {"dev", 5, proto::Width::Mono}) +
          " to " +
          proto::port_label(proto::naming_of(page.model), "In", {"dev", 7, proto::Width::Mono}) +
          ". 3 of 8: the channels or inputs end there.");
  page.answer(alert::AlertResult::Yes);
  const auto sent = page.patches();
  ASSERT_EQ(sent.size(), 3u);
  // The third and last command pairs strip 3 with channel 7, as the channel moves up by one with
  // each strip.
  EXPECT_EQ(sent[2], (proto::Command{proto::cmd::PatchSlot{
                         StripId{3}, proto::InputSlot::Primary,
                         proto::source::Hw{proto::HwPort{"dev", 7, proto::Width::Mono}}}}));
  EXPECT_FALSE(page.popups.target.peek());
}

TEST(ApplyPatch, NothingToPatchAndLoopbackOfOne) {
  {
    // The run starts with the stereo Gtr; the last channel has no pair for it.
    Popup page(desk(), kPrimary, 2, std::vector<StripId>{StripId{2}, StripId{3}});
    // With several channels the cells follow the width of strip 1, which is mono, so the last cell
    // is not dim. The click therefore gets as far as the question, unlike in the test of stereo
    // pairs.
    page.cell(7);
    ASSERT_TRUE(page.alert_up());
    EXPECT_EQ(page.alert().title, "Patch 0 channels?");
    EXPECT_TRUE(page.alert().content.value_or("").starts_with("Nothing to patch here."));
    // An empty label for Yes: the alert explains and offers nothing to confirm.
    EXPECT_EQ(page.alert().yes, "");
    page.answer(alert::AlertResult::Cancel);
    EXPECT_TRUE(page.patches().empty());
  }
  // The first page ends with the block above, so this one starts on a desk of its own with nothing
  // sent.
  Popup page(desk(), kPrimary);
  page.press("Mono");
  // Loopback adds an output to the patch. That makes a pick of one channel ask first, where a
  // plain one is sent at once.
  page.press("Loopback");
  EXPECT_EQ(page.state_of("Loopback"), "lit");
  page.cell(1);
  // The streamed part runs only when the check fails, so on success it does not take the commands
  // the checks below need.
  ASSERT_TRUE(page.alert_up()) << page.patches().size();
  EXPECT_EQ(page.alert().title, "Patch 1 channel?");
  EXPECT_NE(page.alert().content.value_or("").find(" Output added: "), std::string::npos);
  page.answer(alert::AlertResult::Yes);
  const auto sent = page.patches();
  ASSERT_EQ(sent.size(), 2u);
  // The input is patched first, then the strip is connected to the output of the same number,
  // channel 1 counted from 0.
  EXPECT_TRUE(std::holds_alternative<proto::cmd::PatchSlot>(sent[0]));
  EXPECT_EQ(std::get<proto::cmd::Connect>(sent[1]).to,
            (proto::Dest{proto::dest::Hw{proto::HwPort{"dev", 1, proto::Width::Mono}}}));
}

TEST(ApplyPatch, ReplacingAnOutputNamesItsUsers) {
  auto s = desk();
  for (std::uint32_t k = 0; k < 2; ++k) {
    // Connections 20 and 21 come from strips 2 and 3, Gtr and Bass. The helper points them at
    // strip 1, so the next line turns both to the device's first output.
    auto c = testing::strip_into(20 + k, 2 + k, 1, proto::send::Group{});
    c.to = proto::dest::Hw{proto::HwPort{"dev", 0, proto::Width::Mono}};
    s.connections.push_back(c);
  }
  Popup page(s, app::strip::Target{app::strip::target::Output{std::nullopt, StripId{1}}});
  page.press("Mono");
  page.cell(0);
  ASSERT_TRUE(page.alert_up());
  EXPECT_EQ(page.alert().title, "Replace " +
                                    proto::port_label(proto::naming_of(page.model), "Out",
                                                      {"dev", 0, proto::Width::Mono}) +
                                    "?");
  EXPECT_EQ(page.alert().content.value_or(""), "Gtr and Bass lose it: an output plays one strip.");
  EXPECT_EQ(page.alert().yes, "Replace");
  // Refusing must leave everything as it was: no command goes out and the popup stays open for
  // another pick.
  page.answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(page.patches().empty());
  EXPECT_TRUE(page.popups.target.peek());
}

TEST(ApplyPatch, KeepGainAsksAbout48VBothWays) {
  auto s = testing::linked_endpoint(8, 8);
  s.consoles = {proto::ConsoleInfo{.name = "FOH"}};
  s.strips = {testing::strip(1, "Vox", true)};
  s.channel_list = {StripId{1}};
  // Nothing is patched on the slot, so Keep Gain is offered because of these saved values alone.
  // There is one entry per side of a stereo input, with 48V on for the first and off for the
  // second.
  s.slot_preamps = {{StripId{1},
                     proto::InputSlot::Primary,
                     {proto::SavedPreamp{.gain_db = 20, .phantom = true},
                      proto::SavedPreamp{.gain_db = 10, .phantom = false}}}};
  Popup page(s, kPrimary);
  ASSERT_EQ(page.state_of("Keep Gain"), "unlit");
  // The hint speaks of what the slot had because there is no current input to take the values
  // from.
  EXPECT_EQ(page.shell.attribute(*page.button("Keep Gain"), "title"),
            "The input picked takes the gain and 48V this slot had");
  page.press("Keep Gain");
  // Turning Keep Gain on takes Loopback away, though the device has outputs.
  EXPECT_EQ(page.state_of("Loopback"), "unlit disabled");
  page.press("Stereo");
  page.cell(0);
  ASSERT_TRUE(page.alert_up());
  // Both directions are named in one question, since the first channel gains 48V and the second
  // loses it.
  EXPECT_EQ(page.alert().title, "48V on this input, off this input?");
  EXPECT_EQ(page.alert().content.value_or(""),
            "Keep Gain takes this input's 48V along. Check nothing on that input can be hurt: a "
            "ribbon mic or a "
            "line source. A condenser mic there goes silent.");
  EXPECT_EQ(page.alert().yes, "Patch");
  page.answer(alert::AlertResult::Yes);
  const auto sent = page.patches();
  // The patch comes first and the preamp values second, in a single StorePreamps for both
  // channels.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<proto::cmd::PatchSlot>(sent[0]));
  const auto& store = std::get<proto::cmd::StorePreamps>(sent[1]).values;
  ASSERT_EQ(store.size(), 2u);
  // The second saved entry goes to the second channel, index 1, with its gain of 10 dB. Swapped
  // sides would show here.
  EXPECT_EQ(store[1].first.channel, 1);
  EXPECT_EQ(store[1].second.gain_db, std::optional<float>(10));
}

TEST(ApplyPatch, TheStripsCategoryAndNoInput) {
  auto s = desk();
  s.connections = {hw_into(1, 1, 0, proto::InputSlot::Primary)};
  s.oscs = {proto::Osc{}};
  Popup page(s, kPrimary);
  page.category("Strips");
  EXPECT_EQ(page.texts(".cv-patch-cells .cv-device-caption"),
            (std::vector<std::string>{"Solo", "Oscillators"}));
  const auto strips = page.shell.query_all(".cv-cell.strip");
  // Two other strips, Gtr and Bass, then one solo bus and one oscillator. The own strip has no
  // cell.
  ASSERT_EQ(strips.size(), 4u);
  // Not lit, because the slot is fed by a hardware port and not by this strip.
  EXPECT_EQ(page.shell.attribute(strips[0], "class"), "cv-cell strip");
  EXPECT_EQ(page.shell.attribute(strips[0], "title"), "Gtr");
  // Picking a single strip sends its command without asking, even though the slot was already
  // patched.
  page.shell.dispatch(strips[0], "click");
  page.settle();
  EXPECT_EQ(page.patches(), (std::vector<proto::Command>{proto::cmd::PatchSlot{
                                StripId{1}, proto::InputSlot::Primary,
                                proto::source::Strip{StripId{2}, proto::send::Group{}}}}));
  // The pick closed the popup, so it has to be opened again before No input can be pressed.
  page.popups.target.set(kPrimary);
  page.settle();
  page.press("No input");
  ASSERT_TRUE(page.alert_up());
  EXPECT_EQ(page.alert().title, "Remove Vox \u00b7 Primary?");
  EXPECT_EQ(page.alert().content.value_or(""), "This channel stops taking this input.");
  page.answer(alert::AlertResult::Yes);
  // Clearing a slot is a PatchSlot without a source. The list holds this command alone, as the
  // earlier patch was already taken by the previous call.
  EXPECT_EQ(page.patches(), (std::vector<proto::Command>{proto::cmd::PatchSlot{
                                StripId{1}, proto::InputSlot::Primary, std::nullopt}}));
}

// The lone "Channels per tap" picker of the Strips category: for a slot with a strip run, or
// for an input that adds a connection; a slot without a run patches one source and has none.
TEST(PatchPopup, TheLoneCountPickerOfTheStripsCategory) {
  struct Case {
    const char* what;
    app::strip::Target target;
    std::optional<std::vector<StripId>> run;
    bool shown;
  };
  const Case cases[] = {
      {"a slot without a run", kPrimary, std::nullopt, false},
      {"a slot with a run", kPrimary, std::vector<StripId>{StripId{1}, StripId{2}}, true},
      {"a new input", app::strip::Target{app::strip::target::Input{std::nullopt}}, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    // The count follows the run's length, or is 1 without a run, so the picker's presence depends
    // on the target and the run and not on a leftover count.
    Popup page(desk(), c.target, c.run ? c.run->size() : 1, c.run);
    page.category("Strips");
    EXPECT_EQ(page.shell.query_all(".cv-strip-path .cv-copy-count").size(), c.shown ? 1u : 0u)
        << c.what;
  }
}

// The popup shows no level or pan (its cells' meters come from the meter feed): a fader move
// or pan of the patched strip or of a strip it lists renders none of it, a rename does.
TEST(PatchPopup, AFaderMoveRendersNothing) {
  Popup page(desk(), kPrimary);
  page.category("Strips");
  // Edits a copy of the strip as the model has it now, lets the engine apply it, and returns how
  // many renders followed. The statistics are reset just before, so renders from opening the popup
  // do not count.
  const auto renders_for = [&](std::uint32_t id, auto edit) {
    auto strip = *proto::find_strip(page.model.strips, StripId{id});
    edit(strip);
    page.root->reset_stats();
    page.engine_applies(proto::cmd::SetStrip{strip});
    return page.root->stats().renders;
  };
  (void)renders_for(2, [](proto::Strip& s) { s.fader_db = -1.0f; });  // the first marks it dirty
  // Strip 1 is the one being patched and strip 2 is one of the listed cells, so both ways a level
  // could reach the popup are covered.
  for (const std::uint32_t id : {1u, 2u}) {
    EXPECT_EQ(renders_for(id, [](proto::Strip& s) { s.fader_db = -6.0f; }), 0u) << id;
    EXPECT_EQ(renders_for(id, [](proto::Strip& s) { s.pan = 0.25f; }), 0u) << id;
  }
  // The counterpart of the zeros above: it shows that the popup does follow the state, and that
  // the new name reaches a cell's tag.
  EXPECT_GT(renders_for(2, [](proto::Strip& s) { s.name = "Keys"; }), 0u);
  const auto tags = page.texts(".cv-patch-cells .cv-cell .tag");
  EXPECT_NE(std::find(tags.begin(), tags.end(), "Keys"), tags.end());
}

TEST(StripCell, ClassesAndTitles) {
  struct Case {
    std::optional<proto::ConnId> conn;
    std::optional<std::string> refusal;
    std::optional<std::uint8_t> color;
    const char* cls;
    const char* title;
  };
  // The first case has both a connection and a refusal: it is lit and not dim, but the title is
  // still the refusal. The second falls back to the tag as its title, and the third adds its color
  // to a dim cell.
  const Case cases[] = {
      {proto::ConnId{4}, "no", std::nullopt, "cv-cell strip lit", "no"},
      {std::nullopt, std::nullopt, std::nullopt, "cv-cell strip", "tag"},
      {std::nullopt, "no", 3, "cv-cell strip dim has-color group-color-3", "no"},
  };
  // Static because the component below is a lambda without captures, turned into a function
  // pointer by the plus sign. It can reach the case and the list of picks only this way.
  static std::vector<app::strip::Cell> picked;
  static const Case* current = nullptr;
  for (const auto& c : cases) {
    // Set before the mount, since the component reads it while rendering.
    current = &c;
    testing::ScreenPage page(desk());
    page.mount(component(+[]() {
      app::strip::Cell cell{
          "k",           "1", "tag", proto::cmd::WatchOutputs{}, current->conn, current->refusal,
          current->color};
      return component(strip_cell, strip_cellProps{cell, std::nullopt, [](app::strip::Cell x) {
                                                     picked.push_back(x);
                                                   }});
    }));
    const auto id = page.at(".cv-cell");
    EXPECT_EQ(page.shell.attribute(id, "class"), c.cls);
    EXPECT_EQ(page.shell.attribute(id, "title"), c.title);
    EXPECT_TRUE(page.shell.query_all("[data-meter]").empty());
    page.click(".cv-cell");
  }
  // One pick per case: a refusal changes the look and the title, and leaves it to the receiver of
  // the pick to act on it.
  EXPECT_EQ(picked.size(), 3u) << "a dim cell still picks";
}

}  // namespace
}  // namespace ui::input_page
