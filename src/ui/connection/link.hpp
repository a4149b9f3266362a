#pragma once
// The connection loop and the engine's life as the UI sees it: finding the engine, starting
// one when none answers, keeping the mirror by snapshot then deltas, stopping and replacing
// the engine, and an engine of another protocol.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/uikit/task/channel.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::connection {

// What the loop is built from; tests hand in their own.
struct LinkOptions {
  std::shared_ptr<wire::Transport> transport;  // TCP to the engine port when empty
  std::function<void()> spawn;                 // spawn_engine when empty
  std::optional<std::uint64_t> own_mtime;      // engine_mtime() when empty
  // The plug-in whose editor the plug-in area embeds (strip, slot); none when empty.
  std::function<std::optional<std::pair<proto::StripId, std::uint8_t>>()> embedded;
  // Whether an engine of another executable time is marked stale (a browser has no
  // executable of its own to compare).
  bool check_build = true;
  // Called when the engine speaks another protocol, before the link shows it incompatible (the
  // browser reloads its page once when the server offers a newer one).
  std::function<void(std::uint32_t version)> other_protocol;
};

// How one connection ended.
namespace outcome {
struct Closed {};
struct ShutDown {};
struct Stopped {};
struct Restarted {};
struct Failed {
  std::string text;
};
}  // namespace outcome
using Outcome = std::variant<outcome::Closed, outcome::ShutDown, outcome::Stopped,
                             outcome::Restarted, outcome::Failed>;

// The loop: one task for the life of the root component; it never returns by itself.
task::Task<void> run(task::Receiver<Req> requests, Engine engine, LinkOptions options);

// The engine's executable: the window is an executable of its own, and the engine roles
// belong to this one beside it. The window never starts itself in an engine role: it would
// only open another window.
inline constexpr std::string_view kEngineProgram = "corvalune";
// `kEngineProgram` in the folder of this process's executable; none when that cannot be found.
std::optional<std::filesystem::path> engine_program();

// One attempt to start an engine: the helper application when the bundle has one, else
// `engine_program()` with "--engine" and "--supervise". Returns at once; reports through the
// log; starts nothing when the engine's executable is missing.
void spawn_engine();
// The helper application of the bundle this executable sits in, when it is there as a folder.
std::optional<std::filesystem::path> helper_app();
// The modification time of the engine executable this UI would start (seconds since 1970),
// computed once per process; 0 when it cannot be read. Both executables come from one build,
// so a window and an engine of the same build compare equal.
std::uint64_t engine_mtime();

// The helper's login-item state as the settings screen shows it.
namespace login_item {
enum class Status : std::uint8_t { Off, EngineOnly, EngineAndConsole, NeedsApproval, Unavailable };
// Never fails: anything missing (the engine's program path, a config home) reads as
// Unavailable. Read from the desktop's autostart entries, which need no approval.
Status status();
}  // namespace login_item

// Threads outside the UI loop stop the engine with shut_down_blocking
// (src/engine/supervise/shut_down.hpp), which the supervisor and the menu-bar helper share.

}  // namespace ui::connection
