#pragma once
// The device inputs popup: every input of one device in tabs by alias, each with its meter,
// its 48V state or label and whether the session stores a preamp setting for it; the gain
// and 48V of the picked inputs below.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/device_cats.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::inputs_popup {

// Which device's popup is open, one per window (the root provides it).
struct InputsOf {
  // The device; none while closed.
  rx::Signal<std::optional<std::string>> device{std::optional<std::string>{}};
};

// Closes the popup; whether it was open.
bool close_inputs_popup(const InputsOf& open);

struct inputs_popupProps {
  std::string device;
};
BOOST_DESCRIBE_STRUCT(inputs_popupProps, (), (device))

vdom::VNode inputs_popup(const inputs_popupProps& p);

// The tabs: the device's categories, then "No alias" while aliases leave inputs uncovered.
std::vector<std::pair<app::strip::Cat, std::string>> cats_of(const proto::MixerState* state,
                                                             const std::string& device);

// One shown input's look.
struct Square {
  std::string label;
  bool phantom = false;
  bool stored = false;
  bool operator==(const Square&) const = default;
};

// The inputs of a tab: an alias's whole range; a device tab without the aliased inputs.
std::vector<app::strip::Channel> shown_channels(const proto::MixerState& state,
                                                const std::string& device,
                                                const app::strip::Cat& cat);
Square square_of(const proto::MixerState& state, const std::string& device,
                 const app::strip::Channel& ch);

// The picked inputs that can be controlled, and the first refusal of the others.
std::pair<std::vector<proto::HwPort>, std::optional<std::string>> picked_ports(
    const proto::MixerState& state, const std::string& device,
    const std::vector<std::uint16_t>& picked);
// The gain view of the kept ports, with the group's 48V count and question for several.
std::optional<app::strip::GainView> picked_view(const proto::MixerState& state,
                                                const std::vector<proto::HwPort>& kept);
// "{label}", "{n} inputs", with " ({k} left out)" when some picked inputs were left out.
std::string picked_caption(const proto::MixerState& state, const std::vector<proto::HwPort>& kept,
                           std::size_t picked);
// The title: "{display name} · Inputs".
std::string title_of(const proto::MixerState* state, const std::string& device);

}  // namespace ui::inputs_popup
