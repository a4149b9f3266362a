#pragma once
// The preamp tests' link to a console: an endpoint (id 7) of 8 native channels fed by the
// console's card "Desk-Card", an alias "Stage" (id 3) over its inputs, and a writable link
// "Stage" to the console "S1".

#include <cstdint>
#include <string>

#include "src/proto/records/sessions/state.hpp"

namespace engine::preamp::testing {

struct DeskLink {
  proto::AoipConfig endpoint;  // its subscriptions in `endpoint.native_subs`
  proto::DeviceAlias alias;
  proto::PreampLink link;
};

inline DeskLink desk_link(proto::Ipv4 iface = {}) {
  DeskLink d;
  d.endpoint.id = 7;
  d.endpoint.iface = iface;
  d.endpoint.native_rx = 8;
  for (std::uint16_t rx = 1; rx <= 8; ++rx)
    d.endpoint.native_subs.push_back({rx, "Desk-Card", std::to_string(rx)});
  d.alias.id = 3;
  d.alias.device = "aoip:7";
  d.alias.name = "Stage";
  d.alias.inputs = proto::AliasRange{1, 16};
  d.link.alias = 3;
  d.link.serial = "S1";
  d.link.name = "Stage";
  d.link.transmitter = "desk-card";
  d.link.writes = true;
  return d;
}

// The link laid into a state whole.
inline void linked(proto::MixerState& state) {
  DeskLink d = desk_link();
  state.endpoints = {d.endpoint};
  state.aliases = {d.alias};
  state.preamp_links = {d.link};
}

}  // namespace engine::preamp::testing
