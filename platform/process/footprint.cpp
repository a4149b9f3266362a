/*
 * Turns a process's smaps_rollup text into a byte count: read_footprint loads it,
 * footprint_of_rollup adds two fields, and kb_field finds each line and converts it.
 */
#include "platform/process/footprint.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::process {

std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline ends at text.size(); `at` then passes the end and the loop
    // stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // The size test comes first so that line[key.size()] stays in range.
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    // 18014398509481984 kB times 1024 is 2^64, which would wrap to 0; one less still fits.
    if (v > UINT64_MAX / 1024) return std::nullopt;
    return v * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> footprint_of_rollup(std::string_view text) {
  const auto dirty = kb_field(text, "Private_Dirty");
  const auto swap = kb_field(text, "Swap");
  if (!dirty && !swap) return std::nullopt;
  // One missing field counts as 0.
  return dirty.value_or(0) + swap.value_or(0);
}

std::optional<std::uint64_t> read_footprint(std::uint32_t pid) {
  if (pid == 0) return std::nullopt;
  const std::string path = "/proc/" + std::to_string(pid) + "/smaps_rollup";
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return footprint_of_rollup(s.str());
}

}  // namespace platform::process
