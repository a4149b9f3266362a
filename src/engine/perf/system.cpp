/*
 * Turns the kernel's memory texts into figures: `read_system` loads two /proc files and hands the
 * texts to `parse_system`, which picks out the fields and asks `pressure_level` for the level. A
 * file that can't be opened becomes an empty text, so the failure shows up as missing fields
 * further on.
 */
#include "src/engine/perf/system.hpp"

#include "platform/process/footprint.hpp"

#include <charconv>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace engine::perf {

namespace {

using platform::process::kb_field;

// avg10 of the line starting with `kind` ("some" or "full").
std::optional<double> avg10(std::string_view psi, std::string_view kind) {
  std::size_t at = 0;
  while (at < psi.size()) {
    const std::size_t end = std::min(psi.find('\n', at), psi.size());
    const std::string_view line = psi.substr(at, end - at);
    // A last line without a newline ends at the text's size, and stepping one past it stops the
    // loop.
    at = end + 1;
    if (line.substr(0, kind.size()) != kind) continue;
    const std::size_t k = line.find("avg10=");
    if (k == std::string_view::npos) return std::nullopt;
    try {
      // `stod` stops at the space, so "12.50 avg60=1.00" gives 12.5; text that is no number throws
      // and gives none.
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
  // `full` is tested first: with some at 50 and full at 10 both limits are met, and the higher
  // level must win.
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
  // The figures are unsigned, so the difference is taken only when positive; 100 total with 200
  // available gives 0 instead of wrapping.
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

std::uint64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

}  // namespace engine::perf
