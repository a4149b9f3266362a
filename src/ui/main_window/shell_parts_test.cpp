// The parts of the shell around the root, on the fake page: the overlay window and what it
// carries, the keyboard's field commands, the update offer, fixed-display mode and the
// accessibility trust cache.
#include <algorithm>
#include <atomic>
#include <future>

#include <gtest/gtest.h>

#include "src/ui/app/window/display.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/update_offer.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::main_window {
namespace {

using namespace std::chrono_literals;

// Compares whole entries, so a script or call that merely contains the text does not count. Tests
// that look for a fragment use find, starts_with or ends_with instead.
bool has(const std::vector<std::string>& v, std::string_view s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

// The overlay is a second window with a page of its own: over() records what is done to the
// window, page() is what it draws, and the inherited window and shell stay the main ones. Both
// accessors dereference pointers that are filled in when the overlay opens, so open() has to come
// first.
struct Overlay : Desk {
  app::window::RecordingWindow& over() { return *window->child; }
  shell::FakeShell& page() { return *window->child_shell; }
  void open() {
    // Both values must be set before start_connected(), during which the overlay is opened. The
    // content rectangle is where it is later placed, seen in the tests as "frame 10,40 1280x770".
    window->can_open = true;
    window->content = app::window::Rect{10, 40, 1280, 770};
    start_connected();
    ASSERT_TRUE(window->child) << "the overlay window was opened";
  }
  // A press on the theme button takes its hint down and asks Stop Engine's question.
  void ask_over_hint() {
    const auto theme = shell.query(".cv-theme button");
    ASSERT_TRUE(theme);
    vdom::wire::EventData mouse;
    mouse.pointer_type = "mouse";
    shell.set_rect("button", {0, 0, 10, 10});
    shell.dispatch(*theme, "pointerenter", mouse);
    settle();
    // Seeing the hint at opacity 1 first gives the later 0 its meaning: the hint was taken down,
    // not merely never shown.
    ASSERT_EQ(shell.style(*shell.query(".tooltip"), "opacity").value_or(""), "1");
    shell.dispatch(*theme, "mousedown", mouse);
    // There is no settle between the press and the menu command, so the hint's going and the
    // question's coming are handled in one pass, the case in which the two could overlap on
    // screen.
    window->menu_handler("engine_stop");
    settle();
    ASSERT_EQ(shell.style(*shell.query(".tooltip"), "opacity").value_or(""), "0");
    // The card is already in the overlay's page at this point, although the window may still be
    // hidden. Whether it is shown is read from over().ops.
    ASSERT_TRUE(page().query(".alert-card"));
  }
};

TEST_F(Overlay, OpensHiddenTransparentAndUnfocusedAndCarriesTheAlertCard) {
  open();
  const auto& spec = *window->opened_spec;
  // One expectation covers six flags: any of them being true fails it.
  EXPECT_FALSE(spec.visible || spec.decorations || spec.focused || spec.shadow || spec.resizable ||
               spec.minimizable);
  EXPECT_TRUE(spec.transparent);
  // The style has to close the head and carry !important, so that an earlier rule for the page's
  // background cannot paint over the transparency.
  EXPECT_TRUE(spec.head.ends_with("<style>html,body{background:transparent !important}</style>"));
  EXPECT_EQ(app::window::OVERLAY(), window->child);
  EXPECT_EQ(app::window::MAIN().window, window);
  // The overlay's page is a separate document, so the theme class has to be set on its body too.
  EXPECT_TRUE(has(page().scripts(), "document.body.className = \"dark \";"));

  window->menu_handler("engine_stop");
  settle();
  EXPECT_TRUE(page().query(".alert-card")) << "the card is the overlay's";
  EXPECT_FALSE(shell.query(".alert-card"));
  EXPECT_TRUE(shell.query(".cv-modal-blocker")) << "the main page is blocked below it";
  // The exact list also fixes the order: the window is placed over the main content before it is
  // made key, and nothing else is done to it.
  EXPECT_EQ(over().ops, (std::vector<std::string>{"frame 10,40 1280x770", "key"}));
  EXPECT_TRUE(app::window::OVERLAY_SHOWN);
  EXPECT_EQ(logged("overlay: shown for a dialog or menu on_screen=true"), 1u);

  // Escape in the overlay's page cancels it; the overlay hides and the main window is key.
  const auto channel = page().script_channel("_seekRafUsers");
  ASSERT_TRUE(channel);
  page().channel_message(*channel, R"({"type":"keydown","code":"Escape","key":"Escape"})");
  settle();
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(over().ops.back(), "hide");
  EXPECT_FALSE(app::window::OVERLAY_SHOWN);
  // Hiding the overlay is not enough: the main window must be made key again or typing would have
  // no window to go to.
  EXPECT_EQ(window->ops.back(), "key");
  EXPECT_EQ(logged("overlay: hidden"), 1u);
}

TEST_F(Overlay, TheKeyboardShowsItWithoutFocusAndADialogOrTheLockTakesItsPlace) {
  open();
  over().outer = app::window::Rect{10, 40, 1280, 770};  // already in place: not moved again
  values->keyboard.set(touch::KbRequest{"kb-1", ""});
  settle();
  // The keyboard uses "front" where a dialog uses "key", so the overlay comes up without taking
  // the focus. No "frame" entry appears because the outer rectangle already matches the content.
  EXPECT_EQ(over().ops, (std::vector<std::string>{"front"}));
  EXPECT_FALSE(over().is_key);
  EXPECT_EQ(logged("overlay: shown for the keyboard on_screen=true"), 1u);

  // An alert closes the keyboard and the overlay becomes key.
  window->menu_handler("engine_restart");
  settle();
  // The alert clears the request itself, so the keyboard does not return once the alert is
  // answered.
  EXPECT_FALSE(values->keyboard.peek());
  EXPECT_TRUE(over().is_key);
  answer(alert::AlertResult::Cancel);

  // Locked: the keyboard goes, the overlay is up as key, and menus and keys do nothing.
  values->keyboard.set(touch::KbRequest{"kb-2", ""});
  settle();
  values->engine.start_locked.set(true);
  settle();
  EXPECT_FALSE(values->keyboard.peek());
  EXPECT_TRUE(over().is_key);
  EXPECT_TRUE(lock::blocking(values->engine));
  // While locked, the command is dropped rather than queued. After the unlock the last operation
  // is "hide", which would not be so if a question were still waiting.
  window->menu_handler("engine_stop");
  settle();
  EXPECT_FALSE(shown_alert());
  values->engine.start_locked.set(false);
  settle();
  EXPECT_EQ(over().ops.back(), "hide");
}

// A press that takes a hint down and asks: the overlay waits for the main page to draw the hint
// gone (or 250 ms), so the question never comes up beside it.
// Without a hint taken down since, the next question shows at once.
TEST_F(Overlay, AQuestionAfterAHintWaitsForTheMainPageToDrawItGone) {
  open();
  // The nested call reports in the second animation frame, by which time the frame before it, with
  // the hint gone, has been drawn. This piece of the script also serves to find its channel.
  const std::string_view drawn = "requestAnimationFrame(() => requestAnimationFrame(";

  ask_over_hint();
  EXPECT_FALSE(has(over().ops, "key")) << "not before the main page drew";
  const auto frame = shell.script_channel(drawn);
  ASSERT_TRUE(frame);
  // The page's message ends the wait early; the clock has not been advanced, so the 250 ms limit
  // plays no part here.
  shell.channel_message(*frame, "1");
  settle();
  EXPECT_EQ(over().ops, (std::vector<std::string>{"frame 10,40 1280x770", "key"}));
  answer(alert::AlertResult::Cancel);

  // A page that draws nothing holds it 250 ms at most.
  over().ops.clear();
  ask_over_hint();
  EXPECT_FALSE(has(over().ops, "key"));
  // 249 ms must still hold it back and one more must release it, which fixes the limit at exactly
  // 250 ms without any message from the page.
  loop.advance(249ms);
  settle();
  EXPECT_FALSE(has(over().ops, "key"));
  loop.advance(1ms);
  settle();
  EXPECT_TRUE(has(over().ops, "key"));
  answer(alert::AlertResult::Cancel);

  over().ops.clear();
  // Asked without touching the theme button, so the overlay is key within the same settle and no
  // time has to pass.
  window->menu_handler("engine_stop");
  settle();
  EXPECT_TRUE(has(over().ops, "key")) << "no hint taken down: at once";
  answer(alert::AlertResult::Cancel);
}

// A question the overlay's page draws before the overlay shows (held for the main page to draw a
// hint gone, 250 ms at most) takes its 300 ms from the window's showing: its first moment on
// screen is as deaf to a double click's second half as any card's.
TEST_F(Overlay, AQuestionTakesNoPressUntilTheOverlayHasBeenShown300Ms) {
  open();
  ask_over_hint();
  ASSERT_TRUE(page().query(".alert-background"));
  // No frame message is sent, so the window is shown when the 250 ms limit runs out, and the 300
  // ms start from there.
  loop.advance(250ms);
  settle();
  ASSERT_TRUE(has(over().ops, "key")) << "shown";
  const auto armed = [&] { return page().query(".alert-background[data-cv-armed]").has_value(); };
  // Counted from the asking, this is 250 + 299 = 549 ms, and the card arms at 550. Had the count
  // begun when the card was drawn, it would be armed since 300 ms and this check would fail.
  loop.advance(299ms);
  settle();
  EXPECT_FALSE(armed()) << "armed before it was on screen 300 ms";
  loop.advance(1ms);
  settle();
  EXPECT_TRUE(armed());
  answer(alert::AlertResult::Cancel);
}

TEST_F(Overlay, TheKeyboardLayerWritesIntoTheMainPagesFieldAndCloses) {
  open();
  values->keyboard.set(touch::KbRequest{"12a3", "Kick"});
  settle();
  ASSERT_TRUE(page().query(".cv-kb-back")) << "the keyboard is the overlay's";
  EXPECT_FALSE(shell.query(".cv-kb-back"));
  // The keys are looked up again for each press, and the inner loop ends after its click, because
  // settling may redraw the keyboard and leave the list it walks out of date.
  for (const char* key : {"2", "OK"})
    for (auto k : page().query_all(".cv-kb-key"))
      if (page().text(k) == key) {
        page().dispatch(k, "click");
        settle();
        break;
      }
  // The write goes to the main page's shell, not the overlay's: it carries the requested id, the
  // typed "2" and Enter, which is what OK stands for.
  EXPECT_TRUE(has(shell.scripts(),
                  overlay::write_and_press_script("12a3", "2", "Enter", false, overlay::kBlur)));
  EXPECT_FALSE(values->keyboard.peek());
  EXPECT_FALSE(page().query(".cv-kb-back"));
  EXPECT_EQ(over().ops.back(), "hide");
}

TEST_F(Overlay, APageThatDiesWhileShownHidesTheOverlayUntilItIsBack) {
  open();
  page().ready(1);
  settle();
  window->menu_handler("engine_stop");
  settle();
  ASSERT_TRUE(app::window::OVERLAY_SHOWN);
  over().crash();
  settle();
  // A crashed page cannot draw its card, so the window is hidden rather than left over the main
  // one with nothing to answer.
  EXPECT_EQ(over().ops.back(), "hide");
  EXPECT_FALSE(app::window::OVERLAY_SHOWN);
  EXPECT_FALSE(page().query(".alert-card"));
  // The recovery flag is cleared before the reload, so the overlay is ready again by the time its
  // page is back.
  over().is_recovering = false;
  page().reload();
  settle();
  // The question was never answered, so it outlives the crash: the new page draws the card again
  // and the window becomes key once more.
  EXPECT_EQ(over().ops.back(), "key") << "still wanted: shown again";
  EXPECT_TRUE(page().query(".alert-card"));
  EXPECT_TRUE(has(page().scripts(), "document.body.className = \"dark \";"));
}

TEST_F(Overlay, EscapeInTheOverlayClosesInsertSettingsOnlyWithoutAModalAlertOrAMenu) {
  open();
  // Strip 3 holds a plug-in in slot 1: the popup shows in the overlay.
  proto::MixerState s;
  s.strips.emplace_back();
  s.strips[0].id = proto::StripId{3};
  // Slots count from 0: the first entry is empty and the plug-in sits at index 1, the slot named
  // by both pairs below.
  s.strips[0].inserts = {std::nullopt,
                         proto::InsertKind{proto::insert::Vst3{.path = "/p/Echo.vst3"}}};
  push(s);
  values->engine.insert_settings.set(std::pair{proto::StripId{3}, std::uint8_t{1}});
  settle();
  EXPECT_TRUE(over().is_key) << "insert settings are a dialog";
  EXPECT_TRUE(page().query(".cv-insert-settings"));
  EXPECT_FALSE(shell.query(".cv-insert-settings"));
  const auto channel = *page().script_channel("_seekRafUsers");
  // The menu is opened over the settings so that two things could take Escape. The first press
  // must end the menu alone, the second the settings.
  values->engine.plugin_menu.set(connection::PluginMenu{proto::StripId{3}, 1});
  settle();
  page().channel_message(channel, R"({"type":"keydown","code":"Escape","key":"Escape"})");
  settle();
  EXPECT_FALSE(values->engine.plugin_menu.peek()) << "the menu is answered with no pick";
  std::size_t dismissals = 0;
  for (const auto& c : engine_conn->sent)
    if (const auto* p = std::get_if<proto::cmd::MenuPick>(&c); p && !p->path) ++dismissals;
  EXPECT_EQ(dismissals, 1u) << "the plug-in hears the dismissal";
  EXPECT_TRUE(values->engine.insert_settings.peek());
  page().channel_message(channel, R"({"type":"keydown","code":"Escape","key":"Escape"})");
  settle();
  EXPECT_FALSE(values->engine.insert_settings.peek());
  EXPECT_FALSE(page().query(".cv-insert-settings"));
}

TEST_F(Overlay, ADialogOrMenuIsOpenOnlyForTheEmbeddedEditorsMenu) {
  open();
  const auto engine = values->engine;
  engine.plugin_menu.set(connection::PluginMenu{proto::StripId{3}, 1});
  const auto embedded = std::optional{std::pair{proto::StripId{3}, std::uint8_t{1}}};
  // The same menu, strip 3 slot 1, is asked about three times with no alert open. It counts when
  // the embedded editor is that strip and slot, but not for slot 2 or with no embedded editor.
  EXPECT_TRUE(overlay::dialog_or_menu_open(values->alerts, engine, embedded));
  EXPECT_FALSE(overlay::dialog_or_menu_open(values->alerts, engine,
                                            std::pair{proto::StripId{3}, std::uint8_t{2}}));
  EXPECT_FALSE(overlay::dialog_or_menu_open(values->alerts, engine, std::nullopt));
}

TEST_F(Desk, FieldCommandsFindTheFieldByTheIdsDigitsAndCarryTheTextAsWritten) {
  // A call before the window exists is dropped without running a script, so callers need not check
  // for a window themselves.
  overlay::write_and_press("kb-7x", "a", "Tab", false, "");
  EXPECT_TRUE(shell.scripts().empty()) << "no main window yet: nothing happens";
  start();
  // Starting runs scripts of its own, so the two commands are found by their position after this
  // count.
  const auto before = shell.scripts().size();
  overlay::write_and_press("kb-7x", "say \"hi\"\\ it's\nok", "Enter", true, overlay::kBlur);
  overlay::cancel_field("none");
  settle();
  ASSERT_EQ(shell.scripts().size(), before + 2);
  const auto& typed = shell.scripts()[before];
  // Only the digits of the id reach the selector: "kb-7x" becomes "7". Letters or quotes in an id
  // can therefore not alter the selector.
  EXPECT_NE(typed.find(R"(document.querySelector("[data-cv-kb=\"7\"]"))"), std::string::npos);
  // The text becomes a JavaScript string literal: quotes and the backslash are escaped, the line
  // break turns into \n, and the apostrophe stays as it is.
  EXPECT_NE(typed.find(R"(const text = "say \"hi\"\\ it's\nok";)"), std::string::npos);
  EXPECT_NE(typed.find("key: \"Enter\", code: \"Enter\", shiftKey: true"), std::string::npos);
  EXPECT_TRUE(typed.ends_with(std::string(overlay::kBlur) + " })();"));
  const auto& cancel = shell.scripts()[before + 1];
  // "none" has no digits, so the selector asks for an empty id and the command still runs as a
  // script.
  EXPECT_NE(cancel.find(R"("[data-cv-kb=\"\"]")"), std::string::npos);
  EXPECT_NE(cancel.find("key: 'Escape', code: 'Escape'"), std::string::npos);
  EXPECT_EQ(overlay::kBlur.size(), 73u);
}

// An update service whose answers the test sets.
struct Updates : Desk {
  int checks = 0;
  std::vector<std::string> steps;
  // The answer has three forms: an error is a failed check, an empty optional means up to date,
  // and a manifest offers that version. The check returns a copy of what is set at that moment, so
  // a test changes it before asking again.
  tl::expected<std::optional<update_offer::Manifest>, std::string> answer_check =
      std::optional<update_offer::Manifest>{update_offer::Manifest{"2.0", "Faster.", nullptr}};
  std::string install_error = "update size mismatch";
  bool install_ok = false;

  void SetUp() override {
    Desk::SetUp();
    // The service must be in place before start(), which already makes a check. With inline_work
    // the work is done within the call, so one settle is enough to see its result.
    updates = update_offer::Service{.name = "Corvalune",
                                    .version = "1.0",
                                    .check =
                                        [this] {
                                          ++checks;
                                          return answer_check;
                                        },
                                    .install = [this](const update_offer::Manifest&)
                                        -> tl::expected<std::function<std::string()>, std::string> {
                                      steps.push_back("install");
                                      // Installing returns the relaunch as a function to be called
                                      // later, which leaves room to stop the engine and flush the
                                      // logs in between. A failure returns before that function
                                      // exists.
                                      if (!install_ok) return tl::make_unexpected(install_error);
                                      return [this] {
                                        steps.push_back("relaunch");
                                        // Text returned by the relaunch is the reason it failed,
                                        // and it ends up in the alert.
                                        return std::string("sh: not found");
                                      };
                                    },
                                    .shut_down_engine = [this] { steps.push_back("engine down"); },
                                    .flush_logs = [this] { steps.push_back("flush"); },
                                    .inline_work = true};
  }
  std::vector<std::string> notices() const {
    std::vector<std::string> out;
    for (const auto& n : values->notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

TEST_F(Updates, TheStartupCheckIsQuietAndAManualCheckAnswersInAnAlert) {
  start();
  // The check is made by start() itself, and its offer appears as a notice, so nothing blocks the
  // screen at startup.
  EXPECT_EQ(checks, 1);
  EXPECT_FALSE(shown_alert());
  EXPECT_TRUE(
      has(notices(), "Update available: 2.0. Install it from Help \u203a Check for Updates."));

  // The outer value is present and the inner one empty: the check succeeded and found nothing
  // newer.
  answer_check = std::optional<update_offer::Manifest>{};
  window->menu_handler("help_check_updates");
  settle();
  EXPECT_EQ(shown_alert()->title, "Up to date");
  EXPECT_EQ(shown_alert()->content, "Corvalune 1.0 is the latest version.");
  answer(alert::AlertResult::Yes);

  answer_check = tl::make_unexpected(std::string("connection refused"));
  window->menu_handler("help_check_updates");
  settle();
  EXPECT_EQ(shown_alert()->content, "Update check failed: connection refused");
}

TEST_F(Updates, AStartupCheckThatFailsOnlyLogs) {
  answer_check = tl::make_unexpected(std::string("connection refused"));
  start();
  // The same failure that a manual check puts in an alert is kept to the log here, since nobody
  // asked for this check.
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(logged("update check failed: connection refused"), 1u);
}

TEST_F(Updates, AnAcceptedOfferThatFailsToInstallTellsWhyAndCanBeOfferedAgain) {
  start();
  window->menu_handler("help_check_updates");
  settle();
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Update available: 2.0");
  EXPECT_TRUE(shown_alert()->content->ends_with("\n\nFaster."));
  EXPECT_TRUE(shown_alert()->cancel);
  // The work runs inline, so by the time this returns the install has failed and the offer has
  // given way to the failure alert.
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(has(notices(), "Downloading 2.0\u2026"));
  EXPECT_EQ(steps, (std::vector<std::string>{"install"})) << "the engine was never stopped";
  EXPECT_EQ(shown_alert()->content,
            "Update failed: update size mismatch\n\nIf the engine had already stopped for the "
            "install, it starts again by itself within a few seconds.");
  EXPECT_EQ(logged("update failed: update size mismatch"), 1u);
  // The flag must fall on failure too, or the next check would be answered with "already
  // downloading" and the update could not be tried again.
  EXPECT_FALSE(update_offer::DOWNLOADING);

  // Installed, but the relaunch cannot start: the engine was stopped first, the log flushed.
  answer(alert::AlertResult::Yes);
  install_ok = true;
  window->menu_handler("help_check_updates");
  settle();
  answer(alert::AlertResult::Yes);
  // The list still holds the "install" of the failed try. In the second try the engine goes down
  // only after the install has succeeded, and the log is flushed before the relaunch.
  EXPECT_EQ(steps,
            (std::vector<std::string>{"install", "install", "engine down", "flush", "relaunch"}));
  EXPECT_TRUE(shown_alert()->content->starts_with("Update failed: sh: not found\n\n"));
}

TEST_F(Updates, AManualCheckWhileDownloadingSendsNoRequest) {
  start();
  // Set by hand in place of a running download, so the refusal is tested without an install.
  update_offer::DOWNLOADING = true;
  window->menu_handler("help_check_updates");
  settle();
  EXPECT_EQ(checks, 1) << "only the startup check";
  EXPECT_EQ(shown_alert()->content, "The update is already downloading.");
}

// The General page's check belongs to the page: it answers while the page stays, and one that
// is still waiting when the page goes shows nothing. The checks run on threads of their own;
// their answers come back as work posted to the UI loop (the bound only ends a hang).
TEST_F(Updates, TheGeneralPagesCheckEndsWithThePage) {
  // The check waits on this promise. If an assertion ends the test early, destroying the promise
  // also ends that wait, so the thread is not left hanging. The flag is shared because the check
  // keeps its own reference to it.
  auto release = std::make_shared<std::promise<void>>();
  auto hold = std::make_shared<std::atomic<bool>>(false);
  updates->inline_work = false;
  // The fixture's check is wrapped, not replaced, so it still counts and answers. The wait comes
  // before the call, so a held check is counted only after its release.
  updates->check = [check = updates->check, held = release->get_future().share(), hold] {
    if (*hold) held.wait();
    return check();
  };
  const auto posted = [&](auto done) {
    while (!done() && loop.wait_posted(120s)) settle();
    return done();
  };
  start();
  ASSERT_TRUE(posted([&] { return !notices().empty(); })) << "the startup check";
  answer_check = std::optional<update_offer::Manifest>{};
  auto& s = values->settings;
  s.field<&settings::Settings::settings_part>().set(settings::SettingsPart::General);
  s.field<&settings::Settings::general_section>().set(settings::GeneralSection::Files);
  // Going to the Settings view opens the page anew, and the button is looked up each time because
  // the earlier one may be gone with its page.
  const auto check_on_the_page = [&] {
    s.field<&settings::Settings::view>().set(settings::View::Settings);
    settle();
    const auto b = shell::testing::labelled(shell, ".cv-device-grid button", "Check for Updates");
    ASSERT_TRUE(b);
    shell.dispatch(*b, "click");
    settle();
  };
  check_on_the_page();
  ASSERT_TRUE(posted([&] { return shown_alert().has_value(); }));
  EXPECT_EQ(shown_alert()->title, "Up to date");
  answer(alert::AlertResult::Yes);

  *hold = true;
  check_on_the_page();
  s.field<&settings::Settings::view>().set(settings::View::Console);
  settle();
  // Released only after the page has gone and the change has settled, so the answer is certain to
  // come too late for it.
  release->set_value();
  // Without this wait the missing alert would prove nothing, as the answer might simply not have
  // arrived yet.
  ASSERT_TRUE(loop.wait_posted(120s)) << "the check answered";
  settle();
  // One at startup, one answered on the page and one held until the page was gone.
  EXPECT_EQ(checks, 3);
  EXPECT_FALSE(shown_alert()) << "its page is gone";
}

TEST(FixedDisplay, TheSwitchIsOneExactArgumentAfterTheProgramName) {
  struct Case {
    std::vector<std::string> args;
    bool windowed;
  };
  for (const auto& c :
       {Case{{"corvalune", "--windowed"}, true}, Case{{"corvalune", "x", "--windowed"}, true},
        Case{{"--windowed"}, false}, Case{{"corvalune", "--windowed=1"}, false},
        Case{{"corvalune", "--Windowed"}, false}, Case{{"corvalune"}, false}})
    EXPECT_EQ(app::window::windowed(c.args), c.windowed) << c.args.back();
}

TEST(FixedDisplay, RepeatedKeysAndSharedNamesAreToldApart) {
  // Keys and names are numbered separately. The third HDMI-1 gets the key "HDMI-1#3", yet its name
  // Eizo occurs once and stays plain, while the two Dells become (1) and (2). A key's first use
  // keeps its plain form.
  const auto list = app::window::screens_from(
      {{"HDMI-1", "Dell"}, {"HDMI-1", "Dell"}, {"DP-2", "LG"}, {"HDMI-1", "Eizo"}});
  EXPECT_EQ(
      list,
      (std::vector<app::window::Screen>{
          {"HDMI-1", "Dell (1)"}, {"HDMI-1#2", "Dell (2)"}, {"DP-2", "LG"}, {"HDMI-1#3", "Eizo"}}));
  const auto raw = app::window::raw_screens({{"", 0, 0, 10, 10}, {"DP-1", 0, 0, 10, 10}});
  // A display without a name takes its index as key, counted from 0, while the name shown counts
  // from 1.
  EXPECT_EQ(raw[0].key, "0");
  EXPECT_EQ(raw[0].name, "Display 1");
}

TEST_F(Desk, TheWindowFollowsTheChosenDisplayAndSaysOnceWhenItIsMissing) {
  platform_rec.display_list = {{"eDP-1", 0, 0, 1920, 1080, 1, true},
                               {"HDMI-1", 1920, 0, 2560, 1440, 1, false}};
  std::filesystem::create_directories(home + "/.local/share/io.corvalune.corvalune");
  window->is_visible = true;
  start();
  EXPECT_EQ(window->outer, (app::window::Rect{0, 0, 1920, 1080}))
      << "nothing chosen: the main display";
  EXPECT_TRUE(app::window::ON_CHOSEN_DISPLAY);
  EXPECT_TRUE(has(platform_rec.calls, "activate")) << "not yet in front at the start";

  values->settings.field<&settings::Settings::display>().set(
      std::pair{std::string("HDMI-1"), std::string("Studio")});
  settle();
  EXPECT_EQ(window->outer, (app::window::Rect{1920, 0, 2560, 1440}));

  // Unplugging is not announced: the window learns of it on the next periodic pass, which the two
  // seconds allow for.
  platform_rec.display_list.pop_back();
  loop.advance(2s);
  settle();
  EXPECT_EQ(window->outer, (app::window::Rect{0, 0, 1920, 1080}));
  EXPECT_FALSE(app::window::ON_CHOSEN_DISPLAY);
  // Further passes find the display still missing, and the notice must not be repeated.
  loop.advance(4s);
  settle();
  std::size_t said = 0;
  for (const auto& n : values->notices.list().peek())
    said += n.text == "Display Studio isn't connected: using the main display";
  EXPECT_EQ(said, 1u);

  platform_rec.display_list.push_back({"HDMI-1", 1920, 0, 2560, 1440, 1, false});
  // Counts the operations before the display returns. The pass that finds it adds one, and the
  // pass after that adds none.
  const auto frames = window->ops.size();
  loop.advance(2s);
  settle();
  EXPECT_EQ(window->outer, (app::window::Rect{1920, 0, 2560, 1440}));
  EXPECT_TRUE(app::window::ON_CHOSEN_DISPLAY);
  loop.advance(2s);
  settle();
  EXPECT_EQ(window->ops.size(), frames + 1) << "in place: not set again";

  // Never in front: brought forward on each pass during the first minute only.
  const auto activations = [&] {
    return std::count(platform_rec.calls.begin(), platform_rec.calls.end(), "activate");
  };
  // The advances above come to 2 + 4 + 2 + 2 = 10 s, so this reaches about 60 s. The next 12 s
  // allow for up to two passes around the limit, and the last 10 s, from about 82 to 92, must add
  // none.
  loop.advance(50s);
  settle();
  const auto by_then = activations();
  loop.advance(12s);
  settle();
  EXPECT_LE(activations() - by_then, 2) << "none once 60 s have passed";
  loop.advance(10s);
  settle();
  const auto after = activations();
  loop.advance(10s);
  settle();
  EXPECT_EQ(activations(), after);
  // Many passes have run with the same focus, so a single line shows that it is logged on a change
  // and not on each pass.
  EXPECT_EQ(logged("display: frontmost false, key false"), 1u) << "the focus line only on change";
}

// The window is made key when no window of ours is: a touch brings the program forward first,
// the periodic check never takes the focus from another program.
TEST_F(Desk, EnsureKeyTakesTheFocusForATouchOnly) {
  start();
  app::window::MAIN().window = window;
  const auto count = [](const std::vector<std::string>& v, std::string_view s) {
    return std::count(v.begin(), v.end(), s);
  };
  const auto said = [&] {
    return std::count_if(log.begin(), log.end(),
                         [](const std::string& l) { return l.starts_with("display: "); });
  };
  // The window is made not key and the records are emptied after the start, so the counts below
  // belong to ensure_key alone.
  window->is_key = false;
  window->ops.clear();
  platform_rec.calls.clear();
  log.clear();

  // Each call lacks one condition: the first is a touch on a hidden window, the second the
  // periodic check on a visible one.
  window->is_visible = false;
  app::window::mac::ensure_key(*window, &platform_rec, true);
  window->is_visible = true;
  app::window::mac::ensure_key(*window, &platform_rec, false);
  EXPECT_EQ(count(platform_rec.calls, "activate"), 0) << "hidden, or the check: nothing";
  EXPECT_EQ(count(window->ops, "key"), 0);
  EXPECT_EQ(said(), 0);

  // Visible, not key and touched: all the conditions hold, so the program is activated and the
  // window made key, with one log line for each.
  app::window::mac::ensure_key(*window, &platform_rec, true);
  EXPECT_EQ(count(platform_rec.calls, "activate"), 1);
  EXPECT_EQ(logged("display: brought forward by a touch"), 1u);
  EXPECT_EQ(count(window->ops, "key"), 1);
  EXPECT_EQ(logged("display: made the window key (a touch)"), 1u);

  // Key already, or the overlay window key: nothing more, by a touch or the check.
  auto over = std::make_shared<app::window::RecordingWindow>();
  over->is_key = true;
  // The first round has the main window key and no overlay, the second has the overlay key in its
  // place. Both kinds of call are made in each, so four calls must leave the counts as they were.
  for (const bool main_key : {true, false}) {
    window->is_key = main_key;
    app::window::OVERLAY() = main_key ? nullptr : over;
    for (const bool by_touch : {true, false})
      app::window::mac::ensure_key(*window, &platform_rec, by_touch);
  }
  EXPECT_EQ(count(platform_rec.calls, "activate"), 1);
  EXPECT_EQ(count(window->ops, "key"), 1);
  EXPECT_EQ(said(), 2);
}

TEST_F(Desk, TrustIsAskedAgainOnlyAfterTwoSecondsOrWithAPrompt) {
  start();
  // The cached answer outlives a single call, so it is dropped here to make the first question
  // reach the platform.
  app::window::forget_trust();
  platform_rec.calls.clear();
  const auto asked = [&] {
    return std::count_if(platform_rec.calls.begin(), platform_rec.calls.end(),
                         [](const std::string& c) { return c.starts_with("trusted"); });
  };
  EXPECT_TRUE(app::window::trusted(platform_rec, false));
  // 1500 ms is within the two seconds, so the platform's new answer goes unseen. The further 600
  // ms make 2100, and the next call asks again.
  loop.advance(1500ms);
  platform_rec.trusted = false;
  EXPECT_TRUE(app::window::trusted(platform_rec, false)) << "from the cache";
  EXPECT_EQ(asked(), 1);
  loop.advance(600ms);
  EXPECT_FALSE(app::window::trusted(platform_rec, false));
  EXPECT_EQ(asked(), 2);
  platform_rec.trusted = true;
  // No time has passed since the last question, so only the prompt makes it ask. Its answer also
  // renews the cache, from which the call after it reads true without a fourth question.
  EXPECT_TRUE(app::window::trusted(platform_rec, true));
  EXPECT_TRUE(app::window::trusted(platform_rec, false));
  EXPECT_EQ(asked(), 3);
}

}  // namespace
}  // namespace ui::main_window
