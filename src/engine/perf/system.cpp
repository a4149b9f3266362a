#include "src/engine/perf/system.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace engine::perf {

namespace {

// The number after `key` (at a line start) in kB, as bytes.
std::optional<std::uint64_t> kb_field(std::string_view text, std::string_view key) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::uint64_t v = 0;
    const auto [p, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc{}) return std::nullopt;
    if (v > UINT64_MAX / 1024) return std::nullopt;
    return v * 1024;
  }
  return std::nullopt;
}

// avg10 of the line starting with `kind` ("some" or "full").
std::optional<double> avg10(std::string_view psi, std::string_view kind) {
  std::size_t at = 0;
  while (at < psi.size()) {
    const std::size_t end = std::min(psi.find('\n', at), psi.size());
    const std::string_view line = psi.substr(at, end - at);
    at = end + 1;
    if (line.substr(0, kind.size()) != kind) continue;
    const std::size_t k = line.find("avg10=");
    if (k == std::string_view::npos) return std::nullopt;
    try {
      return std::stod(std::string(line.substr(k + 6)));
    } catch (...) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string slurp(const char* path) {
  std::ifstream in(path);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::optional<std::uint8_t> pressure_level(std::string_view psi) {
  const auto some = avg10(psi, "some");
  const auto full = avg10(psi, "full");
  if (!some && !full) return std::nullopt;
  if (full && *full >= 10) return 4;
  if (some && *some >= 10) return 2;
  return 1;
}

std::optional<SystemMemory> parse_system(std::string_view meminfo, std::string_view pressure) {
  const auto total = kb_field(meminfo, "MemTotal");
  const auto avail = kb_field(meminfo, "MemAvailable");
  if (!total || *total == 0 || !avail) return std::nullopt;
  SystemMemory m;
  m.total = *total;
  m.used = *total > *avail ? *total - *avail : 0;
  const auto swap_total = kb_field(meminfo, "SwapTotal");
  const auto swap_free = kb_field(meminfo, "SwapFree");
  if (swap_total && swap_free && *swap_total > *swap_free) m.swap_used = *swap_total - *swap_free;
  m.pressure = pressure_level(pressure);
  return m;
}

std::optional<SystemMemory> read_system() {
  return parse_system(slurp("/proc/meminfo"), slurp("/proc/pressure/memory"));
}

std::optional<std::uint64_t> footprint_of_rollup(std::string_view text) {
  const auto dirty = kb_field(text, "Private_Dirty");
  const auto swap = kb_field(text, "Swap");
  if (!dirty && !swap) return std::nullopt;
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

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace engine::perf
