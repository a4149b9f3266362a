#pragma once
// The lock screen: a card that covers the console while the engine handle's lock flag
// (`start_locked`) is on, so the screen can be wiped; audio plays on and nothing is sent. A
// mouse click on Unlock unlocks; a touch or pen must hold it 2 s within 20 px.

#include "shared-ui/src/assets.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::lock {

// Named by its content hash (the first 12 hex digits of its SHA-256), so the web remote can
// cache it for good; the name changes with the image.
inline constexpr shared_ui::Asset LOGO{"assets/icon-cvhf1382cbb9939.png"};
inline constexpr auto kHold = std::chrono::seconds(2);
inline constexpr double kDrift = 20;

// Takes the engine handle from the context; nothing while unlocked.
vdom::VNode lock_screen();

}  // namespace ui::lock
