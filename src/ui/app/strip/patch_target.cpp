/*
 * Names the input slots and closes the popups; each closer writes its signal only if the popup was
 * open, so a caller trying several in turn can stop at the first true.
 */
#include "src/ui/app/strip/patch_target.hpp"

namespace ui::app::strip {

const char* slot_name(proto::InputSlot s) {
  return s == proto::InputSlot::Secondary ? "Secondary" : "Primary";
}

bool close_patch(const Popups& popups) {
  if (!popups.target.peek()) return false;
  popups.target.set(std::nullopt);
  return true;
}

bool close_other_inputs(const Popups& popups) {
  if (!popups.other_inputs.peek()) return false;
  popups.other_inputs.set(false);
  return true;
}

bool close_routes(const Popups& popups) {
  if (!popups.routes.peek()) return false;
  popups.routes.set(false);
  return true;
}

}  // namespace ui::app::strip
