/*
 * Builds the web page's set, with the flags off and `post` filled in, and picks the set a screen
 * uses: the one provided in its scope, else a default-built one with the flags on.
 */
#include "src/ui/capabilities/capabilities.hpp"

#include <utility>

#include "src/uikit/vdom/hooks.hpp"

namespace ui {

Capabilities web_remote_capabilities(std::function<task::Task<int>(std::string path)> post) {
  return Capabilities{.start_stop_engine = false,
                      .quit = false,
                      .display = false,
                      .touch_screen = false,
                      .keyboard = false,
                      .updates = false,
                      .folders = false,
                      .control_surfaces = false,
                      .plugin_editors = false,
                      .post = std::move(post)};
}

const Capabilities& use_capabilities() {
  // Static, so the returned reference outlives the call.
  static const Capabilities desktop;
  const Capabilities* c = vdom::try_use_context<Capabilities>();
  return c ? *c : desktop;
}

}  // namespace ui
