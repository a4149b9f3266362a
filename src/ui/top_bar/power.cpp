/*
 * Asks the user to confirm stopping, restarting, unmuting or powering off, and acts only on a Yes.
 * Stop, restart and unmute go straight to the engine; the variants with a Post ask the supervisor
 * over a path and keep the stopping overlay up meanwhile; the local power-off stops the engine and
 * then calls the PowerSeams found on the engine's root. The longer work runs as tasks spawned on
 * that root, which take their arguments by value because the dialog's caller has returned by then.
 */
#include "src/ui/top_bar/power.hpp"

#include <memory>
#include <vector>

#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/blocking.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::top_bar {

namespace {

// Cancel is switched on so that the question can be declined; the callers ignore any result but
// Yes.
alert::Alert question(std::string title, std::string content, std::string yes) {
  alert::Alert a;
  a.title = std::move(title);
  a.content = std::move(content);
  a.yes = std::move(yes);
  a.cancel = true;
  return a;
}

using Outcome = tl::expected<void, std::string>;

// Stops the engine, waits a limited time for its answer, then powers off. On success the process
// exits; on failure the flag is lowered again and a second alert gives the reason.
task::Task<void> shut_down(connection::Engine engine, alert::AlertStore alerts) {
  const PowerSeams* seams = engine.root ? engine.root->find<PowerSeams>() : nullptr;
  // Raised before the stop is sent, so that it's already set when the engine goes away.
  connection::ENGINE_STOPPING.store(true, std::memory_order_release);
  {
    // The receiver is handed to the coroutine as a parameter, which its frame keeps alive; a
    // lambda's captures would live only as long as the lambda object.
    auto stopped = std::make_shared<task::OnceReceiver<connection::Ack>>(engine.stop_and_wait());
    auto acked = [](std::shared_ptr<task::OnceReceiver<connection::Ack>> once) -> task::Task<void> {
      (void)co_await once->recv();
    };
    // Whichever finishes first ends the wait, so an engine that never answers delays the power-off
    // by kStopWait at most. The answer itself isn't looked at.
    auto limit = []() -> task::Task<void> { co_await task::sleep(kStopWait); };
    std::vector<task::Task<void>> both;
    both.push_back(acked(stopped));
    both.push_back(limit());
    (void)co_await task::when_any(std::move(both));
  }
  // Starts as a failure, so a root without a power_off seam ends in the alert below and not in an
  // exit.
  Outcome outcome = tl::make_unexpected(std::string(kNoPowerOff));
  if (seams && seams->power_off) {
    try {
      // Named first: GCC 12 mishandles temporaries inside a co_await expression.
      std::function<Outcome()> work = seams->power_off;
      // Runs on a blocking worker so the call doesn't hold up this thread; an exception from it
      // becomes an error text like any other failure.
      outcome = co_await task::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
      outcome = tl::make_unexpected(std::string(e.what()));
    } catch (...) {
      outcome = tl::make_unexpected(std::string("the power-off worker failed"));
    }
  }
  // Success can only come from the branch that checked seams, so the pointer needs no second
  // check. The logs are flushed before exit, while the process can still write them.
  if (outcome) {
    rx::log(rx::Level::Info, "shutting down the computer");
    if (seams->flush_logs) seams->flush_logs();
    if (seams->exit) seams->exit(0);
    co_return;
  }
  rx::log(rx::Level::Warn, "the computer didn't shut down: " + outcome.error());
  // Only the flag is taken back. The engine stays stopped, which is why the alert says how to
  // start it.
  connection::ENGINE_STOPPING.store(false, std::memory_order_release);
  alert::Alert a;
  a.title = "The computer didn't shut down";
  a.content = outcome.error() + "\nThe engine is stopped: Start Engine is in the clock's menu.";
  a.yes = "OK";
  alerts.show(a, [](alert::AlertResult) {});
}

// The overlay as stopping_then shows it, for the supervisor's own restart or power-off.
task::Task<void> ask_supervisor(connection::Engine engine, Post post, std::string path,
                                bool restart) {
  engine.stopping.set(true);
  engine.restarting.set(restart);
  // Marks this request's overlay. If this one took 5 and a later stop moved the count to 6, the
  // comparisons below fail and the later overlay stays up.
  const std::uint32_t generation = engine.stop_generation.peek() + 1;
  engine.stop_generation.set(generation);
  auto asked = post(path);
  const int status = co_await std::move(asked);
  // Any 2xx counts as accepted. A status of 0 stands for no answer at all and gets its own
  // wording, as does 503.
  if (status < 200 || status > 299) {
    const std::string what =
        restart ? "The engine didn't restart" : "The computer didn't shut down";
    const std::string why = status == 0     ? "the console didn't answer"
                            : status == 503 ? "the console's supervisor isn't running"
                                            : "the console answered " + std::to_string(status);
    rx::log(rx::Level::Warn, what + ": " + why);
    engine.notices.offer(notices::kWarning, what + ": " + why);
    if (engine.stop_generation.peek() == generation) engine.stopping.set(false);
    co_return;
  }
  // Accepted only means that the work has begun, so the overlay stays for ten more seconds and is
  // then cleared if no newer stop has taken over.
  co_await task::sleep(std::chrono::seconds(10));
  if (engine.stop_generation.peek() == generation) engine.stopping.set(false);
}

}  // namespace

void confirm_restart_by(const connection::Engine& engine, const alert::AlertStore& alerts,
                        Post post) {
  alerts.show(
      question("Restart the engine?",
               "The console's engine starts again: audio drops out for a moment.", "Restart"),
      [engine, post](alert::AlertResult r) {
        // The task needs the root to be spawned on; without one a Yes does nothing.
        if (r == alert::AlertResult::Yes && engine.root)
          task::spawn(*engine.root, ask_supervisor(engine, post, "/restart", true));
      });
}

void confirm_power_off_by(const connection::Engine& engine, const alert::AlertStore& alerts,
                          Post post) {
  alerts.show(question("Shut down the computer?",
                       "The engine stops, all audio ends and the console's computer turns off.",
                       "Shut Down"),
              [engine, post](alert::AlertResult r) {
                // The same task as for the restart, with restart false, which also selects the
                // wording of a failure.
                if (r == alert::AlertResult::Yes && engine.root)
                  task::spawn(*engine.root, ask_supervisor(engine, post, "/power-off", false));
              });
}

void confirm_stop(const connection::Engine& engine, const alert::AlertStore& alerts) {
  alerts.show(question("Stop the engine?",
                       "All audio stops until it's started again from the clock's menu at the "
                       "console.",
                       "Stop"),
              [engine](alert::AlertResult r) {
                // No task is spawned here: stopping_then is given the request and takes it from
                // there.
                if (r == alert::AlertResult::Yes) engine.stopping_then(connection::req::ShutDown{});
              });
}

void confirm_restart(const connection::Engine& engine, const alert::AlertStore& alerts) {
  alerts.show(
      question("Restart the engine?",
               "This build's engine starts in its place: audio drops out for a moment.", "Restart"),
      [engine](alert::AlertResult r) {
        if (r == alert::AlertResult::Yes) engine.stopping_then(connection::req::Restart{});
      });
}

void confirm_unmute_all(const connection::Engine& engine, const alert::AlertStore& alerts) {
  alerts.show(question("Unmute all outputs?", "Every output plays again at once.", "Unmute"),
              [engine](alert::AlertResult r) {
                // Sends an explicit false and doesn't toggle, so a repeated Yes can't mute the
                // outputs again.
                if (r == alert::AlertResult::Yes)
                  (void)engine.send_with(proto::cmd::SetMuteAll{false}, true);
              });
}

void confirm_power_off(const connection::Engine& engine, const alert::AlertStore& alerts) {
  alerts.show(question("Shut down the computer?",
                       "The engine stops, all audio ends and the console's computer turns off. "
                       "If another app stops the shutdown (unsaved work), open Corvalune on it "
                       "again.",
                       "Shut Down"),
              [engine, alerts](alert::AlertResult r) {
                // The alert store is captured as well, since shut_down shows a second alert when
                // the computer stays on.
                if (r == alert::AlertResult::Yes && engine.root)
                  task::spawn(*engine.root, shut_down(engine, alerts));
              });
}

}  // namespace ui::top_bar
