#pragma once
// The Web Remote section's QR code of an address: one function for the desktop window and the
// page, both on the same QR code library (Debian's, built from its source for the browser).

#include <optional>
#include <string>

#include "src/uikit/vdom/node.hpp"

namespace ui::settings_screen {

// The QR code of a text at level M with its quiet zone, about 200 px wide; none when the
// text does not fit a code.
std::optional<vdom::VNode> qr_code(const std::string& text);

}  // namespace ui::settings_screen
