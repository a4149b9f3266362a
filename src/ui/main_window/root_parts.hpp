#pragma once
// The root's hooks beyond its contexts: the page generation and the end of a spill, the
// effects that keep the console's transient modes in step with the page and the state, the
// benchmark and selection followers, the engine and device offers, and the top bar's engine
// confirmations the menu uses.

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>

#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/stores/layout_modes.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/keyboard/kb_request.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/top_bar/power.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::main_window {

// The window's page generation as a signal; the first hook of every window root. A new
// generation reaches the signal one task step after the render that first sees it.
rx::Signal<std::uint32_t> use_page_generation();

// A signal the shell bumps when the window's page starts recovering; the root's render
// reads it, so it renders (nothing) at once.
rx::Signal<std::uint32_t> use_recovery_tick();

// Ends the console's spill, if one is shown, and selects the selected strip again.
using soft::end_spill;

using Page = std::pair<settings::View, settings::Section>;

// end_modes_on_spill and reset_modes_on_page.
void use_page_mode_effects(const settings::SettingsStore& settings,
                           const app::console::Modes& modes, const app::stores::CopyMode& copy,
                           const app::stores::SwapMode& swap);
// all_faders_off_on_page, save_screen_positions, was_loading and tidy_modes_on_state.
void use_state_mode_effects(const settings::SettingsStore& settings,
                            const app::console::Modes& modes, const connection::Engine& engine,
                            rx::Memo<Page> current_page, const app::stores::CopyMode& copy,
                            const app::stores::SwapMode& swap,
                            const app::stores::LayoutModes& layout,
                            const soft::Controls& soft_controls);
// close_keyboard_on_reload.
void use_close_keyboard_on_reload(rx::Signal<std::uint32_t> generation,
                                  rx::Signal<std::optional<touch::KbRequest>> keyboard);

struct BenchMemos {
  rx::Memo<bool> in_progress;
  rx::Memo<std::optional<std::pair<std::uint64_t, std::uint64_t>>> result_times;
  rx::Memo<bool> mute_all_on;
};
// benchmark_in_progress, bench_result_times, stamps_at_start, open_bench_result, mute_all_on.
BenchMemos use_bench_memos(const connection::Engine& engine, const benchmark::SetupPopup& setup);

// follow_selected_strip: the console shows the layer (and half) holding the selected strip.
void use_follow_selected_strip(const settings::SettingsStore& settings,
                               const app::console::Modes& modes, const connection::Engine& engine);

// The clock device that is usable again while another holds the clock.
std::optional<proto::DeviceInfo> returned_clock_device(const proto::MixerState& state);
// The adapter with input polling on that carries a network-audio endpoint.
std::optional<std::string> polling_adapter(const proto::MixerState& state);

// follow_link_kind, offer_clock_back, offer_polling_off, offer_build_match.
void use_engine_offers(const connection::Engine& engine, const alert::AlertStore& alerts,
                       rx::ReadSignal<bool> permissions_granted);

// The colour of the send strip whose sends the faders show: absent without one, else the
// strip's own optional colour.
rx::Memo<std::optional<std::optional<std::uint8_t>>> use_send_strip_color(
    const connection::Engine& engine, const app::console::Modes& modes);

// The slot the arrow keys move the selection to, `step` strips along the page: the
// neighbour of the selected strip, or the page's first strip when none is selected there;
// none for a send strip or an edit strip, or at the page's end.
std::optional<std::tuple<std::uint16_t, std::uint64_t, proto::StripId>> neighbour_slot(
    int step, const settings::SettingsStore& settings, const app::console::Modes& modes,
    const proto::MixerState& state);

}  // namespace ui::main_window
