#pragma once
// The one backdrop rule of popups: a backdrop closes only after a mouse press that began on
// it and a click on it; a touch or pen press, or a press begun inside the popup, does not.

#include <functional>
#include <optional>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::recorder {

struct Backdrop {
  // Whether the last press on the backdrop was a mouse's; none after a click took it.
  rx::Signal<std::optional<bool>> pressed;
  vdom::Callback<void()> close;
  // Adds the backdrop's pointer-down and click handlers to `node`.
  vdom::VNode on(vdom::VNode node) const;
};

Backdrop use_backdrop_close(vdom::Callback<void()> close);

// Wraps content shown on a backdrop so its presses and clicks never reach the backdrop; the
// wrapper takes no box of its own.
vdom::VNode backdrop_content(vdom::Children content);

}  // namespace ui::recorder
