#pragma once
// The console's stock view: the selected strip's pages in place, chosen by a row of picks
// (its input, its five stock stages, its outputs); a double tap opens the Edit screen there.

#include <array>
#include <optional>
#include <utility>

#include "src/proto/records/sessions/state.hpp"
#include "src/settings/settings.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::section {

// The strip the stock home shows: the selection, or the strip a selected send belongs to;
// none for an empty slot, no selection, no mirror, or a send, template or control strip.
std::optional<proto::StripId> home_strip(
    const std::optional<std::pair<std::uint16_t, std::uint8_t>>& empty_slot,
    const std::optional<proto::StripId>& selected, const std::optional<proto::MixerState>& state);

struct HomePick {
  const char* label;
  settings::Section section;
};
const std::array<HomePick, 7>& home_picks();

vdom::VNode stock_home();

}  // namespace ui::section
