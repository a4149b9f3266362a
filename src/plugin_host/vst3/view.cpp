// The editor view of a loaded plug-in.

#include "src/plugin_host/vst3/vst3.hpp"

namespace plugin_host::vst3 {

Result<Ref<v3_plugin_view>> Plugin::create_view() const {
  auto c = instance.any_controller();
  if (!c) return tl::unexpected(std::string("it has no controller"));
  auto** raw = c->create_view(c.get(), "editor");
  if (!raw) return tl::unexpected(std::string("it has no editor"));
  // Takes over the reference before the X11 check, so a view refused there is released on return.
  auto view = Ref<v3_plugin_view>::adopt(reinterpret_cast<v3_plugin_view**>(raw));
  // This only asks about support; attaching the view to a window is left to the caller.
  if (view->is_platform_type_supported(view.get(), V3_VIEW_PLATFORM_TYPE_X11) != kResultOk)
    return tl::unexpected(std::string("its editor isn't an X11 view"));
  return view;
}

}  // namespace plugin_host::vst3
