#pragma once
// What the system says about memory and the time of day, for the performance figures.
// Linux: /proc/meminfo (used = MemTotal − MemAvailable), pressure stall information and each
// process's smaps_rollup.

#include <cstdint>
#include <optional>
#include <string_view>

namespace engine::perf {

struct SystemMemory {
  std::uint64_t total = 0;
  std::uint64_t used = 0;
  std::uint64_t swap_used = 0;
  std::optional<std::uint8_t> pressure;  // 1 normal, 2 warning, 4 critical
  bool operator==(const SystemMemory&) const = default;
};

// From the texts of /proc/meminfo and /proc/pressure/memory (empty when unreadable). None
// without a MemTotal above 0 or without MemAvailable.
std::optional<SystemMemory> parse_system(std::string_view meminfo, std::string_view pressure);

// The pressure level of a PSI text: full avg10 ≥ 10 → 4, some avg10 ≥ 10 → 2, else 1; none
// when the text has neither line.
std::optional<std::uint8_t> pressure_level(std::string_view psi);

std::optional<SystemMemory> read_system();

// A process's memory footprint, what it has written and keeps in RAM or swapped out:
// Private_Dirty + Swap of a /proc/<pid>/smaps_rollup text, in bytes; none when the text has
// neither.
std::optional<std::uint64_t> footprint_of_rollup(std::string_view text);
// The footprint of process `pid`; none when its rollup cannot be read (gone, no permission).
std::optional<std::uint64_t> read_footprint(std::uint32_t pid);

// Whole seconds since the Unix epoch from the wall clock; 0 when it reads earlier.
std::uint64_t unix_now();

}  // namespace engine::perf
