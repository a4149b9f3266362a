#pragma once
// Questions about devices in a console state: which endpoint or link a device name means,
// the block size a device runs at, which devices follow the clock device and which run
// beside it, and the link list after a link asks for a new leeway.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/link.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// The number after `prefix` in a device name: an optional "+", then decimal digits only (no
// space, no "-"), at most 4294967295. The prefix is matched byte for byte.
std::optional<std::uint32_t> device_number(std::string_view device, std::string_view prefix);

// The first endpoint whose "aoip:" name is the device, or none.
const AoipConfig* endpoint(std::span<const AoipConfig> endpoints, std::string_view device);
// The first link whose "link:" name is the device, or none.
const LinkConfig* link(std::span<const LinkConfig> links, std::string_view device);

// The frames per block the device should run at; none: it keeps its own. The user's own
// choice for the device comes first; a native endpoint runs the console's block only while
// it clocks the console, an AES67 endpoint never; any other device runs the console's.
std::optional<std::uint32_t> block_for(const MixerState& state, std::string_view device);

// The devices that follow the clock device, in the order channels are laid out: the
// selected device first (drift-corrected) while a follower acts as clock, then every
// configured follower but the acting clock.
std::vector<std::pair<const DeviceInfo*, Clock>> followers(const MixerState& state);

// (label, device name) of each device beside the clock device: "Tessarine" for a link,
// else "Follower".
std::vector<std::pair<std::string, std::string>> beside_clock(const MixerState& state);

// The link list with every link of that id set to the automatic flag and, when it is off,
// to the leeway; none when no link has the id.
std::optional<std::vector<LinkConfig>> links_asked(std::span<const LinkConfig> links,
                                                   std::uint32_t id, std::uint32_t leeway,
                                                   bool automatic);

}  // namespace proto
