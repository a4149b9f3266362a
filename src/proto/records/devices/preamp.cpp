/*
 * Holds the fixed gain ranges and the finder for stored preamp values. No state is kept here; the
 * caller owns the list that preamp_entry searches and extends.
 */
#include "src/proto/records/devices/preamp.hpp"

namespace proto {

std::optional<std::array<float, 3>> amp_range(std::string_view group) {
  if (group == "LCL") return std::array<float, 3>{-2.5f, 45.0f, 2.5f};
  if (group == "A" || group == "B" || group == "C" || group == "SC")
    return std::array<float, 3>{-3.0f, 45.5f, 0.5f};
  return std::nullopt;
}

std::string no_amp_text(std::string_view source) {
  // The trailing space in "Not " matters: "Nothing" does not match and gets the prefix.
  if (source.starts_with("No preamp") || source.starts_with("Not ") ||
      source.starts_with("Unresolvable"))
    return std::string(source);
  return "No preamp: " + std::string(source);
}

serde::Result<SavedPreamp*> preamp_entry(PreampValues& values, const HwPort& port) {
  for (auto& [p, saved] : values)
    if (p.device == port.device && p.channel == port.channel) return &saved;
  // Tested only after the search, so a full list still hands out the entries it has.
  if (values.size() >= kMaxPreampValues)
    return tl::unexpected(std::string("Too many stored inputs"));
  values.emplace_back(HwPort{port.device, port.channel, Width::Mono}, SavedPreamp{});
  return &values.back().second;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Amp)
CV_SERDE_INSTANTIATE(proto::Preamp)
