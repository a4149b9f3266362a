// The main window's root on the fake page, with a fake engine link and a recording window:
// reveal, theme, menu items, keys and the quit question.
#include "src/ui/main_window/main_window.hpp"

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>
#include <unistd.h>

#include "shared-ui/src/components/dropdown/dropdown.hpp"
#include "src/settings/saver.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;
using namespace ui::vdom;

// The engine answers on `conn`: its hello and snapshot, and the link's first turn after them.
void engine_answers(Desk& d, connection::testing::FakeConn& conn) {
  // The first number is the engine's pid: the notice feed's test sends 4242 here and reads it back
  // in "Connected to engine pid 4242". The hello goes out before the snapshot in each test that
  // plays the engine by hand.
  conn.hello(77, 1);
  conn.snapshot(proto::MixerState{});
  d.settle();
  d.loop.advance(10ms);
  d.settle();
}

// Two runs in one body. In the first the page's styled check is answered "true", so the window is
// revealed during start with no clock step. In the second nothing answers the check, which leaves
// the reveal to the timer.
TEST_F(Desk, TheWindowShowsWhenThePageIsStyledOrAfterOneAndAHalfSeconds) {
  start([](shell::FakeShell& s) { s.set_script_answer("document.body.className)", "true"); });
  EXPECT_EQ(window->reveals, 1) << "the page posted at its first poll";

  // `late` is a second handle on the window, so the counts below can be read from it directly. It
  // is put in place before the fixture is torn down and set up again.
  auto late = std::make_shared<app::window::RecordingWindow>();
  window = late;
  TearDown();
  SetUp();
  // A new fake shell drops the "true" scripted for the first run. With that answer still in place
  // the window would be revealed at once and the timer would go untested.
  shell = shell::FakeShell();
  start();
  EXPECT_EQ(late->reveals, 0);
  // The two steps stand on either side of the limit: 1499 ms leaves the window hidden, and 1 ms
  // more makes 1500 ms and reveals it. The ten seconds after that show that the reveal is not
  // repeated.
  loop.advance(1499ms);
  EXPECT_EQ(late->reveals, 0);
  loop.advance(1ms);
  EXPECT_EQ(late->reveals, 1);
  loop.advance(10s);
  EXPECT_EQ(late->reveals, 1);
}

TEST_F(Desk, TheBodyCarriesTheThemeAndCtrlVOutsideFieldsTogglesIt) {
  start();
  // Each test here that presses keys calls this after start and before its first key; keep that
  // order when adding one.
  find_window_channel();
  // The whole script is compared, so the space after the theme's name is part of what is expected.
  EXPECT_EQ(body_class_script(), "document.body.className = \"dark \";");
  // The second argument of `key` holds Ctrl down and the third puts the press inside a field. The
  // theme stays dark here, and the same press without the third argument turns it light.
  key("KeyV", true, true);  // in a field: the field's paste
  EXPECT_EQ(body_class_script(), "document.body.className = \"dark \";");
  key("KeyV", true);
  EXPECT_EQ(body_class_script(), "document.body.className = \"light \";");
  // A reloaded page gets the class again.
  const auto before = shell.scripts().size();
  shell.ready(1);
  settle();
  shell.ready(2);
  settle();
  bool again = false;
  // Just the scripts from `before` on are searched, because the toggle above has already posted
  // this same text once. The class may come anywhere among the reload's scripts, so the loop looks
  // at each of them and not at the last alone.
  for (std::size_t i = before; i < shell.scripts().size(); ++i)
    again |= shell.scripts()[i] == "document.body.className = \"light \";";
  EXPECT_TRUE(again);
}

// The menu item goes through the window's close request, which is why `close_requests` becomes 1,
// and the question comes up from there. With no engine connected the alert has a title but no text
// and no button to shut an engine down.
TEST_F(Desk, QuitWithoutAnEngineAsksOnceWithQuitAndEndsOnTheAnswer) {
  start();
  find_window_channel();
  // The assertion stops the test if no handler was installed; calling an empty std::function would
  // throw instead.
  ASSERT_TRUE(window->menu_handler);
  window->menu_handler("app_quit");
  settle();
  EXPECT_EQ(window->close_requests, 1);
  ASSERT_TRUE(shell.query(".alert-card"));
  EXPECT_EQ(shell.text(*shell.query(".alert-title")), "Quit Corvalune");
  EXPECT_FALSE(shell.query(".alert-content"));
  EXPECT_FALSE(shell::testing::labelled(shell, ".alert-actions button", "Shut Down Engine"));
  key("Escape");  // cancel: nothing ends
  EXPECT_FALSE(shell.query(".alert-card"));
  EXPECT_TRUE(exits.empty());
  // Cancelling leaves the window able to ask again, so a second request brings the question back
  // and Enter can answer it. The recorded 0 is the exit code.
  window->close_request();
  settle();
  key("Enter");  // the first button
  EXPECT_EQ(exits, (std::vector<int>{0}));
}

TEST_F(Desk, QuitWithTheEngineConnectedOffersToShutItDownAndWaitsAtMostFourSeconds) {
  // The connection is accepted before start, so the link's first attempt meets this fake and the
  // test plays the engine's side of it.
  auto conn = transport->accept_next();
  start();
  find_window_channel();
  engine_answers(*this, *conn);
  ASSERT_TRUE(std::holds_alternative<connection::link::Connected>(values->engine.link.peek()));
  window->close_request();
  settle();
  const auto shut = shell::testing::labelled(shell, ".alert-actions button", "Shut Down Engine");
  ASSERT_TRUE(shut);
  EXPECT_EQ(shell.text(*shell.query(".alert-content")),
            "The engine can keep passing audio after this window closes. Shut it down too?");
  // Taking the last of the buttons' texts checks the order as well as the label: "Leave Running"
  // comes after "Shut Down Engine".
  EXPECT_EQ(shell::testing::texts(shell, ".alert-actions button").back(), "Leave Running");
  shell.dispatch(*shut, "click");
  settle();
  // The fake engine does nothing about the shutdown, so the time limit alone ends the wait. At 3 s
  // nothing has ended; 1100 ms more makes 4.1 s, just past the four seconds, and the exit is
  // recorded.
  loop.advance(3s);
  settle();
  EXPECT_TRUE(exits.empty()) << "still waiting for the engine";
  loop.advance(1100ms);
  settle();
  EXPECT_EQ(exits, (std::vector<int>{0}));
  bool shutdown_sent = false;
  // The shutdown is looked for anywhere in what was sent, since the window may send other commands
  // on the same connection.
  for (const auto& c : conn->sent) shutdown_sent |= std::holds_alternative<proto::cmd::Shutdown>(c);
  EXPECT_TRUE(shutdown_sent);
}

// The session asking to end: with an engine connected, the question, the end held until it is
// answered (Escape lets it go and nothing ends); with the engine stopping or none connected,
// the end at once with no question.
TEST_F(Desk, TheSystemsQuitAsksWithAnEngineConnectedAndEndsAtOnceOtherwise) {
  auto conn = transport->accept_next();
  start();
  find_window_channel();
  ASSERT_TRUE(window->system_quit_handler);
  // The connection is accepted but has not said hello yet, so the link is not connected. The exit
  // comes straight from the handler's path, without a close request.
  window->system_quit_handler();
  settle();
  EXPECT_EQ(exits, (std::vector<int>{0})) << "still connecting: nothing to ask about";
  EXPECT_EQ(window->close_requests, 0);
  // An exit is just recorded here and the window lives on, so the list is emptied for the same
  // window to be used in the next two cases.
  exits.clear();

  engine_answers(*this, *conn);
  ASSERT_TRUE(std::holds_alternative<connection::link::Connected>(values->engine.link.peek()));
  window->system_quit_handler();
  settle();
  EXPECT_EQ(window->close_requests, 1);
  // Each entry is one call to the system: true holds the session's end while the question is up,
  // and false lets it go. Escape adds the false, so the system is not kept waiting after a cancel.
  EXPECT_EQ(window->system_quit_holds, (std::vector<bool>{true}));
  ASSERT_TRUE(shell::testing::labelled(shell, ".alert-actions button", "Leave Running"));
  key("Escape");
  EXPECT_EQ(window->system_quit_holds, (std::vector<bool>{true, false}));
  EXPECT_TRUE(exits.empty());

  // The link still reads as connected from the case above, so this flag alone makes the difference
  // between asking and ending at once.
  connection::ENGINE_STOPPING.store(true, std::memory_order_release);
  window->system_quit_handler();
  settle();
  // The flag is global to the process, so it is put back before the checks; left set, it would
  // change how later tests quit.
  connection::ENGINE_STOPPING.store(false, std::memory_order_release);
  EXPECT_EQ(exits, (std::vector<int>{0}));
  EXPECT_EQ(window->close_requests, 1) << "no question";
  EXPECT_EQ(window->system_quit_holds, (std::vector<bool>{true, false}));
}

TEST_F(Desk, ACloseRequestWhileThePageRecoversEndsAtOnce) {
  start();
  // There is no settle between the request and the check, so the exit has to happen inside the
  // close request itself and not in work posted for later.
  window->is_recovering = true;
  window->close_request();
  EXPECT_EQ(exits, (std::vector<int>{0}));
}

// From every screen the page tabs reach the device's inputs: Settings, Devices, then its
// Inputs. Leaving that page closes the popup, so it never opens later by itself.
TEST_F(Desk, EveryScreenReachesTheDevicesInputsThroughSettingsAndEscapeClosesThem) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev:a", "Desk A"};
  // The four inputs given here are the four cells counted in the popup below.
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 4, .outputs = 2};
  start_connected(s);
  find_window_channel();
  const auto view = [&] { return values->settings.field<&settings::Settings::view>(); };
  const auto press = [&](const char* sel, const char* label) {
    const auto b = shell::testing::labelled(shell, sel, label);
    // An ASSERT inside a lambda returns from the lambda alone. A missing button is reported with
    // its label, and the test then goes on to the next step.
    ASSERT_TRUE(b) << label;
    shell.dispatch(*b, "click");
    settle();
  };
  const auto open_inputs = [&] {
    shell.click(".cv-top button.cv-view-settings");
    settle();
    press(".cv-screen-head .cv-nav button", "Devices");
    press(".cv-alias-head button", "Inputs");
  };
  for (const auto from :
       {settings::View::Console, settings::View::Edit, settings::View::Layout,
        settings::View::Sessions, settings::View::Settings, settings::View::Recorder}) {
    SCOPED_TRACE(static_cast<int>(from));
    // Each round starts from the General part. Otherwise the Devices part chosen in the round
    // before would still be selected, and the press on "Devices" would prove nothing.
    values->settings.field<&settings::Settings::settings_part>().set(
        settings::SettingsPart::General);
    view().set(from);
    settle();
    open_inputs();
    EXPECT_EQ(values->inputs_of.device.peek(), std::optional<std::string>("dev:a"));
    EXPECT_EQ(shell.query_all(".cv-strip-modal .cv-cell").size(), 4u) << "the popup is up at once";
    // The popup is left open on purpose while the view changes, so what closes it is leaving the
    // page and not a key or a button.
    view().set(settings::View::Console);
    settle();
    EXPECT_FALSE(values->inputs_of.device.peek()) << "closed with its page";
    EXPECT_FALSE(shell.query(".cv-strip-modal")) << "and not open on Home";
  }
  open_inputs();
  ASSERT_TRUE(shell.query(".cv-strip-modal"));
  // A second popup is opened while the device's inputs are up. The first Escape takes the inputs
  // and leaves the target, and the second Escape takes the target.
  values->input_popups.target.set(app::strip::Target{});
  key("Escape");
  EXPECT_FALSE(values->inputs_of.device.peek());
  EXPECT_FALSE(shell.query(".cv-strip-modal"));
  EXPECT_TRUE(values->input_popups.target.peek()) << "one popup closes per Escape";
  key("Escape");
  EXPECT_FALSE(values->input_popups.target.peek());
}

TEST_F(Desk, EscapeClosesTheMovePopupThenTheStripPopup) {
  start();
  find_window_channel();
  int moves_closed = 0;
  // Escape calls this action, and the action itself empties the signal. If it did not, the move
  // popup would still count as open and the second Escape would not reach the strip popup. The
  // shared pointer is kept for the whole test because the WeakAction is built from it.
  auto close = std::make_shared<std::function<void()>>([&] {
    ++moves_closed;
    values->move_popup.open.set(std::nullopt);
  });
  values->move_popup.open.set(file_browser::WeakAction(close));
  rx::Signal<std::optional<strip_files::Mode>> mode{strip_files::Mode::Reset};
  // The menu's signal holds another signal, the strip's own mode. Escape empties that inner one,
  // and as copies of a signal share their value the test sees it through `mode`.
  values->strip_menu.popup.set(mode);
  key("Escape");
  EXPECT_EQ(moves_closed, 1);
  EXPECT_TRUE(mode.peek()) << "one popup closes per Escape";
  key("Escape");
  EXPECT_FALSE(mode.peek());
  EXPECT_EQ(moves_closed, 1);
}

// The top bar's recorder tag reaches the Recorder screen on its Record tab; the marker prompt
// shows over any page; Escape closes the remap popup, then the outputs picker, then the tracks
// popup.
TEST_F(Desk, TheRecorderIsReachedFromTheTopBar) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev:a", "Desk A"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 4, .outputs = 2};
  start_connected(s);
  find_window_channel();
  shell.click("button.cv-view-recorder");
  settle();
  ASSERT_TRUE(shell.query(".cv-screen .cv-devices"));
  EXPECT_EQ(shell.text(*shell.query(".cv-screen .cv-screen-title")), "Recorder");
  EXPECT_EQ(shell.text(*shell.query(".cv-screen .cv-strip-empty")), "No input is patched");
  // This copy shares its signals with the window's record, so what is set through `rec` shows on
  // the page.
  const auto rec = values->rec_screen;
  rec.marker_text.set("Marker 2");
  settle();
  EXPECT_TRUE(shell.query(".cv-strip-modal .cv-strip-prompt"));
  rec.marker_text.set(std::nullopt);
  settle();
  int remaps_closed = 0, tracks_closed = 0;
  // The signal holds the action that closes the popup, and the action clears the signal, so that
  // the next Escape passes on to the next popup. The remap popup is opened first here and also
  // closes first: the order is fixed and does not follow which was opened last.
  rec.open_remap.set([&] {
    ++remaps_closed;
    rec.open_remap.set(std::nullopt);
  });
  rec.open_tracks.set([&] {
    ++tracks_closed;
    rec.open_tracks.set(std::nullopt);
  });
  rec.outs_picker.set(true);
  key("Escape");
  EXPECT_EQ(remaps_closed, 1);
  EXPECT_TRUE(rec.outs_picker.peek()) << "one popup closes per Escape";
  key("Escape");
  EXPECT_FALSE(rec.outs_picker.peek());
  EXPECT_EQ(tracks_closed, 0);
  key("Escape");
  EXPECT_EQ(tracks_closed, 1);
}

// With every popup of the cascade open at once, each Escape closes the next one in the
// cascade's order and nothing else.
TEST_F(Desk, EscapeClosesThePopupsOneAPressInTheCascadesOrder) {
  // Strip 4 holds a plug-in in slot 0, so its settings stay up until Escape closes them.
  proto::MixerState s;
  s.strips.emplace_back();
  s.strips[0].id = proto::StripId{4};
  // The settings opened further down name strip 4 and slot 0, so the id and this one insert must
  // match that pair.
  s.strips[0].inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/p/Echo.vst3"}}};
  start_connected(s);
  find_window_channel();
  const auto rec = values->rec_screen;
  int remaps = 0, tracks = 0, moves = 0;
  // The remap popup is opened before the routes and other-inputs popups but closes after both, so
  // an Escape that went by the order of opening would fail here.
  rec.open_remap.set([&] {
    ++remaps;
    rec.open_remap.set(std::nullopt);
  });
  values->input_popups.routes.set(true);
  values->input_popups.other_inputs.set(true);
  rec.outs_picker.set(true);
  rec.open_tracks.set([&] {
    ++tracks;
    rec.open_tracks.set(std::nullopt);
  });
  auto close_move = std::make_shared<std::function<void()>>([&] {
    ++moves;
    values->move_popup.open.set(std::nullopt);
  });
  values->move_popup.open.set(file_browser::WeakAction(close_move));
  rx::Signal<std::optional<strip_files::Mode>> strip_popup{strip_files::Mode::Reset};
  values->strip_menu.popup.set(strip_popup);
  values->copy_popups.name.set(true);
  values->copy_popups.template_.set(true);
  values->engine.insert_settings.set(std::pair{proto::StripId{4}, std::uint8_t{0}});
  values->settings.template_editor().set(7u);
  values->layout.adding.set(true);
  values->menus.session.set(true);
  values->menus.clock.set(true);
  values->menus.notices.set(true);
  settle();
  // This makes sure the insert settings are really drawn before the presses begin, and not merely
  // set in the signal.
  ASSERT_TRUE(shell.query(".cv-insert-settings"));
  // `closed` is the popup's name for the failure text, and `open` tells whether it is still up.
  // The remap, tracks and move popups are read from their counters: they count as open until their
  // action has been called.
  struct Row {
    const char* closed;
    std::function<bool()> open;
  };
  const std::vector<Row> cascade = {
      {"routes popup", [&] { return values->input_popups.routes.peek(); }},
      {"other-inputs popup", [&] { return values->input_popups.other_inputs.peek(); }},
      {"remap popup", [&] { return remaps == 0; }},
      {"outputs picker", [&] { return rec.outs_picker.peek(); }},
      {"tracks popup", [&] { return tracks == 0; }},
      {"move popup", [&] { return moves == 0; }},
      {"strip popup", [&] { return strip_popup.peek().has_value(); }},
      {"copy name", [&] { return values->copy_popups.name.peek(); }},
      {"copy template", [&] { return values->copy_popups.template_.peek(); }},
      {"insert settings", [&] { return values->engine.insert_settings.peek().has_value(); }},
      {"template editor", [&] { return values->settings.template_editor().peek().has_value(); }},
      {"layout mode", [&] { return values->layout.adding.peek(); }},
      // The top bar's menus in the order their record holds them.
      {"session menu", [&] { return values->menus.session.peek(); }},
      {"clock menu", [&] { return values->menus.clock.peek(); }},
      {"notifications", [&] { return values->menus.notices.peek(); }},
  };
  // Each press must close its own row and leave the later ones alone. After the third press,
  // `press` is 2, so rows 0 to 2 (routes, other inputs, remap) must be closed and rows 3 to 14
  // still open. Checking the whole table each time also catches a popup that closes early or comes
  // back.
  for (std::size_t press = 0; press < cascade.size(); ++press) {
    key("Escape");
    for (std::size_t i = 0; i < cascade.size(); ++i)
      EXPECT_EQ(cascade[i].open(), i > press)
          << "after Escape " << press + 1 << " (closing the " << cascade[press].closed << "): the "
          << cascade[i].closed;
  }
}

TEST_F(Desk, EscapeClosesAnOpenDropdownFirst) {
  start();
  find_window_channel();
  // A copy of the signal, sharing its value with the window's, so the test both opens the dropdown
  // and sees it closed through `open`.
  auto open = values->dropdown;
  open.set(shared_ui::components::dropdown::OpenDropdown{});
  settle();
  key("Escape", false, true);
  EXPECT_TRUE(open.peek()) << "Escape in a field is the field's";
  key("Escape");
  EXPECT_FALSE(open.peek());
}

}  // namespace
}  // namespace ui::main_window

namespace ui::main_window {
namespace {

TEST_F(Desk, TheRootIsOfflineUntilConnectedAndShowsTheStoppingLabelLast) {
  auto conn = transport->accept_next();
  start();
  // The root element is looked up afresh at each use, so the checks do not rely on a node id kept
  // from before a redraw.
  const auto root_div = [&] { return shell.children(0).front(); };
  EXPECT_EQ(shell.attribute(root_div(), "class"), "cv-container offline");
  conn->hello(77, 1);
  proto::MixerState s;
  s.mute_all = true;
  conn->snapshot(s);
  settle();
  // The full class is compared, so this also shows that "offline" is gone and that no other class
  // was added.
  EXPECT_EQ(shell.attribute(root_div(), "class"), "cv-container");
  EXPECT_TRUE(shell.query(".cv-mute-all-edge"));

  values->engine.stopping_then(connection::req::Restart{});
  settle();
  // The label must be the root's last child, which places it after the rest of the page's content
  // in document order.
  const auto kids = shell.children(root_div());
  ASSERT_FALSE(kids.empty());
  EXPECT_EQ(shell.attribute(kids.back(), "class"), "cv-stopping");
  EXPECT_EQ(shell.text(kids.back()), "Restarting the engine\u2026");

  // An alert blocks the page below it; the blocker stops presses there.
  window->close_request();
  settle();
  EXPECT_TRUE(shell.query(".cv-modal-blocker"));
}

}  // namespace
}  // namespace ui::main_window

namespace ui::main_window {
namespace {

// The feed as plain text, oldest first, with the level put in front so that one comparison covers
// both the level and the wording. A set `level` is a warning.
std::vector<std::string> notice_texts(const RootValues& v) {
  std::vector<std::string> out;
  for (const auto& n : v.notices.list().peek())
    out.push_back((n.level ? "warn " : "info ") + n.text);
  return out;
}

// A piece of the loop's work that throws ends alone: the work posted beside it still runs, and
// its text is in the log and on screen (the browser build's loop once dropped its whole batch
// and showed "[Exception]").
TEST_F(Desk, WorkThatThrowsIsShownWithItsTextAndTheWorkBesideItRuns) {
  start();
  std::vector<std::string> ran;
  loop.post([&] { ran.push_back("before"); });
  loop.post([] { throw std::runtime_error("no such strip 9"); });
  loop.post([&] { ran.push_back("after"); });
  // Both timers fall due at the same moment, so the throwing one runs beside the other just as the
  // posted pieces do. They are not due at the first settle, which is why "timer" is missing from
  // the first comparison.
  loop.post_after(1s, [] { throw std::out_of_range("slot 12 of 8"); });
  loop.post_after(1s, [&] { ran.push_back("timer"); });
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(logged("ui: a posted task failed: no such strip 9"), 1u);
  const auto toast = [&] {
    const auto t = shell.query(".notification-toast .label");
    return t ? shell.text(*t) : std::string("<none>");
  };
  EXPECT_EQ(toast(), "Not done: no such strip 9");
  loop.advance(1s);
  settle();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "after", "timer"}));
  EXPECT_EQ(logged("ui: a posted task failed: slot 12 of 8"), 1u);
  EXPECT_EQ(toast(), "Not done: slot 12 of 8");
  // The failure is kept in the notice feed as a warning too, as its newest entry.
  EXPECT_EQ(notice_texts(*values).back(), "warn Not done: slot 12 of 8");
}

TEST_F(Desk, TheNoticeFeedFollowsTheLinkAndTheClockDevice) {
  auto conn = transport->accept_next();
  start();
  EXPECT_TRUE(notice_texts(*values).empty()) << "connecting at the start says nothing";
  conn->hello(4242, 1);
  auto state_with = [](proto::DeviceState d, std::string name) {
    proto::MixerState s;
    s.device_state = std::move(d);
    // An empty name leaves the state without a device, which is how the later steps get a loss
    // with nothing before the colon: "warn : audio device lost (x)".
    if (!name.empty()) {
      s.device.emplace();
      s.device->name = std::move(name);
    }
    return s;
  };
  namespace ds = proto::device_state;
  // The loss is told once: the second Lost has another reason but adds nothing, and Opening is
  // silent as well. The Open at 44100 then says the device is back, as 44.1 kHz. The Open at 96000
  // follows an open device, so it tells nothing.
  conn->snapshot(state_with(ds::Lost{"unplugged"}, "Desk"));
  settle();
  conn->snapshot(state_with(ds::Lost{"still gone"}, "Desk"));
  settle();
  conn->snapshot(state_with(ds::Opening{}, "Desk"));
  settle();
  conn->snapshot(state_with(ds::Open{44100, 2, 2, 64}, "Desk"));
  settle();
  conn->snapshot(state_with(ds::Open{96000, 2, 2, 64}, "Desk"));
  settle();
  conn->snapshot(state_with(ds::Lost{"x"}, ""));
  settle();
  // Neither this Closed nor the Open at 22050 after it adds a notice, though a loss came just
  // before them.
  conn->snapshot(state_with(ds::Closed{}, ""));
  settle();
  conn->snapshot(state_with(ds::Open{22050, 2, 2, 64}, ""));
  settle();
  conn->hang_up();
  settle();
  // A further second passes with the link down, and the loss of the engine is still told a single
  // time.
  loop.advance(1s);
  settle();
  EXPECT_EQ(notice_texts(*values),
            (std::vector<std::string>{
                "info Connected to engine pid 4242", "warn Desk: audio device lost (unplugged)",
                "info Desk is back at 44.1 kHz", "warn : audio device lost (x)",
                "warn Engine lost: reconnecting\u2026"}));

  // The web remote's link is refused as connecting with the refusal's text: a warning of that
  // text, once per text, and no "Engine lost" for it.
  namespace lk = connection::link;
  struct Step {
    connection::Link link;
    std::vector<std::string> told;
  };
  // The steps build on each other, starting with the link already lost. Step 1 repeats a refusal
  // and is silent. Step 3 has no text and follows a refusal, not a connection, so it is silent
  // too. Step 5 has the text of step 0 but is told again, with "Busy" and a connection in between.
  // Step 7 drops a connection without a refusal, which is the engine lost.
  const Step steps[] = {
      {lk::Connecting{"Too many remotes"}, {"warn Too many remotes"}},
      {lk::Connecting{"Too many remotes"}, {}},
      {lk::Connecting{"Busy"}, {"warn Busy"}},
      {lk::Connecting{}, {}},
      {lk::Connected{7}, {"info Connected to engine pid 7"}},
      {lk::Connecting{"Too many remotes"}, {"warn Too many remotes"}},
      {lk::Connected{7}, {"info Connected to engine pid 7"}},
      {lk::Connecting{}, {"warn Engine lost: reconnecting\u2026"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    // The feed is not emptied between steps, so its length is taken first and just the notices
    // added after it are compared. This relies on the feed growing at its end.
    const auto before = notice_texts(*values).size();
    values->engine.link.set(steps[i].link);
    settle();
    const auto all = notice_texts(*values);
    EXPECT_EQ(
        std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
        steps[i].told)
        << "step " << i;
  }
}

TEST_F(Desk, DropoutsAreToldOncePerSpell) {
  auto conn = transport->accept_next();
  start();
  conn->hello(4242, 1);
  const auto with = [](bool dropouts) {
    proto::MixerState s;
    s.headroom.dropouts_recent = dropouts;
    return s;
  };
  // A warning belongs to each change from false to true. The six values make that change at the
  // second and at the sixth, which gives two warnings; the repeated true in the third adds none.
  // Settling after each snapshot lets the window handle them one by one.
  for (const bool d : {false, true, true, false, false, true}) {
    conn->snapshot(with(d));
    settle();
  }
  EXPECT_EQ(notice_texts(*values),
            (std::vector<std::string>{"info Connected to engine pid 4242",
                                      "warn The audio dropped out", "warn The audio dropped out"}));
  const auto toast = shell.query(".notification-toast .label");
  ASSERT_TRUE(toast);
  EXPECT_EQ(shell.text(*toast), "The audio dropped out");
}

}  // namespace
}  // namespace ui::main_window
