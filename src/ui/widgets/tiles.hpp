#pragma once
// Typed value tiles, a value over a slide fader and the typed-decibel parser. The widgets hold
// no console state: the parent supplies every text and decides what each callback does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/fader/fader.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::input_page {

struct typed_boxProps {
  std::string caption;
  std::string text;    // shown while not typing
  std::string number;  // put into the field when typing starts
  std::optional<std::string> aside;
  vdom::Callback<void()> onopen;
  vdom::Callback<void(std::string)> ontext;
  vdom::Callback<void()> oncancel;
  vdom::Callback<void()> ondone;
};
BOOST_DESCRIBE_STRUCT(typed_boxProps, (),
                      (caption, text, number, aside, onopen, ontext, oncancel, ondone))

// A value tile that turns into a text field when clicked. Every stretch of typing ends with
// exactly one `oncancel` (Escape) or `ondone` (Enter or focus leaving the tile).
vdom::VNode typed_box(const typed_boxProps& p);

struct slider_boxProps {
  std::string caption;
  std::string text;
  double position = 0;
  double reset = 0;
  double origin = 0;
  std::vector<fader::Mark> marks;
  bool off = false;
  vdom::Callback<void(double)> onchange;
};
BOOST_DESCRIBE_STRUCT(slider_boxProps, (),
                      (caption, text, position, reset, origin, marks, off, onchange))

// A read-only value tile with a slide fader under it.
vdom::VNode slider_box(const slider_boxProps& p);

// Typed decibels rounded to 0.1 dB and clamped to ±limit (limit ≥ 0); none when the text is
// no finite number. Accepts a decimal comma and the minus sign U+2212.
std::optional<float> typed_db(std::string_view text, float limit);

}  // namespace ui::input_page
