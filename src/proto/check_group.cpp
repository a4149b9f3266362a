// Delay groups, limiters, air, solos, automix groups and oscillators: the arms of this family are
// still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

// These are plain overloads of one name, told apart by the command type alone, since the first
// parameter is the same in each. The bodies return not_built() without reading an argument, so the
// answer does not depend on which groups, buses or oscillators the state holds.
Outcome arm(const MixerState&, const cmd::SetBudget&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetLimiter&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetGroups&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetAirTemp&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetHumidity&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetPanLaw&) {
  return not_built();
}
// Solo, ClearSolos and the solo bus commands are distinct types with an overload each, so changing
// the answer for one leaves the others as they are.
Outcome arm(const MixerState&, const cmd::Solo&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ClearSolos&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSoloBuses&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemoveSoloBus&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetAutomixGroups&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemoveAutomixGroup&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AddOsc&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetOsc&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::RemoveOsc&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetSoloExclusive&) {
  return not_built();
}

}  // namespace proto
