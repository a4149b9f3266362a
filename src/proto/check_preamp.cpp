// Aliases and preamps: the arms of this family are still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::SetAliases&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MoveAliases&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPreampLinks&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetGain&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPhantom&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ForgetPreamps&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::CopyPreamps&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::StorePreamps&) {
  return not_built();
}

}  // namespace proto
