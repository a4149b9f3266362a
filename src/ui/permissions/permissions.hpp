#pragma once
// The permissions the console needs before it opens, the done flag that tells the main
// window whether to cover itself with the permission screen, and that screen. On Linux the
// microphone needs no grant and the accessibility trust is the platform's answer.

#include <string>

#include "src/uikit/platform/platform.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::permissions {

struct Permission {
  const char* name = "";
  const char* description = "";
  bool allowed = false;
  bool operator==(const Permission&) const = default;
};

// The root's hook: true once every permission was seen on, then for good. Reads the
// platform from the context (none: everything is allowed); polls each second until done.
rx::Signal<bool> use_permissions_done();

// Opens the help page at `anchor` on a detached thread; a failure is logged on the UI loop.
void allow(platform::Platform& platform, std::string anchor);

// The card over the whole window: each permission with Allowed or Allow…, and Quit.
vdom::VNode permissions_screen();

}  // namespace ui::permissions
