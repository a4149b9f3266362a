// Routing and patching: the arms of this family are still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::Connect&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::PatchSlot&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ReplaceInput&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ReplaceOutput&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::TakeOutput&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetConnection&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetTrim&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetGainMode&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::Disconnect&) {
  return not_built();
}

}  // namespace proto
