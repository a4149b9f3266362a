#pragma once
// Which strips a console page shows in its sixteen slots, how the console's places run on
// across layers, and which sends of the shown strips go to a bus: every view of the console
// and the control surfaces must agree on these.

#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/console_modes.hpp"

namespace settings {
class SettingsStore;
}

namespace ui::app::console {

inline constexpr std::size_t PAGE_SLOTS = 16;

using Slots = std::vector<std::optional<proto::StripId>>;
// (layer, slot).
using Place = std::pair<std::uint16_t, std::uint8_t>;
// (channel, its send into the bus, the send's level in dB).
using ShownSend = std::tuple<proto::StripId, proto::ConnId, float>;

// The level of a level send (a route from a strip, sent pre or post fader); none for a group
// route and for every other source.
std::optional<float> send_level(const proto::Connection& c);

// The 16 slots of `layer`: empty beyond the layer list or the layer's own slots.
Slots layer_slots(const std::vector<proto::Layer>& layers, std::uint16_t layer);

// The slots a console page shows: the first 16 members of a spilled control strip in console
// order, else those of `layer`.
Slots page_slots(const proto::MixerState& state, std::uint16_t layer,
                 std::optional<proto::StripId> spill);

// The place of a running index (layer × 16 + slot); the layer keeps its low 16 bits.
Place slot_at(std::uint64_t index);

// Up to `count` places from (layer, slot) on to the last layer's end; a locked slot only the
// first time its index is met.
std::vector<Place> slots_from(const proto::MixerState& state, std::uint16_t layer,
                              std::uint8_t slot, std::size_t count);

// The distinct plain channels on the next `count` places from `position`, in place order.
std::vector<proto::StripId> channel_run(const proto::MixerState& state, std::uint64_t position,
                                        std::size_t count);

// The first route into `bus` from `channel` or from one of its send strips; none without one.
const proto::Connection* first_route_into(const proto::MixerState& state, proto::StripId channel,
                                          proto::StripId bus);

// The plain channels among slots [start, end) with their first route into `bus` (directly or
// through one of their send strips), when that route carries a level; in slot order.
std::vector<ShownSend> shown_sends(const proto::MixerState& state, const Slots& slots,
                                   std::size_t start, std::size_t end, proto::StripId bus);

// The shown slot range [start, end) of the console page: all 16, or one half in eight-fader
// mode (the first while a spill is on). Subscribes to the settings and the spill it reads.
std::pair<std::size_t, std::size_t> shown_slots(const settings::SettingsStore& settings,
                                                const Modes& modes);

}  // namespace ui::app::console
