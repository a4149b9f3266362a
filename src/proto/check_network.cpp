// Network endpoints and links: the arms of this family are still to come and refuse until they
// land.

#include "src/proto/check_arms.hpp"

namespace proto {

Outcome arm(const MixerState&, const cmd::SetAoip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetLinks&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetNativeSubs&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetNativeFlows&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetNativeName&) {
  return not_built();
}

}  // namespace proto
