#pragma once
// Load-time repair: a state read from a session file or the autosave is made into one that
// every command check accepts, by a fixed sequence of steps. It never refuses a state.

#include <array>
#include <cstddef>
#include <string_view>

#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace proto {

// One step of the repair: what it mends and the function that mends it, returning the
// number of repairs it counts.
struct RepairStep {
  std::string_view what;
  std::size_t (*run)(MixerState& state, const LogSink& log);
};

inline constexpr std::size_t kRepairStepCount = 42;

// The steps in the order they must run: later steps rely on what earlier ones left.
extern const std::array<RepairStep, kRepairStepCount> kRepairSteps;

// Runs every step in order on the state and returns the number of repairs; zero for a
// sound state. Endpoints and links that have to go are logged as they are dropped.
std::size_t sanitize(MixerState& state, const LogSink& log = {});

}  // namespace proto
