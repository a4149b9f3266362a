#pragma once
// What the desktop shell needs from the desktop: the displays, bringing the application to
// the front, the accessibility trust the touch screen's input needs, starting programs, the
// login item, and opening folders and web addresses. Linux implementations beside recording
// fakes for tests.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/serde/result.hpp"

namespace ui::platform {

using serde::Result;

struct Display {
  std::string name;                         // the connector or model the system reports
  int x = 0, y = 0, width = 0, height = 0;  // logical pixels
  double scale = 1;
  bool primary = false;
  bool operator==(const Display&) const = default;
};

// The two programs the desktop can start at login: the engine's supervisor and this window.
enum class LoginItem { Engine, Console };
// The autostart entry's file name of an item.
const char* login_item_file(LoginItem item);
// $XDG_CONFIG_HOME/autostart, else ~/.config/autostart; none without either.
std::optional<std::filesystem::path> default_autostart_dir();
// An entry counts when it is there and not switched off with Hidden=true.
bool login_item_registered(const std::filesystem::path& entry);

class Platform {
 public:
  virtual ~Platform() = default;
  virtual std::vector<Display> displays() = 0;
  // Brings the application's windows to the front.
  virtual void activate() = 0;
  // Whether the application may read and post input system-wide; `prompt` asks the user.
  virtual bool accessibility_trusted(bool prompt) = 0;
  // Starts a program that lives on by itself.
  virtual Result<void> launch(const std::filesystem::path& exe, std::vector<std::string> args) = 0;
  // A login item: the engine's supervisor, or this window, started when the user logs in.
  // A failure's text is the system's reason.
  virtual Result<void> set_login_item(bool enabled, LoginItem item = LoginItem::Engine) = 0;
  virtual bool login_item(LoginItem item = LoginItem::Engine) = 0;
  // A folder in the file manager; a web address (http or https only) in the browser.
  virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
  virtual Result<void> open_url(const std::string& url) = 0;
  // The shipped help page at `anchor`, in the browser. May block for the opener's start;
  // callers run it off the UI thread.
  virtual Result<void> open_help(const std::string& anchor) = 0;
  // This process's own memory footprint in bytes, measured as the engine measures its own
  // and its hosts'; none when it cannot be read.
  virtual std::optional<std::uint64_t> own_footprint() = 0;
  // The top-level window under a desktop point (root pixels, origin at the top left) and the
  // main window's, numbered alike (by the window stacking); none when unknown.
  virtual std::optional<std::uint64_t> window_under(double /*x*/, double /*y*/) {
    return std::nullopt;
  }
  virtual std::optional<std::uint64_t> main_window_id() { return std::nullopt; }
  // A session whose clients cannot learn where their windows are (Wayland).
  virtual bool wayland() { return false; }
};

struct LinuxOptions {
  // The program whose engine role the login item starts.
  std::filesystem::path exe;
  // The window's own program, which the console's login item starts.
  std::filesystem::path console_exe;
  // Where XDG autostart entries live; $XDG_CONFIG_HOME/autostart (or ~/.config/autostart)
  // when empty.
  std::filesystem::path autostart_dir;
  // The opener of folders and addresses.
  std::string opener = "xdg-open";
  // The displays, from the window system (the desktop shell supplies them).
  std::function<std::vector<Display>()> displays;
  // Brings the main window to the front (the desktop shell supplies it).
  std::function<void()> activate;
  // The shipped help page.
  std::filesystem::path help;
  // The window stacking (the desktop shell supplies them, on X11).
  std::function<std::optional<std::uint64_t>(double, double)> window_under;
  std::function<std::optional<std::uint64_t>()> main_window_id;
  bool wayland = false;
};

std::unique_ptr<Platform> linux_platform(LinuxOptions options);

// The XDG autostart entry that starts `exe --engine --supervise` at login, or for the console
// `exe` alone.
std::string autostart_entry(const std::filesystem::path& exe, LoginItem item = LoginItem::Engine);
// One argument quoted for a desktop entry's Exec key.
std::string exec_quote(const std::string& arg);
// Texts written for the Mac, in this platform's words: "this computer" for the Mac, Ctrl for
// Cmd, the desktop's settings and autostart entries, the Intel host for Rosetta.
std::string this_computer(std::string text);

// A Platform that records every call and answers from its fields. Calls may come from any
// thread (the help opens off the UI thread): read them there through recorded(); `calls`
// directly only when every call came from the reading thread.
class RecordingPlatform final : public Platform {
 public:
  std::vector<Display> display_list;
  bool trusted = true;
  bool login = false;
  bool console_login = false;
  // What set_login_item answers: an error text, or success when empty.
  std::optional<std::string> login_error;
  // What open_help answers: an error text, or success when empty.
  std::optional<std::string> help_error;
  std::vector<std::string> calls;
  // What own_footprint answers.
  std::optional<std::uint64_t> footprint;
  // What window_under, main_window_id and wayland answer.
  std::optional<std::uint64_t> under, main_id;
  bool wayland_session = false;

  std::vector<Display> displays() override;
  void activate() override;
  bool accessibility_trusted(bool prompt) override;
  Result<void> launch(const std::filesystem::path& exe, std::vector<std::string> args) override;
  Result<void> set_login_item(bool enabled, LoginItem item = LoginItem::Engine) override;
  bool login_item(LoginItem item = LoginItem::Engine) override;
  Result<void> open_folder(const std::filesystem::path& folder) override;
  Result<void> open_url(const std::string& url) override;
  Result<void> open_help(const std::string& anchor) override;
  std::optional<std::uint64_t> own_footprint() override;
  std::optional<std::uint64_t> window_under(double, double) override { return under; }
  std::optional<std::uint64_t> main_window_id() override { return main_id; }
  bool wayland() override { return wayland_session; }

  std::vector<std::string> recorded() const;

 private:
  mutable std::mutex calls_m_;
  void record(std::string call);
};

}  // namespace ui::platform
