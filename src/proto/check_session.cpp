// Sessions, strip files and scenes: the arms of this family are still to come and refuse until they
// land.

#include "src/proto/check_arms.hpp"

namespace proto {

// Each session, strip file and scene command has its own overload, and the call is settled at
// compile time by the command's type. The bodies return not_built() straight away: they touch no
// file and no state, so calling one any number of times has no effect beyond the returned Outcome.
Outcome arm(const MixerState&, const cmd::NewSession&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::NewSessionNoDevices&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::OpenSession&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SaveSession&) {
  return not_built();
}
// SaveSession and SaveSessionAs are separate types, so a rule given to one does not reach the
// other.
Outcome arm(const MixerState&, const cmd::SaveSessionAs&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::NewFolder&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RenameSession&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::DeleteSession&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SaveStripFile&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::LoadStripFile&) {
  return not_built();
}
// The command is taken by const reference and left unnamed; a body that has to look at its fields
// must name the parameter first.
Outcome arm(const MixerState&, const cmd::LoadPartial&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::PeekSession&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetRecallSafe&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSceneFade&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPluginReload&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetRecallFade&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSceneScope&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SavePartial&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ResetStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::CopyStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::DeleteStripFile&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::NewStripFolder&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RenameStripFile&) {
  return not_built();
}

}  // namespace proto
