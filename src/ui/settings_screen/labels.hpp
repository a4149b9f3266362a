#pragma once
// Row labels of the Settings pages: a name with a help icon whose text shows in the window's
// tooltip while the pointer rests on it, and the same name without the icon.

#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::settings_screen {

struct setting_labelProps {
  std::string label;
  std::string help;
};
BOOST_DESCRIBE_STRUCT(setting_labelProps, (), (label, help))
vdom::VNode setting_label(const setting_labelProps& p);

struct field_labelProps {
  std::string text;
};
BOOST_DESCRIBE_STRUCT(field_labelProps, (), (text))
vdom::VNode field_label(const field_labelProps& p);

}  // namespace ui::settings_screen
