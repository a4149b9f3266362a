#pragma once
// Strips shown by name: the row of name cells of the current page (of the tiles that stand for
// one strip each, widgets/name_tile.hpp), one cell of it, and the lock mark of an empty locked
// slot. Selecting and opening go through the settings store; nothing here sends a command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/stores/empty_slot_open.hpp"
#include "src/ui/widgets/name_tile.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace settings {
class SettingsStore;
}

namespace ui::console {

using PressHandler = vdom::Callback<void(const vdom::Event&, app::console::Place, proto::StripId)>;
using PickHandler = vdom::Callback<void(std::uint8_t)>;

struct name_rowProps {
  std::optional<PressHandler> onpress;
  std::vector<std::uint8_t> marked;
  std::optional<PickHandler> onpick;
};
BOOST_DESCRIBE_STRUCT(name_rowProps, (), (onpress, marked, onpick))
vdom::VNode name_row(const name_rowProps& p);

struct name_cellProps {
  std::optional<proto::StripId> strip;
  std::optional<PressHandler> press;
  std::optional<PickHandler> pick;
  std::uint16_t layer = 0;
  bool selected = false;
  bool locked = false;
  std::uint8_t slot = 0;
};
BOOST_DESCRIBE_STRUCT(name_cellProps, (), (strip, press, pick, layer, selected, locked, slot))
vdom::VNode name_cell(const name_cellProps& p);

vdom::VNode slot_lock();

// The slot of the row shown as selected: `marked`, else the empty slot picked on this layer,
// else the selected strip's place on this layer (its remembered slot first; a slot remembered
// on another layer only when it is locked); `marked` may select several.
std::vector<bool> selected_cells(const app::console::Slots& slots, std::uint16_t layer,
                                 const std::vector<std::uint8_t>& locked,
                                 const std::vector<std::uint8_t>& marked,
                                 const settings::SettingsStore& settings);

// A control strip's members fill the page: the page's empty slots are then not places of the
// layer, so they do nothing when tapped.
bool spilled(const std::optional<proto::MixerState>& state, const app::console::Modes& modes);

// Opens the Edit view's empty-slot panel for the place; `from_home` tells it to come back.
void open_empty_slot(const settings::SettingsStore& settings,
                     const app::stores::EmptySlotOpen& open, app::console::Place place,
                     bool from_home);

}  // namespace ui::console
