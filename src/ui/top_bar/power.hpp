#pragma once
// The power actions: each asks first in the alert and acts only on Yes. Stop and restart go
// through the engine handle's stopping_then; the shut-down sequence stops the engine, then
// runs the power-off command on a worker and ends the UI, or tells why the computer stayed on.

#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "src/ui/connection/engine.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::top_bar {

void confirm_stop(const connection::Engine& engine, const alert::AlertStore& alerts);
void confirm_restart(const connection::Engine& engine, const alert::AlertStore& alerts);
void confirm_unmute_all(const connection::Engine& engine, const alert::AlertStore& alerts);
void confirm_power_off(const connection::Engine& engine, const alert::AlertStore& alerts);

// The web remote's forms: on Yes the stopping overlay shows and the supervisor is asked by
// `post` ("/restart", "/power-off"); an answer other than 2xx ends the overlay with a warning
// notice that says so.
using Post = std::function<task::Task<int>(std::string path)>;
void confirm_restart_by(const connection::Engine& engine, const alert::AlertStore& alerts,
                        Post post);
void confirm_power_off_by(const connection::Engine& engine, const alert::AlertStore& alerts,
                          Post post);

// The shut-down sequence's seams, provided at the root's scope by the desktop: the blocking
// power-off command, the log flush and the end of the process. Without `power_off` the
// sequence fails with kNoPowerOff (tests and the browser host never turn a computer off).
struct PowerSeams {
  std::function<tl::expected<void, std::string>()> power_off;
  std::function<void()> flush_logs;
  std::function<void(int)> exit;
};
inline constexpr const char* kNoPowerOff = "this console cannot turn its computer off";

// How long the sequence waits for the engine to stop before turning the computer off.
inline constexpr auto kStopWait = std::chrono::seconds(4);

}  // namespace ui::top_bar
