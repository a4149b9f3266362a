/*
 * Starts outside programs for the menu and logs how that went. Web pages go through an opener that
 * is waited for on a detached thread, so the caller returns at once; the desktop application is
 * started detached and not waited for.
 */
#include "src/engine/menu_bar/launch.hpp"

#include <cstdlib>
#include <thread>

#include "platform/process/process.hpp"
#include "src/engine/supervise/log.hpp"

namespace engine::menu_bar {

namespace fs = std::filesystem;

// The backslash is escaped as well as the quote, so the end of the text stays unambiguous: `a"b`
// becomes `"a\"b"`.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Blocks until the opener exits, and tells three failures apart: it did not start, waiting failed,
// or it ended unsuccessfully.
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
  // `url` is captured by copy because the detached thread can outlive the caller's string.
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

}  // namespace engine::menu_bar
