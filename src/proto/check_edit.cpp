// Strip edits, levels, stock values and gangs: the arms of this family are still to come and refuse
// until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::SetStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetLevels&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetStock&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetGang&) {
  return not_built();
}

}  // namespace proto
