#pragma once
// Where a state's strips and routes are, by id, for a unit of work that writes many deltas into
// one working state (a load, a recall, a switch). Each lookup would otherwise walk the whole
// state, so a recall of n strips would cost n². The index belongs to its owner's state, not to
// the state record: it is never copied, saved or compared with it, and it is kept in step only
// with the deltas written through `apply` below. A write it cannot follow (any other delta, a
// rewind, a state assigned whole) calls `forget`, and the next lookup builds it anew.
//
// Every answer is the one a walk of the state gives: the first strip with an id, routes in
// list order. A state with two strips or two routes of one id is answered by walking it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

class StateIndex {
 public:
  // The position of the first strip with the id, if any.
  std::optional<std::size_t> strip_at(const MixerState& state, StripId id);
  const Strip* strip(const MixerState& state, StripId id);
  // How many strips carry the id (0, 1, or 2 for two or more).
  std::size_t strip_count(const MixerState& state, StripId id);
  // The position of the route with the id and how many carry it (0, 1, or 2 for more).
  std::optional<std::size_t> route_at(const MixerState& state, ConnId id);
  std::size_t route_count(const MixerState& state, ConnId id);
  // Positions of the routes from a strip (any send) and of those into it, in list order.
  std::vector<std::size_t> routes_from(const MixerState& state, StripId id);
  std::vector<std::size_t> routes_to(const MixerState& state, StripId id);
  // The send strips of a strip (`send_of` is it), in strip order.
  std::vector<StripId> send_strips(const MixerState& state, StripId of);
  // No strip id and no route id is carried twice.
  bool unique(const MixerState& state) { return ready(state); }
  // Whether any strip has a listen switch on.
  bool anyone_listens(const MixerState& state);

  // Writes the delta into the state as `proto::apply` does, a batch part by part, and keeps
  // the index in step.
  void apply(MixerState& state, const Delta& delta);
  // The state changed in a way the index did not see.
  void forget() { built_ = false; }

 private:
  void build(const MixerState& state);
  // Built and in step with the state's lists, or built anew.
  bool ready(const MixerState& state);
  void apply_one(MixerState& state, const Delta& delta);
  void unlink_route(ConnId id, const Connection& c);
  void link_route(const Connection& c);
  void relisten(const MixerState& state);

  bool built_ = false;
  bool unique_ = false;  // no id carried twice: the maps answer
  std::size_t strips_ = 0;
  std::size_t routes_ = 0;
  std::size_t listening_ = 0;
  std::unordered_map<std::uint32_t, std::size_t> strip_pos_;
  std::unordered_map<std::uint32_t, std::size_t> route_pos_;
  std::unordered_map<std::uint32_t, std::vector<ConnId>> from_;
  std::unordered_map<std::uint32_t, std::vector<ConnId>> to_;
  std::unordered_map<std::uint32_t, std::vector<StripId>> sends_;
};

}  // namespace proto
