#pragma once
// The machine's thermal state, read from the kernel's thermal zones.

#include <filesystem>
#include <optional>
#include <string>

#include "src/proto/records/reports/thermal.hpp"

namespace engine {

// The hottest verdict over the zones under `root` (normally /sys/class/thermal): a zone at
// or above a "critical" or "hot" trip point is Critical, at or above a "passive" one
// Serious, within 10 °C below the lowest of those Fair, else Nominal. Unknown without a
// zone that gives a temperature.
proto::Thermal read_thermal(const std::filesystem::path& root = "/sys/class/thermal");

}  // namespace engine
