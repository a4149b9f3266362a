// The Linux desktop's platform: XDG autostart entries, the opener for folders and addresses,
// programs started detached, and the process's footprint as the engine measures it.
#include "src/uikit/platform/platform.hpp"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "api/src/client/write_atomic.hpp"
#include "platform/process/footprint.hpp"
#include "platform/process/process.hpp"

namespace ui::platform {

namespace {

class LinuxPlatform final : public Platform {
 public:
  explicit LinuxPlatform(LinuxOptions o) : o_(std::move(o)) {
    if (o_.autostart_dir.empty())
      o_.autostart_dir = default_autostart_dir().value_or(std::filesystem::path());
  }

  std::vector<Display> displays() override {
    return o_.displays ? o_.displays() : std::vector<Display>{};
  }
  void activate() override {
    if (o_.activate) o_.activate();
  }
  // Linux desktops have no such gate: reading the touch screen needs only the device's
  // permissions, which its own reader reports.
  bool accessibility_trusted(bool) override { return true; }

  Result<void> launch(const std::filesystem::path& exe, std::vector<std::string> args) override {
    args.insert(args.begin(), exe.string());
    auto r = ::platform::process::spawn_detached(std::move(args));
    if (!r) return tl::unexpected(r.error());
    return {};
  }

  std::filesystem::path entry(LoginItem item) const {
    return o_.autostart_dir / login_item_file(item);
  }

  Result<void> set_login_item(bool enabled, LoginItem item) override {
    // Failures carry the system's reason alone: the alert that shows them names the change.
    if (o_.autostart_dir.empty()) return tl::unexpected(std::string("no home folder"));
    std::error_code ec;
    if (!enabled) {
      std::filesystem::remove(entry(item), ec);
      if (ec) return tl::unexpected(ec.message());
      return {};
    }
    const auto& exe = item == LoginItem::Engine ? o_.exe : o_.console_exe;
    if (exe.empty()) return tl::unexpected(std::string("cannot find the program to start"));
    if (exe.string().find('\n') != std::string::npos)
      return tl::unexpected(std::string("the program's path holds a line break"));
    std::filesystem::create_directories(o_.autostart_dir, ec);
    if (ec) return tl::unexpected(ec.message());
    if (auto w = api::client::write_atomic(entry(item), autostart_entry(exe, item)); !w)
      return tl::unexpected(w.error().message());
    return {};
  }

  bool login_item(LoginItem item) override {
    return !o_.autostart_dir.empty() && login_item_registered(entry(item));
  }

  Result<void> open_folder(const std::filesystem::path& folder) override {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec))
      return tl::unexpected("no folder " + folder.string());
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
    return open("file://" + o_.help.string() + "#" + anchor);
  }

  std::optional<std::uint64_t> own_footprint() override {
    return ::platform::process::read_footprint(static_cast<std::uint32_t>(::getpid()));
  }
  std::optional<std::uint64_t> window_under(double x, double y) override {
    return o_.window_under ? o_.window_under(x, y) : std::nullopt;
  }
  std::optional<std::uint64_t> main_window_id() override {
    return o_.main_window_id ? o_.main_window_id() : std::nullopt;
  }
  bool wayland() override { return o_.wayland; }

 private:
  Result<void> open(const std::string& what) {
    // "--" is not understood by xdg-open; an argument starting with "-" is made a path.
    std::string arg = what;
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

}  // namespace ui::platform
