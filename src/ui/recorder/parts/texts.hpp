#pragma once
// The recorder's figures as text: times, sizes, time left, typed times and marker names.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/proto/records/devices/rate.hpp"

namespace ui::recorder {

// A sample rate to divide by, as the model reads a 0 Hz device.
using proto::rate_or_one;

// "m:ss", minutes unbounded: 725 s is "12:05".
std::string min_sec(std::uint64_t seconds);
// "−hh:mm:ss" with U+2212.
std::string remaining_text(std::uint64_t seconds);
// Bytes per hour as "494 MB" below 1 GiB, else "1.9 GB".
std::string per_hour_text(std::uint64_t bytes_per_hour);
// "3 h 7 min left" after keeping a 2 GiB reserve; "—" when the free space is unknown, the
// largest u64 (no figure) or nothing is recorded.
std::string time_left_text(std::optional<std::uint64_t> free, std::uint64_t bytes_per_second);
// The typed go-to time in seconds: one to three groups of digits, any separators, folded
// as h:m:s; none for no group, more than three, or a u64 overflow.
std::optional<std::uint64_t> parse_time(std::string_view typed);
// A marker name as stored: trimmed, at most 64 characters.
std::string marker_name(std::string_view typed);
// The takes folder as the Into field shows it.
std::string folder_text(std::string_view folder);

}  // namespace ui::recorder
