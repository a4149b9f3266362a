/*
 * Maps the system's grade to a Thermal and words the notice for a change of state, deciding from
 * the two states passed in, with nothing remembered between calls.
 */
#include "src/proto/records/reports/thermal.hpp"

namespace proto {

Thermal thermal_of_grade(std::int64_t n) {
  switch (n) {
    case 0:
      return Thermal::Nominal;
    case 1:
      return Thermal::Fair;
    case 2:
      return Thermal::Serious;
    case 3:
      return Thermal::Critical;
    default:
      return Thermal::Unknown;
  }
}

std::optional<std::string> thermal_notice(Thermal from, Thermal to) {
  switch (to) {
    case Thermal::Unknown:
      return std::nullopt;
    case Thermal::Nominal:
    case Thermal::Fair:
      // Unknown counts as cool here, so Unknown to Fair is silent, while Serious to Fair gives the
      // notice.
      if (from < Thermal::Serious) return std::nullopt;
      return std::string("The Mac has cooled down (thermal state ") +
             (to == Thermal::Nominal ? "nominal" : "fair") + ")";
    case Thermal::Serious:
      // Critical to Serious is silent: the cooling notice waits for Fair or Nominal.
      if (from >= Thermal::Serious) return std::nullopt;
      return "The Mac is throttling (thermal state serious): plugin and engine headroom are "
             "lower";
    case Thermal::Critical:
      if (from >= Thermal::Critical) return std::nullopt;
      return "The Mac is overheating (thermal state critical): expect dropouts, cut the load "
             "now";
  }
  // Reached only if to holds a value outside the enumerators.
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Thermal)
CV_SERDE_INSTANTIATE(proto::AirTempC)
CV_SERDE_INSTANTIATE(proto::HumidityPct)
