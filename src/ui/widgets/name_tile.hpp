#pragma once
// The tile that stands for one strip by name: its number, lock mark, icon and group colour.
// The console's name row, the Layout screen, the Outputs page and the strip banks show it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <boost/describe.hpp>

#include "src/uikit/vdom/vdom.hpp"

namespace ui::console {

using ClickHandler = vdom::Callback<void(const vdom::Event&)>;

struct name_tileProps {
  std::string name;
  std::optional<std::uint8_t> color;
  std::optional<std::uint8_t> icon;
  std::string class_;
  std::optional<std::size_t> number;
  bool locked = false;
  ClickHandler onclick;
};
BOOST_DESCRIBE_STRUCT(name_tileProps, (), (name, color, icon, class_, number, locked, onclick))
// Every caller stops the tile's click from reaching its own element, so the tile's listener
// does (the page fixes a listener's propagation when it is attached).
vdom::VNode name_tile(const name_tileProps& p);

// " has-color group-color-N", or nothing without a colour.
std::string color_classes(std::optional<std::uint8_t> color);

}  // namespace ui::console
