#pragma once
// The document head every window starts with: the font face, then the shared stylesheets in
// their fixed order.

#include <array>
#include <string>

#include "shared-ui/src/assets.hpp"

namespace shared_ui::app_styles {

inline constexpr std::array<Asset, 22> ALL_CSS{{
    {"shared-ui/assets/main.css"},          {"shared-ui/assets/light.css"},
    {"shared-ui/assets/dark.css"},          {"shared-ui/assets/button.css"},
    {"shared-ui/assets/tooltip.css"},       {"shared-ui/assets/cuetext.css"},
    {"shared-ui/assets/grid.css"},          {"shared-ui/assets/stepper.css"},
    {"shared-ui/assets/dropdown.css"},      {"shared-ui/assets/slider.css"},
    {"shared-ui/assets/meter.css"},         {"shared-ui/assets/cuelist.css"},
    {"shared-ui/assets/focus_overlay.css"}, {"shared-ui/assets/edit_cue_text.css"},
    {"shared-ui/assets/alert.css"},         {"shared-ui/assets/waveform.css"},
    {"shared-ui/assets/tabs.css"},          {"shared-ui/assets/popup_button.css"},
    {"shared-ui/assets/context_menu.css"},  {"shared-ui/assets/notifications.css"},
    {"shared-ui/assets/eq_editor.css"},     {"shared-ui/assets/window_overlay.css"},
}};

inline constexpr Asset INTER_FONT{"shared-ui/assets/fonts/InterVariable.woff2"};

// "<style>" + the font rule + "</style>" + one link per sheet, nothing between them.
std::string head_links();

}  // namespace shared_ui::app_styles
