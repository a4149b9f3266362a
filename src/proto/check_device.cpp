// The clock device and its followers: the arms of this family are still to come and refuse until
// they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::SelectDevice&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSecondaries&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MakeMaster&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetBackupClock&) {
  return not_built();
}

}  // namespace proto
