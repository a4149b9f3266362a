// Templates: the arms of this family are still to come and refuse until they land.

#include "src/proto/check_arms.hpp"

namespace proto {

// The template commands share the name arm and differ only in the second parameter's type, which
// selects the body. As neither argument is named, the Outcome is that of not_built() whatever
// template or strip the command refers to, and the const state stays as it was.
Outcome arm(const MixerState&, const cmd::NewTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::WatchTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetTemplateShared&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::MoveTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetTemplateStrip&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::SetTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::DeleteTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::AddFromTemplate&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ApplyRoutes&) {
  return not_built();
}
Outcome arm(const MixerState&, const cmd::ApplyStripRoutes&) {
  return not_built();
}

}  // namespace proto
