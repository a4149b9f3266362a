#pragma once
// The push button of the whole UI: an optional icon, a label and an optional chevron, its
// look decided by the parent on every render. Its hint shows in the window's one tooltip
// while a mouse is over it, or as the native title where the window has no tooltip.

#include <optional>
#include <string>

#include <boost/describe/class.hpp>

#include "shared-ui/src/assets.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::button {

enum class ButtonType { Normal, Flat, FlatMini };
enum class TextAlign { Center, Left, Right };

using MouseHandler = ui::vdom::Callback<void(const ui::vdom::Event&)>;

struct default_buttonProps {
  ButtonType kind = ButtonType::Normal;
  std::optional<Asset> icon;
  bool toggled = false;
  std::string text;
  std::string hint;
  bool chevron = false;
  bool fill = false;
  bool disabled = false;
  TextAlign align = TextAlign::Center;
  std::string class_;  // further classes, appended last
  MouseHandler onclick;
  MouseHandler onblur;
  MouseHandler onmousedown;
};
BOOST_DESCRIBE_STRUCT(default_buttonProps, (),
                      (kind, icon, toggled, text, hint, chevron, fill, disabled, align, class_,
                       onclick, onblur, onmousedown))

ui::vdom::VNode default_button(const default_buttonProps& p);

// The class attribute: "button horizontal " and five parts joined by single spaces, empty
// parts keeping their spaces.
std::string button_class(const default_buttonProps& p);

}  // namespace shared_ui::components::button
