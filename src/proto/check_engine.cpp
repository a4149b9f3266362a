// Engine settings, plug-ins, benchmarks, editors, matching and cues: the arms of this family are
// still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

// Overload resolution on the command type picks the body, so a call with a SetBlockSize lands
// here. Both parameters are unnamed, so neither the mixer state nor the command's fields can sway
// the outcome: each overload in this group hands back the value of not_built() as it comes.
Outcome arm(const MixerState&, const cmd::SetBlockSize&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetEngineThreads&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPluginProcesses&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetIntelPlugins&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetDeviceBlock&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::StartBenchmark&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetBenchSpec&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::CancelBenchmark&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::OpenEditor&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::CloseEditor&) {
  return not_built();
}
// The state comes in as a const reference: a body may read it to reach its Outcome but cannot
// write through it.
Outcome arm(const MixerState&, const cmd::MatchGain&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MatchStage&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::Cue&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetParam&) {
  return not_built();
}

}  // namespace proto
