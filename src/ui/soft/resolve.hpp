#pragma once
// What a bound target means now: the concrete target or why it can't act (`resolve`),
// whether it is lit (`is_on`) and whether the window already shows where it goes (`here`).
// Pure: the UI values they test come in as a snapshot, so a control-surface driver can ask
// them on its own thread about a mirror copy.

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "src/proto/records/routing/target.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/settings/settings.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/uikit/rx/signal.hpp"

#include "src/ui/app/scenes/scenes.hpp"

namespace ui::soft {

// The UI values `is_on` and `here` read.
struct Ui {
  std::optional<proto::StripId> spill;
  std::optional<proto::StripId> strip_send;
  bool all_faders = false;
  bool linked = true;
  bool flip = false;
  settings::View view = settings::View::Console;
  settings::LayoutTab layout_tab = settings::LayoutTab::Strips;
  settings::Section section = settings::section::Input{};
  std::optional<proto::StripId> selected;
  proto::HomeView home_view = proto::HomeView::Standard;
  proto::RotaryMode rotary_mode = proto::RotaryMode::Pan;
  std::uint16_t layer = 0;
  bool sends_on_fader = false;
  bool operator==(const Ui&) const = default;
};
// The snapshot, subscribing the caller to each value (for components and memos).
Ui ui_get(const settings::SettingsStore& settings, const app::console::Modes& modes,
          const Controls& controls);
// The snapshot without subscribing (for handlers).
Ui ui_peek(const settings::SettingsStore& settings, const app::console::Modes& modes,
           const Controls& controls);

using Resolved = tl::expected<proto::Target, std::string>;

Resolved resolve(const proto::MixerState& state, std::optional<proto::StripId> selected,
                 const proto::Target& target);
bool is_on(const proto::MixerState& state, const Ui& ui, const proto::Target& target);
bool here(const Ui& ui, const proto::Target& target);
// The Edit view's section an edit page shows.
settings::Section section_of(const proto::Page& page);
// The route carrying `strip`'s send (from itself or one of its send strips) into `to`.
std::optional<proto::Connection> send_conn(const proto::MixerState& state, proto::StripId strip,
                                           proto::StripId to);
tl::expected<std::uint32_t, std::string> cue_link(const proto::MixerState& state,
                                                  proto::CueAction action);
std::optional<proto::CueStatus> cue_state(const proto::MixerState& state);

}  // namespace ui::soft
