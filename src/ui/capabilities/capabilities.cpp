#include "src/ui/capabilities/capabilities.hpp"

#include "src/ui/vdom/hooks.hpp"

namespace ui {

const Capabilities& use_capabilities() {
  static const Capabilities desktop;
  const Capabilities* c = vdom::try_use_context<Capabilities>();
  return c ? *c : desktop;
}

}  // namespace ui
