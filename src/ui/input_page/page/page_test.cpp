// The Input page, its head and fields on the fake page on the manual UI clock, the mirror fed
// by the model's own deltas.
#include "src/ui/input_page/page/page.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/input_page/page/page_testing.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::input_page {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;
using testing::desk;
using testing::hw_into;

// What app() draws. `page` is a signal, so setting it renders again; `strip` is a plain value, so
// a test that changes it has to switch `page` off and on for the new id to be read.
struct Shown {
  rx::Signal<bool> page{true};
  proto::StripId strip{1};
};
// app() takes no props, so it reaches the running test's Shown through this pointer.
Shown* g_shown = nullptr;

// Reading `page` with get() subscribes the render to it: false leaves a bare div, which unmounts
// the head and the page. The key on input_page is the strip id, so another strip gets a fresh page
// and no signals carried over.
VNode app() {
  const auto id = g_shown->strip;
  if (!g_shown->page.get()) return el("div");
  return el("div")
      .child(component(input_head, input_headProps{id}))
      .child(component(input_page, input_pageProps{id}).with_key(std::to_string(id.value)));
}

// The mounted page with lookups by visible text. g_shown has to be set before mount, since app()
// reads it on its first render.
struct Page : testing::ScreenPage {
  Shown shown;
  explicit Page(proto::MixerState s) : ScreenPage(std::move(s)) {
    g_shown = &shown;
    mount(component(app));
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  // The first button in page order whose text equals the label exactly; `within` narrows the
  // search to a selector's descendants.
  std::optional<vdom::wire::NodeId> button(std::string_view label, std::string_view within = "") {
    for (auto id : shell.query_all(std::string(within) + " button"))
      if (shell.text(id) == label) return id;
    return std::nullopt;
  }
  // Dereferences the lookup unchecked, as disabled() and toggled() do, so the label must be on the
  // page.
  std::string hint(std::string_view label) {
    return shell.attribute(*button(label), "title").value_or("");
  }
  bool disabled(std::string_view label) {
    return shell.attribute(*button(label), "disabled").has_value();
  }
  bool toggled(std::string_view label) {
    return shell.attribute(*button(label), "class").value_or("").find("toggled") !=
           std::string::npos;
  }
  // ASSERT_TRUE returns from press() alone: with a missing button the test records a failure and
  // goes on.
  void press(std::string_view label) {
    const auto b = button(label);
    ASSERT_TRUE(b) << label;
    shell.dispatch(*b, "click");
    settle();
  }
  // A pick has no class of its own to find it by, so the inline style that carries its caption
  // serves as the selector.
  std::string pick_sel(const std::string& caption) {
    return "[style=\"--cv-caption: '" + caption + "'\"]";
  }
  // Opens the menu, reads its rows and clicks the head again, so the pick is closed when the
  // caller goes on.
  std::vector<std::string> options(const std::string& caption) {
    shell.dispatch(shell.query_all(pick_sel(caption) + " button").front(), "click");
    settle();
    auto out = texts(pick_sel(caption) + " .cv-session-menu button");
    shell.dispatch(shell.query_all(pick_sel(caption) + " button").front(), "click");
    settle();
    return out;
  }
  void choose(const std::string& caption, const std::string& label) {
    shell.dispatch(shell.query_all(pick_sel(caption) + " button").front(), "click");
    settle();
    for (auto id : shell.query_all(pick_sel(caption) + " .cv-session-menu button"))
      if (shell.text(id) == label) {
        shell.dispatch(id, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no option " << label << " in " << caption;
  }
  // std::get throws for a command that isn't SetStrip. The result points into `c`, so the command
  // must outlive it.
  const proto::Strip& sent_strip(const proto::Command& c) {
    return std::get<proto::cmd::SetStrip>(c).strip;
  }
};

// kTrack and kFollow explain what the two gain modes do; kActs takes their place on a channel
// without a console preamp behind its input.
constexpr const char* kTrack =
    "A gain move turns this slot's trim the other way: the level after trim holds";
constexpr const char* kFollow =
    "Thresholds move with the gain and sends against it: the sound holds, only the volume changes";
constexpr const char* kActs = "Acts when a console's preamp is behind this input";

// Takes one page through four kinds of strip: a plain channel, a send (send_of set), a control
// strip (group set) and a template's editing strip (edits set).
TEST(InputPage, ChannelSendControlAndTemplateStrips) {
  auto s = desk();
  s.connections = {hw_into(1, 1, 2, proto::InputSlot::Primary)};
  auto send = testing::strip(4, "Vox Mon");
  send.send_of = proto::StripId{1};
  auto control = testing::strip(5, "VCA");
  control.group = proto::Group{};
  auto editor = testing::strip(6, "T");
  editor.edits = 1;
  s.strips.push_back(send);
  s.strips.push_back(control);
  s.strips.push_back(editor);
  Page page(s);

  // A plain channel: the slots, the gain-mode hints without a preamp, mono, nothing else in.
  const auto boxes = page.shell.query_all(".cv-input-patch .cv-input-slot");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(page.shell.attribute(boxes[0], "class"), "cv-pick-field cv-input-slot active");
  // One text for each slot, in page order: the patched primary slot is the one in use, the empty
  // secondary has no aside.
  EXPECT_EQ(page.texts(".cv-input-slot .cv-pick-aside"), (std::vector<std::string>{"Active", ""}));
  EXPECT_EQ(page.shell.attribute(boxes[1], "class"), "cv-pick-field cv-input-slot empty");
  EXPECT_EQ(page.texts(".cv-input-slot .cv-pick-value")[1], "Tap to patch");
  EXPECT_EQ(page.shell.query_all(".cv-input-slot.empty [data-meter]").size(), 0u);
  EXPECT_EQ(page.hint("Gain Tracking"), kActs);
  EXPECT_EQ(page.hint("Chain Follow"), kActs);
  EXPECT_FALSE(page.disabled("Gain Tracking"));
  EXPECT_TRUE(page.toggled("Mono"));
  EXPECT_FALSE(page.toggled("Stereo"));
  EXPECT_EQ(page.texts(".cv-opens .cv-pick-value"), std::vector<std::string>{"None"});
  EXPECT_EQ(page.texts(".cv-opens .cv-pick-aside"), std::vector<std::string>{""});
  EXPECT_EQ(page.texts(".cv-pane-sec .cv-device-caption"),
            (std::vector<std::string>{"Solo", "Other Inputs"}));

  // Strips 4 and 5 show both gain modes disabled and unlit, with the hints on what the modes do,
  // yet keep the slot boxes.
  for (const std::uint32_t id : {4u, 5u}) {
    // Changing the id alone draws nothing; the page goes off and on, with a settle after each so
    // that the old one is really unmounted.
    page.shown.strip = proto::StripId{id};
    page.shown.page.set(false);
    page.settle();
    page.shown.page.set(true);
    page.settle();
    EXPECT_TRUE(page.disabled("Gain Tracking")) << id;
    EXPECT_TRUE(page.disabled("Chain Follow")) << id;
    EXPECT_FALSE(page.toggled("Gain Tracking")) << id;
    EXPECT_EQ(page.hint("Gain Tracking"), kTrack) << id;
    EXPECT_EQ(page.hint("Chain Follow"), kFollow) << id;
    EXPECT_EQ(page.shell.query_all(".cv-input-patch").size(), 1u) << id;
  }

  // A template's editing strip: no slots, no other inputs, no Source pick.
  page.shown.strip = proto::StripId{6};
  page.shown.page.set(false);
  page.settle();
  page.shown.page.set(true);
  page.settle();
  EXPECT_FALSE(page.shell.query(".cv-input-patch"));
  EXPECT_EQ(page.texts(".cv-pane-sec .cv-device-caption"), std::vector<std::string>{"Solo"});
  EXPECT_FALSE(page.shell.query(page.pick_sel("Source")));
  // The template strip loses Source, yet Pre Tap and polarity stay.
  EXPECT_TRUE(page.shell.query(page.pick_sel("Pre Tap")));
  EXPECT_TRUE(page.button("Ø Polarity"));
}

// Three connections into strip 1 that hold no slot: one hardware input, and Pre routes 10 and 11
// from strips 2 and 3. Both slot boxes stay empty while the tile counts 3 inputs, split by kind.
TEST(InputPage, OtherInputsCountAndAMonoStripsWidthIsOff) {
  auto s = desk();
  s.connections = {hw_into(1, 1, 3, std::nullopt)};
  for (std::uint32_t k = 0; k < 2; ++k)
    s.connections.push_back(testing::strip_into(10 + k, 2 + k, 1, proto::send::Pre{}));
  // 900 ms is long enough to bring up the page's note that the delay is capped.
  s.strips[0].delay = proto::delay::Ms{900};
  Page page(s);
  EXPECT_EQ(page.texts(".cv-input-slot .cv-pick-value"),
            (std::vector<std::string>{"Tap to patch", "Tap to patch"}));
  EXPECT_EQ(page.texts(".cv-opens .cv-pick-aside"),
            std::vector<std::string>{"2 Pre \u00b7 1 Device"});
  EXPECT_EQ(page.texts(".cv-opens .cv-pick-value"), std::vector<std::string>{"3 inputs"});
  EXPECT_TRUE(page.shell.query(".cv-slide-value.off"));
  EXPECT_NE(page.shell.html().find("Capped at the maximum"), std::string::npos);
}

// 20.5 degrees shows as 21: the label rounds to whole degrees.
TEST(InputPage, TheUnitPickNamesTheAirInWholeDegrees) {
  auto s = desk();
  s.air_temp.value = 20.5f;
  Page page(s);
  EXPECT_EQ(page.options("Unit"),
            (std::vector<std::string>{"ms", "m (air 21 \u00b0C)", "samples"}));
}

TEST(InputPage, QuickStepsPolaritySoloAndGainModes) {
  auto s = desk();
  s.solo_buses = {proto::SoloBus{.name = "Cue"}, proto::SoloBus{}};
  s.strips[0].delay = proto::delay::Samples{0};
  s.strips[0].solo_to = {2, 0};
  s.strips[0].gain_mode = proto::GainMode::Follow;
  Page page(s);

  // Three clicks before the engine answers: three steps, each on the last one sent.
  const auto steps = page.shell.query_all(".cv-pane-sec .cv-seg button");
  ASSERT_EQ(steps.size(), 2u);
  // The clicks come with no engine answer between them, so the mirror still holds 0 samples.
  // Delays of 1, 2 and 3 show that each step builds on the last value sent; stepping from the
  // mirror would send 1 three times.
  for (int i = 0; i < 3; ++i) page.shell.dispatch(steps[1], "click");
  // sent() hands over the commands since its last call, which is why the later checks each expect
  // a single one.
  auto sent = page.sent();
  ASSERT_EQ(sent.size(), 3u);
  for (std::uint32_t i = 0; i < 3; ++i)
    EXPECT_EQ(page.sent_strip(sent[i]).delay, proto::InputDelay{proto::delay::Samples{i + 1}});

  // Solo: bus 2 (its button reads 3) pressed on [2, 0] keeps [0].
  page.press("3");
  sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(page.sent_strip(sent[0]).solo_to, (std::vector<std::uint8_t>{0}));

  // The strip starts in Follow; pressing the other mode sends SetGainMode with the new mode, not a
  // whole strip.
  page.press("Gain Tracking");
  sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(
      sent[0],
      (proto::Command{proto::cmd::SetGainMode{proto::StripId{1}, proto::GainMode::Tracking}}));
}

// Unlike the delay steps, a second press before the answer doesn't build on the first: one command
// goes out, with invert on, and the button lights once the engine has applied it.
TEST(InputPage, PolarityTwiceBeforeTheAnswerSendsOnce) {
  Page page(desk());
  page.press("\u00d8 Polarity");
  page.press("\u00d8 Polarity");
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(page.sent_strip(sent[0]).invert);
  page.engine_applies(sent[0]);
  EXPECT_TRUE(page.toggled("\u00d8 Polarity"));
}

// The strip runs on its secondary slot, so the tile edits that slot's trim, and the commands must
// name Secondary.
TEST(TrimField, TypedTrimsAndEscape) {
  auto s = desk();
  s.strips[0].slot_mode = proto::SlotMode::Secondary;
  s.strips[0].secondary_trim_db = -2.5f;
  Page page(s);
  std::optional<vdom::wire::NodeId> tile;
  // The page has more than one typed field, so the tile is found by the caption in its first
  // child.
  for (auto id : page.shell.query_all(".cv-typed-field"))
    if (page.shell.text(page.shell.children(id)[0]) == "Trim \u00b7 Secondary") tile = id;
  ASSERT_TRUE(tile);
  page.shell.dispatch(*tile, "click");
  page.settle();
  const auto trim = [&](float db) {
    return proto::Command{proto::cmd::SetTrim{proto::StripId{1}, proto::InputSlot::Secondary, db}};
  };
  // 30 is held to 24 and a typographic minus counts as a minus, so that text gives -24; a comma
  // works as the decimal point, and 3,25 rounds to tenths as 3.3.
  for (const auto& [typed, want] :
       {std::pair{"30", 24.0f}, std::pair{"\u221230", -24.0f}, std::pair{"3,25", 3.3f}}) {
    page.shell.input(".cv-typed-field input", typed);
    const auto sent = page.sent();
    ASSERT_EQ(sent.size(), 1u) << typed;
    EXPECT_EQ(sent[0], trim(want)) << typed;
  }
  // An empty field or a lone minus is a number still being typed, so nothing is sent.
  page.shell.input(".cv-typed-field input", "");
  page.shell.input(".cv-typed-field input", "-");
  EXPECT_TRUE(page.sent().empty());
  vdom::wire::EventData esc;
  esc.key = "Escape";
  // The trims already went out while typing, so Escape has to send the value from before the edit,
  // -2.5, to undo them.
  page.shell.dispatch(page.at(".cv-typed-field input"), "keydown", esc);
  const auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], trim(-2.5f));
}

// The Follow option names the slot the console is on, here Secondary. Picking the option already
// in force sends nothing.
TEST(InputHead, PicksAndTheirLabels) {
  auto s = desk();
  s.input_slot = proto::InputSlot::Secondary;
  Page page(s);
  EXPECT_EQ(page.options("Source"),
            (std::vector<std::string>{"Follow \u00b7 Secondary", "Primary", "Secondary"}));
  page.choose("Source", "Follow \u00b7 Secondary");  // the current option
  EXPECT_TRUE(page.sent().empty());
  page.choose("Source", "Primary");
  auto sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(page.sent_strip(sent[0]).slot_mode, proto::SlotMode::Primary);
  // The engine's answer goes into the mirror before the next pick, so that pick starts from the
  // strip as changed.
  page.engine_applies(sent[0]);
  page.choose("New Inputs", "Post");
  sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(page.sent_strip(sent[0]).takes, proto::SendKind::Post);
  page.choose("Run Late", "50 ms");
  sent = page.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(page.sent_strip(sent[0]).late, proto::Late{proto::late::Ms{50}});
  EXPECT_EQ(page.options("Run Late").size(), 8u);
  // Removing the strip empties the head and the page.
  page.engine_applies(proto::cmd::RemoveStrip{proto::StripId{1}});
  EXPECT_FALSE(page.shell.query(".cv-head-picks"));
  EXPECT_FALSE(page.shell.query(".cv-flat-pane"));
}

// Opens the patch popup by a click and the two others through their signals, then unmounts the
// page: all three must be closed, and the popup's input watch must end with it.
TEST(InputPage, LeavingClosesThePopupsAndStopsWatching) {
  Page page(desk());
  page.click(".cv-input-slot");
  ASSERT_TRUE(page.popups.target.peek());
  EXPECT_EQ(*page.popups.target.peek(),
            (app::strip::Target{app::strip::target::Slot{proto::InputSlot::Primary}}));
  page.popups.routes.set(true);
  page.popups.other_inputs.set(true);
  page.settle();
  ASSERT_TRUE(page.shell.query(".cv-patch-browser"));
  // Counts the watch commands and, through sent(), uses up what was sent, so each call covers the
  // time since the one before.
  const auto watches = [&] {
    std::size_t n = 0;
    for (const auto& c : page.sent())
      n += std::holds_alternative<proto::cmd::WatchInputs>(c) ? 1 : 0;
    return n;
  };
  // The first watch goes out when the popup mounts; the one a second later comes from its
  // repeating task.
  EXPECT_EQ(watches(), 1u);
  page.loop.advance(1s);
  EXPECT_EQ(watches(), 1u);
  page.shown.page.set(false);
  page.settle();
  EXPECT_FALSE(page.popups.target.peek());
  EXPECT_FALSE(page.popups.routes.peek());
  EXPECT_FALSE(page.popups.other_inputs.peek());
  // Three seconds would bring three more watches if the task had outlived the popup.
  page.loop.advance(3s);
  EXPECT_EQ(watches(), 0u);
  // False, as leaving the page already closed both and there is nothing left to close.
  EXPECT_FALSE(app::strip::close_routes(page.popups));
  EXPECT_FALSE(app::strip::close_other_inputs(page.popups));
}

}  // namespace
}  // namespace ui::input_page
