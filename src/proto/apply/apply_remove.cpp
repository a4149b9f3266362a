// Removing a strip with everything that refers to it: its send strips, controls, routes,
// solos, parameter lists, side chains, gang memberships, template routes, solo bus follows
// and layer slots.

#include <algorithm>

#include "src/proto/apply/apply.hpp"

namespace proto {

namespace {

// A control belongs to a strip in two ways: it acts on the strip, or it sets another strip's send
// to it. A control for the send from 2 to 3 therefore goes with either.
bool names(const Control& c, StripId id) {
  if (c.target.strip() == id) return true;
  const auto* send = std::get_if<target::Send>(&c.target);
  return send && send->to == id;
}

bool touches(const Connection& c, StripId id) {
  const auto* from = std::get_if<source::Strip>(&c.from);
  const auto* to = std::get_if<dest::Strip>(&c.to);
  return (from && from->id == id) || (to && to->id == id);
}

void forget_in_template(Template& t, StripId id) {
  StripFile& f = t.file;
  std::erase(f.strip.groups, id);
  const auto drop = [&](Connections& list) {
    std::erase_if(list, [&](const Connection& c) { return touches(c, id); });
  };
  drop(f.inputs);
  drop(f.outputs);
  for (auto& s : f.send_strips) drop(s.outputs);
  std::erase_if(f.names, [&](const auto& n) { return n.first == id; });
}

void remove_one(MixerState& state, StripId id) {
  std::erase_if(state.controls, [&](const Control& c) { return names(c, id); });
  // Goes before the loop over the strips below, which then visits just those that stay.
  std::erase_if(state.strips, [&](const Strip& s) { return s.id == id; });
  std::erase_if(state.connections, [&](const Connection& c) { return touches(c, id); });
  std::erase(state.solos, id);
  std::erase(state.recall_safe, id);
  std::erase(state.channel_list, id);
  std::erase_if(state.params, [&](const ParamList& p) { return p.strip == id; });
  for (auto& s : state.strips) {
    if (s.key && s.key->strip == id) s.key.reset();
    if (s.comp_key && s.comp_key->strip == id) s.comp_key.reset();
    std::erase(s.groups, id);
  }
  for (auto& t : state.templates) forget_in_template(t, id);
  if (state.solo.follow == id) state.solo.follow.reset();
  for (auto& b : state.solo_buses)
    if (b.follow == id) b.follow.reset();
  // Slots are emptied, not erased, so the strips after them keep their places: 1, 3, 2 without 1
  // and 3 becomes empty, empty, 2.
  for (auto& l : state.layers)
    for (auto& slot : l.slots)
      if (slot == id) slot.reset();
}

}  // namespace

void remove_strip(MixerState& state, StripId strip) {
  // The ids are collected first, because remove_one erases from the list this loop walks.
  std::vector<StripId> gone;
  for (const auto& s : state.strips)
    if (s.send_of == strip) gone.push_back(s.id);
  // Added whether or not the strip exists, so references to an absent strip are cleared as well.
  gone.push_back(strip);
  for (const StripId id : gone) remove_one(state, id);
}

}  // namespace proto
