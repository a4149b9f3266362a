/*
 * Takes an update from the check to the relaunch in coroutines on the UI task loop.
 * check_for_updates spawns check, which runs the Service's blocking call through off_thread and
 * turns the outcome into an alert, a notice or a log line. A manual check that finds a build goes
 * on to offer_update, and a Yes there spawns install. DOWNLOADING is the state they share: install
 * takes it before the download and gives it back after a failure.
 */
#include "src/ui/main_window/update_offer.hpp"

#include <memory>
#include <thread>

#include "src/ui/capabilities/capabilities.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/cross_queue.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::update_offer {

namespace {

// The blocking work on a thread of its own; the UI task waits without blocking the loop.
template <class T>
task::Task<std::optional<T>> off_thread(std::function<T()> work, bool inline_work) {
  // The work then runs on the caller's thread and the result comes back the same way, with no
  // queue or thread.
  if (inline_work) co_return work();
  auto q = task::CrossQueue<T>::make(task::loop());
  std::thread([q, work = std::move(work)] {
    // The value is pushed before the queue closes; a queue that closes empty gives the waiter
    // nothing, which the callers turn into an error text.
    q->push(work());
    q->close();
  }).detach();
  co_return co_await q->recv();
}

// Appended to each failure text, since a failure can come before or after the engine was stopped;
// the "If" covers both.
const char* const kEngineComesBack =
    "If the engine had already stopped for the install, it starts again by itself within a "
    "few seconds.";

task::Task<void> install(Service service, connection::Engine engine, alert::AlertStore alerts,
                         Manifest manifest) {
  // The exchange tests and sets in one step, so of two accepted offers one goes on and the other
  // ends here without a message.
  if (DOWNLOADING.exchange(true, std::memory_order_acq_rel)) co_return;
  engine.notices.offer(notices::kInfo, "Downloading " + manifest.version_display + "\u2026");
  using Installed = tl::expected<std::function<std::string()>, std::string>;
  // Named first: GCC 12 mishandles temporaries inside a co_await expression.
  std::function<Installed()> work = [service, manifest]() -> Installed {
    if (!service.install) return tl::make_unexpected(std::string("no update client"));
    return service.install(manifest);
  };
  auto pending = off_thread<Installed>(std::move(work), service.inline_work);
  auto got = co_await std::move(pending);
  std::string error;
  // Three outcomes: no value at all, an error text from the install, or the function that
  // relaunches.
  if (!got) {
    error = "the install stopped before it ended";
  } else if (!*got) {
    error = got->error();
  } else {
    // The order matters: the relaunch ends the process, so the engine must be down and the log
    // written out before it is called.
    if (service.shut_down_engine) service.shut_down_engine();
    if (service.flush_logs) service.flush_logs();
    // Ends the process; it returns only the reason the relaunch could not start.
    error = (**got)();
  }
  // Reached only after a failure; without it every later manual check would answer that a download
  // is running.
  DOWNLOADING.store(false, std::memory_order_release);
  rx::log(rx::Level::Error, "update failed: " + error);
  message(alerts, "Update", "Update failed: " + error + "\n\n" + kEngineComesBack);
}

void offer_update(const Service& service, const connection::Engine& engine,
                  const alert::AlertStore& alerts, Manifest manifest) {
  alert::Alert a;
  a.title = "Update available: " + manifest.version_display;
  a.content =
      "The engine keeps playing during the download and stops only to install; Corvalune "
      "then restarts with the same session.\n\n" +
      manifest.notes;
  a.yes = "Update";
  a.cancel = true;
  alerts.show(a, [service, engine, alerts, manifest](alert::AlertResult r) {
    if (r != alert::AlertResult::Yes) return;
    // Spawned on the engine's root scope, not on the scope that owned the check.
    task::spawn(*engine.root, install(service, engine, alerts, manifest));
  });
}

// The parameters are taken by value because the coroutine goes on after its caller has returned.
task::Task<void> check(Service service, connection::Engine engine, alert::AlertStore alerts,
                       bool manual) {
  using Checked = tl::expected<std::optional<Manifest>, std::string>;
  std::function<Checked()> work = [service]() -> Checked {
    if (!service.check) return tl::make_unexpected(std::string("no update client"));
    return service.check();
  };
  auto pending = off_thread<Checked>(std::move(work), service.inline_work);
  auto got = co_await std::move(pending);
  // Folds "no value came back" into the same error branch as a failed check.
  const Checked result =
      got ? std::move(*got) : Checked(tl::make_unexpected(std::string("the check stopped")));
  if (!result) {
    if (manual)
      message(alerts, "Update", "Update check failed: " + result.error());
    else
      rx::log(rx::Level::Info, "update check failed: " + result.error());
  } else if (!*result) {
    if (manual)
      message(alerts, "Up to date",
              service.name + " " + service.version + " is the latest version.");
  } else if (manual) {
    offer_update(service, engine, alerts, **result);
  } else {
    engine.notices.offer(notices::kInfo, "Update available: " + (*result)->version_display +
                                             ". Install it from Help \u203a Check for Updates.");
  }
}

}  // namespace

void message(const alert::AlertStore& alerts, std::string title, std::string text) {
  alert::Alert a;
  a.title = std::move(title);
  a.content = std::move(text);
  a.yes = "OK";
  alerts.show(a, [](alert::AlertResult) {});
}

void check_for_updates(rx::Scope& owner, const connection::Engine& engine,
                       const alert::AlertStore& alerts, bool manual) {
  if (manual && DOWNLOADING.load(std::memory_order_acquire)) {
    message(alerts, "Update", "The update is already downloading.");
    return;
  }
  const Service* service = owner.find<Service>();
  // Without a Service in the context an empty one is used; its null check function then yields "no
  // update client".
  task::spawn(owner, check(service ? *service : Service{}, engine, alerts, manual));
}

void use_startup_checks(const connection::Engine& engine, const alert::AlertStore& alerts) {
  // Only where this program updates itself (not in the web remote's page).
  const bool updates = use_capabilities().updates;
  // The hook runs its function on the first render alone; the test of `updates` sits inside so
  // that the hook itself is called on every render.
  vdom::use_hook<bool>([&] {
    if (updates) check_for_updates(vdom::component_scope(), engine, alerts, false);
    return true;
  });
}

}  // namespace ui::update_offer
