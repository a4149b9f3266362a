#pragma once
// A stock section's mix as the dry and the wet level in dB: "0 / −12 dB".

#include <string>

namespace ui::app::texts {

// The mix is clamped to 0..1; not a number counts as 1.
std::string mix_text(float mix);

}  // namespace ui::app::texts
