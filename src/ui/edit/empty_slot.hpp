#pragma once
// The Edit screen's page for a console position that holds no strip: new strips, strips from
// templates or an existing strip put there, over as many positions as one tap fills.

#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "src/proto/records/sessions/state.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

struct empty_slot_panelProps {
  std::uint16_t layer = 0;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(empty_slot_panelProps, (), (layer, slot))

// "{layer} · Slot {n}", with the occupant's title third when the position holds a strip.
std::string empty_slot_title(const std::optional<proto::MixerState>& state, std::uint16_t layer,
                             std::uint8_t slot);

// Back to the console page when the panel was opened from it.
void back_from_empty(const settings::SettingsStore& settings,
                     const app::stores::EmptySlotOpen& open);

vdom::VNode empty_slot_panel(const empty_slot_panelProps& p);

}  // namespace ui::edit
