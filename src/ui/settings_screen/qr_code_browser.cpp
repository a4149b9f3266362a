// The browser build has no QR code library: the page is already on the tablet the code would
// bring there, so the Web Remote section shows its address alone.
#include "src/ui/settings_screen/general_parts.hpp"

namespace ui::settings_screen {

std::optional<vdom::VNode> qr_code(const std::string&) {
  return std::nullopt;
}

}  // namespace ui::settings_screen
