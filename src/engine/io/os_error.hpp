#pragma once

#include <string>

namespace engine::io {

// The text of an operating-system error as the console shows it everywhere a disk or device
// call fails: "<description> (os error N)".
std::string os_error_text(int err);

// os_error_text(errno), read at the call.
std::string last_os_error();

}  // namespace engine::io
