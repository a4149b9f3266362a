#pragma once
// The seam between the owner and the shared model's command checks: the one place where a
// command becomes a delta or a refusal, and a delta changes the state.

#include <string>
#include <variant>

#include "src/proto/command.hpp"
#include "src/proto/delta.hpp"
#include "src/proto/state.hpp"

namespace engine {

struct Refused {
  std::string text;
};
struct NoChange {};
using Decision = std::variant<Refused, NoChange, proto::Delta>;

// One delta, nothing to change, or a refusal in the system's words.
Decision delta_for(const proto::MixerState& state, const proto::Command& command);

void apply(proto::MixerState& state, const proto::Delta& delta);

// The fresh state's layers, oscillators, block size and tempo.
void ensure_defaults(proto::MixerState& state);

}  // namespace engine
