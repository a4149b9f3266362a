#include "src/engine/supervise/power_off.hpp"

#include "platform/process/process.hpp"
#include "src/proto/records/chars.hpp"

namespace ui::top_bar {

tl::expected<void, std::string> power_off() {
  return power_off_by({"systemctl", "poweroff"});
}

tl::expected<void, std::string> power_off_by(std::vector<std::string> command) {
  auto r = platform::process::run_capture(std::move(command));
  if (!r) return tl::make_unexpected(r.error());
  if (r->exit.success()) return {};
  // The text goes into an alert: valid UTF-8, without the white space around it.
  const std::string err = proto::utf8_lossy(r->err);
  return tl::make_unexpected(platform::process::describe(r->exit) + ": " +
                             std::string(proto::trim_white(err)));
}

}  // namespace ui::top_bar
