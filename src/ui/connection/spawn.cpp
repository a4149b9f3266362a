#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "api/src/client/mtime.hpp"
#include "platform/process/process.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/ui/connection/link.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/log.hpp"

namespace ui::connection {

namespace fs = std::filesystem;

namespace {
std::optional<fs::path> own_exe() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

// The helper's executable inside the helper application.
fs::path helper_exe(const fs::path& app) {
  return app / "Contents" / "MacOS" / "Corvalune Engine";
}
}  // namespace

std::optional<fs::path> helper_app() {
  auto exe = own_exe();
  if (!exe) return std::nullopt;
  // executable → its folder "MacOS" → "Contents" → the bundle.
  const fs::path bundle = exe->parent_path().parent_path().parent_path();
  const fs::path app = bundle / "Contents" / "Library" / "LoginItems" / "Corvalune Engine.app";
  std::error_code ec;
  if (!fs::is_directory(app, ec)) return std::nullopt;
  return app;
}

std::optional<fs::path> engine_program() {
  auto exe = own_exe();
  if (!exe) return std::nullopt;
  return exe->parent_path() / kEngineProgram;
}

std::uint64_t engine_mtime() {
  static const std::uint64_t value = [] {
    if (auto app = helper_app()) return api::client::mtime_of(helper_exe(*app).string());
    auto program = engine_program();
    return program ? api::client::mtime_of(program->string()) : std::uint64_t{0};
  }();
  return value;
}

login_item::Status login_item::status() {
  // The entries are the desktop's: registered while present and not Hidden. Nothing asks
  // the user to approve them here.
  const auto dir = ui::platform::default_autostart_dir();
  if (!dir || !engine_program()) return Status::Unavailable;
  using ui::platform::LoginItem;
  if (!ui::platform::login_item_registered(*dir / ui::platform::login_item_file(LoginItem::Engine)))
    return Status::Off;
  return ui::platform::login_item_registered(*dir /
                                             ui::platform::login_item_file(LoginItem::Console))
             ? Status::EngineAndConsole
             : Status::EngineOnly;
}

void spawn_engine() {
  if (auto app = helper_app()) {
    // This platform has no helper application to open; a bundle that carries one starts
    // its executable the same way as the child below.
    const auto exe = helper_exe(*app);
    auto pid = ::platform::process::spawn_detached({exe.string()});
    if (!pid) {
      rx::log(rx::Level::Warn,
              fmt::format("cannot run open for the engine helper: {}", pid.error()));
      return;
    }
    rx::log(rx::Level::Info, fmt::format("started the engine helper \"{}\"", app->string()));
    return;
  }
  rx::log(rx::Level::Info, "no engine helper in this build: starting the engine as a child");
  auto exe = engine_program();
  if (!exe) {
    rx::log(rx::Level::Warn, fmt::format("cannot find the app binary to start the engine: {}",
                                         std::strerror(errno ? errno : ENOENT)));
    return;
  }
  // Only a runnable file: anything else would fail in the child, after the fork.
  std::error_code ec;
  const bool file = fs::is_regular_file(*exe, ec);
  if (!file || ::access(exe->c_str(), X_OK) != 0) {
    const std::string why = ec ? ec.message() : !file ? "not a file" : std::strerror(errno);
    rx::log(rx::Level::Warn, fmt::format("cannot find the app binary to start the engine: {}: {}",
                                         exe->string(), why));
    return;
  }
  ::platform::process::Options o;
  o.argv = {exe->string(), "--engine", "--supervise"};
  o.in = o.out = o.err = ::platform::process::Stream::Null;
  auto child = ::platform::process::spawn(o);
  if (!child) {
    rx::log(rx::Level::Warn, fmt::format("failed to start the engine: {}", child.error()));
    return;
  }
  rx::log(rx::Level::Info, fmt::format("started engine supervisor, pid {}", child->pid()));
  // The supervisor outlives nothing of ours but must not be left unreaped when it ends.
  std::thread([c = std::move(*child)]() mutable { (void)c.wait(); }).detach();
}

}  // namespace ui::connection
