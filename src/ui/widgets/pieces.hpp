#pragma once
// A one-line summary of pieces joined by " · " ("Open · 48.0 kHz · 64 frames · 16 in / 8 out"),
// laid out so that a narrow box breaks its lines between two pieces, each line ending in a dot,
// never inside a piece ("16" over "in") or before a dot, but where an address parts.

#include <string>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

// A span of class `cls` whose text is `summary` unchanged: each piece, with the dot that ends
// it, in a span of its own ("cv-piece") that the stylesheet keeps whole where a line holds it;
// an address ("http://198.18.2.1:27421") may break after its "://" and before its port. The
// span's hint is the whole summary, for a piece its box cuts still.
vdom::VNode summary_pieces(std::string cls, const std::string& summary);

}  // namespace ui::settings_screen
