#pragma once
// What a press of a soft control does (`act`), driving an on/off target to a value (`set`),
// and momentary holds: a press sets the held value, the release puts back what was there,
// and releases of engine state are applied again when the engine link comes back. UI thread
// only: a control-surface driver posts these to the UI loop.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/routing/target.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::recorder {
struct ScreenState;
}  // namespace ui::recorder
namespace ui::app::scenes {
struct Scenes;
}  // namespace ui::app::scenes

namespace ui::soft {

// Seconds on the UI clock since the process-wide reference instant (0 before it).
double seconds_now();

// `modes`: the window's console modes, which the targets read and set; `controls`: the soft
// controls' holds, releases and flip; `rec_screen`: the
// Recorder screen's state, which the record, marker and player targets read and set;
// `scenes`: the window's scene position, which GO, ◂ and ▸ read and move.
void act(const connection::Engine& engine, const settings::SettingsStore& settings,
         const app::console::Modes& modes, const Controls& controls,
         const alert::AlertStore& alerts, const recorder::ScreenState& rec_screen,
         const app::scenes::Scenes& scenes, const proto::Target& target);
void set(const connection::Engine& engine, const settings::SettingsStore& settings,
         const app::console::Modes& modes, const Controls& controls, const proto::Target& target,
         bool value);
void hold(const connection::Engine& engine, const settings::SettingsStore& settings,
          const app::console::Modes& modes, const Controls& controls, proto::Place place,
          const proto::Target& target, bool invert, std::int32_t pointer);
void let_go(const connection::Engine& engine, const settings::SettingsStore& settings,
            const app::console::Modes& modes, const Controls& controls, const proto::Target& target,
            bool value);
void release_pointer(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const app::console::Modes& modes, const Controls& controls,
                     std::int32_t pointer);
void release_place(const connection::Engine& engine, const settings::SettingsStore& settings,
                   const app::console::Modes& modes, const Controls& controls, proto::Place place);
// The root's hook: re-applies pending releases when the link becomes connected and prunes
// those older than 6 s on every other link change.
void use_release_retry(const connection::Engine& engine, const settings::SettingsStore& settings,
                       const app::console::Modes& modes, const Controls& controls);
// Ends the spill shown, putting the selected strip's own place back.
void end_spill(const settings::SettingsStore& settings, const app::console::Modes& modes);

// For tests on a fresh manual clock: forgets the taps and the reference instant.
void restart_clock();

}  // namespace ui::soft
