#include "src/ui/app/patch_target.hpp"

namespace ui::input_page {

bool close_patch() {
  if (!PATCH_TARGET.peek()) return false;
  PATCH_TARGET.set(std::nullopt);
  return true;
}

}  // namespace ui::input_page
