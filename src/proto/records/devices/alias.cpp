/*
 * Checks a list of device aliases and maps device channels to positions within an alias. The check
 * returns the first refusal as text, or nothing when the list passes. Alias ranges are 1-based and
 * inclusive, while alias_position takes a 0-based channel.
 */
#include "src/proto/records/devices/alias.hpp"

#include <algorithm>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/naming_text.hpp"

namespace proto {

namespace {

std::optional<std::string> range_refusal(const DeviceAlias& a, const AliasRange& r) {
  if (r.first == 0 || r.first > r.second)
    return text::fill("{}: channels {}–{} are not a range",
                      {a.name, std::to_string(r.first), std::to_string(r.second)});
  if (r.second > kAliasLastChannel)
    return text::fill("{}: channels up to {}", {a.name, std::to_string(kAliasLastChannel)});
  return std::nullopt;
}

// Both ends are inclusive, so 1–8 and 8–9 overlap in channel 8. A missing range overlaps nothing.
bool overlap(const std::optional<AliasRange>& a, const std::optional<AliasRange>& b) {
  return a && b && b->first <= a->second && a->first <= b->second;
}

}  // namespace

std::optional<std::string> check_aliases(std::span<const DeviceAlias> aliases) {
  if (aliases.size() > kMaxAliases)
    return text::fill("up to {} device aliases", {std::to_string(kMaxAliases)});
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    const DeviceAlias& a = aliases[i];
    for (std::size_t j = 0; j < i; ++j)
      if (aliases[j].id == a.id)
        return text::fill("two aliases with id {}", {std::to_string(a.id)});
    // The device id is limited in bytes, the name below in characters.
    if (a.device.size() > kDeviceIdBytes) return "that device id is too long";
    if (text::blank(a.name)) return "an alias needs a name";
    if (count_chars(a.name) > kAliasNameChars)
      return text::fill("an alias name is up to {} characters", {std::to_string(kAliasNameChars)});
    if (!a.inputs && !a.outputs) return text::fill("{}: no inputs and no outputs", {a.name});
    for (const auto* r : {&a.inputs, &a.outputs})
      if (*r)
        if (auto why = range_refusal(a, **r)) return why;
  }
  // Pairs are compared only after each alias has passed alone, so both ranges are known to be in
  // order. Inputs are never compared with outputs.
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    for (std::size_t j = i + 1; j < aliases.size(); ++j) {
      const DeviceAlias& a = aliases[i];
      const DeviceAlias& b = aliases[j];
      if (a.device != b.device) continue;
      if (overlap(a.inputs, b.inputs))
        return text::fill("{} and {} share inputs", {a.name, b.name});
      if (overlap(a.outputs, b.outputs))
        return text::fill("{} and {} share outputs", {a.name, b.name});
    }
  }
  return std::nullopt;
}

std::optional<std::uint32_t> alias_position(const DeviceAlias& alias, std::string_view device,
                                            std::uint16_t channel, bool input) {
  const auto& range = input ? alias.inputs : alias.outputs;
  if (alias.device != device || !range) return std::nullopt;
  // Widened before adding, so channel 65535 can't wrap to 0. With the run 5–8, channel 4 becomes 5
  // and gives position 1, while channel 8 becomes 9 and gives none.
  const std::uint32_t b = std::uint32_t{channel} + 1;
  if (b < range->first || b > range->second) return std::nullopt;
  return b - range->first + 1;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::DeviceAlias)
