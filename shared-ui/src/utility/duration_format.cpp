#include "shared-ui/src/utility/duration_format.hpp"

#include <cstdio>

namespace shared_ui::utility::duration_format {

std::string format_duration(std::uint64_t s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                static_cast<unsigned long long>(s % 3600 / 60),
                static_cast<unsigned long long>(s % 60));
  return buf;
}

}  // namespace shared_ui::utility::duration_format
