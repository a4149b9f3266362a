#pragma once
#include <cstdint>
#include <string>

namespace shared_ui::utility::duration_format {

// Hours, minutes and seconds, each at least two digits: 3599 -> "00:59:59", hours unbounded.
std::string format_duration(std::uint64_t seconds);

}  // namespace shared_ui::utility::duration_format
