/*
 * Each zone directory becomes a verdict from its temperature and trip-point files, and the worst
 * verdict is returned. The files are read afresh on every call, with no state kept between calls.
 * A file that can't be read or parsed gives an empty value, which drops that trip point or zone.
 */
#include "src/engine/owner/thermal.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace engine {

namespace {

namespace fs = std::filesystem;

std::optional<long> read_long(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  if (!(in >> s)) return std::nullopt;
  long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{}) return std::nullopt;
  return v;
}

std::string read_word(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  in >> s;
  return s;
}

std::optional<proto::Thermal> zone_state(const fs::path& zone) {
  const auto temp = read_long(zone / "temp");  // millidegrees
  if (!temp) return std::nullopt;
  std::optional<long> alarm, passive;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(zone, ec)) {
    const std::string name = e.path().filename().string();
    constexpr std::string_view kType = "_type";
    if (!name.starts_with("trip_point_") || !name.ends_with(kType)) continue;
    const std::string stem = name.substr(0, name.size() - kType.size());
    const auto at = read_long(zone / (stem + "_temp"));
    // A zero or negative trip would become its slot's minimum, and ordinary temperatures would
    // then count as reaching it.
    if (!at || *at <= 0) continue;
    const std::string type = read_word(e.path());
    std::optional<long>* slot = type == "critical" || type == "hot" ? &alarm
                                : type == "passive"                 ? &passive
                                                                    : nullptr;
    // Hot and critical share a slot and the lower wins: 100000 and 105000 leave alarm at 100000.
    if (slot) *slot = *slot ? std::min(**slot, *at) : *at;
  }
  if (alarm && *temp >= *alarm) return proto::Thermal::Critical;
  if (passive && *temp >= *passive) return proto::Thermal::Serious;
  std::optional<long> lowest = passive;
  if (alarm) lowest = lowest ? std::min(*lowest, *alarm) : *alarm;
  // In millidegrees: passive 90000 and alarm 100000 give lowest 90000, so Fair starts at 80000.
  if (lowest && *temp >= *lowest - 10'000) return proto::Thermal::Fair;
  return proto::Thermal::Nominal;
}

}  // namespace

proto::Thermal read_thermal(const fs::path& root) {
  std::optional<proto::Thermal> worst;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(root, ec)) {
    if (!e.path().filename().string().starts_with("thermal_zone")) continue;
    // This comparison needs the enumerators of proto::Thermal to rise with severity.
    if (const auto s = zone_state(e.path()); s && (!worst || *s > *worst)) worst = s;
  }
  return worst.value_or(proto::Thermal::Unknown);
}

}  // namespace engine
