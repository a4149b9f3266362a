#pragma once
// A pick list: the trigger shows the current choice; a click measures it and opens the
// window's one menu, drawn by `global_dropdown` from the window-wide OpenDropdown record.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::dropdown {

using Option = std::pair<std::string, std::string>;  // value, label
using PickHandler = ui::vdom::Callback<void(Option)>;

struct dropdownProps {
  std::vector<Option> options;
  bool fill = false;
  std::string value;
  std::optional<std::string> text;
  PickHandler onchange;
};
BOOST_DESCRIBE_STRUCT(dropdownProps, (), (options, fill, value, text, onchange))

struct OpenDropdown {
  std::vector<Option> options;
  std::string value;
  PickHandler onchange;
  double left = 0;
  double offset = 0;
  double width = 0;
  double max_height = 0;
  bool upward = false;
  bool operator==(const OpenDropdown&) const = default;
};

// The window's open-dropdown state, provided by the main window's root.
using OpenState = ui::rx::Signal<std::optional<OpenDropdown>>;

struct Placement {
  double left, offset, width, max_height;
  bool upward;
};
// Where the menu goes for a trigger at (x, y, w, h) in a window of iw × ih.
Placement place(double x, double y, double w, double h, double iw, double ih);

ui::vdom::VNode dropdown(const dropdownProps& p);
ui::vdom::VNode global_dropdown();

}  // namespace shared_ui::components::dropdown
