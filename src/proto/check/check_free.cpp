// The player's pause and seek, which need something playing; the engine carries both out.

#include "src/proto/check/check_arms.hpp"

namespace proto {

namespace {

Outcome needs_playback(const MixerState& state) {
  if (!state.playback.take) return refuse("nothing is playing");
  return {};
}

}  // namespace

Outcome arm(const MixerState& state, const cmd::Pause&) {
  return needs_playback(state);
}
Outcome arm(const MixerState& state, const cmd::Seek&) {
  return needs_playback(state);
}

}  // namespace proto
