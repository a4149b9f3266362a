// Sends and send strips: the arms of this family are still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::AddSendStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MoveSend&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemoveSendStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SplitSend&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSendLevel&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSendLevels&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetFaderLevels&) {
  return not_built();
}

}  // namespace proto
