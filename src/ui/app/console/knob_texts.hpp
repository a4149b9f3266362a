#pragma once
// The texts of the console's rotary knobs, which the soft controls' knobs show too: a pan, a
// send level at a fader position and a gain.

#include <string>

namespace ui::app::console {

// "C", "L{}" or "R{}" of round(x × 100) in single precision.
std::string pan_text(double x);
// The dB text of a fader position.
std::string send_text(double x);
std::string gain_text(double x);

}  // namespace ui::app::console
