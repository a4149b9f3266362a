#pragma once
// The shared icons; `ADD` and `PLUS` are the same file.

#include "shared-ui/src/assets.hpp"

namespace shared_ui::icons {

inline constexpr Asset LIGHT_MODE{"shared-ui/assets/icons/sun.svg"};
inline constexpr Asset CIRCLE_HELP{"shared-ui/assets/icons/circle-help.svg"};
inline constexpr Asset METERS_WINDOW{"shared-ui/assets/icons/picture-in-picture-2.svg"};
inline constexpr Asset NOTIFICATIONS{"shared-ui/assets/icons/bell.svg"};
inline constexpr Asset EQ{"shared-ui/assets/icons/sliders-horizontal.svg"};
inline constexpr Asset ADD{"shared-ui/assets/icons/plus.svg"};
inline constexpr Asset FILE{"shared-ui/assets/icons/folder.svg"};
inline constexpr Asset LIST{"shared-ui/assets/icons/list.svg"};
inline constexpr Asset LOCK{"shared-ui/assets/icons/lock.svg"};
inline constexpr Asset DELETE{"shared-ui/assets/icons/x.svg"};
inline constexpr Asset SETTINGS{"shared-ui/assets/icons/settings.svg"};
inline constexpr Asset DARK_MODE{"shared-ui/assets/icons/moon.svg"};
inline constexpr Asset DOWN{"shared-ui/assets/icons/chevron-down.svg"};
inline constexpr Asset MINUS{"shared-ui/assets/icons/minus.svg"};
inline constexpr Asset PLUS{"shared-ui/assets/icons/plus.svg"};

}  // namespace shared_ui::icons
