/*
 * Closes the patch popup by clearing its target, and reports whether one was set.
 */
#include "src/ui/app/patch_target.hpp"

namespace ui::input_page {

bool close_patch(const Popups& popups) {
  if (!popups.target.peek()) return false;
  popups.target.set(std::nullopt);
  return true;
}

}  // namespace ui::input_page
