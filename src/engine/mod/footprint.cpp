/*
 * Turns the kernel's per-process memory figures into bytes and keeps them in a table refreshed by
 * turns. An update prunes the table, reads a limited run of processes through `read_` and moves
 * `cursor_` on, so the next call continues where this one stopped. Lookups use the table alone.
 */
#include "src/engine/mod/footprint.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace engine {

std::optional<std::uint64_t> footprint_of_rollup(std::string_view text) {
  std::uint64_t total = 0;
  bool any = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    for (std::string_view key : {"Private_Dirty:", "Swap:"}) {
      if (!line.starts_with(key)) continue;
      std::string_view rest = line.substr(key.size());
      // With nothing but blanks left the search gives npos; the min caps it at the length, and the
      // empty rest then fails to parse.
      rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
      std::uint64_t kb = 0;
      if (std::from_chars(rest.data(), rest.data() + rest.size(), kb).ec == std::errc{}) {
        total += kb * 1024;
        // Tells a real "0 kB" from a text without either key.
        any = true;
      }
    }
  }
  if (!any) return std::nullopt;
  return total;
}

std::optional<std::uint64_t> read_footprint(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  if (!in) return std::nullopt;
  std::stringstream s;
  s << in.rdbuf();
  return footprint_of_rollup(s.str());
}

void Footprints::update(const std::vector<pid_t>& pids) {
  const std::set<pid_t> listed(pids.begin(), pids.end());
  std::erase_if(table_, [&](const auto& e) { return !listed.contains(e.first); });
  if (pids.empty()) {
    cursor_ = 0;
    return;
  }
  const std::size_t n = std::min(kPerReport, pids.size());
  for (std::size_t k = 0; k < n; ++k) {
    const pid_t pid = pids[(cursor_ + k) % pids.size()];
    if (const auto bytes = read_(pid)) table_[pid] = *bytes;
  }
  // With 100 processes the cursor goes 0, 64, then 128 % 100 = 28.
  cursor_ = (cursor_ + n) % pids.size();
}

std::uint64_t Footprints::of(pid_t pid) const {
  const auto it = table_.find(pid);
  return it == table_.end() ? 0 : it->second;
}

}  // namespace engine
