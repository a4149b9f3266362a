#pragma once
// The top bar's clock, which is also the console's power menu: lock, mute or unmute every
// output, restart, start or stop the engine, quit, shut the computer down.

#include <chrono>
#include <string>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::top_bar::clock {

// The local time of day (C++ keeps the component top_clock and this namespace apart), "%H:%M:%S".
std::string now();
// The wait after a wake-up `ms` milliseconds into a second: to 5 ms after the next one.
std::chrono::milliseconds sleep_after(long ms);

}  // namespace ui::top_bar::clock

namespace ui::top_bar {

// Takes the engine handle, the alert store, the top bar's menus and the window from the
// context.
vdom::VNode top_clock();

}  // namespace ui::top_bar
