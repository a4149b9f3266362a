#pragma once
// The console page's derived data as hooks: the page, the locked slots, the column lit as
// selected, the send knobs and rotary sends, the followers of a fader move and the measured
// rotary row. Memos notify only on change, so level moves reach only what shows levels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/connection/keyed.hpp"
#include "src/uikit/rx/signal.hpp"

namespace settings {
class SettingsStore;
}
namespace ui::connection {
struct Engine;
}
namespace ui::vdom {
class Root;
}

namespace ui::console {

using MirrorSignal = rx::ReadSignal<std::optional<proto::MixerState>>;
// (layer shown, its 16 slots).
using Page = std::pair<std::uint16_t, app::console::Slots>;

// The page memo's value; reads the state, the `layer` setting and the spill.
Page page_of(const std::optional<proto::MixerState>& state, std::uint16_t layer,
             std::optional<proto::StripId> spill);
rx::Memo<Page> use_page(const connection::Engine& engine, const settings::SettingsStore& settings);

// The page's locked slots: none while a control strip is spilled.
rx::Memo<std::vector<std::uint8_t>> use_locked(const connection::Engine& engine);

// The index of the column lit as selected (a strip shown twice is lit once).
rx::Memo<std::optional<std::size_t>> use_lit_slot(rx::Memo<Page> page,
                                                  rx::Memo<std::vector<std::uint8_t>> locked,
                                                  const settings::SettingsStore& settings);

// The selected strip's send knobs from the topology (no render while levels move), then the
// live connections of those knobs.
rx::Memo<std::vector<app::console::Labelled>> use_send_knobs(
    const app::console::Topology& topology, const settings::SettingsStore& settings);
rx::Memo<std::vector<app::console::Labelled>> use_rotary_sends(
    std::shared_ptr<connection::Keyed> keyed, rx::Memo<std::vector<app::console::Labelled>> knobs);

// The strips that follow a fader move: a gesture's followers then its leader, else in
// all-faders mode the shown strips (or the shown channels with a send into the bus on the
// faders).
rx::Memo<std::vector<proto::StripId>> use_followers(MirrorSignal state, rx::Memo<Page> page,
                                                    const settings::SettingsStore& settings);

// The rotary row's offset in the page, measured after the layout settled.
inline constexpr const char* ROTARY_ROW_SCRIPT =
    "\nawait new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));\n"
    "const row = document.querySelector('.cv-strips .cv-strip:not(.empty) .cv-rotaries');\n"
    "return row ? row.offsetTop : null;\n";
void use_rotary_row(vdom::Root& root, rx::Memo<Page> page, const settings::SettingsStore& settings,
                    rx::Signal<std::optional<double>> row);

// The console page's contexts.
struct LitSlot {
  rx::Memo<std::optional<std::size_t>> memo;
};
struct RotarySends {
  rx::Memo<std::vector<app::console::Labelled>> memo;
};
struct RotaryRow {
  rx::Signal<std::optional<double>> offset;
};

}  // namespace ui::console
