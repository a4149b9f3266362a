#pragma once
// The Edit screen's page for a console position that holds no strip: new strips, strips from
// templates or an existing strip put there, over as many positions as one tap fills.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/settings/store.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

// How many positions one tap fills, from the panel's own on.
inline rx::Global<std::uint64_t> CHANNELS_PER_TAP{[] { return std::uint64_t{1}; }};

struct EmptySlotProps {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(EmptySlotProps, (), (layer, slot))

// "{layer} · Slot {n}", with the occupant's title third when the position holds a strip.
std::string empty_slot_title(const std::optional<proto::MixerState>& state, std::uint16_t layer,
                             std::uint8_t slot);

// Back to the console page when the panel was opened from it.
void back_from_empty(const settings::SettingsStore& settings);

vdom::VNode empty_slot_panel(const EmptySlotProps& p);

}  // namespace ui::edit
