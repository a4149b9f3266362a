// The browser's page reads no touch screen itself: the page's own pointer events carry the
// fingers, so the main window's touch task has nothing to start.
#include "src/ui/touch/touch.hpp"

namespace ui::touch {

void use_touch(Env, bool, Reader) {}

}  // namespace ui::touch
