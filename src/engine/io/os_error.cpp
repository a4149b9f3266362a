#include "src/engine/io/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>

namespace engine::io {

std::string os_error_text(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, err);
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace engine::io
