#pragma once
// A standard button that opens an anchored panel beside itself. The parent owns the open
// state; while open, the panel is placed inside the visible room: upward when there is too
// little room below, height-limited, right-aligned in the window's right half, scrollable
// when its content overflows.

#include <optional>
#include <string>
#include <string_view>

#include <boost/describe/class.hpp>

#include "shared-ui/src/assets.hpp"
#include "shared-ui/src/components/button/button.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::popup_button {

struct popup_buttonProps {
  std::string text;
  std::string hint;
  ui::rx::Signal<bool> open;
  ui::vdom::Children children;
  std::optional<Asset> icon;
  button::ButtonType kind = button::ButtonType::Normal;
  bool toggled = false;
  bool open_up = false;
};
BOOST_DESCRIBE_STRUCT(popup_buttonProps, (),
                      (text, hint, open, children, icon, kind, toggled, open_up))

ui::vdom::VNode popup_button(const popup_buttonProps& p);

struct Placement {
  bool opens_up;
  double max_height;
};
// For a trigger whose top is y and height h, inside bounds [top, bottom].
Placement place(double y, double h, double top, double bottom, bool open_up);

// The page script that finds the bounds of the clipping ancestors of the open panel whose
// scroller has the id `scroller`.
std::string placement_script(std::string_view scroller);

}  // namespace shared_ui::components::popup_button
