#pragma once
// The accessibility trust the touch screen's input needs, asked of the platform.

#include "src/uikit/platform/platform.hpp"

namespace ui::app::window {
// Whether the process may post input system-wide; answers without a prompt within 2 s of
// the last question come from a per-thread cache.
bool trusted(platform::Platform& platform, bool prompt);
// Empties this thread's cache (tests).
void forget_trust();
}  // namespace ui::app::window
