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
#include "src/ui/app/console_modes.hpp"
#include "src/ui/connection/alert.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/rx/signal.hpp"

namespace ui::soft {

// One control held down: where, what (resolved), what to put back, by which pointer.
struct Held {
  proto::Place place;
  proto::Target target;
  bool put_back = false;
  std::int32_t pointer = 0;
  bool operator==(const Held&) const = default;
};
inline rx::Global<std::vector<Held>> HELD{[] { return std::vector<Held>{}; }};

struct Pending {
  proto::Target target;
  bool value = false;
  double at = 0;  // seconds since the reference instant
  bool operator==(const Pending&) const = default;
};
// Releases of engine state kept for a retry once the link is back: at most 16, one per
// target, recorded under one session name.
struct Releases {
  std::vector<Pending> pending;
  std::optional<std::string> session;
  bool operator==(const Releases&) const = default;
};
inline constexpr std::size_t kMaxReleases = 16;
inline rx::Global<Releases> RELEASES{[] { return Releases{}; }};

// The last press on a soft control came from a pointer that is not a mouse.
inline rx::Global<bool> PRESSED_BY_TOUCH{[] { return false; }};
// The control picked for mapping.
inline rx::Global<proto::Place> PICKED_PLACE{[] { return proto::Place{proto::place::Soft{0}}; }};

// Seconds on the UI clock since the process-wide reference instant (0 before it).
double seconds_now();

// `modes`: the window's console modes, which the targets read and set.
void act(const connection::Engine& engine, const settings::SettingsStore& settings,
         const console::Modes& modes, const alert::AlertStore& alerts, const proto::Target& target);
void set(const connection::Engine& engine, const settings::SettingsStore& settings,
         const console::Modes& modes, const proto::Target& target, bool value);
void hold(const connection::Engine& engine, const settings::SettingsStore& settings,
          const console::Modes& modes, proto::Place place, const proto::Target& target, bool invert,
          std::int32_t pointer);
void let_go(const connection::Engine& engine, const settings::SettingsStore& settings,
            const console::Modes& modes, const proto::Target& target, bool value);
void release_pointer(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const console::Modes& modes, std::int32_t pointer);
void release_place(const connection::Engine& engine, const settings::SettingsStore& settings,
                   const console::Modes& modes, proto::Place place);
// The root's hook: re-applies pending releases when the link becomes connected and prunes
// those older than 6 s on every other link change.
void use_release_retry(const connection::Engine& engine, const settings::SettingsStore& settings,
                       const console::Modes& modes);
// Ends the spill shown, putting the selected strip's own place back.
void end_spill(const settings::SettingsStore& settings, const console::Modes& modes);

// For tests on a fresh manual clock: forgets the taps and the reference instant.
void restart_clock();

}  // namespace ui::soft
