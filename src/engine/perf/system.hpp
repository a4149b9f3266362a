#pragma once
// What the system says about memory and the time of day, for the performance figures.
// Linux: /proc/meminfo (used = MemTotal − MemAvailable) and pressure stall information; a
// process's footprint is `platform::process::read_footprint`.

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

// Whole seconds since the Unix epoch from the wall clock; 0 when it reads earlier.
std::uint64_t unix_now();

}  // namespace engine::perf
