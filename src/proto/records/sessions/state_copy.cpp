// Copying a MixerState, compiled apart: the copies of every alternative or field are the
// heaviest code the type generates.
#include "src/proto/records/sessions/state.hpp"

namespace proto {

MixerState::MixerState(const MixerState&) = default;
MixerState& MixerState::operator=(const MixerState&) = default;

}  // namespace proto
