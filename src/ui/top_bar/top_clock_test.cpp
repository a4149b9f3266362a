// The clock and its power menu on the fake page, on the manual clock with the engine link's
// fake connection; the power-off command is a stand-in that never turns anything off.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "src/engine/supervise/power_off.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/main_window/desk_fixture.hpp"
#include "src/ui/top_bar/top_clock.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::top_bar {
namespace {

using namespace std::chrono_literals;
using main_window::Desk;

TEST(Clock, WakesFiveMillisecondsAfterTheNextSecond) {
  // Pairs of the milliseconds into the second and the wait: 500 + 505 is 1005, 5 ms into the next
  // second. 1500 is out of range and is treated like 999.
  const std::pair<long, long> cases[] = {{3, 1002}, {500, 505}, {0, 1005}, {999, 6}, {1500, 6}};
  for (const auto& [into, sleeps] : cases)
    EXPECT_EQ(clock::sleep_after(into).count(), sleeps) << into;
  EXPECT_TRUE(std::regex_match(clock::now(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")));
}

struct Menu : Desk {
  // Opens the popup by its button, as a person does.
  void open_menu() {
    // The button toggles the popup, so a click on an open menu would close it.
    if (shell.query(".cv-session-menu")) return;
    shell.click(".cv-clock button");
    settle();
    ASSERT_TRUE(shell.query(".cv-session-menu"));
  }
  std::vector<std::string> items() {
    open_menu();
    return ui::shell::testing::texts(shell, ".cv-session-menu button");
  }
  // Opens the menu and clicks the item; the menu is closed when the click returns.
  void choose(const std::string& label) {
    open_menu();
    for (auto b : shell.query_all(".cv-session-menu button"))
      if (shell.text(b) == label) {
        shell.dispatch(b, "click");
        settle();
        EXPECT_FALSE(shell.query(".cv-session-menu")) << label << " closes the menu";
        return;
      }
    ADD_FAILURE() << "no item " << label;
  }
  // Turns the loop until `done`, while a worker thread finishes (bounded by a generous limit).
  bool until(const std::function<bool()>& done) {
    // Measured on the real clock: the worker thread runs in real time, and the loop's manual clock
    // stands still here. The short sleep below gives the thread a chance to finish.
    const auto limit = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > limit) return false;
      settle();
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }
  // Goes from the menu item through the confirmation and past the wait for the engine. The outcome
  // comes from a worker thread afterwards, so callers wait for it with until().
  void shut_down_answered_yes() {
    choose("Shut Down Computer");
    ASSERT_TRUE(shown_alert());
    EXPECT_EQ(shown_alert()->title, "Shut down the computer?");
    answer(alert::AlertResult::Yes);
    EXPECT_TRUE(connection::ENGINE_STOPPING.load());
    // Two steps with a settle after each, so that what the short one wakes can start its own wait
    // before the clock moves on by kStopWait.
    loop.advance(50ms);
    settle();
    loop.advance(kStopWait);
    settle();
  }
  void TearDown() override {
    // A process-wide flag that outlives the fixture; left raised, it would carry over into the
    // next test.
    connection::ENGINE_STOPPING = false;
    Desk::TearDown();
  }
  // A fresh root on a fresh page.
  void again() {
    // Runs the fixture's own end and start by hand within one test. The page and the power hooks
    // are replaced as well, so what an earlier case set there doesn't reach the next.
    TearDown();
    SetUp();
    shell = shell::FakeShell();
    power.reset();
  }
};

TEST_F(Menu, TheItemsFollowTheLinkAndTheMuteState) {
  start();
  const std::vector<std::string> tail{"Quit Corvalune", "Shut Down Computer"};
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Without a connection the mute item's place is held by a placeholder, which is no button and so
  // isn't in the list.
  EXPECT_EQ(items(), with({"Lock", "Restart Engine", "Stop Engine"})) << "before the first state";
  again();
  proto::MixerState muted;
  muted.mute_all = true;
  start_connected();
  EXPECT_EQ(items(), with({"Lock", "Mute All", "Restart Engine", "Stop Engine"}));
  push(muted);
  EXPECT_EQ(items(), with({"Lock", "Unmute All", "Restart Engine", "Stop Engine"}));
  // Sets the link directly, with no engine actually stopping. The last state still says muted, yet
  // the mute item goes, because the link is looked at first.
  values->engine.link.set(connection::link::Stopped{});
  settle();
  EXPECT_EQ(items(), with({"Lock", "Restart Engine", "Start Engine"}));
  ASSERT_TRUE(shell.query(".cv-top .cv-clock")) << "in the top bar";
}

TEST_F(Menu, MuteAllSendsAtOnceUnmuteAllAsksFirst) {
  start_connected();
  engine_conn->sent.clear();
  choose("Mute All");
  EXPECT_FALSE(shown_alert());
  EXPECT_EQ(engine_conn->sent, (std::vector<proto::Command>{proto::cmd::SetMuteAll{true}}));
  proto::MixerState muted;
  muted.mute_all = true;
  // The item turns into Unmute All when the engine's state says so, not when the command is sent.
  push(muted);
  engine_conn->sent.clear();
  choose("Unmute All");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Unmute all outputs?");
  EXPECT_TRUE(engine_conn->sent.empty()) << "nothing before the answer";
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(engine_conn->sent.empty());
  choose("Unmute All");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(engine_conn->sent, (std::vector<proto::Command>{proto::cmd::SetMuteAll{false}}));
}

TEST_F(Menu, LockQuitRestartAndStopEachCloseTheMenuThenAct) {
  start_connected();
  choose("Lock");
  EXPECT_TRUE(values->engine.start_locked.peek());
  values->engine.start_locked.set(false);
  choose("Quit Corvalune");
  EXPECT_EQ(window->close_requests, 1);
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Quit Corvalune");
  answer(alert::AlertResult::Cancel);
  choose("Restart Engine");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Restart the engine?");
  // Another alert replaces the confirmation: it never acts.
  choose("Stop Engine");
  EXPECT_EQ(shown_alert()->title, "Stop the engine?");
  answer(alert::AlertResult::Cancel);
  // Gives a wrongly started stop or restart time to show before the flag is checked.
  loop.advance(100ms);
  settle();
  EXPECT_FALSE(values->engine.stopping.peek()) << "neither Cancel nor the replaced one acts";
  choose("Stop Engine");
  answer(alert::AlertResult::Yes);
  EXPECT_TRUE(values->engine.stopping.peek());
  // Tells Stop from Restart, whose confirmation was raised and replaced earlier in this test.
  EXPECT_FALSE(values->engine.restarting.peek());
}

TEST_F(Menu, AFailedPowerOffSaysWhyAndTheEngineStaysStopped) {
  struct Case {
    const char* what;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"a refusal", {"/bin/sh", "-c", "echo '  Access denied ' >&2; exit 1"}},
      {"no such program", {"/nonexistent/cv-power-off"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Runs the command once directly to learn its error, so the text for a program that doesn't
    // exist is whatever the system says and isn't written down here.
    const auto expected = power_off_by(c.command);
    ASSERT_FALSE(expected);
    // Just the refusal has arguments. Its message joins the exit status and the command's error
    // output, with the blanks around "Access denied" trimmed.
    if (c.command.size() > 1) {
      EXPECT_EQ(expected.error(), "exit status: 1: Access denied");
    }
    // The exit hook records the code and lets the test go on, which is how the empty `exits` below
    // can show that a failed power-off doesn't end the process.
    power = PowerSeams{.power_off = [cmd = c.command] { return power_off_by(cmd); },
                       .flush_logs = {},
                       .exit = [this](int code) { exits.push_back(code); }};
    start_connected();
    find_window_channel();
    shut_down_answered_yes();
    ASSERT_TRUE(until([&] { return shown_alert().has_value(); }));
    EXPECT_EQ(shown_alert()->title, "The computer didn't shut down");
    EXPECT_EQ(*shown_alert()->content,
              expected.error() + "\nThe engine is stopped: Start Engine is in the clock's menu.");
    EXPECT_EQ(shown_alert()->yes, "OK");
    // There is nothing left to decide, so the alert has its OK alone and Escape closes it.
    EXPECT_FALSE(shown_alert()->cancel);
    EXPECT_FALSE(shown_alert()->no);
    // Lowered again after the failure, or the engine would go on counting as about to stop.
    EXPECT_FALSE(connection::ENGINE_STOPPING.load());
    EXPECT_EQ(logged("the computer didn't shut down: " + expected.error()), 1u);
    EXPECT_TRUE(exits.empty());
    key("Escape");
    EXPECT_FALSE(shown_alert());
    again();
  }
  // Without a power-off command the sequence fails the same way: tests never turn it off.
  start_connected();
  shut_down_answered_yes();
  ASSERT_TRUE(until([&] { return shown_alert().has_value(); }));
  // A search from the end limited to position 0, so it asks whether the text begins with
  // kNoPowerOff.
  EXPECT_EQ(shown_alert()->content->rfind(kNoPowerOff, 0), 0u);
}

// In the death test's child: the sequence with a power-off that succeeds.
void accepted_power_off(Menu& m) {
  m.power = PowerSeams{.power_off = []() -> tl::expected<void, std::string> { return {}; },
                       .flush_logs = [] { std::fputs("flushed\n", stderr); },
                       .exit = [&m](int code) { m.exit_process(code); }};
  m.start_connected();
  rx::set_log_sink([](rx::Level, std::string_view t) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(t.size()), t.data());
  });
  m.shut_down_answered_yes();
  (void)m.until([] { return false; });
  // Reached only if the sequence hasn't ended the process within the limit of until(); the 3 then
  // fails the test, which expects zero.
  m.exit_process(3);
}

TEST_F(Menu, AnAcceptedPowerOffLogsFlushesAndEndsTheProcessWithZero) {
  // Starts the child as a new run of the program and not as a bare fork, which matters because
  // worker threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern has the flush on the line right after the log message, so it checks their order as
  // well as their presence.
  EXPECT_EXIT(accepted_power_off(*this), ::testing::ExitedWithCode(0),
              "shutting down the computer\nflushed\n");
}

// The web remote's clock, on a side page with the page's capabilities: no Start, Stop or
// Quit, and the supervisor asked by POST only after the confirmation.
struct RemoteMenu : Menu {
  std::vector<std::string> posts;
  int status = 200;
  void start_remote() {
    start_connected();
    Capabilities side_caps;
    side_caps.start_stop_engine = false;
    side_caps.quit = false;
    // Notes the path and answers with whatever `status` holds at that moment, so a test can change
    // the reply between two clicks. The path is taken by value, so the coroutine owns it.
    side_caps.post = [this](std::string path) -> task::Task<int> {
      posts.push_back(path);
      co_return status;
    };
    app::stores::TopMenus menus;
    mount_side(vdom::component(top_clock), [this, side_caps, menus](vdom::Root& r) {
      r.scope().provide(values->engine);
      r.scope().provide(values->alerts);
      r.scope().provide(menus);
      r.scope().provide(side_caps);
    });
  }
  std::vector<std::string> side_items() {
    if (!side.query(".cv-session-menu")) {
      side.click(".cv-clock button");
      settle();
    }
    return ui::shell::testing::texts(side, ".cv-session-menu button");
  }
  void side_choose(const std::string& label) {
    // Called for its effect of opening the menu; the texts it returns are not used.
    side_items();
    for (auto b : side.query_all(".cv-session-menu button"))
      if (side.text(b) == label) {
        side.dispatch(b, "click");
        settle();
        return;
      }
    ADD_FAILURE() << "no item " << label;
  }
  std::vector<std::string> notice_texts() const {
    std::vector<std::string> out;
    for (const auto& n : values->notices.list().peek()) out.push_back(n.text);
    return out;
  }
};

TEST_F(RemoteMenu, RestartAndShutDownReachTheSupervisorOnlyAfterTheConfirmation) {
  start_remote();
  EXPECT_EQ(side_items(),
            (std::vector<std::string>{"Lock", "Mute All", "Restart Engine", "Shut Down Computer"}));
  side_choose("Restart Engine");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Restart the engine?");
  answer(alert::AlertResult::Cancel);
  EXPECT_TRUE(posts.empty());
  side_choose("Restart Engine");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(posts, (std::vector<std::string>{"/restart"}));
  // An accepted request leaves the overlay up while the supervisor works. It comes down with time,
  // as the ten seconds on the manual clock show, since the link never dropped here.
  EXPECT_TRUE(values->engine.stopping.peek()) << "the stopping overlay shows";
  EXPECT_TRUE(engine_conn->sent.empty()) << "nothing over the engine link";
  loop.advance(10s);
  settle();
  EXPECT_FALSE(values->engine.stopping.peek());

  // The supervisor's refusals end the overlay with a warning.
  const std::pair<int, const char*> refusals[] = {
      {503, "The computer didn't shut down: the console's supervisor isn't running"},
      {500, "The computer didn't shut down: the console answered 500"}};
  for (const auto& [code, text] : refusals) {
    status = code;
    side_choose("Shut Down Computer");
    ASSERT_TRUE(shown_alert());
    EXPECT_EQ(shown_alert()->title, "Shut down the computer?");
    answer(alert::AlertResult::Yes);
    EXPECT_EQ(posts.back(), "/power-off");
    // A refusal lowers the overlay at once, with no step of the clock in between, unlike the
    // accepted restart above.
    EXPECT_FALSE(values->engine.stopping.peek()) << code;
    ASSERT_FALSE(notice_texts().empty());
    EXPECT_EQ(notice_texts().back(), text);
  }
  EXPECT_TRUE(exits.empty());
  // One restart and two power-offs: the cancelled restart at the start added none.
  EXPECT_EQ(posts.size(), 3u);
}

}  // namespace
}  // namespace ui::top_bar
