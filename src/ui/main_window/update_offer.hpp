#pragma once
// The update offer: asks the update server for a newer build once after start and when the
// user asks, tells the user, and on their word downloads, verifies and installs it, stops
// the engine and relaunches. The network and disk work is the update client's; the desktop
// hands it in as a Service (tests hand in their own).

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "src/ui/connection/engine.hpp"

namespace ui::update_offer {

// True from an accepted offer until its install fails (on success the process ends).
inline std::atomic<bool> DOWNLOADING{false};

// What the offer needs to know of a newer build.
struct Manifest {
  std::string version_display;
  std::string notes;
  std::shared_ptr<const void> full;  // the client's whole manifest, for the install
};

struct Service {
  std::string name;     // "Corvalune"
  std::string version;  // the running build's version text
  // Blocking, on a worker: an error text, nothing when no newer build exists, or the newer
  // build's manifest.
  std::function<tl::expected<std::optional<Manifest>, std::string>()> check;
  // Blocking, on a worker: downloads, verifies and installs; on success the relaunch.
  std::function<tl::expected<std::function<std::string()>, std::string>(const Manifest&)> install;
  // Blocking: stops the engine before the relaunch.
  std::function<void()> shut_down_engine;
  // Blocking: writes the log out.
  std::function<void()> flush_logs;
  // Run blocking work here instead of on a thread of its own (tests).
  bool inline_work = false;
};

// Shows an alert with one "OK"; the answer is ignored.
void message(const alert::AlertStore& alerts, std::string title, std::string text);

// Checks on a task of `owner`; `manual` answers every outcome in an alert, otherwise a newer
// build is a notice and a failure a log line. Uses the Service context found from `owner`.
void check_for_updates(rx::Scope& owner, const connection::Engine& engine,
                       const alert::AlertStore& alerts, bool manual);

// The root's hook: one quiet check after start.
void use_startup_checks(const connection::Engine& engine, const alert::AlertStore& alerts);

}  // namespace ui::update_offer
