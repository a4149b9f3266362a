#pragma once
// Whether the main window's view draws without WebKit's GL compositing. On a machine with no GPU
// for the window, Mesa's software renderer does that compositing on the CPU, over three cores for
// the console at meter rate against one without it; so there the view draws without it. A
// WEBKIT_DISABLE_COMPOSITING_MODE in the environment, either way, is the user's and stands.

#include <filesystem>
#include <string_view>

typedef struct _WebKitSettings WebKitSettings;

namespace ui::shell {

struct RenderChoice {
  bool software = false;  // hardware acceleration off
  std::string_view why;   // the log line's reason
};

// `render_node`: a GPU render node is there; `compositing_env`: the variable's value, or null.
RenderChoice choose_render(bool render_node, const char* compositing_env);

// A GPU render node (renderD*) under `dri`: no GL context is needed to ask.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// The process's choice, made and logged once, applied to a view's settings.
void apply_render_choice(WebKitSettings* settings);

}  // namespace ui::shell
