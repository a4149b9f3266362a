// The recorder, takes and playback: the arms of this family are still to come and refuse until they
// land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::SetRecordSettings&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::StartRecording&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::StopRecording&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::Marker&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetMarkers&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AskPeaks&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPlayTrack&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemapTracks&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::NewTakeFolder&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RenameTake&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::DeleteTake&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::Play&) {
  return not_built();
}

}  // namespace proto
