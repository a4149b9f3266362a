#include "src/ui/app/window/window.hpp"

namespace ui::app::window {

MainWindowRef& MAIN() {
  thread_local MainWindowRef cell;
  return cell;
}
window::WindowHandle& OVERLAY() {
  thread_local window::WindowHandle cell;
  return cell;
}

}  // namespace ui::app::window
