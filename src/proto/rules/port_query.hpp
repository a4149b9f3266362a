#pragma once
// Questions about hardware ports in a console state: whether a port lies on an open device,
// which inputs the routes use, and which routes and strips an output carries.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// The device that clocks the console: `acting_master` when set, else the selected device.
std::optional<std::string_view> clock_device_id(const MixerState& state);

// The state of the device a port lies on: `device_state` for the clock device (its
// followers' reports are then not consulted), else the first follower report of that id;
// none when neither.
const DeviceState* device_state_of(const MixerState& state, std::string_view device);

// Only the port's first channel is tested.
bool input_open(const MixerState& state, const HwPort& port);
// Every channel of the port must be within the device's outputs.
bool output_open(const MixerState& state, const HwPort& port);

// The mono input ports the routes take from, on or off, by place of their device in the
// device order (the selected device, then the followers; others last) and channel.
std::vector<HwPort> patched_ports(const MixerState& state);

// The routes, in list order, whose output port overlaps `port` on the same device, leaving
// out the route `except`; none without a port. Pointers are into `connections`.
std::vector<const Connection*> output_users(std::span<const Connection> connections,
                                            const std::optional<HwPort>& port,
                                            const std::optional<ConnId>& except = std::nullopt);

// The names of the strips an input port feeds (routes covering its first channel), each
// name once, in route order.
std::vector<std::string> strips_fed_by(const MixerState& state, const HwPort& port);

// The names of the strips whose routes play to an output, each name once, in route order.
std::vector<std::string> strips_on_output(const MixerState& state, const HwPort& port);

// The send strips whose every route goes to the output or is `except`, left with no way out
// if the output were cleared; each once, by first route among the output's users. `keep` is
// never listed.
std::vector<StripId> strips_left_empty(const MixerState& state, const std::optional<HwPort>& port,
                                       const std::optional<ConnId>& except = std::nullopt,
                                       const std::optional<StripId>& keep = std::nullopt);

}  // namespace proto
