#pragma once
// What the channel pickers read of the mirror: the channels of a category with the strips
// that use them, the sends that feed several strips into one, whether the console drives an
// input's preamp, and the gain view of the ports behind an input.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/ui/app/strip/device_cats.hpp"
#include "src/ui/connection/mirror.hpp"

namespace ui::app::strip {

struct Channel {
  std::optional<std::string> label;  // the first strip that uses it
  std::uint16_t index = 0;           // 0-based on the device
  std::uint16_t number = 0;          // 1-based within the category
  bool pairable = false;             // a stereo pick may start here
  bool operator==(const Channel&) const = default;
};

// The device name and the channels of the category on one side (`outputs` true: outputs).
std::pair<std::string, std::vector<Channel>> channels(const proto::MixerState& state,
                                                      const strip::Cat& cat, bool outputs);

// The strip, or none: the mirror's one lookup, under the name the Input page's files use.
inline const proto::Strip* strip_of(const proto::MixerState& state, proto::StripId id) {
  return mirror::strip(state, id);
}

// The input is a preamp this console controls remotely.
bool console_here(const proto::MixerState& state, const proto::HwPort& port);

// A device or group name before its last " · ", or all of it.
std::string_view caption_name(std::string_view name);

// How every gain and 48V control sees the preamps behind some ports.
struct GainView {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> phantom_on_of;  // several inputs
  std::vector<proto::HwPort> ports;
  std::string name;
  std::string text;
  float min_db = -3.0f;
  float max_db = 45.5f;
  float step_db = 0.5f;
  float gain_db = 0.0f;
  bool settable = false;
  bool pending = false;
  bool phantom = false;
  bool pad = false;
  bool on_console = false;
  bool operator==(const GainView&) const = default;
};

// The first preamp record, and the first stored preamp setting, of the port's device and
// channel (its width does not count); none without one.
const proto::Preamp* preamp_of(const proto::MixerState& state, const proto::HwPort& port);
const proto::SavedPreamp* saved_of(const proto::MixerState& state, const proto::HwPort& port);

// The view of the ports behind one input; `remembered` stands in for an input without ports.
GainView ports_view(const proto::MixerState& state, std::vector<proto::HwPort> ports,
                    std::vector<proto::SavedPreamp> remembered);
// The view of one input slot of a strip.
GainView gain_view(const proto::MixerState& state, proto::StripId strip, proto::InputSlot slot);
// The strip's other inputs from ordinary strips (not sends), in connection order.
std::vector<const proto::Connection*> settable_inputs(const proto::MixerState& state,
                                                      proto::StripId strip);

}  // namespace ui::app::strip
