#include "src/engine/supervise/power_off.hpp"

#include "platform/process/process.hpp"

namespace ui::top_bar {

tl::expected<void, std::string> power_off() {
  return power_off_by({"systemctl", "poweroff"});
}

tl::expected<void, std::string> power_off_by(std::vector<std::string> command) {
  auto r = platform::process::run_capture(std::move(command));
  if (!r) return tl::make_unexpected(r.error());
  if (r->exit.success()) return {};
  std::string err = r->err;
  const auto first = err.find_first_not_of(" \t\r\n");
  const auto last = err.find_last_not_of(" \t\r\n");
  err = first == std::string::npos ? std::string() : err.substr(first, last - first + 1);
  return tl::make_unexpected(platform::process::describe(r->exit) + ": " + err);
}

}  // namespace ui::top_bar
