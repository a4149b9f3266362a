#pragma once
// Shutting the computer down, for a page of the web remote that asks for it.

#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace ui::top_bar {

// Runs `systemctl poweroff`. Nothing on success; the error when it cannot be run; "{}: {}"
// with the exit status and the trimmed standard-error text when it ends with another status.
tl::expected<void, std::string> power_off();

// The same with another command in place of `systemctl poweroff` (tests).
tl::expected<void, std::string> power_off_by(std::vector<std::string> command);

}  // namespace ui::top_bar
