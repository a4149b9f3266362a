#include "src/engine/mod/decide.hpp"

#include <utility>

#include "src/proto/apply.hpp"
#include "src/proto/check.hpp"

namespace engine {

// The owner's one door to the shared command checks; the owner guards it against faults.
Decision delta_for(const proto::MixerState& state, const proto::Command& command) {
  proto::Outcome outcome = proto::delta_for(state, command);
  if (outcome.refused()) return Refused{outcome.refusal()};
  if (outcome.nothing()) return NoChange{};
  return std::move(outcome.delta());
}

void apply(proto::MixerState& state, const proto::Delta& delta) { proto::apply(state, delta); }

void ensure_defaults(proto::MixerState& state) { proto::ensure_defaults(state); }

}  // namespace engine
