/*
 * Gives the UI its Linux desktop services, and a second implementation that records calls for
 * tests. Opening a folder, a web address or the help page ends in one private helper that starts
 * the configured opener as a detached process, after each public method has made its own checks.
 * Starting at login is a desktop entry in the autostart folder, which the constructor settles once
 * and the login methods share. Failures come back as readable text in the result, not as
 * exceptions from these checks.
 */
#include "src/ui/platform/platform.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/process/process.hpp"

namespace ui::platform {

std::string exec_quote(const std::string& arg) {
  // Reserved characters inside double quotes take a backslash; a literal percent sign is
  // doubled, as the desktop entry format asks.
  std::string out = "\"";
  // A prefix goes in before the character itself, so the path /opt/100%/app comes out as
  // "/opt/100%%/app" with its surrounding quotes.
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string autostart_entry(const std::filesystem::path& exe) {
  // Keys are written as plain text; a newline in a path would start a new key, so it is
  // refused by the caller.
  std::string e = "[Desktop Entry]\n";
  e += "Type=Application\n";
  e += "Name=Corvalune Engine\n";
  e += "Comment=Keeps the console's engine running\n";
  // Only the program's path is quoted; the two flags stay outside the quotes so that they are read
  // as separate arguments.
  e += "Exec=" + exec_quote(exe.string()) + " --engine --supervise\n";
  e += "NoDisplay=true\n";
  e += "X-GNOME-Autostart-enabled=true\n";
  return e;
}

std::string this_computer(std::string text) {
  for (const char* mac : {"this Mac", "This Mac"}) {
    const std::string with = mac[0] == 'T' ? "This computer" : "this computer";
    // Replaces every occurrence. The 8 is the length of both phrases searched for, and the loop
    // ends because the replacement does not contain the phrase. The capital is kept: "This Mac"
    // becomes "This computer".
    for (std::size_t p; (p = text.find(mac)) != std::string::npos;) text.replace(p, 8, with);
  }
  return text;
}

namespace {

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(LinuxOptions o) : o_(std::move(o)) {
    // A folder given in the options wins, then XDG_CONFIG_HOME, then .config under HOME. A
    // variable that is set but empty counts as unset. If none helps, the folder stays empty, which
    // set_login_item reports as an error and login_item reads as off.
    if (o_.autostart_dir.empty()) {
      if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
        o_.autostart_dir = std::filesystem::path(x) / "autostart";
      else if (const char* h = std::getenv("HOME"); h && *h)
        o_.autostart_dir = std::filesystem::path(h) / ".config" / "autostart";
    }
  }

  std::vector<Display> displays() override { return o_.displays ? o_.displays() : std::vector<Display>{}; }
  void activate() override {
    if (o_.activate) o_.activate();
  }
  // Linux desktops have no such gate: reading the touch screen needs only the device's
  // permissions, which its own reader reports.
  bool accessibility_trusted(bool) override { return true; }

  Result<void> launch(const std::filesystem::path& exe, std::vector<std::string> args) override {
    // The program's path goes in front of the caller's arguments, as the spawned list starts with
    // the program itself.
    args.insert(args.begin(), exe.string());
    auto r = ::platform::process::spawn_detached(std::move(args));
    if (!r) return tl::unexpected(r.error());
    return {};
  }

  std::filesystem::path entry() const { return o_.autostart_dir / "corvalune-engine.desktop"; }

  Result<void> set_login_item(bool enabled) override {
    if (o_.autostart_dir.empty()) return tl::unexpected(std::string("no home folder"));
    std::error_code ec;
    if (!enabled) {
      // Removing an entry that does not exist sets no error, so turning the login item off twice
      // succeeds both times.
      std::filesystem::remove(entry(), ec);
      if (ec) return tl::unexpected("cannot remove " + entry().string() + ": " + ec.message());
      return {};
    }
    if (o_.exe.empty()) return tl::unexpected(std::string("cannot find the engine's program"));
    if (o_.exe.string().find('\n') != std::string::npos)
      return tl::unexpected(std::string("the program's path holds a line break"));
    // A folder that is already there is no error, so this can run on each enable.
    std::filesystem::create_directories(o_.autostart_dir, ec);
    if (ec) return tl::unexpected("cannot make " + o_.autostart_dir.string() + ": " + ec.message());
    // The entry is written under a temporary name in the same folder and then renamed over the
    // real one. A write that fails midway leaves the former entry as it was, and staying in one
    // folder keeps the rename within one file system.
    const auto tmp = entry().string() + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << autostart_entry(o_.exe);
      // The flush brings buffered write errors out before the rename, and it also catches a file
      // that could not be opened. The enclosing block closes the stream before the file is moved.
      if (!f.flush()) return tl::unexpected("cannot write " + tmp);
    }
    std::filesystem::rename(tmp, entry(), ec);
    if (ec) return tl::unexpected("cannot write " + entry().string() + ": " + ec.message());
    return {};
  }

  // Goes by the presence of the file alone; its contents are not read.
  bool login_item() override { return !o_.autostart_dir.empty() && std::filesystem::exists(entry()); }

  Result<void> open_folder(const std::filesystem::path& folder) override {
    std::error_code ec;
    // The error code overload makes a failed lookup count as "no folder" instead of throwing.
    if (!std::filesystem::is_directory(folder, ec)) return tl::unexpected("no folder " + folder.string());
    return open(folder.string());
  }

  Result<void> open_url(const std::string& url) override {
    // Only web addresses: any other scheme could start a program by its handler.
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
      return tl::unexpected("not a web address: " + url);
    return open(url);
  }

  Result<void> open_help(const std::string& anchor) override {
    if (o_.help.empty()) return tl::unexpected(std::string("no help page"));
    // Calls the private helper directly, because open_url refuses the file scheme. An anchor
    // "Privacy_Accessibility" ends up after the # at the end of the address.
    return open("file://" + o_.help.string() + "#" + anchor);
  }

 private:
  Result<void> open(const std::string& what) {
    // "--" is not understood by xdg-open; an argument starting with "-" is made a path.
    std::string arg = what;
    // A folder named "-x" is passed as "./-x", so the opener does not take it for an option.
    if (!arg.empty() && arg.front() == '-') arg = "./" + arg;
    auto r = ::platform::process::spawn_detached({o_.opener, arg});
    if (!r) return tl::unexpected(r.error());
    return {};
  }

  LinuxOptions o_;
};

}  // namespace

std::unique_ptr<Platform> linux_platform(LinuxOptions options) {
  return std::make_unique<LinuxPlatform>(std::move(options));
}

std::vector<Display> RecordingPlatform::displays() {
  calls.push_back("displays");
  return display_list;
}
void RecordingPlatform::activate() {
  calls.push_back("activate");
}
// The recorded text tells a quiet question from a prompt, so tests can count the two apart.
bool RecordingPlatform::accessibility_trusted(bool prompt) {
  calls.push_back(std::string("trusted ") + (prompt ? "prompt" : "quiet"));
  return trusted;
}
Result<void> RecordingPlatform::launch(const std::filesystem::path& exe, std::vector<std::string> args) {
  std::string c = "launch " + exe.string();
  for (auto& a : args) c += " " + a;
  calls.push_back(c);
  return {};
}
// Keeps the choice as well as recording it, so a later login_item answers with what was last set.
Result<void> RecordingPlatform::set_login_item(bool enabled) {
  calls.push_back(std::string("login ") + (enabled ? "on" : "off"));
  login = enabled;
  return {};
}
bool RecordingPlatform::login_item() {
  return login;
}
Result<void> RecordingPlatform::open_folder(const std::filesystem::path& folder) {
  calls.push_back("open folder " + folder.string());
  return {};
}
Result<void> RecordingPlatform::open_url(const std::string& url) {
  calls.push_back("open url " + url);
  return {};
}
Result<void> RecordingPlatform::open_help(const std::string& anchor) {
  // Recorded before the failure is returned, so a test can see the attempt even when help_error is
  // set.
  calls.push_back("help " + anchor);
  if (help_error) return tl::unexpected(*help_error);
  return {};
}

}  // namespace ui::platform
