#pragma once
// How hot the computer is, as the operating system grades it, and the console's air
// temperature and humidity, each a bare number in both notations.

#include <cstdint>
#include <optional>
#include <string>

#include "src/serde/serde.hpp"

namespace proto {

// Compared by index: below Serious means Unknown, Nominal or Fair.
enum class Thermal : std::uint8_t { Unknown, Nominal, Fair, Serious, Critical };
CV_ENUM(Thermal, Unknown, Nominal, Fair, Serious, Critical)

// The state the system's grade n gives (0 nominal, 1 fair, 2 serious, 3 critical); any
// other value is Unknown. The test override uses the same mapping.
Thermal thermal_of_grade(std::int64_t n);

// The notice that goes with a change of thermal state, if any: once per climb to Serious
// or Critical, and when the computer cools down from either.
std::optional<std::string> thermal_notice(Thermal from, Thermal to);

struct AirTempC {
  float value = 20.0f;
  bool operator==(const AirTempC&) const = default;
};
CV_TRANSPARENT(AirTempC, value)

struct HumidityPct {
  float value = 50.0f;
  bool operator==(const HumidityPct&) const = default;
};
CV_TRANSPARENT(HumidityPct, value)

}  // namespace proto

CV_SERDE_EXTERN(proto::Thermal)
CV_SERDE_EXTERN(proto::AirTempC)
CV_SERDE_EXTERN(proto::HumidityPct)
