/*
 * Builds a copy of the mixer state that holds only what the console's layout depends on, and wraps
 * it in a memo. topology_of copies chosen fields into a fresh state, then overwrites the
 * level-like values inside the copied strips and connections with constants. Two states that
 * differ only in those values thus give equal copies.
 */
#include "src/ui/app/console/topology.hpp"

#include <variant>

#include "src/uikit/vdom/hooks.hpp"

namespace ui::app::console {

proto::MixerState topology_of(const proto::MixerState& state) {
  // Starts from a default state, so a field that isn't copied below stays at its default for
  // everyone who reads the topology.
  proto::MixerState t;
  t.strips = state.strips;
  t.channel_list = state.channel_list;
  t.next_id = state.next_id;
  t.connections = state.connections;
  t.next_conn = state.next_conn;
  t.budget = state.budget;
  t.groups = state.groups;
  t.device = state.device;
  t.device_state = state.device_state;
  t.secondaries = state.secondaries;
  t.secondary_states = state.secondary_states;
  t.devices = state.devices;
  t.acting_master = state.acting_master;
  t.aliases = state.aliases;
  t.solo = state.solo;
  t.solo_buses = state.solo_buses;
  t.endpoints = state.endpoints;
  t.links = state.links;
  t.consoles = state.consoles;
  t.templates = state.templates;
  // Only the number of oscillators is topology.
  t.oscs.assign(state.oscs.size(), proto::Osc{.id = 0,
                                              .on = false,
                                              .signal = proto::OscSignal::Pink,
                                              .hz = 1000.0f,
                                              .secs = 4.0f,
                                              .level_db = -20.0f});
  for (auto& s : t.strips) {
    s.trim_db = 0.0f;
    s.secondary_trim_db = 0.0f;
    s.fader_db = 0.0f;
    s.stereo_width = 1.0f;
    s.pan = 0.0f;
    s.mute = false;
    s.slot_mode = proto::SlotMode::Follow;
    s.gain_mode = proto::GainMode::Off;
  }
  for (auto& c : t.connections) {
    c.pan = 0.0f;
    c.width = 1.0f;
    c.on = true;
    c.slot = std::nullopt;
    // Only a strip source has a send level to reset. Pre or Post itself is kept, so a send that
    // changes from one to the other still changes the topology.
    if (auto* from = std::get_if<proto::source::Strip>(&c.from)) {
      if (auto* pre = std::get_if<proto::send::Pre>(&from->send)) pre->level_db = 0.0f;
      if (auto* post = std::get_if<proto::send::Post>(&from->send)) post->level_db = 0.0f;
    }
  }
  return t;
}

rx::Memo<std::optional<proto::MixerState>> use_topology(std::shared_ptr<connection::Keyed> keyed) {
  return vdom::use_memo([keyed = std::move(keyed)]() -> std::optional<proto::MixerState> {
    // No shape yet means no topology.
    const auto* s = keyed->shape();
    if (!s) return std::nullopt;
    return topology_of(*s);
  });
}

}  // namespace ui::app::console
