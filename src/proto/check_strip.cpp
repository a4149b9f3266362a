// Adding, moving and removing strips and channels: the arms of this family are still to come and
// refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::AddStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AddChannel&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AddStripAt&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AddControlStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MoveChannels&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemoveStrip&) {
  return not_built();
}

}  // namespace proto
