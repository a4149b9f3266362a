#pragma once
// The Strip page's colour and icon sections: controlled pickers that show the value given and
// report a pick; the open icon category is the caller's signal.

#include <cstddef>
#include <cstdint>
#include <optional>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::edit {

inline constexpr std::uint8_t kPaletteColours = 24;

using Pick = vdom::Callback<void(std::optional<std::uint8_t>)>;

struct colour_sectionProps {
  std::optional<std::uint8_t> color;
  Pick onpick;
};
BOOST_DESCRIBE_STRUCT(colour_sectionProps, (), (color, onpick))
vdom::VNode colour_section(const colour_sectionProps& p);

struct icon_sectionProps {
  rx::Signal<std::size_t> category;
  std::optional<std::uint8_t> icon;
  Pick onpick;
};
BOOST_DESCRIBE_STRUCT(icon_sectionProps, (), (category, icon, onpick))
vdom::VNode icon_section(const icon_sectionProps& p);

// An icon's tile: marked "on" when it is the strip's icon; a click reports it.
vdom::VNode icon_tile(std::uint8_t id, const char* label, const std::string& src, bool on,
                      std::function<void()> click);

}  // namespace ui::edit
