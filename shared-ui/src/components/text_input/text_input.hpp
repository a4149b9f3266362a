#pragma once
// The one-line text field. Its text is not rendered from `value`: only the element's default
// value follows it, and page scripts bring a new value in when the user is not typing, so a
// parent's update never moves the caret or eats keystrokes.

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::text_input {

struct text_inputProps {
  std::string value;
  ui::vdom::Callback<void(std::string)> onchange;
  std::string class_;
  std::string style;
  std::string placeholder;
  bool autofocus = false;
  ui::vdom::Callback<void()> onenter;
  ui::vdom::Callback<void()> onescape;
  bool masked = false;
  bool show_end = false;
  bool decimal = false;
  bool follow = false;
};
BOOST_DESCRIBE_STRUCT(text_inputProps, (),
                      (value, onchange, class_, style, placeholder, autofocus, onenter, onescape,
                       masked, show_end, decimal, follow))

ui::vdom::VNode text_input(const text_inputProps& p);

// The page script of value following.
std::string follow_script(const std::string& id, bool show_end, bool entered,
                          const std::string& value, bool follow);

inline std::atomic<std::uint64_t> NEXT_ID{0};

}  // namespace shared_ui::components::text_input
