/*
 * Answers port questions by scanning the routes of a state and looking up the strips and devices
 * they name. Open checks first pick the device state that counts for the port's device, then test
 * the channels against it. The output questions build on `output_users`, whose pointers into the
 * route list also serve as the identity of a route. Nothing is cached, so the state must stay
 * unchanged while returned pointers or views are in use.
 */
#include "src/proto/rules/port_query.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/devices/secondary.hpp"

namespace proto {

namespace {

const HwPort* hw_to(const Connection& c) {
  const auto* to = std::get_if<dest::Hw>(&c.to);
  return to ? &to->port : nullptr;
}

// The first strip of each id.
std::unordered_map<StripId, const Strip*> strips_by_id(const MixerState& state) {
  std::unordered_map<StripId, const Strip*> out;
  out.reserve(state.strips.size());
  // `try_emplace` leaves an existing entry alone, which is what makes the first strip win on a
  // repeated id. The pointers lead into `state.strips`.
  for (const auto& s : state.strips) out.try_emplace(s.id, &s);
  return out;
}

const Strip* find(const std::unordered_map<StripId, const Strip*>& by_id, StripId id) {
  const auto it = by_id.find(id);
  return it == by_id.end() ? nullptr : it->second;
}

// The linear search keeps the names in the order they were first met, which a set would lose.
void add_name(std::vector<std::string>& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

}  // namespace

// The view points into the string held by `state`, so it ends with that string.
std::optional<std::string_view> clock_device_id(const MixerState& state) {
  if (state.acting_master) return std::string_view(*state.acting_master);
  if (state.device) return std::string_view(state.device->id);
  return std::nullopt;
}

const DeviceState* device_state_of(const MixerState& state, std::string_view device) {
  const auto clock = clock_device_id(state);
  // With no clock device the follower reports are the only source. A clock device that is closed
  // still returns its own state here, so the caller sees it as closed.
  if (clock && *clock == device) return &state.device_state;
  return follower_state(state.secondary_states, device);
}

bool input_open(const MixerState& state, const HwPort& port) {
  const DeviceState* s = device_state_of(state, port.device);
  return s && input_available(*s, port.channel);
}

bool output_open(const MixerState& state, const HwPort& port) {
  const DeviceState* s = device_state_of(state, port.device);
  return s && output_available(*s, port.channel, port.width == Width::Stereo);
}

std::vector<HwPort> patched_ports(const MixerState& state) {
  std::vector<std::string_view> order;
  if (state.device) order.push_back(state.device->id);
  for (const auto& f : state.secondaries) order.push_back(f.device.id);
  // A device that is not in the list gets `order.size()`, one past the last known place. Several
  // such devices share that place and are ordered among themselves by channel alone.
  const auto place = [&](const std::string& device) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), device) - order.begin());
  };

  struct Keyed {
    std::size_t place;
    const HwPort* port;
  };
  std::vector<Keyed> ports;
  for (const auto& c : state.connections)
    if (const auto* from = std::get_if<source::Hw>(&c.from))
      ports.push_back({place(from->port.device), &from->port});
  // The sort is stable, so ports with the same place and channel stay in route order.
  std::stable_sort(ports.begin(), ports.end(), [](const Keyed& a, const Keyed& b) {
    if (a.place != b.place) return a.place < b.place;
    return a.port->channel < b.port->channel;
  });

  std::vector<HwPort> sorted;
  sorted.reserve(ports.size());
  for (const auto& k : ports) sorted.push_back(*k.port);
  // Splitting into mono ports comes after the sort. A stereo port on channel 0 and a mono port on
  // channel 1 of one device give channels 0 and 1, once each.
  return mono_ports(sorted);
}

std::vector<const Connection*> output_users(std::span<const Connection> connections,
                                            const std::optional<HwPort>& port,
                                            const std::optional<ConnId>& except) {
  std::vector<const Connection*> out;
  if (!port) return out;
  for (const auto& c : connections) {
    if (except && c.id == *except) continue;
    if (const HwPort* to = hw_to(c); to && to->overlaps(*port)) out.push_back(&c);
  }
  return out;
}

std::vector<std::string> strips_fed_by(const MixerState& state, const HwPort& port) {
  const auto by_id = strips_by_id(state);
  std::vector<std::string> names;
  for (const auto& c : state.connections) {
    const auto* to = std::get_if<dest::Strip>(&c.to);
    if (!to) continue;
    // A route may name a strip that the state does not hold; it adds no name.
    const Strip* strip = find(by_id, to->id);
    if (!strip) continue;
    const auto* from = std::get_if<source::Hw>(&c.from);
    // `covers` lets a stereo route on channels 0 and 1 count for a question about channel 1.
    if (from && from->port.device == port.device && from->port.covers(port.channel))
      add_name(names, strip->name);
  }
  return names;
}

std::vector<std::string> strips_on_output(const MixerState& state, const HwPort& port) {
  const auto by_id = strips_by_id(state);
  std::vector<std::string> names;
  // Names are compared, not ids, so two strips both called "Vox" give one entry.
  for (const Connection* c : output_users(state.connections, port)) {
    const auto* from = std::get_if<source::Strip>(&c->from);
    if (!from) continue;
    if (const Strip* strip = find(by_id, from->id)) add_name(names, strip->name);
  }
  return names;
}

// Works in two passes: first it collects the strips that keep another route, then it walks the
// users of the output and lists the send strips not in that set.
std::vector<StripId> strips_left_empty(const MixerState& state, const std::optional<HwPort>& port,
                                       const std::optional<ConnId>& except,
                                       const std::optional<StripId>& keep) {
  const auto users = output_users(state.connections, port, except);
  if (users.empty()) return {};
  // Membership goes by address, so the loop below must walk the same `state.connections` by
  // reference; a copied route would never be found here.
  const std::unordered_set<const Connection*> among(users.begin(), users.end());

  // One pass over the routes in place of one per candidate: a strip keeps a way out when
  // any of its routes is neither among the users nor the route left out.
  std::unordered_set<StripId> way_out;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    // The route `except` counts as already gone. A strip with one route to this output and one
    // that is `except` therefore has no way out.
    if (!from || among.contains(&c) || (except && c.id == *except)) continue;
    way_out.insert(from->id);
  }

  const auto by_id = strips_by_id(state);
  std::vector<StripId> out;
  for (const Connection* c : users) {
    const auto* from = std::get_if<source::Strip>(&c->from);
    if (!from) continue;
    const Strip* strip = find(by_id, from->id);
    // Strips that are not sends are passed over even when this was their last route.
    if (!strip || !strip->send_of || (keep && from->id == *keep)) continue;
    if (std::find(out.begin(), out.end(), from->id) != out.end()) continue;
    if (!way_out.contains(from->id)) out.push_back(from->id);
  }
  return out;
}

}  // namespace proto
