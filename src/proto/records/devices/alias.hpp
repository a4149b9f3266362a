#pragma once
// Device aliases: a name for a run of one device's channels (a stage box's inputs, say),
// so that people read the alias and a position instead of a device and a raw channel.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/limits.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// An inclusive run of 1-based channels: (first, last).
using AliasRange = std::pair<std::uint16_t, std::uint16_t>;

struct DeviceAlias {
  std::uint32_t id = 0;  // what preamp links and preamp records refer to
  std::string device;    // the device's id
  std::string name;
  std::optional<AliasRange> inputs;
  std::optional<AliasRange> outputs;
  bool operator==(const DeviceAlias&) const = default;
};
CV_RECORD(DeviceAlias, id, device, name, inputs, outputs)

inline constexpr std::size_t kMaxAliases = 256;
inline constexpr std::uint16_t kAliasLastChannel = 1024;

// The first fault of an alias list, alias by alias in list order, then over pairs.
std::optional<std::string> check_aliases(std::span<const DeviceAlias> aliases);

// The 1-based position of 0-based channel `channel` of `device` within the alias's run on
// that side; none when the alias does not cover it.
std::optional<std::uint32_t> alias_position(const DeviceAlias& alias, std::string_view device,
                                            std::uint16_t channel, bool input);

}  // namespace proto

CV_SERDE_EXTERN(proto::DeviceAlias)
