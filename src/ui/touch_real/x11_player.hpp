#pragma once
// The real pointer for fingers on windows of other processes, played through XTest on an X
// connection of its own: a press that follows the finger on ordinary windows, a hover and a
// click at the lift on panels, wheel steps for a swipe on a panel, and the pointer given back
// afterwards unless the user moved it or a menu the tap opened is still up. A finger on the
// console's page closes an open plug-in pop-up with Escape.
//
// Points are root pixels, origin at the top left. Everything runs on the touch task.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "src/ui/touch/touch.hpp"

namespace ui::touch_real {

// Whether a process is one of the console's own (the window and its plug-in hosts).
using Ours = std::function<bool(std::uint32_t pid)>;
// A process is ours when its /proc/<pid>/exe is one of `programs`.
Ours ours_by_exe(std::vector<std::filesystem::path> programs);

// None without an X server or without XTest there (logged once): fingers on other windows
// then go to the embedded editor or the page.
std::shared_ptr<touch::MousePlayer> x11_mouse_player(Ours ours);

}  // namespace ui::touch_real
