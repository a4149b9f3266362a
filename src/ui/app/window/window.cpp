#include "src/ui/app/window.hpp"

namespace ui::overlay {

MainWindowRef& MAIN() {
  thread_local MainWindowRef cell;
  return cell;
}
main_window::WindowHandle& OVERLAY() {
  thread_local main_window::WindowHandle cell;
  return cell;
}

}  // namespace ui::overlay
