/*
 * Formats the recorder's figures and names as text and reads a typed time back into seconds; the
 * functions keep no state and don't depend on one another.
 */
#include "src/ui/recorder/parts/texts.hpp"

#include <fmt/format.h>

#include <limits>
#include <vector>

#include "shared-ui/src/utility/duration_format.hpp"
#include "src/proto/records/chars.hpp"

namespace ui::recorder {

std::string min_sec(std::uint64_t seconds) {
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

std::string remaining_text(std::uint64_t seconds) {
  return "\u2212" + shared_ui::utility::duration_format::format_duration(seconds);
}

std::string per_hour_text(std::uint64_t bytes_per_hour) {
  constexpr std::uint64_t kGiB = 1ull << 30;
  // Both units are powers of two: 518,400,000 bytes divided by 1,048,576 read as "494 MB".
  if (bytes_per_hour >= kGiB)
    return fmt::format("{:.1f} GB",
                       static_cast<double>(bytes_per_hour) / static_cast<double>(kGiB));
  return fmt::format("{:.0f} MB",
                     static_cast<double>(bytes_per_hour) / static_cast<double>(1ull << 20));
}

std::string time_left_text(std::optional<std::uint64_t> free, std::uint64_t bytes_per_second) {
  constexpr std::uint64_t kReserve = 1ull << 31;
  if (!free || *free == std::numeric_limits<std::uint64_t>::max() || bytes_per_second == 0)
    return "\u2014";
  // The comparison comes before the subtraction because unsigned values would wrap to a huge
  // figure when less than the reserve is free.
  const std::uint64_t secs = (*free > kReserve ? *free - kReserve : 0) / bytes_per_second;
  return fmt::format("{} h {} min left", secs / 3600, secs / 60 % 60);
}

std::optional<std::uint64_t> parse_time(std::string_view typed) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < typed.size()) {
    // Anything but an ASCII digit only separates groups, so a minus sign is skipped too and "-5"
    // reads as 5.
    if (typed[i] < '0' || typed[i] > '9') {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < typed.size() && typed[i] >= '0' && typed[i] <= '9') ++i;
    pieces.push_back(typed.substr(start, i - start));
  }
  if (pieces.empty() || pieces.size() > 3) return std::nullopt;
  std::uint64_t value = 0;
  // Each group multiplies what came before by 60: "1:02:03" goes 1, 62, 3723. A group may exceed
  // 59, so "1:75" is 135.
  for (auto piece : pieces) {
    std::uint64_t n = 0;
    for (char c : piece)
      if (__builtin_mul_overflow(n, 10u, &n) || __builtin_add_overflow(n, c - '0', &n))
        return std::nullopt;
    if (__builtin_mul_overflow(value, 60u, &value) || __builtin_add_overflow(value, n, &value))
      return std::nullopt;
  }
  return value;
}

std::string marker_name(std::string_view typed) {
  std::string s(proto::trim_white(typed));
  // Trimmed before it is cut, so outer blanks don't use up the 64 characters.
  proto::cut_chars(s, 64);
  return s;
}

std::string folder_text(std::string_view folder) {
  if (folder.empty()) return "The top folder";
  std::string out;
  for (char c : folder) out += c == '/' ? std::string(" / ") : std::string(1, c);
  return out;
}

}  // namespace ui::recorder
