// The top bar on the fake page on the manual UI clock, its mirror fed the model's own deltas
// through the engine link's fake connection: the session name and menu, the status, the page
// tabs, the mode panels and the Save Session As dialog.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/settings/saver.hpp"
#include "src/ui/app/strip/strip_parts.hpp"
#include "src/ui/edit/empty_slot.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/top_bar/top_bar.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::top_bar {
namespace {

using namespace std::chrono_literals;
using main_window::Desk;
namespace delta = proto::delta;

// `state` is the test's own copy of the engine's model. feed() changes it and the mirror with the
// same delta, so the two stay equal as long as a test changes `state` before
// start_connected(state) or through feed().
struct Bar : Desk {
  proto::MixerState state = proto::check_testing::fresh();
  // Feeds the mirror one delta, as the engine sends it.
  void feed(proto::Delta d) {
    // Applied before the send, because the move on the next line gives the delta away.
    proto::apply(state, d);
    engine_conn->delta(std::move(d));
    settle();
  }
  // Carries out what the bar sent as the engine would; returns it.
  std::vector<proto::Command> echo() {
    // Works on a copy, because feed() settles the page and a redraw may append to `sent` while the
    // loop runs. Whatever is added that way is dropped by the clear below, neither carried out nor
    // returned.
    auto out = engine_conn->sent;
    for (const auto& c : out) {
      // Worked out against `state` as the commands before it left it, so a run of commands acts in
      // order. A command that yields no delta is still returned but changes nothing.
      auto o = proto::delta_for(state, c);
      if (o.has_delta()) feed(o.delta());
    }
    engine_conn->sent.clear();
    return out;
  }
  // What was sent, without the browser's own list requests.
  std::vector<proto::Command> sent() {
    // Takes the list and empties it, so a second call returns just what came after the first.
    // Tests also call it bare to throw away what the start sent.
    auto out = engine_conn->sent;
    engine_conn->sent.clear();
    std::erase_if(out, [](const proto::Command& c) {
      return std::holds_alternative<proto::cmd::ListFiles>(c);
    });
    return out;
  }
  std::string text_of(const std::string& sel) { return ui::shell::testing::text_of(shell, sel); }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  std::string name() { return text_of(".cv-session-name button"); }
  void open_menu() {
    shell.click(".cv-session-name button");
    settle();
  }
  bool disabled(const std::string& label) {
    // The presence of the attribute decides, not its value. A label that isn't there fails the
    // test, so the false returned for it can't pass for an enabled button.
    for (auto b : shell.query_all(".cv-session-menu button"))
      if (shell.text(b) == label) return shell.attribute(b, "disabled").has_value();
    ADD_FAILURE() << "no " << label;
    return false;
  }
  // Clicks the first element under the selector whose text equals the label, and returns at once:
  // after settle() the page may be redrawn and the remaining handles out of date.
  void press(const std::string& sel, const std::string& label) {
    for (auto b : shell.query_all(sel))
      if (shell.text(b) == label) {
        shell.dispatch(b, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no " << label << " in " << sel;
  }
  // Replaces the whole session info, so a flag left out goes back to false:
  // session("Shows/Friday", false, true) after a dirty one is loading and no longer dirty.
  void session(std::optional<std::string> n, bool dirty = false, bool loading = false) {
    feed(delta::Session{proto::SessionInfo{std::move(n), dirty, loading}});
  }
};

TEST_F(Bar, BeforeTheFirstSnapshotThenTheSessionNameFollowsTheMirror) {
  // The connection is accepted but says nothing yet, which holds the bar in its state before the
  // first snapshot until hello and snapshot are sent below.
  engine_conn = transport->accept_next();
  start();
  EXPECT_EQ(name(), "Untitled");
  EXPECT_EQ(text_of(".cv-top .label.warn"), "Connecting to the engine\u2026");
  EXPECT_FALSE(shell.query(".cv-top .label.placeholder"));
  open_menu();
  EXPECT_TRUE(disabled("Save"));
  EXPECT_TRUE(disabled("Save As\u2026"));

  engine_conn->hello(77, 1);
  engine_conn->snapshot(state);
  settle();
  EXPECT_EQ(text_of(".cv-top .label.warn"), "");
  EXPECT_FALSE(disabled("Save"));
  // The name shown is what follows the last slash, with a bullet in front when the session is
  // dirty. "Shows/" leaves an empty text and does not fall back to "Untitled", which stands for no
  // name at all.
  const struct {
    std::optional<std::string> name;
    bool dirty;
    std::string shown;
  } cases[] = {
      {"Shows/Live/Friday", false, "Friday"},
      {"Shows/Live/Friday", true, "\u2022 Friday"},
      {"Shows/", false, ""},
      {std::nullopt, true, "\u2022 Untitled"},
      {"Solo", false, "Solo"},
  };
  for (const auto& c : cases) {
    // Each case goes through the mirror to the drawn button and also straight into shown_name(),
    // so a failure tells whether the text or its way to the page is wrong.
    session(c.name, c.dirty);
    EXPECT_EQ(name(), c.shown) << c.name.value_or("none");
    EXPECT_EQ(shown_name(proto::SessionInfo{c.name, c.dirty, false}), c.shown);
  }
  session("Shows/Friday", false, true);
  EXPECT_EQ(text_of(".cv-top .label.placeholder"), "Loading\u2026");
}

TEST_F(Bar, ALostEngineAStoppedOneAndStartEngine) {
  start_connected(state);
  // A connection that ends without notice counts as lost: the link goes on trying, and the warning
  // differs from the first "Connecting" one.
  engine_conn->hang_up();
  settle();
  loop.advance(1s);
  settle();
  EXPECT_EQ(text_of(".cv-top .label.warn"), "Engine lost: reconnecting\u2026")
      << "the mirror is kept";
  (void)values->engine.stop_and_wait();
  loop.advance(1s);
  settle();
  // An assertion, since the label and the button checked next mean something only in the Stopped
  // state.
  ASSERT_TRUE(std::holds_alternative<connection::link::Stopped>(values->engine.link.peek()));
  EXPECT_EQ(text_of(".cv-top .label.warn"), "Engine stopped");
  press(".cv-top .horizontal.center button", "Start engine");
  // The link leaves Stopped once the loop takes the start (after its longest wait between
  // tries); the button goes with it.
  loop.advance(5s);
  settle();
  EXPECT_FALSE(std::holds_alternative<connection::link::Stopped>(values->engine.link.peek()));
  EXPECT_TRUE(texts(".cv-top .horizontal.center button").empty());
}

// A page's engine belongs to the console's supervisor: a Start there would only wait.
TEST_F(Bar, TheWebRemoteShowsAStoppedEngineWithNoStartEngine) {
  caps = web_remote_capabilities({});
  start_connected(state);
  // Stopped on the console: the engine says so, then its connection ends.
  engine_conn->delta(delta::Stopping{});
  settle();
  // The same hang-up reads as a lost engine in the test above. Here the Stopping delta came first,
  // and settle() between the two lets the link take it in before the connection ends, so it lands
  // in Stopped.
  engine_conn->hang_up();
  settle();
  loop.advance(1s);
  settle();
  ASSERT_TRUE(std::holds_alternative<connection::link::Stopped>(values->engine.link.peek()));
  EXPECT_EQ(text_of(".cv-top .label.warn"), "Engine stopped");
  EXPECT_TRUE(texts(".cv-top .horizontal.center button").empty());
}

TEST_F(Bar, SaveOnAnUntitledSessionOpensTheDialogOnANamedOneSendsSaveSession) {
  start_connected(state);
  // Drops what the start sent, so the empty list expected after Save speaks of Save alone.
  sent();
  open_menu();
  press(".cv-session-menu button", "Save");
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(values->save_as.open.peek()) << "the dialog instead";
  EXPECT_TRUE(shell.query(".cv-strip-modal .cv-strip-browser"));
  EXPECT_FALSE(shell.query(".cv-session-menu")) << "the menu closed";
  // Lowers the dialog through its signal, so that the check after the next Save can tell whether
  // that Save raised it again.
  values->save_as.open.set(false);
  session("Shows/Friday", true);
  open_menu();
  press(".cv-session-menu button", "Save");
  EXPECT_FALSE(shell.query(".cv-session-menu"));
  EXPECT_FALSE(values->save_as.open.peek());
  // Reading the list also empties it, so the menu bar's command below is compared on its own and
  // not as a second SaveSession.
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SaveSession{}}));
  // The menu bar's Save Session does the same.
  window->menu_handler("file_save");
  settle();
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::SaveSession{}}));
  open_menu();
  press(".cv-session-menu button", "Save As\u2026");
  EXPECT_TRUE(values->save_as.open.peek());
  EXPECT_TRUE(sent().empty());
}

TEST_F(Bar, TabsSelectTheirViewAndSaveTheRecorderTagTakesTheToggle) {
  start_connected(state);
  EXPECT_EQ(texts(".cv-top .cv-nav button"),
            (std::vector<std::string>{"Home", "Edit", "Layout", "Sessions", "Record", "Settings"}))
      << "the recorder's tag before Settings";
  const auto& view = values->settings.field<&settings::Settings::view>();
  // Walks the bar's own table, so a tab added there is covered here too. The toggled list is
  // compared whole, which also catches a previous tab that stays lit.
  for (const auto& t : kTabs) {
    press(".cv-top .cv-nav button", t.text);
    EXPECT_EQ(view.peek(), t.view) << t.text;
    EXPECT_EQ(texts(".cv-top .cv-nav button.toggled"), (std::vector<std::string>{t.text}));
  }
  // The current view's tab still saves. The saver writes through to the disk, which a loaded
  // machine may hold for longer than the quit path's half second: the bound here is only
  // against a saver that never answers.
  constexpr std::chrono::seconds kSaved{60};
  // Waits for the writes the tab presses queued. Without it a late one could bring the file back
  // after the removal, and the check below would pass though the last press saved nothing.
  ASSERT_TRUE(settings::flush(kSaved));
  const auto file = *settings::Settings::file();
  std::filesystem::remove(file);
  press(".cv-top .cv-nav button", "Settings");
  ASSERT_TRUE(settings::flush(kSaved));
  EXPECT_TRUE(std::filesystem::exists(file));
  // The recorder's tag opens the Recorder view: no tab toggled, the tag is.
  shell.click(".cv-top .cv-nav button.cv-view-recorder");
  settle();
  EXPECT_EQ(view.peek(), settings::View::Recorder);
  EXPECT_EQ(texts(".cv-top .cv-nav button.toggled"), (std::vector<std::string>{"Record"}));
  EXPECT_TRUE(shell.query(".cv-top .cv-nav button.cv-view-recorder.toggled"));
}

TEST_F(Bar, TheStripMenuShowsOnTheConsoleEditAndTheLayoutStripsTab) {
  using settings::LayoutTab;
  using settings::View;
  // The tab matters in the Layout view alone. Console and Edit are tried with Levels and still
  // show the menu; Sessions, Settings and Recorder are tried with Strips and still hide it.
  const struct {
    View view;
    LayoutTab tab;
    bool shown;
  } cases[] = {
      {View::Console, LayoutTab::Levels, true},   {View::Edit, LayoutTab::Levels, true},
      {View::Layout, LayoutTab::Strips, true},    {View::Layout, LayoutTab::Levels, false},
      {View::Sessions, LayoutTab::Strips, false}, {View::Settings, LayoutTab::Strips, false},
      {View::Recorder, LayoutTab::Strips, false}};
  for (const auto& c : cases) EXPECT_EQ(strip_menu_shown(c.view, c.tab), c.shown);
}

// The mode panels.

struct Panels : Bar {
  // Builds two strips and two layers of 16 slots before connecting, so the first snapshot carries
  // them. Kick and Snare fill the last two slots of layer 0 and Kick also has the first slot of
  // layer 1, so a run of three from slot 14 crosses the layer's end.
  void SetUp() override {
    Bar::SetUp();
    state.strips.push_back(proto::check_testing::strip(1, "Kick"));
    state.strips.push_back(proto::check_testing::strip(2, "Snare"));
    state.layers.resize(2);
    state.layers[0].name = "Drums";
    // A name of blanks alone, which has to be labelled by its number as if it were empty.
    state.layers[1].name = "  ";
    // Must come before the assignments below, which index up to slot 15.
    for (auto& l : state.layers) l.slots.resize(16);
    state.layers[0].slots[14] = proto::StripId{1};
    state.layers[0].slots[15] = proto::StripId{2};
    state.layers[1].slots[0] = proto::StripId{1};
    start_connected(state);
    sent();
  }
  // Gathers the titles of all panels first and then their second lines. With one panel that is
  // title and hint; with two it would be title, title, hint, hint, so the test of two modes reads
  // the titles alone.
  std::vector<std::string> panel_lines() {
    std::vector<std::string> out;
    for (auto n : shell.query_all(".cv-copy-panel .cv-copy-title")) out.push_back(shell.text(n));
    for (auto n : shell.query_all(".cv-copy-panel .cv-copy-what")) out.push_back(shell.text(n));
    return out;
  }
};

TEST_F(Panels, TheFourSimpleModesTheirTextsAndButtons) {
  using V = std::vector<std::string>;
  EXPECT_FALSE(shell.query(".cv-copy-panel"));
  values->reordering.on.set(true);
  settle();
  EXPECT_EQ(panel_lines(), (V{"Drag a layer to reorder", "Its strips go with it"}));
  press(".cv-copy-panel button.cv-copy-side", "Done");
  EXPECT_FALSE(values->reordering.on.peek());
  values->layout.locking.set(true);
  settle();
  EXPECT_EQ(panel_lines(), (V{"Tap a slot to lock or unlock it",
                              "A locked slot shows the same strip on every layer"}));
  press(".cv-copy-panel button", "Done");
  EXPECT_FALSE(values->layout.locking.peek());
  // The wording depends on the number of strips: one has its own sentence, and zero takes the
  // plural like three. The ids are all the same here, since the text needs just their count.
  const std::pair<std::size_t, V> moves[] = {
      {1, {"Tap where to move this strip", "It takes that row's number"}},
      {3, {"Tap where to move 3 strips", "The first takes that row's number"}},
      {0, {"Tap where to move 0 strips", "The first takes that row's number"}}};
  for (const auto& [n, lines] : moves) {
    values->layout.moving.set(std::vector<proto::StripId>(n, proto::StripId{1}));
    settle();
    EXPECT_EQ(panel_lines(), lines) << n;
  }
  press(".cv-copy-panel button", "Cancel");
  EXPECT_FALSE(values->layout.moving.peek());
  // The range panel needs a selection that exists.
  values->layout.ranging.set(true);
  settle();
  EXPECT_FALSE(shell.query(".cv-copy-panel")) << "no selection";
  values->settings.field<&settings::Settings::selected_strip>().set(proto::StripId{2});
  settle();
  EXPECT_EQ(panel_lines(), (V{"Tap the last strip", "From Snare"}));
  // Two modes at once stand side by side in their order.
  values->reordering.on.set(true);
  settle();
  EXPECT_EQ(texts(".cv-copy-title"), (V{"Drag a layer to reorder", "Tap the last strip"}));
  // No settle() is needed before the press: even if the reorder panel is still drawn, its button
  // reads "Done", so "Cancel" finds the range panel.
  values->reordering.on.set(false);
  press(".cv-copy-panel button", "Cancel");
  EXPECT_FALSE(values->layout.ranging.peek());
  EXPECT_TRUE(sent().empty()) << "the panels send nothing of their own";
}

TEST_F(Panels, TheSwapPanelItsTextsCloneAndCancel) {
  using V = std::vector<std::string>;
  // The tuple is strip, layer and slot: Kick at slot 14 of layer 0, where SetUp() put it.
  values->swap.source.set(std::tuple{proto::StripId{1}, std::uint16_t{0}, std::uint8_t{14}});
  settle();
  const struct {
    bool clone;
    std::uint64_t count;
    V lines;
  } cases[] = {
      {false, 1, {"Tap a slot to move Kick", "A strip already there trades places with it"}},
      {false,
       3,
       {"Tap a slot to move 3 slots from Kick",
        "They trade places with the same number from the slot you tap"}},
      {true,
       1,
       {"Tap a slot to place Kick there too",
        "Any layer \u00b7 what was there stays in the session"}},
      {true,
       2,
       {"Tap a slot to place 2 slots from Kick there too",
        "Any layer \u00b7 what was there stays in the session"}},
  };
  // Clone is a toggle, so it is pressed only when the flag differs from the case. Starting from
  // off, the order of the cases makes that a single press, at the third, and the fourth finds it
  // on already.
  for (const auto& c : cases) {
    values->swap.count.set(c.count);
    settle();
    if (values->swap.flag.peek() != c.clone) press(".cv-copy-panel button", "Clone");
    EXPECT_EQ(panel_lines(), c.lines) << c.clone << " " << c.count;
    EXPECT_EQ(!shell.query_all(".cv-copy-panel .cv-copy-side.toggled").empty(), c.clone);
  }
  EXPECT_TRUE(shell.query(".cv-copy-panel .cv-copy-words input")) << "the count picker";
  press(".cv-copy-panel button", "Cancel");
  EXPECT_FALSE(values->swap.source.peek());
  EXPECT_FALSE(shell.query(".cv-copy-panel"));
  // A strip the mirror does not hold shows no panel.
  values->swap.source.set(std::tuple{proto::StripId{9}, std::uint16_t{0}, std::uint8_t{0}});
  settle();
  EXPECT_FALSE(shell.query(".cv-copy-panel"));
}

// While a panel shows, the bar carries the mark its sheet sets the other groups aside by: a
// narrow panel (one line of words and one button) leaves the page tabs room beside it, a wide
// one (the swap's and the copy's, with their count picker and buttons) or two at once take it.
// A mode whose panel cannot show (no strip to name) leaves the bar as it is.
TEST_F(Panels, TheBarIsMarkedNarrowOrWideExactlyWhileAPanelShows) {
  // Returns the whole class text, which the checks compare exactly: an extra class or another
  // order fails too. "no bar" keeps a bar that isn't drawn apart from one without classes.
  const auto mark = [&] {
    const auto bar = shell.query(".cv-top");
    return bar ? shell.attribute(*bar, "class").value_or("") : "no bar";
  };
  constexpr const char* kNone = "cv-top";
  constexpr const char* kNarrow = "cv-top cv-top-mode";
  constexpr const char* kWide = "cv-top cv-top-mode cv-top-wide";
  auto& v = *values;
  const auto selected = v.settings.field<&settings::Settings::selected_strip>();
  // Each case turns its mode on and off again itself. The selected strip is not put back by the
  // off step, so both range cases set it first: the second would otherwise find strip 2 still
  // selected and show a panel.
  const struct {
    const char* mode;
    std::function<void()> on, off;
    const char* mark;
  } cases[] = {
      {"reorder", [&] { v.reordering.on.set(true); }, [&] { v.reordering.on.set(false); }, kNarrow},
      {"lock", [&] { v.layout.locking.set(true); }, [&] { v.layout.locking.set(false); }, kNarrow},
      {"move", [&] { v.layout.moving.set(std::vector{proto::StripId{1}}); },
       [&] { v.layout.moving.set(std::nullopt); }, kNarrow},
      {"move of twelve",
       [&] { v.layout.moving.set(std::vector<proto::StripId>(12, proto::StripId{1})); },
       [&] { v.layout.moving.set(std::nullopt); }, kNarrow},
      {"range",
       [&] {
         selected.set(proto::StripId{2});
         v.layout.ranging.set(true);
       },
       [&] { v.layout.ranging.set(false); }, kNarrow},
      {"range without a selection",
       [&] {
         selected.set(std::nullopt);
         v.layout.ranging.set(true);
       },
       [&] { v.layout.ranging.set(false); }, kNone},
      {"swap",
       [&] {
         v.swap.source.set(std::tuple{proto::StripId{1}, std::uint16_t{0}, std::uint8_t{14}});
       },
       [&] { v.swap.source.set(std::nullopt); }, kWide},
      {"swap of a strip gone",
       [&] {
         v.swap.source.set(std::tuple{proto::StripId{9}, std::uint16_t{0}, std::uint8_t{0}});
       },
       [&] { v.swap.source.set(std::nullopt); }, kNone},
      {"copy",
       [&] {
         v.copy.source.set(std::pair{proto::StripId{2}, proto::StripParts{}});
       },
       [&] { v.copy.source.set(std::nullopt); }, kWide},
      {"copy of a strip gone",
       [&] {
         v.copy.source.set(std::pair{proto::StripId{9}, proto::StripParts{}});
       },
       [&] { v.copy.source.set(std::nullopt); }, kNone},
      {"two narrow ones",
       [&] {
         v.reordering.on.set(true);
         v.layout.locking.set(true);
       },
       [&] {
         v.reordering.on.set(false);
         v.layout.locking.set(false);
       },
       kWide},
  };
  // The plain bar is checked before the first case and after each one, so no case starts with a
  // mark left by the one before.
  EXPECT_EQ(mark(), kNone);
  for (const auto& c : cases) {
    c.on();
    settle();
    // This compares pointers, which works because the cases hold kNone itself and not a literal of
    // their own; a new case has to use the constants as well. The line after it compares the text.
    EXPECT_EQ(static_cast<bool>(shell.query(".cv-top .cv-copy-panel")), c.mark != kNone) << c.mode;
    EXPECT_EQ(mark(), c.mark) << c.mode;
    c.off();
    settle();
    EXPECT_EQ(mark(), kNone) << c.mode << " ended";
  }
}

TEST_F(Panels, LayerLabelsInTheHints) {
  // A no-break space and an ideographic space count as blank too. These two go into the test's
  // copy alone, which is enough because layer_label() is handed that state and not the mirror.
  state.layers.push_back(proto::Layer{"\u00a0", {}});
  state.layers.push_back(proto::Layer{"\u3000", {}});
  // The number shown is the index plus one, so blank layer 1 reads "Layer 2". There are four
  // layers now, 0 to 3, and index 5 lies beyond them and gives an empty label.
  const std::pair<std::uint16_t, std::string> cases[] = {
      {0, "Drums"}, {1, "Layer 2"}, {2, "Layer 3"}, {3, "Layer 4"}, {5, ""}};
  for (const auto& [layer, label] : cases) EXPECT_EQ(layer_label(state, layer), label) << layer;
}

TEST_F(Panels, ChangeTakesItsFiveStepsInOrder) {
  // The place is slot 0 of layer 1, different numbers on purpose of the check below: the empty
  // slot opened has to be {1, 0}, layer first.
  values->swap.source.set(std::tuple{proto::StripId{1}, std::uint16_t{1}, std::uint8_t{0}});
  values->swap.count.set(4);
  settle();
  press(".cv-copy-panel button", "Change");
  // The empty-slot panel it opens starts its count from the one left for it.
  EXPECT_EQ(values->empty_slot.per_tap.peek(), 4u);
  EXPECT_EQ(values->empty_slot.tap_count.peek(), 1u);
  EXPECT_FALSE(values->swap.source.peek());
  // Change hands its place over to the Edit view's empty-slot panel: the swap has ended, the slot
  // to fill is stored in the settings and the view is switched, all without a command to the
  // engine.
  EXPECT_TRUE(values->empty_slot.from_home.peek());
  EXPECT_EQ(values->settings.field<&settings::Settings::empty_slot>().peek(),
            (std::optional<std::pair<std::uint16_t, std::uint8_t>>{{1, 0}}));
  EXPECT_EQ(values->settings.field<&settings::Settings::view>().peek(), settings::View::Edit);
  EXPECT_TRUE(sent().empty()) << "the slot keeps its strip";
}

TEST_F(Panels, RemoveEmptiesThePlacesAcrossLayersWithOneNotice) {
  using proto::cmd::SetSlot;
  // The list may hold notices from the start, so the checks count from here and not from zero.
  const auto before = values->notices.list().peek().size();
  // A run that stays on its layer: no notice.
  values->swap.source.set(std::tuple{proto::StripId{2}, std::uint16_t{0}, std::uint8_t{15}});
  settle();
  press(".cv-copy-panel button", "Remove");
  EXPECT_EQ(sent(), (std::vector<proto::Command>{SetSlot{0, 15, std::nullopt}}));
  EXPECT_FALSE(values->swap.source.peek());
  EXPECT_EQ(values->notices.list().peek().size(), before);

  values->swap.source.set(std::tuple{proto::StripId{1}, std::uint16_t{0}, std::uint8_t{14}});
  // Three places from slot 14 of a 16-slot layer are 14 and 15, then slot 0 of layer 1. The third
  // is what makes this run cross a layer and earn the notice.
  values->swap.count.set(3);
  settle();
  press(".cv-copy-panel button", "Remove");
  // echo() and not sent(), so that the commands are carried out and the model and the mirror can
  // be checked for the emptied slot below.
  EXPECT_EQ(echo(),
            (std::vector<proto::Command>{SetSlot{0, 14, std::nullopt}, SetSlot{0, 15, std::nullopt},
                                         SetSlot{1, 0, std::nullopt}}));
  EXPECT_FALSE(values->swap.source.peek());
  const auto& list = values->notices.list().peek();
  ASSERT_EQ(list.size(), before + 1);
  EXPECT_EQ(list.back().text, "3 slots emptied, on into the next layer");
  EXPECT_EQ(list.back().level, notices::kInfo);
  EXPECT_FALSE(state.layers[1].slots[0]) << "the engine's model emptied it";
  EXPECT_FALSE(values->engine.state.peek()->layers[1].slots[0]) << "and the mirror";
}

TEST_F(Panels, TheCopyPanelScopeAndCancel) {
  proto::StripParts parts;
  values->copy.source.set(std::pair{proto::StripId{2}, parts});
  settle();
  const auto lines = panel_lines();
  // An assertion, because both lines are read by index next.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Tap a channel to paste Snare");
  // Compared with the function that words the parts, so the test doesn't fix that wording itself.
  EXPECT_EQ(lines[1], app::strip::parts_text(parts));
  // Scope opens the bar's strip files menu on the copy's parts.
  press(".cv-copy-panel button", "Scope");
  EXPECT_FALSE(values->strip_menu.copy_scope_open.peek()) << "the menu lowers it";
  EXPECT_EQ(text_of(".cv-top .cv-strip-menu .cv-strip-title"), "What to copy from Snare");
  press(".cv-copy-panel button", "Cancel");
  EXPECT_FALSE(values->copy.source.peek());
}

TEST_F(Bar, RemoveWithoutAStateSendsNothing) {
  engine_conn = transport->accept_next();
  start();
  // A hello without a snapshot: the engine is connected, yet the mirror holds no layers to count
  // slots in.
  engine_conn->hello(77, 1);
  settle();
  // The run that crosses a layer in the test above. Without a state it must neither send commands
  // nor claim in a notice that slots were emptied.
  remove_slots(values->engine, 0, 14, 3);
  settle();
  EXPECT_TRUE(engine_conn->sent.empty());
  EXPECT_TRUE(values->notices.list().peek().empty() ||
              values->notices.list().peek().back().text.find("slots emptied") == std::string::npos);
}

// The Save Session As dialog.

struct SaveAsDialog : Bar {
  void SetUp() override {
    Bar::SetUp();
    // The flag marks a folder. "Show" is there because it is a beginning of "Shows" without being
    // its parent, which the delete test relies on.
    state.sessions = {{"Shows", true},
                      {"Shows/Friday", false},
                      {"Shows/Other", false},
                      {"Show", true},
                      {"Rehearsal", false}};
    state.session.name = "Shows/Friday";
    start_connected(state);
    sent();
  }
  // Raises the dialog by its signal and not through the menu. A failed assertion here leaves just
  // this helper, and the test itself runs on.
  void open_dialog() {
    values->save_as.open.set(true);
    settle();
    ASSERT_TRUE(shell.query(".cv-strip-modal .cv-pick-field input"));
  }
  bool is_open() { return shell.query(".cv-strip-modal .cv-pick-field").has_value(); }
  void type(const std::string& t) {
    shell.input(".cv-pick-field input", t);
    settle();
  }
  // Sends the key to the name field itself, so the dialog has to be open: the query's result is
  // used without a check.
  void enter() {
    vdom::wire::EventData d;
    d.key = "Enter";
    shell.dispatch(*shell.query(".cv-pick-field input"), "keydown", d);
    settle();
  }
  // A click on the tile's name, which the tile hears.
  void tile(const std::string& name) { press(".cv-strip-tile .cv-strip-tile-name", name); }
  std::string field() {
    const auto v = shell.property(*shell.query(".cv-pick-field input"), "defaultValue");
    const auto* t = v ? std::get_if<vdom::wire::prop::Text>(&*v) : nullptr;
    return t ? t->value : "<none>";
  }
  bool delete_disabled() {
    for (auto b : shell.query_all(".cv-strip-modal button"))
      if (shell.text(b) == "Delete") return shell.attribute(b, "disabled").has_value();
    ADD_FAILURE() << "no Delete";
    return false;
  }
  std::vector<proto::Command> saved(std::string path) {
    return {proto::cmd::SaveSessionAs{std::move(path)}};
  }
};

TEST_F(SaveAsDialog, StartsInTheOpenSessionsFolderAndReSavingItAsksNothing) {
  open_dialog();
  // The folder shown is "Shows", taken from the open session's path "Shows/Friday"; "Rehearsal" at
  // the top is not listed. The field is filled with the last part of the same path.
  EXPECT_EQ(texts(".cv-strip-tile-name"), (std::vector<std::string>{"Friday", "Other"}));
  EXPECT_EQ(texts(".cv-strip-tile-sub"), std::vector<std::string>{"open"});
  EXPECT_EQ(field(), "Friday");
  // Looks at the raw list, since sent() would leave out exactly this request and empty the rest.
  EXPECT_TRUE(std::any_of(engine_conn->sent.begin(), engine_conn->sent.end(),
                          [](const proto::Command& c) {
                            return c ==
                                   proto::Command{proto::cmd::ListFiles{proto::FileList::Sessions}};
                          }))
      << "the browser lists the sessions";
  enter();
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(sent(), saved("Shows/Friday"));
  EXPECT_FALSE(is_open());
}

TEST_F(SaveAsDialog, ReplacingAnotherSessionAsksAndSendsOnlyOnYes) {
  open_dialog();
  tile("Other");
  EXPECT_EQ(field(), "Other") << "the pick's name";
  // The space at the end is trimmed before the name is compared, so this still meets "Shows/Other"
  // and the question names it without the space.
  type("Other ");
  press(".cv-session-actions button", "Save");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Replace Other?");
  EXPECT_EQ(shown_alert()->yes, "Replace");
  EXPECT_EQ(shown_alert()->content, "A session of that name is there already.");
  // Cancel ends the question alone. The dialog keeps the name, so the Enter that follows asks
  // again and Yes can send.
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(sent().empty());
  EXPECT_TRUE(is_open());
  enter();
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), saved("Shows/Other"));
  EXPECT_FALSE(is_open());
}

TEST_F(SaveAsDialog, NamesKeepTheirCaseTopFolderSavesAndRefusedPathsKeepItOpen) {
  open_dialog();
  // The disk keeps "friday" and "Friday" apart: nothing is replaced, nothing asked.
  type("friday");
  enter();
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(sent(), saved("Shows/friday"));
  open_dialog();
  // The dialog starts in "Shows" each time it opens. From the top folder the path has no folder in
  // front, so "Fri" is sent as it is.
  press(".cv-strip-path button", "The top folder");
  type("Fri");
  enter();
  EXPECT_EQ(sent(), saved("Fri"));
  // Refused by the pre-check: a folder's name, a way out of the folder. Nothing is sent and
  // the dialog stays open with what was typed.
  for (const std::string bad : {"Shows", "../x", "a/../../b"}) {
    open_dialog();
    press(".cv-strip-path button", "The top folder");
    type(bad);
    enter();
    EXPECT_FALSE(shown_alert()) << bad;
    EXPECT_TRUE(sent().empty()) << bad;
    EXPECT_TRUE(is_open()) << bad;
    // Closed by its signal, because a refused name leaves the dialog up and the next name has to
    // start from a newly opened one.
    values->save_as.open.set(false);
    settle();
  }
  open_dialog();
  type("   ");
  EXPECT_TRUE(shell.attribute(*shell.query(".cv-session-actions button"), "disabled").has_value());
  // Enter doesn't pass through the button, so a blank name has to be refused here as well as by
  // the disabled Save.
  enter();
  EXPECT_TRUE(sent().empty());
  // With no folder there is no leading slash, and blanks around the name go. A slash inside the
  // name is kept and leads into a subfolder.
  EXPECT_EQ(save_path("", " a "), "a");
  EXPECT_EQ(save_path("Shows", "x/y"), "Shows/x/y");
}

TEST_F(SaveAsDialog, TheOpenSessionAndItsFolderCannotBeDeleted) {
  open_dialog();
  tile("Friday");
  EXPECT_TRUE(delete_disabled());
  tile("Other");
  EXPECT_FALSE(delete_disabled());
  press(".cv-strip-path button", "The top folder");
  // The open session is "Shows/Friday", which begins with "Shows/", so deleting this folder would
  // take it along. The slash belongs to the comparison: without it "Show" would be held back too.
  tile("Shows");
  EXPECT_TRUE(delete_disabled()) << "the open session's folder";
  tile("Show");
  EXPECT_FALSE(delete_disabled()) << "Shows/Friday does not begin with Show/";
  press(".cv-strip-modal button", "Delete");
  settle();
  // Yes is given if a question comes up; the test doesn't demand one, just that the command names
  // the folder picked.
  if (shown_alert()) answer(alert::AlertResult::Yes);
  EXPECT_EQ(sent(), (std::vector<proto::Command>{proto::cmd::DeleteSession{"Show"}}));
}

}  // namespace
}  // namespace ui::top_bar
