#pragma once
// Turning console state into strip files: the file of one strip as it is now, a file adapted
// for pasting onto another strip, the default file of a strip, and a file made into a
// template. Pure: nothing here changes the state.

#include <array>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>
#include <optional>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/sessions/strip_file.hpp"
#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// The saved plug-in settings of a strip, as whoever builds the file knows them: the engine
// its hosts' current settings, scene loads a state's saved list, previews nothing.
using StatesOf = std::function<SlotStates(StripId)>;

// A StatesOf that always gives an empty list.
SlotStates no_states(StripId);

// The file of strip `id`: the strip without its listen switches, its connections, its send
// strips with their feeds and outputs, and the names of the strips it refers to.
std::optional<StripFile> strip_file(const MixerState& state, StripId id, const StatesOf& states_of);

// One state's routes and send strips by strip, for the files of many of its strips (a
// recall): each file then costs what its own strip has, not a walk over the whole state.
// Points into the state, which must outlive it unchanged.
class StripIndex {
 public:
  explicit StripIndex(const MixerState& state);
  const MixerState& state() const { return state_; }
  // The routes into or out of the strip, in list order.
  const std::vector<const Connection*>& touching(StripId id) const;
  // The send strips of the strip, in list order.
  const std::vector<const Strip*>& sends_of(StripId id) const;
  // The first strip of the id, as find_strip gives it.
  const Strip* find(StripId id) const;

 private:
  const MixerState& state_;
  std::unordered_map<std::uint32_t, std::vector<const Connection*>> touching_;
  std::unordered_map<std::uint32_t, std::vector<const Strip*>> sends_;
  std::unordered_map<std::uint32_t, const Strip*> first_;
};

// The same file as strip_file, found through the index.
std::optional<StripFile> strip_file(const StripIndex& index, StripId id, const StatesOf& states_of);

// The file adapted for pasting onto `target`: routes to strips kept, the target's own
// hardware outputs in place of the source's.
StripFile copy_file(const Connections& connections, StripFile file, StripId target);

// The default file of strip `id`: a fresh strip of its kind keeping its id and, except in
// the slots flagged in `clear`, its plug-ins at unity.
std::optional<StripFile> reset_file(const MixerState& state, StripId id,
                                    const std::array<bool, 5>& clear);

}  // namespace proto
