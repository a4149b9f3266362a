#pragma once
// Renumbering after a solo bus or an oscillator is removed: the routes from it go and the
// routes from later ones move down by one, in the state's routes and in those its templates
// carry.

#include <cstdint>
#include <functional>

#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// In the state's routes and every template's routes (inputs, outputs, send strips' feeds
// and outputs); a send strip's feed is never from a bus or an oscillator, so nothing that
// must stay is dropped.
void drop_solo_source(MixerState& state, std::uint8_t bus);
void drop_osc_source(MixerState& state, std::uint8_t number);

// Every strip a template holds: its own and its send strips.
void for_each_template_strip(MixerState& state, const std::function<void(Strip&)>& fn);

}  // namespace proto
