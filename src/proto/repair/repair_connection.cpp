// Load-time repair of the routing: no audio through control strips, one driver per output
// channel, and the rebuild that brings every route's values into range and drops routes to
// nothing, loops, repeated ids and input slots claimed twice.

#include <set>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/repair/repair_value.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto::repair {

namespace {

const Strip* strip_of(const std::unordered_map<StripId, const Strip*>& strips, StripId id) {
  const auto it = strips.find(id);
  return it == strips.end() ? nullptr : it->second;
}

// The send's level, when it has one.
float* level_of(Send& send) {
  if (auto* pre = std::get_if<send::Pre>(&send)) return &pre->level_db;
  if (auto* post = std::get_if<send::Post>(&send)) return &post->level_db;
  return nullptr;
}

// Values first: pan, width, names and the send, then the tap a following send takes.
std::size_t repair_values(Connection& c, const std::unordered_map<StripId, const Strip*>& strips) {
  std::size_t repairs = clamp_value(c.pan, kPanMin, kPanMax, 0.0f);
  auto* from = std::get_if<source::Strip>(&c.from);
  if (from && std::holds_alternative<send::Group>(from->send) && c.pan != 0.0f) {
    c.pan = 0.0f;
    ++repairs;
  }
  repairs += clamp_value(c.width, kRouteWidthMin, kRouteWidthMax, 1.0f);
  if (auto* hw = std::get_if<source::Hw>(&c.from)) cut_chars(hw->port.device, kDeviceNameChars);
  if (from) {
    if (float* level = level_of(from->send))
      repairs += clamp_value(*level, kSendFloorDb, kSendCeilingDb, kSendFloorDb);
    if (auto* pre = std::get_if<send::Pre>(&from->send)) {
      if (auto tap = sane_tap(pre->tap); !(tap == pre->tap)) {
        pre->tap = std::move(tap);
        ++repairs;
      }
      // After automix a send is muted with the strip unless it follows something itself.
      if (std::holds_alternative<tap::AfterAutomix>(pre->tap) && !pre->tap_follows &&
          !pre->follows_mute) {
        pre->follows_mute = true;
        ++repairs;
      }
      if (const Strip* s = strip_of(strips, from->id); s && pre->tap_follows)
        pre->tap = s->send_tap;
    }
  }
  if (auto* hw = std::get_if<dest::Hw>(&c.to)) cut_chars(hw->port.device, kDeviceNameChars);
  return repairs;
}

}  // namespace

std::size_t drop_control_routes(MixerState& state, const LogSink&) {
  std::unordered_set<StripId> controls;
  for (const auto& s : state.strips)
    if (s.is_control()) controls.insert(s.id);
  if (controls.empty()) return 0;
  return keep_if(state.connections, [&](const Connection& c, const auto&) {
    const auto* from = std::get_if<source::Strip>(&c.from);
    const auto* to = std::get_if<dest::Strip>(&c.to);
    return !(from && controls.contains(from->id)) && !(to && controls.contains(to->id));
  });
}

std::size_t one_driver_per_output(MixerState& state, const LogSink&) {
  std::vector<HwPort> ports;
  return keep_if(state.connections, [&](const Connection& c, const auto&) {
    const auto* hw = std::get_if<dest::Hw>(&c.to);
    if (!hw) return true;
    for (const auto& p : ports)
      if (p.overlaps(hw->port)) return false;
    ports.push_back(hw->port);
    return true;
  });
}

std::size_t rebuild_connections(MixerState& state, const LogSink&) {
  std::unordered_map<StripId, const Strip*> strips;
  for (const auto& s : state.strips) strips.emplace(s.id, &s);
  const std::size_t extra_buses = state.solo_buses.size();
  const std::size_t oscs = state.oscs.size();
  std::unordered_set<ConnId> ids;
  std::set<std::pair<StripId, InputSlot>> taken;
  std::size_t repairs = 0;
  auto old = std::move(state.connections);
  state.connections.clear();
  state.connections.reserve(old.size());
  for (auto& c : old) {
    repairs += repair_values(c, strips);
    const auto* from_strip = std::get_if<source::Strip>(&c.from);
    const auto* to_strip = std::get_if<dest::Strip>(&c.to);
    bool ok = c.id.value != kNoConnId && ids.insert(c.id).second;
    if (ok && from_strip) ok = strips.contains(from_strip->id);
    if (ok && to_strip) ok = strips.contains(to_strip->id);
    if (const auto* solo = std::get_if<source::Solo>(&c.from)) ok = ok && solo->bus <= extra_buses;
    if (const auto* osc = std::get_if<source::Osc>(&c.from))
      ok = ok && (osc->number < oscs || (oscs == 0 && osc->number == 0));
    if (!from_strip) ok = ok && to_strip;
    // A route that would close a loop: the destination already reaches the source. The test
    // runs on the routes kept so far.
    if (ok && from_strip && to_strip)
      ok = from_strip->id != to_strip->id && !reaches(state, to_strip->id, from_strip->id);
    if (!ok) {
      ++repairs;
      continue;
    }
    if (c.slot) {
      const bool to_send = to_strip && strip_of(strips, to_strip->id)->is_send();
      if (!to_strip || to_send || !taken.insert({to_strip->id, *c.slot}).second) {
        c.slot.reset();
        ++repairs;
      }
    }
    state.connections.push_back(std::move(c));
  }
  return repairs;
}

}  // namespace proto::repair
