#pragma once
// The one place that names hardware ports and audio devices for people. A label never
// fails: a port whose device no record names still reads as its id and channel. Channels
// shown are 1-based; a HwPort's are 0-based.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/routing/port.hpp"

namespace proto {

// The parts of the state that naming reads.
struct NamingView {
  const DeviceInfo* master = nullptr;      // the selected device
  std::span<const Secondary> secondaries;  // the followers, in the user's order
  std::span<const DeviceInfo> devices;     // the devices present now
  std::span<const DeviceAlias> aliases;
  const std::vector<AoipConfig>* endpoints = nullptr;
};

struct MixerState;
// The names a console state gives its devices and ports; valid while the state is.
NamingView naming_of(const MixerState& state);

// A port for display: by the first alias that covers it ("Stage In 3", "Stage In 1–2"), else
// by its network stream ("Stream 1 · Left"), else by the device's short name. `kind` is
// shown as given; exactly "In" picks the input side.
std::string port_label(const NamingView& view, std::string_view kind, const HwPort& port);

// The shortest name of a device that still tells it apart from the devices in use.
std::string device_short(const NamingView& view, std::string_view id);

// The 1-based number of a device in use among the devices in use with the same name;
// none for a name no other device in use has, or a device not in use.
std::optional<std::uint32_t> same_name_ordinal(const NamingView& view, std::string_view id);

inline constexpr std::size_t kMaxMonoPorts = 256;

// Single channels of a port selection, first appearance first, each once, at most 256;
// ports on device ids over 256 bytes are skipped.
std::vector<HwPort> mono_ports(std::span<const HwPort> ports);

// Why a strip without audio can't be used here: "a template" (no `group`) or "a control
// strip", then the tail ("is patched nowhere", "has no signal to solo").
std::string no_audio_why(bool group_set, std::string_view tail);

// Whether a short text is a name rather than a number with a unit: some run of two or more
// letters is left once the unit words are set aside ("Hall", "Room 2"; not "-12.5 dB").
bool reads_as_name(std::string_view text);

}  // namespace proto
