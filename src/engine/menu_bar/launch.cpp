#include "src/engine/menu_bar/launch.hpp"

#include <cstdlib>
#include <thread>

#include "api/src/client/write_atomic.hpp"
#include "platform/process/process.hpp"
#include "src/engine/supervise/log.hpp"

namespace engine::menu_bar {

namespace fs = std::filesystem;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

void run_opener(const std::vector<std::string>& argv, const std::string& what) {
  auto& log = supervisor_log::target();
  using platform::process::Stream;
  auto child = platform::process::spawn({.argv = argv, .in = Stream::Null});
  if (!child) {
    log.warn("menu bar: open {} failed: {}", what, child.error());
    return;
  }
  auto exit = child->wait();
  if (!exit)
    log.warn("menu bar: open {} failed: {}", what, exit.error());
  else if (!exit->success())
    log.warn("menu bar: open {} failed ({})", what, platform::process::describe(*exit));
}

void open_url(const std::string& url) {
  supervisor_log::target().info("menu bar: open {}", url);
  std::thread([url] { run_opener({"xdg-open", url}, url); }).detach();
}

void open_ui() {
  auto& log = supervisor_log::target();
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  const fs::path app = ec ? fs::path() : exe.parent_path() / "corvalune";
  if (ec || !exe.has_parent_path() || !fs::is_regular_file(app, ec)) {
    log.warn("menu bar: Open Corvalune: no enclosing app");
    return;
  }
  log.info("menu bar: Open Corvalune {}", quoted(app.string()));
  // A session of its own: the desktop application outlives the helper.
  if (auto pid = platform::process::spawn_detached({app.string()}); !pid)
    log.warn("menu bar: open {} failed: {}", quoted(app.string()), pid.error());
}

std::optional<fs::path> login_item_path() {
  fs::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h && *h == '/')
    base = fs::path(h) / ".config";
  else
    return std::nullopt;
  return base / "autostart" / "corvalune-engine.desktop";
}

tl::expected<std::string, std::string> login_item_text(const fs::path& exe) {
  // The Exec line quotes the path (it holds a space) and escapes within the quotes; the
  // entry's own string escaping then doubles each backslash, and `%` starts a field code.
  std::string arg = "\"";
  for (char c : exe.string()) {
    if (c == '\n' || c == '\r' || c == '\0')
      return tl::make_unexpected("the helper's path holds a line break");
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += "\\\\";
    if (c == '%') arg += '%';
    if (c == '\\')
      arg += "\\\\";
    else
      arg += c;
  }
  arg += '"';
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Corvalune Engine\n"
         "Comment=Keeps the console's engine running\n"
         "Exec=" +
         arg +
         "\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

tl::expected<void, std::string> set_login_item(const fs::path& file, const fs::path& exe) {
  auto text = login_item_text(exe);
  if (!text) return tl::make_unexpected(text.error());
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return tl::make_unexpected(ec.message());
  if (auto w = api::client::write_atomic(file, *text); !w)
    return tl::make_unexpected(w.error().message());
  return {};
}

tl::expected<void, std::string> remove_login_item(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return tl::make_unexpected(ec.message());
  return {};
}

}  // namespace engine::menu_bar
