#include "src/uikit/shell/gtk/render_policy.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include <webkit2/webkit2.h>

#include "src/uikit/rx/log.hpp"

namespace ui::shell {

RenderChoice choose_render(bool render_node, const char* compositing_env) {
  if (compositing_env)
    return {false, "WEBKIT_DISABLE_COMPOSITING_MODE is set, so WebKit follows it"};
  if (!render_node) return {true, "no GPU render node, so compositing would be drawn in software"};
  return {false, "a GPU render node is there"};
}

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  return false;
}

void apply_render_choice(WebKitSettings* settings) {
  static const RenderChoice choice = [] {
    const RenderChoice c =
        choose_render(has_render_node(), std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE"));
    rx::log(rx::Level::Info, std::string("main window: hardware acceleration ") +
                                 (c.software ? "off" : "as WebKit chooses") + " (" +
                                 std::string(c.why) + ")");
    return c;
  }();
  if (choice.software)
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace ui::shell
