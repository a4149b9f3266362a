// The browser's page drives no control surface: no units to run or to say goodbye to.
#include "src/ui/controller/root.hpp"

namespace ui::controller {

void use_controllers(const settings::SettingsStore&, rx::Signal<bool>, const app::stores::CopyMode&,
                     const app::stores::SwapMode&) {}

namespace xtouch_ext {
void bye_all() {}
}  // namespace xtouch_ext

}  // namespace ui::controller
