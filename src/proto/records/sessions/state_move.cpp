// Moving, destroying and comparing a MixerState, compiled apart (see state_copy.cpp).
#include "src/proto/records/sessions/state.hpp"

namespace proto {

MixerState::MixerState(MixerState&&) noexcept = default;
MixerState& MixerState::operator=(MixerState&&) noexcept = default;
MixerState::~MixerState() = default;
bool MixerState::operator==(const MixerState&) const = default;
MixerState::MixerState() = default;

}  // namespace proto
