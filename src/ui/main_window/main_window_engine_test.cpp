// The main window's root against the real engine executable, over the real port, in a
// network namespace of this test process's own with a temporary HOME: it connects and
// mirrors the console, and both answers of the quit question do what they say to the
// engine. The page is the fake one; the loop is real and turned in bounded steps.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include "src/ui/app/stores/layout_modes.hpp"

#include <atomic>
#include <thread>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sdp.hpp"
#include "src/engine/preamp/testing/desk.hpp"
#include "src/engine/preamp/testing/desk_net.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/main_window/testing/engine_desk.hpp"
#include "src/ui/match_gain/match_gain.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

// The alert's buttons run no, third, Cancel, yes: its yes button is the last.
void press_yes(shell::FakeShell& page) {
  const auto all = page.query_all(".alert-actions button");
  ASSERT_FALSE(all.empty()) << "no alert";
  page.dispatch(all.back(), "click");
}

TEST_F(WithEngine, StartsTheEngineMirrorsItAndShutsItDownWhenAskedTo) {
  ASSERT_TRUE(connected()) << link_words();
  EXPECT_EQ(link_words(), "");
  EXPECT_GT(engine_, 0) << "the root's link started the engine";
  const auto strips = values_->engine.state.peek()->strips.size();
  EXPECT_EQ(shell_.query_all(".cv-console-main .cv-strip.empty").size(), 16u - strips)
      << "no strip on a slot yet";

  window_->close_request();
  loop_.run_for(20ms);
  const auto shut = shell::testing::labelled(shell_, ".alert-actions button", "Shut Down Engine");
  ASSERT_TRUE(shut) << "the connected form of the question";
  shell_.dispatch(*shut, "click");
  ASSERT_TRUE(loop_.run_until([&] { return !exits_.empty(); }, 10s));
  EXPECT_EQ(exits_, (std::vector<int>{0}));
  EXPECT_TRUE(engine_gone(5s)) << "Shut Down Engine stops the engine";
}

TEST_F(WithEngine, StopEngineAsksFirstThenStopsItAndTheStoppingLabelEndsWithTheLink) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(window_->menu);
  window_->menu("engine_stop");
  loop_.run_for(20ms);
  ASSERT_TRUE(shell_.query(".alert-card"));
  EXPECT_EQ(shell_.text(*shell_.query(".alert-title")), "Stop the engine?");
  EXPECT_FALSE(engine_gone(300ms)) << "nothing stops before the answer";
  press_yes(shell_);
  loop_.run_for(20ms);
  ASSERT_TRUE(shell_.query(".cv-stopping"));
  EXPECT_EQ(shell_.text(*shell_.query(".cv-stopping")), "Shutting down the engine\u2026");
  EXPECT_TRUE(engine_gone(5s));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::holds_alternative<connection::link::Stopped>(values_->engine.link.peek());
      },
      5s));
  loop_.run_for(20ms);
  EXPECT_FALSE(shell_.query(".cv-stopping")) << "the link moved on: the label ends at once";
  bool told = false;
  for (const auto& n : values_->notices.list().peek()) told |= n.text == "Engine stopped";
  EXPECT_TRUE(told);
}

TEST_F(WithEngine, LeaveRunningQuitsAndTheEngineGoesOn) {
  ASSERT_TRUE(connected()) << link_words();
  window_->close_request();
  loop_.run_for(20ms);
  press_yes(shell_);
  ASSERT_TRUE(loop_.run_until([&] { return !exits_.empty(); }, 5s));
  EXPECT_FALSE(engine_gone(500ms)) << "the engine keeps running";
}

TEST_F(WithEngine, ADragOnTheStandInFaderLeavesTheEnginesStripAtTheShownLevel) {
  shell_.set_rect(".cv-fader", {0, 0, 40, 240});
  shell_.set_rect(".cv-fader-cap", {0, 0, 40, 40});
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  const auto& strips = values_->engine.state.peek()->strips;
  const auto id = strips[0].id;
  const float start = strips[0].fader_db;
  loop_.run_for(20ms);
  const auto fader = shell_.query_all(".cv-fader");
  ASSERT_FALSE(fader.empty());
  vdom::wire::EventData d;
  d.client_y = 100;
  d.buttons = 1;
  shell_.dispatch(fader[0], "mousedown", d);
  loop_.run_for(20ms);
  for (double y = 98; y >= 70; y -= 4) {
    d.client_y = y;
    ASSERT_TRUE(shell_.query(".cv-drag-overlay"));
    shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mousemove", d);
    loop_.run_for(2ms);
  }
  d.buttons = 0;
  shell_.dispatch(*shell_.query(".cv-drag-overlay"), "mouseup", d);
  // The last level the drag reached: 30 px of a 200 px travel above the start.
  const float want = fader::pos_to_db(std::min(fader::db_to_pos(start) + 0.15f, 1.0f));
  auto engine_level = [&] {
    for (const auto& s : values_->engine.state.peek()->strips)
      if (s.id == id) return s.fader_db;
    return -1000.0f;
  };
  ASSERT_TRUE(loop_.run_until([&] { return std::abs(engine_level() - want) < 1e-3f; }, 5s))
      << engine_level() << " for " << want;
  loop_.run_for(20ms);
  EXPECT_EQ(shell_.text(shell_.query_all(".cv-fader-readout")[0]), fader::fader_text(want));
  // A second client of the engine sees the same level.
  ASSERT_TRUE(second_connected());
  for (const auto& s : g_second->state.peek()->strips)
    if (s.id == id) {
      EXPECT_NEAR(s.fader_db, want, 1e-3f);
    }
}

TEST_F(WithEngine, ALiveNameFieldTypedKeyByKeyEndsAsTypedAndFollowsAnotherClient) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  ASSERT_TRUE(second_connected());
  std::string typed;
  for (char c : std::string("Drums")) {
    typed += c;
    second_shell_.input(".cv-layer-name", typed);
    loop_.run_for(20ms);
  }
  ASSERT_TRUE(loop_.run_until([&] { return layer_name(values_->engine) == "Drums"; }, 5s))
      << layer_name(values_->engine);
  ASSERT_TRUE(loop_.run_until([&] { return g_field->pending.peek().empty(); }, 5s));
  EXPECT_EQ(g_field->text.peek(), "Drums") << "no key lost";

  // A rename by the other client takes the field over.
  ASSERT_TRUE(values_->engine.send_with(proto::cmd::RenameLayer{0, "Vocals"}, true));
  ASSERT_TRUE(loop_.run_until([&] { return g_field->text.peek() == "Vocals"; }, 5s));
  EXPECT_TRUE(g_field->pending.peek().empty());

  // Markup typed, and as a strip name, shows as the text it is.
  const std::string markup = "<img src=x onerror=alert(1)>";
  second_shell_.input(".cv-layer-name", markup);
  ASSERT_TRUE(loop_.run_until([&] { return layer_name(values_->engine) == markup; }, 5s));
  auto strip = values_->engine.state.peek()->strips.at(0);
  strip.name = markup;
  ASSERT_TRUE(g_second->send_with(proto::cmd::SetStrip{strip}, true));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto n = shell_.query_all(".cv-strips .cv-name-text");
        return !n.empty() && shell_.text(n[0]) == markup;
      },
      5s));
  EXPECT_FALSE(shell_.query("img[src=x]"));
  EXPECT_EQ(shell_.html().find("<img src=x"), std::string::npos)
      << "the text is escaped, not markup";
  EXPECT_FALSE(second_shell_.query("img[src=x]"));
}

TEST_F(WithEngine, TheClockMenuStopsStartsRestartsMutesAndLocksTheConsole) {
  ASSERT_TRUE(connected()) << link_words();
  const auto first = pid();
  choose("Stop Engine");
  ASSERT_TRUE(shell_.query(".alert-card"));
  EXPECT_EQ(shell_.text(*shell_.query(".alert-title")), "Stop the engine?");
  press_yes(shell_);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::holds_alternative<connection::link::Stopped>(values_->engine.link.peek());
      },
      10s));
  EXPECT_TRUE(engine_gone(5s));
  const auto stopped = menu_items();
  EXPECT_NE(std::find(stopped.begin(), stopped.end(), "Start Engine"), stopped.end());

  choose("Start Engine");
  ASSERT_TRUE(connected()) << link_words();
  const auto second = pid();
  EXPECT_NE(second, first);

  choose("Restart Engine");
  press_yes(shell_);
  ASSERT_TRUE(loop_.run_until([&] { return pid() != 0 && pid() != second; }, 20s)) << link_words();
  ASSERT_TRUE(connected());

  choose("Mute All");
  ASSERT_TRUE(mute_all(true));
  choose("Unmute All");
  EXPECT_EQ(shell_.text(*shell_.query(".alert-title")), "Unmute all outputs?");
  EXPECT_TRUE(mute_all(true)) << "nothing before the answer";
  press_yes(shell_);
  ASSERT_TRUE(mute_all(false));

  choose("Lock");
  ASSERT_TRUE(shell_.query(".cv-lock .cv-lock-hold")) << "the lock screen covers the console";
  vdom::wire::EventData mouse;
  mouse.pointer_type = "mouse";
  shell_.dispatch(*shell_.query(".cv-lock-hold"), "pointerdown", mouse);
  shell_.dispatch(*shell_.query(".cv-lock-hold"), "click", mouse);
  loop_.run_for(20ms);
  EXPECT_FALSE(shell_.query(".cv-lock"));

  // A command the mirror refuses: its text is a notice under the bell.
  proto::LinkConfig deaf;
  deaf.id = 1;
  EXPECT_FALSE(values_->engine.send_with(proto::cmd::SetLinks{{deaf}}, true));
  loop_.run_for(20ms);
  shell_.click(".notification-bell button");
  loop_.run_for(20ms);
  bool shown = false;
  for (auto t : shell_.query_all(".cv-notice-text"))
    shown |= shell_.text(t).find("brings no inputs") != std::string::npos;
  EXPECT_TRUE(shown);
}

// The Settings screen's General page: a pick, a solo bus and an oscillator's level reach the
// engine and the screen follows the engine's deltas; the chosen tab outlives the window.
TEST_F(WithEngine, TheSettingsScreenDrivesTheEngineAndKeepsItsTab) {
  ASSERT_TRUE(values_);
  values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  loop_.run_for(5ms);
  const auto texts = [&](const std::string& sel, shell::FakeShell* on = nullptr) {
    return ui::shell::testing::texts(on ? *on : shell_, sel);
  };
  if (!values_->engine.state.peek()) {
    // Before the first snapshot: the title, no tabs, the sections that need no state.
    EXPECT_EQ(texts(".cv-screen-title"), (std::vector<std::string>{"Settings"}));
    EXPECT_FALSE(shell_.query(".cv-screen .cv-nav"));
    EXPECT_EQ(texts(".cv-device-scroll .cv-device-name"),
              (std::vector<std::string>{"Display & Touch", "Files"}));
  }
  ASSERT_TRUE(connected()) << link_words();
  loop_.run_for(10ms);
  EXPECT_EQ(texts(".cv-screen .cv-nav button").size(), 5u);
  values_->settings.field<&settings::Settings::general_section>().set(
      settings::GeneralSection::Engine);
  loop_.run_for(10ms);

  const std::string buffer = "[style=\"--cv-caption: 'Buffer'\"]";
  shell_.dispatch(shell_.query_all(buffer + " button").front(), "click");
  loop_.run_for(10ms);
  for (auto b : shell_.query_all(buffer + " .cv-session-menu button"))
    if (shell_.text(b) == "256") shell_.dispatch(b, "click");
  ASSERT_TRUE(
      loop_.run_until([&] { return values_->engine.state.peek()->block_size == 256u; }, 5s));
  loop_.run_for(10ms);
  EXPECT_EQ(shell_.text(shell_.query_all(buffer + " button").front()), "256");

  values_->settings.field<&settings::Settings::general_section>().set(
      settings::GeneralSection::Solo);
  loop_.run_for(10ms);
  for (auto b : shell_.query_all(".cv-alias-head button")) shell_.dispatch(b, "click");
  ASSERT_TRUE(
      loop_.run_until([&] { return values_->engine.state.peek()->solo_buses.size() == 1; }, 5s));
  loop_.run_for(10ms);
  const auto names = shell_.query_all(".cv-pick-field input");
  ASSERT_EQ(names.size(), 2u);
  for (std::string t : {"M", "Mo", "Mon"}) {
    vdom::wire::EventData d;
    d.value = t;
    shell_.dispatch(names[1], "input", d);
    loop_.run_for(2ms);
  }
  ASSERT_TRUE(loop_.run_until(
      [&] { return values_->engine.state.peek()->solo_buses[0].name == "Mon"; }, 5s));

  // An oscillator's level typed: "-18" cannot grow into another level, so it goes at once.
  values_->settings.field<&settings::Settings::general_section>().set(
      settings::GeneralSection::Oscillators);
  loop_.run_for(10ms);
  ASSERT_FALSE(values_->engine.state.peek()->oscs.empty());
  std::optional<vdom::wire::NodeId> level;
  for (auto id : shell_.query_all(".cv-typed-field"))
    if (!level && shell_.text(shell_.children(id)[0]) == "Level") level = id;
  ASSERT_TRUE(level);
  shell_.dispatch(*level, "click");
  loop_.run_for(5ms);
  for (std::string t : {"-", "-1", "-18"}) {
    vdom::wire::EventData d;
    d.value = t;
    shell_.dispatch(*shell_.query(".cv-typed-field input"), "input", d);
    loop_.run_for(2ms);
  }
  ASSERT_TRUE(loop_.run_until(
      [&] { return values_->engine.state.peek()->oscs[0].level_db == -18.0f; }, 5s));

  // The tab is a preference: a new window opens on it.
  for (auto b : shell_.query_all(".cv-screen .cv-nav button"))
    if (shell_.text(b) == "Devices") shell_.dispatch(b, "click");
  loop_.run_for(10ms);
  root_.reset();
  values_.reset();
  // Saved before the next root reads it (the bound only against a saver that never answers).
  ASSERT_TRUE(settings::flush(std::chrono::seconds(60)));
  // A fresh page for the new window; the engine runs on.
  mount_root(second_shell_, [] {});
  ASSERT_TRUE(connected()) << link_words();
  loop_.run_for(10ms);
  EXPECT_EQ(values_->settings.field<&settings::Settings::view>().peek(), settings::View::Settings);
  EXPECT_EQ(texts(".cv-screen .cv-nav button.toggled", &second_shell_),
            (std::vector<std::string>{"Devices"}));
}

// Clicks the button with this text under `sel`.
bool press(shell::FakeShell& shell, const std::string& sel, const std::string& label) {
  for (auto b : shell.query_all(sel))
    if (shell.text(b) == label) {
      shell.dispatch(b, "click");
      return true;
    }
  return false;
}

TEST_F(WithEngine, TheBarsSaveAsIntoANewFolderFollowTheSessionAndTheEngine) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  const auto name = [&] {
    auto n = shell_.query(".cv-session-name button");
    return n ? shell_.text(*n) : "<none>";
  };
  const auto type = [&](const std::string& sel, const std::string& text) {
    vdom::wire::EventData d;
    d.value = text;
    shell_.dispatch(*shell_.query(sel), "input", d);
    loop_.run_for(10ms);
  };
  // The session menu's Save As\u2026, a new folder made and opened in the dialog, a name, Enter.
  shell_.click(".cv-session-name button");
  loop_.run_for(10ms);
  ASSERT_TRUE(press(shell_, ".cv-session-menu button", "Save As\u2026"));
  loop_.run_for(20ms);
  ASSERT_TRUE(press(shell_, ".cv-strip-modal .cv-strip-path button", "New folder"));
  loop_.run_for(10ms);
  type(".cv-strip-prompt input", "Shows");
  ASSERT_TRUE(press(shell_, ".cv-strip-prompt button", "Create"));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto& s = values_->engine.state.peek();
        return s && std::ranges::count(s->sessions, proto::SessionEntry{"Shows", true}) == 1;
      },
      5s));
  loop_.run_for(20ms);
  std::vector<std::string> crumbs;
  for (auto b : shell_.query_all(".cv-strip-modal .cv-strip-path button"))
    crumbs.push_back(shell_.text(b));
  EXPECT_EQ(crumbs, (std::vector<std::string>{"The top folder", "Shows", "New folder", ""}))
      << "the dialog shows the new folder";
  type(".cv-pick-field input", "Friday");
  vdom::wire::EventData enter;
  enter.key = "Enter";
  shell_.dispatch(*shell_.query(".cv-pick-field input"), "keydown", enter);
  ASSERT_TRUE(loop_.run_until([&] { return name() == "Friday"; }, 10s)) << name();
  EXPECT_FALSE(shell_.query(".cv-strip-modal")) << "the dialog closed";
  bool written = false;
  for (const auto& e : fs::recursive_directory_iterator(home_))
    written =
        written || (e.path().stem() == "Friday" && e.path().parent_path().filename() == "Shows");
  EXPECT_TRUE(written) << "the session file under the temporary HOME";

  // A fader moved by a second client marks it changed; Save clears the mark.
  ASSERT_TRUE(second_connected());
  const auto strip = values_->engine.state.peek()->strips[0].id;
  ASSERT_TRUE(
      g_second->send_with(proto::cmd::SetLevels{strip, -12.0f, std::nullopt, std::nullopt}, true));
  ASSERT_TRUE(loop_.run_until([&] { return name() == "\u2022 Friday"; }, 5s)) << name();
  shell_.click(".cv-session-name button");
  loop_.run_for(10ms);
  ASSERT_TRUE(press(shell_, ".cv-session-menu button", "Save"));
  ASSERT_TRUE(loop_.run_until([&] { return name() == "Friday"; }, 5s)) << name();

  // A swap picked on a filled slot: Remove empties it in the engine.
  ASSERT_TRUE(values_->engine.send_with(proto::cmd::SetSlot{0, 3, strip}, true));
  const auto slot_of = [&](const connection::Engine& e) {
    const auto& s = e.state.peek();
    return s && !s->layers.empty() && s->layers[0].slots.size() > 3 ? s->layers[0].slots[3]
                                                                    : std::nullopt;
  };
  ASSERT_TRUE(loop_.run_until([&] { return slot_of(values_->engine) == strip; }, 5s));
  values_->swap.source.set(std::tuple{strip, std::uint16_t{0}, std::uint8_t{3}});
  loop_.run_for(20ms);
  ASSERT_TRUE(press(shell_, ".cv-copy-panel button", "Remove"));
  ASSERT_TRUE(loop_.run_until([&] { return !slot_of(*g_second) && !slot_of(values_->engine); }, 5s))
      << "emptied in the engine, as the second client sees it";
  EXPECT_FALSE(shell_.query(".cv-copy-panel"));

  // The engine killed: the bar says so until the link is back.
  second_.reset();
  g_second.reset();
  g_field.reset();
  ::kill(engine_, SIGKILL);
  ASSERT_TRUE(
      loop_.run_until([&] { return link_words() == "Engine lost: reconnecting\u2026"; }, 10s))
      << link_words();
  ASSERT_TRUE(loop_.run_until([&] { return link_words().empty(); }, 30s)) << link_words();
}

// The strip files menu in the top bar against the engine's disk worker: a strip
// saved into a new folder, renamed, moved to the top, loaded onto a run of three, reset with
// its Pre sends removed, the emptied folder deleted; the disk follows each step.
TEST_F(WithEngine, TheStripMenuSavesRenamesMovesLoadsResetsAndDeletes) {
  ASSERT_TRUE(connected()) << link_words();
  auto& engine = values_->engine;
  for (std::uint8_t i = 0; i < 4; ++i)
    ASSERT_TRUE(engine.send_with(proto::cmd::AddStripAt{proto::Width::Mono, 0, i}, true));
  ASSERT_TRUE(loop_.run_until([&] { return engine.state.peek()->strips.size() == 4; }, 5s));
  std::vector<proto::StripId> ids;
  for (const auto& s : engine.state.peek()->strips) ids.push_back(s.id);
  const auto strip = [&](proto::StripId id) {
    return *proto::find_strip(engine.state.peek()->strips, id);
  };
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SetLevels{ids[0], std::nullopt, std::nullopt, 0.3f}, true));
  ASSERT_TRUE(engine.send_with(
      proto::cmd::Connect{proto::source::Strip{ids[1], proto::send::Pre{{}, -6.0f, false, false}},
                          proto::dest::Strip{ids[3]}},
      true));
  ASSERT_TRUE(loop_.run_until(
      [&] { return strip(ids[0]).pan == 0.3f && engine.state.peek()->connections.size() == 1; },
      5s));
  values_->settings.select_strip(ids[0]);
  // The Home page's bar holds the menu.
  shell_.click(".cv-top button.cv-view-console");
  loop_.run_for(20ms);

  const auto press = [&](const std::string& within, const std::string& label) {
    for (auto b : shell_.query_all(within + " button"))
      if (shell_.text(b) == label && !shell_.attribute(b, "disabled")) {
        shell_.dispatch(b, "click");
        loop_.run_for(20ms);
        return;
      }
    ADD_FAILURE() << "no button " << label << " in " << within;
  };
  // The popup's Close: the icon button that ends its title row.
  const auto close_popup = [&] {
    shell_.dispatch(shell_.query_all(".cv-strip-modal .cv-strip-path button").back(), "click");
    loop_.run_for(20ms);
    EXPECT_FALSE(shell_.query(".cv-strip-modal"));
  };
  const auto type = [&](const std::string& sel, const std::string& text) {
    shell_.input(sel, text);
    loop_.run_for(10ms);
  };
  const auto listed = [&](const std::string& path) {
    for (const auto& e : engine.state.peek()->strip_files)
      if (e.path == path) return true;
    return false;
  };
  const auto tile = [&](const std::string& name) {
    for (auto t : shell_.query_all(".cv-strip-tile"))
      if (shell_.text(t).starts_with(name)) {
        shell_.dispatch(t, "click");
        loop_.run_for(20ms);
        return;
      }
    ADD_FAILURE() << "no tile " << name;
  };
  const auto answer_yes = [&] {
    ASSERT_TRUE(loop_.run_until([&] { return values_->alerts.visible().peek(); }, 2s));
    values_->alerts.answer(alert::AlertResult::Yes);
    loop_.run_for(20ms);
  };
  // The engine's strip-file folder: the one named "strips" under the temporary HOME.
  const auto strips_dir = [&]() -> fs::path {
    for (const auto& e : fs::recursive_directory_iterator(home_))
      if (e.is_directory() && e.path().filename() == "strips") return e.path();
    return {};
  };
  const auto on_disk = [&](const std::string& rel) {
    return loop_.run_until([&] { return !strips_dir().empty() && fs::exists(strips_dir() / rel); },
                           10s);
  };
  const auto off_disk = [&](const std::string& rel) {
    return loop_.run_until([&] { return !strips_dir().empty() && !fs::exists(strips_dir() / rel); },
                           10s);
  };

  // Save into a new folder.
  press(".cv-strip-group", "Save");
  press(".cv-strip-path", "New folder");
  type(".cv-strip-prompt input", " Drums ");
  shell_.dispatch(shell_.query_all(".cv-strip-prompt button").back(), "click");
  ASSERT_TRUE(on_disk("Drums"));
  ASSERT_TRUE(loop_.run_until([&] { return values_->strip_menu.folder.peek() == "Drums"; }, 2s));
  type(".cv-pick-field input", "Kick");
  press(".cv-strip-side", "Save");
  ASSERT_TRUE(on_disk("Drums/Kick.cvstrip"));
  EXPECT_FALSE(shell_.query(".cv-strip-modal")) << "a sent save closes the popup";

  // Rename it, then move it to the top.
  press(".cv-strip-group", "Save");
  ASSERT_TRUE(loop_.run_until([&] { return listed("Drums/Kick"); }, 10s));
  loop_.run_for(20ms);
  tile("Kick");
  press(".cv-pick-actions", "Rename");
  type(".cv-pick-actions .cv-strip-prompt input", "Kick 2");
  shell_.dispatch(shell_.query_all(".cv-pick-actions .cv-strip-prompt button").back(), "click");
  ASSERT_TRUE(on_disk("Drums/Kick 2.cvstrip"));
  ASSERT_TRUE(off_disk("Drums/Kick.cvstrip"));
  ASSERT_TRUE(loop_.run_until([&] { return listed("Drums/Kick 2"); }, 10s));
  loop_.run_for(20ms);
  press(".cv-pick-actions", "Move\u2026");
  ASSERT_EQ(shell_.query_all(".cv-strip-modal").size(), 2u);
  press(".cv-pick-actions .cv-strip-path", "The top folder");
  press(".cv-pick-actions .cv-strip-path", "Move to the top");
  ASSERT_TRUE(on_disk("Kick 2.cvstrip"));
  ASSERT_TRUE(off_disk("Drums/Kick 2.cvstrip"));
  close_popup();

  // Load it onto a run of three picked in the strip list (the list publishes its picks).
  values_->settings.select_strip(ids[1]);
  values_->layout.range.set(std::pair{ids[1], ids[3]});
  values_->settings.field<&settings::Settings::view>().set(settings::View::Layout);
  loop_.run_for(20ms);
  press(".cv-strip-group", "Load");
  ASSERT_TRUE(loop_.run_until([&] { return listed("Kick 2"); }, 10s));
  press(".cv-strip-path", "The top folder");
  tile("Kick 2");
  press(".cv-strip-side", "Load");
  EXPECT_EQ(values_->alerts.current().peek().title, "Load onto 3 strips?");
  answer_yes();
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return strip(ids[1]).pan == 0.3f && strip(ids[2]).pan == 0.3f && strip(ids[3]).pan == 0.3f;
      },
      5s));
  EXPECT_EQ(values_->notices.list().peek().back().text, "Loaded onto 3 strips");
  values_->layout.range.set(std::nullopt);
  values_->settings.field<&settings::Settings::view>().set(settings::View::Console);
  values_->settings.select_strip(ids[1]);
  loop_.run_for(20ms);

  // Reset the second strip with its Pre sends removed: the send goes, the pan comes back.
  press(".cv-strip-group", "Reset");
  const auto rows = shell_.query_all(".cv-strip-check");
  for (auto r : rows)
    if (shell_.text(r).starts_with("Pre outputs"))
      for (auto b : shell_.children(r))
        if (shell_.text(b) == "Clear") shell_.dispatch(b, "click");
  loop_.run_for(20ms);
  press(".cv-strip-path", "Reset");
  EXPECT_EQ(values_->alerts.current().peek().content.value_or(""),
            "What's ticked goes back to a new strip's values. Post outputs go to \u2212\u221e and "
            "stay. Pre outputs "
            "are removed. There's no undo.");
  answer_yes();
  ASSERT_TRUE(loop_.run_until(
      [&] { return engine.state.peek()->connections.empty() && strip(ids[1]).pan == 0.0f; }, 5s));
  EXPECT_EQ(strip(ids[2]).pan, 0.3f) << "only the selected strip";

  // Delete the emptied folder.
  press(".cv-strip-group", "Save");
  press(".cv-strip-path", "The top folder");
  tile("Drums");
  press(".cv-pick-actions", "Delete");
  EXPECT_EQ(values_->alerts.current().peek().title, "Delete Drums?");
  answer_yes();
  ASSERT_TRUE(off_disk("Drums"));

  // Paths the pre-check refuses: a notice, nothing on disk, the popup stays.
  for (const std::string bad : {"../x", "a/b/c/d/e/f/g/h/i"}) {
    SCOPED_TRACE(bad);
    const auto before = values_->notices.list().peek().size();
    type(".cv-pick-field input", bad);
    press(".cv-strip-side", "Save");
    EXPECT_EQ(values_->notices.list().peek().size(), before + 1);
    EXPECT_TRUE(shell_.query(".cv-strip-modal"));
  }
  EXPECT_FALSE(fs::exists(strips_dir() / "a"));
  EXPECT_FALSE(fs::exists(strips_dir().parent_path() / "x.cvstrip"));

  // Copy starts the console's pending copy from the selected strip.
  close_popup();
  press(".cv-strip-group", "Copy");
  ASSERT_TRUE(values_->copy.source.peek());
  EXPECT_EQ(values_->copy.source.peek()->first, ids[1]);
}

// The Devices and Delay Groups tabs against the engine's virtual devices: a master and a
// follower added, the follower's buffer set, the master removed with the follower taking
// the clock, a link's outputs cut under a patch, a delay group's figures.
class WithDevices : public WithEngine {
 protected:
  void SetUp() override {
    WithEngine::SetUp();
    if (IsSkipped()) return;
    // The engine starts on the loop's first turns, after this.
    virtual_audio(
        "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, frames: 256), "
        "(uid: \"stage\", name: \"Stage\", inputs: 2, outputs: 4, frames: 256)");
  }
  const proto::MixerState& state() { return *values_->engine.state.peek(); }
  std::vector<std::string> texts(const std::string& sel) {
    return ui::shell::testing::texts(shell_, sel);
  }
  // Opens the pick list under `caption` and picks `label`. A render after an engine delta can
  // replace the field under the click, so the click is made again when the list has not shown
  // 2 s after it; a click made sooner could close a list whose render is still on its way.
  bool pick(const std::string& caption, const std::string& label) {
    const std::string sel = "[style=\"--cv-caption: '" + caption + "'\"]";
    const std::string item = sel + " .cv-session-menu button";
    const auto listed = [&] {
      for (auto b : shell_.query_all(item))
        if (shell_.text(b) == label) return true;
      return false;
    };
    for (int tries = 0; tries < 5 && !listed(); ++tries) {
      const auto b = shell_.query_all(sel + " button");
      if (!b.empty()) shell_.dispatch(b.front(), "click");
      (void)loop_.run_until(listed, 2s);
    }
    return listed() && click_text(item, label);
  }
  bool shows(const std::string& sel, const std::function<bool(const std::string&)>& test) {
    return loop_.run_until(
        [&] {
          for (const auto& t : texts(sel))
            if (test(t)) return true;
          return false;
        },
        10s);
  }
};

TEST_F(WithDevices, DevicesAndGroupsDriveTheEngine) {
  ASSERT_TRUE(values_);
  values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  values_->settings.field<&settings::Settings::settings_part>().set(
      settings::SettingsPart::Devices);
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(loop_.run_until([&] { return state().devices.size() >= 2; }, 10s));
  loop_.run_for(10ms);
  EXPECT_EQ(texts(".cv-device-empty"), (std::vector<std::string>{"No devices yet: + Add device"}));

  // The master, then the follower.
  ASSERT_TRUE(click_text("button", "+ Add device"));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", "Desk"));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  ASSERT_TRUE(click_text("button", "+ Add device"));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", "Stage"));
  EXPECT_EQ(values_->settings.field<&settings::Settings::settings_device>().peek(), "bench:stage");
  ASSERT_TRUE(shows(".cv-device-box.selected .cv-device-status span",
                    [](const std::string& t) { return t.starts_with("Open \u00b7"); }));
  // The follower's lock line from the engine's meters.
  EXPECT_TRUE(shows(".cv-device-pane .cv-device-lines .label", [](const std::string& t) {
    return t.find(" ppm \u00b7 ") != std::string::npos &&
           t.find(" ms \u00b7 out +") != std::string::npos;
  })) << testing::PrintToString(texts(".cv-device-pane .cv-device-lines .label"));
  ASSERT_TRUE(pick("Buffer", "512"));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        for (const auto& [id, b] : state().device_blocks)
          if (id == "bench:stage") return b == proto::DeviceBlock{proto::device_block::Frames{512}};
        return false;
      },
      10s));

  // The master goes; the follower takes the clock, then the former master leaves.
  ASSERT_TRUE(click_text(".cv-device-box .cv-device-name", "Desk"));
  ASSERT_TRUE(click_text("button", "Remove"));
  ASSERT_TRUE(values_->alerts.visible().peek());
  EXPECT_EQ(values_->alerts.current().peek().title, "Remove Desk?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return state().device && state().device->id == "bench:stage" && state().secondaries.empty();
      },
      20s))
      << (state().device ? state().device->id : "no master") << " " << state().secondaries.size();

  // A link with 8 outputs, a patch on its sixth; cut to 2 after the question.
  ASSERT_TRUE(click_text("button", "+ Add device"));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", "Tessarine"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return state().links.size() == 1 && state().secondaries.size() == 1; }, 10s));
  loop_.run_for(10ms);
  const std::string link = state().links[0].device_name();
  ASSERT_TRUE(pick("Outputs", "8"));
  ASSERT_TRUE(loop_.run_until([&] { return state().links[0].outs == 8; }, 10s));
  ASSERT_TRUE(values_->engine.send_with(proto::cmd::AddStrip{}, true));
  ASSERT_TRUE(loop_.run_until([&] { return !state().strips.empty(); }, 10s));
  ASSERT_TRUE(values_->engine.send_with(
      proto::cmd::Connect{proto::source::Strip{state().strips.front().id, {}},
                          proto::dest::Hw{proto::HwPort{link, 5}}},
      true));
  ASSERT_TRUE(loop_.run_until([&] { return !state().connections.empty(); }, 10s));
  loop_.run_for(10ms);
  ASSERT_TRUE(pick("Outputs", "2"));
  ASSERT_TRUE(values_->alerts.visible().peek());
  EXPECT_EQ(values_->alerts.current().peek().title, "Outputs 8 \u2192 2?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until(
      [&] { return state().links[0].outs == 2 && state().connections.empty(); }, 10s));

  // A delay group: its status line is the engine's own figures.
  values_->settings.field<&settings::Settings::settings_part>().set(settings::SettingsPart::Groups);
  loop_.run_for(10ms);
  ASSERT_TRUE(click_text("button", "+ Add group"));
  ASSERT_TRUE(loop_.run_until([&] { return state().groups.size() == 1; }, 10s));
  loop_.run_for(20ms);
  EXPECT_EQ(values_->settings.field<&settings::Settings::settings_group>().peek(), 1u);
  // The device can be between states when the group lands: its lines are read once it is open.
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  const auto budgets = proto::latency(state()).budgets;
  ASSERT_EQ(budgets.size(), 2u);
  const auto* open = proto::open_of(state().device_state);
  ASSERT_TRUE(open);
  EXPECT_EQ(
      texts(".cv-device-pane .cv-device-lines .label"),
      (std::vector<std::string>{
          settings_screen::budget_line(budgets[1].first, budgets[1].second, open->rate).first}));
}

// Settings › Performance against the engine with a virtual duplex device: figures arrive and
// stop after leaving the tab; Reset Counters moves the title's time; a 16-channel soak set up
// in the popup reaches a second client, runs under the run screen, and Cancel › Stop brings
// the session back with the popup showing the cancelled soak.
TEST_F(WithEngine, ThePerformancePageWatchesResetsAndRunsASoak) {
  ASSERT_NO_FATAL_FAILURE(performance_on_virtual_desk());
  const auto& e = values_->engine;
  const auto click = [&](const std::string& sel, const std::string& label) {
    return click_text(sel, label);
  };
  const auto pick = [&](const std::string& caption, const std::string& label) {
    const std::string at = "[style=\"--cv-caption: '" + caption + "'\"]";
    const auto b = shell_.query_all(at + " button");
    if (b.empty()) return false;
    shell_.dispatch(b.front(), "click");
    loop_.run_for(10ms);
    return click(at + " .cv-session-menu button", label);
  };
  // What the page shows as the first figures come, read before they are drawn: the engine's
  // answer may come within a few milliseconds, so a look at a later turn may find figures.
  std::optional<std::string> before_figures;
  rx::effect(root_->scope(), [&] {
    if (e.perf.get() && !before_figures) before_figures = text_of(".cv-strip-empty");
  });
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-perf-line").has_value(); }, 20s));
  EXPECT_EQ(before_figures, "Measuring\u2026");
  EXPECT_TRUE(shell_.query(".cv-perf-section"));

  // Reset Counters: the title's time becomes the reset's.
  const auto asked = static_cast<std::uint64_t>(::time(nullptr));
  ASSERT_TRUE(click(".cv-perf-head button", "Reset Counters"));
  ASSERT_TRUE(values_->alerts.visible().peek());
  EXPECT_EQ(values_->alerts.current().peek().title, "Reset the counters?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(
      loop_.run_until([&] { return e.perf.peek() && e.perf.peek()->counters.since >= asked; }, 20s))
      << e.perf.peek()->counters.since << " " << asked;
  loop_.run_for(20ms);
  std::string title;
  for (auto c : shell_.query_all(".cv-perf-section .cv-tile-caption"))
    if (shell_.text(c).rfind("Errors since", 0) == 0) title = shell_.text(c);
  EXPECT_EQ(title, "Errors since " + performance::clock(e.perf.peek()->counters.since, "%H:%M"));

  // Leaving the tab: the figures stop about 5 s later.
  values_->settings.field<&settings::Settings::settings_part>().set(
      settings::SettingsPart::General);
  loop_.run_for(7s);
  std::size_t perfs = 0;
  rx::effect(root_->scope(), [&] {
    (void)e.perf.get();
    ++perfs;
  });
  loop_.run_for(3s);
  EXPECT_EQ(perfs, 1u) << "no Perf line after leaving the page";
  values_->settings.field<&settings::Settings::settings_part>().set(
      settings::SettingsPart::Performance);
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-perf-line").has_value(); }, 20s));

  // The soak set up in the popup; a second client sees the engine's last_spec.
  ASSERT_TRUE(click(".cv-perf-head button", "Benchmark"));
  ASSERT_TRUE(pick("Run", "Soak: hold for a time"));
  ASSERT_TRUE(pick("Channels", "16"));
  ASSERT_TRUE(pick("For", "10 min"));
  ASSERT_TRUE(second_connected());
  const proto::BenchSpec want{.mode = proto::BenchMode::Soak, .soak_k = 16, .soak_secs = 600};
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto& s = g_second->state.peek();
        return s && s->benchmark.last_spec && s->benchmark.last_spec->mode == want.mode &&
               s->benchmark.last_spec->soak_k == 16 && s->benchmark.last_spec->soak_secs == 600;
      },
      10s));

  ASSERT_TRUE(click(".cv-strip-browser button", "Start"));
  values_->alerts.answer(alert::AlertResult::Yes);
  // The load is brief: a UI thread slowed by a sanitizer may take both changes in one turn and
  // never show it.
  ASSERT_TRUE(loop_.run_until(
      [&] {
        const auto t = text_of(".cv-strip-title");
        return t == "Loading 16 channels" || t == "Soaking 16 channels";
      },
      20s))
      << text_of(".cv-strip-title");
  ASSERT_TRUE(
      loop_.run_until([&] { return text_of(".cv-strip-title") == "Soaking 16 channels"; }, 60s))
      << text_of(".cv-strip-title");
  ASSERT_TRUE(loop_.run_until(
      [&] {
        for (auto r : shell_.query_all(".cv-perf-row"))
          if (shell_.text(shell_.children(r).at(0)) == "Elapsed" &&
              shell_.text(shell_.children(r).at(1)) == "0:00:02")
            return true;
        return false;
      },
      20s))
      << "the soak clock counts";
  ASSERT_TRUE(click(".cv-strip-path button", "Cancel"));
  ASSERT_TRUE(values_->alerts.visible().peek());
  EXPECT_EQ(values_->alerts.current().peek().title, "Stop the soak?");
  values_->alerts.answer(alert::AlertResult::Yes);
  ASSERT_TRUE(loop_.run_until([&] { return text_of(".cv-strip-title") == "Benchmark"; }, 60s))
      << text_of(".cv-strip-title");
  bool cancelled = false;
  for (auto r : shell_.query_all(".cv-perf-row"))
    cancelled |= shell_.text(r).rfind("ResultCancelled after ", 0) == 0;
  EXPECT_TRUE(cancelled) << shell_.html();
}

}  // namespace
}  // namespace ui::main_window

namespace ui::main_window {
namespace {

TEST_F(WithEngine, TheEditViewOpensOnAStripAndItsEditsReachTheEngine) {
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(one_strip());
  const auto id = values_->engine.state.peek()->strips.front().id;
  // The Edit tab shows the selected strip; it selects none itself.
  values_->settings.select_strip(id);
  loop_.run_for(20ms);
  shell_.click(".cv-top button.cv-view-edit");
  loop_.run_for(20ms);
  EXPECT_EQ(values_->settings.peek().view, settings::View::Edit);
  EXPECT_EQ(values_->settings.peek().selected_strip, std::optional(id));
  ASSERT_TRUE(shell_.query(".cv-edit .cv-screen-title"));
  // A rename and a colour change at once: the second builds on the first.
  const auto& engine = values_->engine;
  EXPECT_TRUE(app::console::edit_strip(engine, id, [](proto::Strip& s) { s.name = "Lead vox"; }));
  EXPECT_TRUE(app::console::edit_strip(engine, id, [](proto::Strip& s) { s.color = 5; }));
  EXPECT_TRUE(app::console::edit_strip(engine, id, [](proto::Strip& s) { s.fader_db = -7.5f; }));
  EXPECT_TRUE(loop_.run_until(
      [&] {
        const auto& s = engine.state.peek()->strips.front();
        return s.name == "Lead vox" && s.color == std::optional<std::uint8_t>(5) &&
               s.fader_db == -7.5f;
      },
      5s));
  loop_.run_for(20ms);
  EXPECT_EQ(shell_.text(*shell_.query(".cv-edit .cv-screen-title")), "Lead vox \u00b7 Input");
  app::console::SENT().clear();
}

// A virtual duplex device plays a 1 kHz sine into input 1; strip 1 takes it through an EQ
// band that lifts 1 kHz by 6 dB. The engine measures the EQ, and Apply sets the gain it found.
TEST_F(WithEngine, AStageMatchIsAnsweredByTheEngineAndApplied) {
  const fs::path setup = home_ / "audio.ron";
  std::ofstream(setup) << "(host: \"bench\", devices: [(uid: \"desk\", name: \"Desk\", inputs: 2, "
                          "outputs: 2, frames: 256, source: Sine(hz: 1000, amplitude: 0.25))])";
  extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
  ASSERT_TRUE(connected()) << link_words();
  const auto& engine = values_->engine;
  const auto& state = [&]() -> const proto::MixerState& { return *engine.state.peek(); };
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  ASSERT_TRUE(one_strip());
  const auto id = state().strips.front().id;
  const proto::HwPort port{"bench:desk", 0};
  ASSERT_TRUE(engine.send_with(proto::cmd::Connect{proto::source::Hw{port}, proto::dest::Strip{id}},
                               false));
  EXPECT_TRUE(app::console::edit_strip(engine, id, [](proto::Strip& s) {
    s.section.eq.on = true;
    s.section.eq.bands[0].on = true;
    s.section.eq.bands[0].hz = 1000;
    s.section.eq.bands[0].gain_db = 6;
  }));
  ASSERT_TRUE(loop_.run_until(
      [&] { return state().strips.front().section.eq.on && !state().connections.empty(); }, 5s));
  app::console::SENT().clear();
  match_gain::start(engine, values_->alerts,
                    proto::cmd::MatchStage{id, strip_dsp::params::Stage::Eq},
                    match_gain::Asked{"EQ", std::nullopt, id,
                                      proto::match_target::Stage{strip_dsp::params::Stage::Eq}});
  const auto title = [&] {
    return values_->alerts.visible().peek() ? values_->alerts.current().peek().title
                                            : std::string();
  };
  ASSERT_EQ(title(), "Measuring EQ\u2026");
  ASSERT_TRUE(loop_.run_until([&] { return title().rfind("Set EQ's Gain to ", 0) == 0; }, 15s))
      << title();
  const auto answer = engine.match_answer.peek();
  ASSERT_TRUE(answer);
  const auto* ok = std::get_if<proto::match_outcome::Ok>(&std::get<2>(*answer));
  ASSERT_TRUE(ok);
  EXPECT_LT(ok->gain_db, -1.0f) << "the band lifts the sine: the match takes it back down";
  values_->alerts.answer(alert::AlertResult::Yes);
  EXPECT_TRUE(loop_.run_until(
      [&] { return state().strips.front().section.eq.gain_db == static_cast<double>(ok->gain_db); },
      5s));
  app::console::SENT().clear();
}

// A network endpoint against the engine on a veth adapter of the test's own namespace, whose
// other end is a second namespace: a sender there announces a stream by SAP and sends it,
// and it routes to a third, where a console answers only a look at its own address.
// Everything stays inside these namespaces.
class WithEndpoint : public WithDevices {
 protected:
  void SetUp() override {
    WithDevices::SetUp();
    if (IsSkipped()) return;
    far_.emplace();
    behind_.emplace();
    ASSERT_TRUE(far_->ok() && behind_->ok());
    ASSERT_EQ(
        std::system(
            ("/usr/sbin/ip link add cv-e0 type veth peer name cv-e1 netns " + far_->pid() +
             " && /usr/sbin/ip addr add 10.83.0.1/24 dev cv-e0 && /usr/sbin/ip link set cv-e0 up"
             " multicast on && /usr/sbin/ip route add 10.77.0.0/24 via 10.83.0.2")
                .c_str()),
        0);
    ASSERT_TRUE(far_->run("ip addr add 10.83.0.2/24 dev cv-e1") &&
                far_->run("ip link set cv-e1 up multicast on") &&
                far_->run("ip route add 224.0.0.0/4 dev cv-e1"));
    ASSERT_TRUE(far_->run("ip link add cvq0 type veth peer name cvq1 netns " + behind_->pid()) &&
                far_->run("ip addr add 10.77.0.1/24 dev cvq0") &&
                far_->run("ip link set cvq0 up") && far_->run("sysctl -qw net.ipv4.ip_forward=1"));
    ASSERT_TRUE(behind_->run("ip addr add 10.77.0.2/24 dev cvq1") &&
                behind_->run("ip link set cvq1 up") &&
                behind_->run("ip route add default via 10.77.0.1"));
  }
  void TearDown() override {
    if (sender_.joinable()) {
      stop_ = true;
      sender_.join();
    }
    console_.reset();
    WithDevices::TearDown();
    behind_.reset();
    far_.reset();
  }

  // From the far namespace, on a thread of its own moved there (namespaces are per thread):
  // "Far Box", 2 channels of silence at 48 kHz to 239.69.83.1:5004 in 1 ms packets stamped
  // with the realtime clock's frame position, announced every 200 ms.
  void start_sender() {
    sender_ = std::thread([this] {
      if (!::platform::ns::testing::enter(far_->path())) return;
      const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      in_addr via{};
      ::inet_pton(AF_INET, "10.83.0.2", &via);
      ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
      const auto to = [](const char* group, std::uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        ::inet_pton(AF_INET, group, &a.sin_addr);
        return a;
      };
      const sockaddr_in sap_to = to("239.255.255.255", 9875), media_to = to("239.69.83.1", 5004);
      aoip::sdp::Stream s;
      s.name = "Far Box";
      s.info = "2 channels: Kick, Snare";
      s.group = 0xEF455301;  // 239.69.83.1
      s.port = 5004;
      s.channels = 2;
      s.rate = 48000;
      s.origin = 0x0A530002;  // 10.83.0.2
      s.session = 83;
      s.clock = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x83};
      const auto announcement = aoip::sdp::sap(s.origin, 0x0083, false, aoip::sdp::write(s));
      std::vector<std::uint8_t> packet(aoip::rtp::packet_len(2, 48), 0);
      std::uint16_t seq = 0;
      auto next = std::chrono::steady_clock::now();
      for (int ms = 0; !stop_; ++ms) {
        if (ms % 200 == 0)
          ::sendto(fd, announcement.data(), announcement.size(), 0,
                   reinterpret_cast<const sockaddr*>(&sap_to), sizeof sap_to);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const auto frame = (static_cast<std::uint64_t>(now.tv_sec) * 48000u +
                            static_cast<std::uint64_t>(now.tv_nsec) * 48u / 1'000'000u) /
                           48u * 48u;
        aoip::rtp::write_header(packet, seq++, static_cast<std::uint32_t>(frame), 0x83838383u);
        ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&media_to),
                 sizeof media_to);
        next += 1ms;
        std::this_thread::sleep_until(next);
      }
      ::close(fd);
    });
  }
  // The console behind the far namespace, on the console port the engine looks at.
  void start_console() {
    console_ =
        std::make_unique<engine::preamp::testing::Desk>("S2", "10.77.0.2", 2222, behind_->path());
    ASSERT_TRUE(console_->bound());
  }
  // The figures of the pane's stream rows.
  std::vector<std::string> figures() {
    std::vector<std::string> out;
    for (const auto& t : texts(".settings-grid .cv-cells span.label"))
      if (t.find(" pkts/s") != std::string::npos) out.push_back(t);
    return out;
  }

  std::optional<::platform::ns::testing::HeldNamespace> far_, behind_;
  std::unique_ptr<engine::preamp::testing::Desk> console_;
  std::thread sender_;
  std::atomic<bool> stop_ = false;
};

// The virtual desk holds the clock and the AES67 endpoint follows it; its name reaches the
// engine; the far sender's announced stream is listed, added and heard (the row's figures
// rise above 0); an alias of its inputs looks for a console at a typed address, which appears
// under Console and is linked when picked.
TEST_F(WithEndpoint, TheEndpointPaneDrivesTheEngine) {
  ASSERT_TRUE(values_);
  values_->settings.field<&settings::Settings::view>().set(settings::View::Settings);
  values_->settings.field<&settings::Settings::settings_part>().set(
      settings::SettingsPart::Devices);
  ASSERT_TRUE(connected()) << link_words();
  ASSERT_TRUE(loop_.run_until(
      [&] {
        for (const auto& i : state().network.ifaces)
          if (i.addr == proto::Ipv4::of(10, 83, 0, 1)) return true;
        return false;
      },
      20s));
  loop_.run_for(10ms);
  ASSERT_TRUE(click_text("button", "+ Add device"));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", "Desk"));
  ASSERT_TRUE(
      loop_.run_until([&] { return proto::open_of(state().device_state) != nullptr; }, 20s));
  ASSERT_TRUE(click_text("button", "+ Add device"));
  ASSERT_TRUE(click_text(".cv-strip-tile-name", "AES67"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return state().endpoints.size() == 1 && state().secondaries.size() == 1; }, 20s));
  const auto id = state().endpoints[0].id;
  const std::string device = state().endpoints[0].device().id;
  EXPECT_EQ(state().secondaries[0].device.id, device);
  EXPECT_EQ(state().device->id, "bench:desk");
  ASSERT_TRUE(loop_.run_until(
      [&] { return !shell_.query_all(".cv-device-pane .fill.cv-cells input").empty(); }, 10s));
  EXPECT_EQ(text_of(std::string("[style=\"--cv-caption: 'Adapter'\"] button")),
            "cv-e0 \u00b7 10.83.0.1");
  // Following the desk's clock: the follower's lock line from the engine's meters.
  EXPECT_TRUE(shows(".cv-device-pane .cv-device-lines .label", [](const std::string& t) {
    return t.find(" ppm \u00b7 ") != std::string::npos &&
           t.find(" ms \u00b7 out +") != std::string::npos;
  })) << testing::PrintToString(texts(".cv-device-pane .cv-device-lines .label"));

  // The name, one key at a time.
  vdom::wire::EventData d;
  d.value = "Stage";
  shell_.dispatch(shell_.query_all(".cv-device-pane .fill.cv-cells input").at(0), "input", d);
  ASSERT_TRUE(loop_.run_until([&] { return state().endpoints[0].name == "Stage"; }, 10s));
  EXPECT_EQ(state().endpoints[0].id, id);

  // The far stream, announced: listed under "+ Receive\u2026", added, heard.
  start_sender();
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return std::any_of(state().network.streams.begin(), state().network.streams.end(),
                           [](const proto::NetStream& n) { return n.name == "Far Box"; });
      },
      20s))
      << "not announced";
  loop_.run_for(20ms);
  shell_.set_rect(".dropdown-container", {.x = 10, .y = 10, .width = 100, .height = 20});
  shell_.set_script_answer("innerWidth", "[1280,800]");
  ASSERT_TRUE(click_text(".settings-grid .dropdown-container button", "+ Receive\u2026"));
  ASSERT_TRUE(loop_.run_until(
      [&] { return shell_.query(".dropdown-global .dropdown-link").has_value(); }, 10s));
  ASSERT_TRUE(click_text(".dropdown-global .dropdown-link",
                         "Far Box \u00b7 2 ch \u00b7 48 kHz \u00b7 239.69.83.1:5004"));
  ASSERT_TRUE(loop_.run_until([&] { return state().endpoints[0].receives.size() == 1; }, 10s));
  EXPECT_EQ(
      state().endpoints[0].receives[0],
      (proto::AoipRx{proto::Ipv4::of(239, 69, 83, 1), 5004, 2, "Far Box", {"Kick", "Snare"}}));
  EXPECT_TRUE(loop_.run_until(
      [&] {
        const auto f = figures();
        return !f.empty() && std::stoi(f[0]) > 0;
      },
      20s))
      << testing::PrintToString(figures());

  // An alias on its inputs; the console looked for at a typed address, found, linked.
  start_console();
  ASSERT_TRUE(loop_.run_until([&] { return shell_.query(".cv-alias-head").has_value(); }, 10s));
  loop_.run_for(20ms);
  ASSERT_TRUE(click_text(".cv-alias-head button", "+ Add alias"));
  ASSERT_TRUE(loop_.run_until([&] { return state().aliases.size() == 1; }, 10s));
  loop_.run_for(20ms);
  EXPECT_TRUE(state().consoles.empty()) << "no broadcast of ours reaches it";
  ASSERT_TRUE(pick("Console", "Address\u2026"));
  loop_.run_for(20ms);
  d.value = "10.77.0.2";
  const auto inputs = shell_.query_all(".cv-pane-sec input");
  ASSERT_EQ(inputs.size(), 2u);
  shell_.dispatch(inputs[1], "input", d);
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return state().consoles.size() == 1 &&
               state().consoles[0].address == proto::Ipv4::of(10, 77, 0, 2);
      },
      20s));
  const auto console = state().consoles[0];
  EXPECT_EQ(console.serial, "S2");
  EXPECT_TRUE(shows(".cv-pane-sec .cv-pick-value", [&](const std::string& t) {
    return t == "Found " + console.name + ": pick it under Console";
  }));
  ASSERT_TRUE(pick("Console", console.name));
  ASSERT_TRUE(loop_.run_until(
      [&] {
        return state().preamp_links.size() == 1 && state().preamp_links[0].serial == "S2" &&
               state().preamp_links[0].alias == state().aliases[0].id;
      },
      10s));
  EXPECT_EQ(state().preamp_links[0].address, proto::Ipv4::of(10, 77, 0, 2));
}

}  // namespace
}  // namespace ui::main_window

namespace ui::main_window {
namespace {

// What the bell shows: the toast's text, and the list's texts newest first once opened.
struct Bell {
  shell::FakeShell& shell;
  std::string toast() {
    const auto t = shell.query(".notification-toast .label");
    return t ? shell.text(*t) : std::string();
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& n : shell.query_all(".cv-notices-list .cv-notice-text"))
      out.push_back(shell.text(n));
    return out;
  }
};

TEST_F(WithEngine, EveryNoticeTheConsoleRaisesReachesTheBell) {
  // The clock device is a virtual Desk, and the follower Stage, on a host that follows its
  // file, so that the test unplugs them and plugs them in again from here.
  const fs::path setup = home_ / "audio.ron";
  const auto plug = [&](bool desk, bool stage) {
    const fs::path next = home_ / "audio.ron.next";
    std::ofstream(next) << "(host: \"bench\", follow: true, devices: ["
                        << (desk ? "(uid: \"desk\", name: \"Desk\", inputs: 2, outputs: 2, "
                                   "frames: 64), "
                                 : "")
                        << (stage ? "(uid: \"stage\", name: \"Stage\", inputs: 2, outputs: 2)" : "")
                        << "])";
    fs::rename(next, setup);  // whole, never half written, when the host reads it
  };
  plug(true, false);
  extra_env_ = {"CV_VIRTUAL_AUDIO=" + setup.string(), "CV_RT=off"};
  ASSERT_TRUE(connected()) << link_words();
  shell_.ready(1);  // the window's first page: not a recovery
  loop_.run_for(20ms);
  Bell bell{shell_};
  struct Row {
    const char* cause;
    std::function<void()> act;
    // Each of these shows: one of its texts, or a notice starting with one when `prefix` (the
    // notice ends with what the system said).
    std::vector<std::vector<std::string>> notices;
    bool prefix = false;
    std::function<bool()> then;  // and then this holds of the engine
  };
  const auto& engine = values_->engine;
  const auto desk_open = [&] {
    return loop_.run_until(
        [&] { return proto::open_of(engine.state.peek()->device_state) != nullptr; }, 20s);
  };
  const auto listed = [&](const std::string& id) {
    return std::ranges::any_of(engine.state.peek()->devices,
                               [&](const auto& d) { return d.id == id; });
  };
  const auto stage_open = [&] {
    return loop_.run_until(
        [&] {
          for (const auto& f : engine.state.peek()->secondary_states)
            if (f.id == "bench:stage") return proto::open_of(f.state) != nullptr;
          return false;
        },
        20s);
  };
  ASSERT_TRUE(
      engine.send_with(proto::cmd::SelectDevice{proto::DeviceInfo{"bench:desk", "Desk"}}, false));
  ASSERT_TRUE(desk_open());
  // A strip of its own, for the strip file saved after the strip went.
  ASSERT_TRUE(engine.send_with(proto::cmd::AddChannel{proto::Width::Mono}, true));
  const auto strips = [&] { return engine.state.peek() ? engine.state.peek()->strips.size() : 0; };
  ASSERT_TRUE(loop_.run_until([&] { return strips() > 0; }, 10s));
  const proto::StripId gone = engine.state.peek()->strips.back().id;
  // A second layer, for the layer removals the engine refuses the last of.
  ASSERT_TRUE(engine.send_with(proto::cmd::AddLayer{}, true));
  ASSERT_TRUE(loop_.run_until([&] { return engine.state.peek()->layers.size() > 1; }, 10s));
  const std::vector<Row> rows = {
      {"a session file the engine cannot open",
       [&] { engine.send_with(proto::cmd::OpenSession{"missing.cvsession"}, false); },
       {{"missing.cvsession could not be opened: "}},
       true},
      {"a command the mirror refuses",
       [&] { engine.send_with(proto::cmd::SetSceneFade{40000}, true); },
       {{"a scene fade is at most 30 s"}}},
      {"a command the engine refuses when sent unchecked",
       [&] {
         // Every removal passes on the mirror, which still holds all the layers; the engine
         // has removed the others by the last one.
         const std::size_t layers = engine.state.peek()->layers.size();
         for (std::size_t i = 0; i < layers; ++i)
           engine.send_with(proto::cmd::RemoveLayer{0}, false);
       },
       {{"Not done: the last layer stays"}}},
      {"a scene loaded from a file the engine cannot read",
       [&] {
         proto::SceneScope scope;
         scope.console.pan_law = true;
         engine.send_with(proto::cmd::LoadPartial{"Missing", scope}, false);
       },
       {{"Missing could not be read: "}},
       true},
      {"a strip file whose strip goes before its plugins' settings came in",
       [&] {
         engine.send_with(proto::cmd::SaveStripFile{gone, "Gone"}, false);
         engine.send_with(proto::cmd::RemoveStrip{gone}, false);
       },
       {{"Gone not saved: the strip is gone"}}},
      // The streams' error and the device list arrive together: whichever the engine sees
      // first is the reason, and the first loss is the one told.
      {"the clock device unplugged while it runs",
       [&] { plug(false, false); },
       {{"Desk lost (unplugged): waiting for it", "Desk lost (stream error): waiting for it"},
        {"Desk: audio device lost (unplugged)", "Desk: audio device lost (stream error)"}}},
      {"the clock device plugged in again",
       [&] { plug(true, false); },
       {{"Desk is back"}, {"Desk is back at 48.0 kHz"}},
       false,
       desk_open},
      {"a follower unplugged while it runs",
       [&] {
         plug(true, true);
         ASSERT_TRUE(loop_.run_until([&] { return listed("bench:stage"); }, 20s));
         engine.send_with(proto::cmd::SetSecondaries{{proto::Secondary{{"bench:stage", "Stage"}}}},
                          true);
         ASSERT_TRUE(stage_open());
         plug(true, false);
       },
       {{"Stage lost (unplugged): its channels are silent",
         "Stage lost (stream error): its channels are silent"}}},
      {"the follower plugged in again",
       [&] { plug(true, true); },
       {{"Stage is back"}},
       false,
       stage_open},
      {"the engine crashing",
       [&] {
         ::kill(engine_, SIGKILL);
         ::waitpid(engine_, nullptr, 0);
         engine_ = -1;
       },
       {{"Engine lost: reconnecting\u2026"}}},
      {"the engine coming back", [] {}, {{"Connected to engine pid "}}, true},
      {"the window's page crashing and loading again",
       [&] { shell_.reload(); },
       {{"The window's page stopped and was loaded again"}}},
  };
  // The list stays open: each notice shows in it as it comes, newest first.
  ASSERT_TRUE(shell_.query(".notification-bell button"));
  shell_.click(".notification-bell button");
  loop_.run_for(20ms);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cause);
    const auto before = bell.listed().size();
    const auto shown = [&](const std::vector<std::string>& any) {
      const auto l = bell.listed();
      for (std::size_t i = 0; i + before < l.size(); ++i)
        for (const auto& t : any)
          if (row.prefix ? l[i].rfind(t, 0) == 0 : l[i] == t) return true;
      return false;
    };
    row.act();
    for (const auto& any : row.notices)
      EXPECT_TRUE(loop_.run_until([&] { return shown(any); }, 20s))
          << any.front() << "; the list: " << testing::PrintToString(bell.listed());
    if (row.then) {
      EXPECT_TRUE(row.then());
    }
  }
  // The newest is toasted too.
  EXPECT_EQ(bell.toast(), rows.back().notices.front().front());
}

}  // namespace
}  // namespace ui::main_window
