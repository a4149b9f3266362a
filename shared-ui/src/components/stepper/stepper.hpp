#pragma once
// A number field between a minus and a plus button. The parent owns the value: the stepper
// reports every new value and never changes or bounds it. Typed text reaches the program
// only when committed (change, Enter, leaving the field), and a value from the parent never
// overwrites the text of a focused field.

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/describe/class.hpp>

#include "src/uikit/vdom/vdom.hpp"

namespace shared_ui::components::stepper {

struct default_stepperPropsWithOwner {
  double value = 0;
  double step = 1;
  std::uint16_t decimals = 0;
  ui::vdom::Callback<void(double)> onchange;
  bool disabled = false;
  bool fill = false;
};
BOOST_DESCRIBE_STRUCT(default_stepperPropsWithOwner, (),
                      (value, step, decimals, onchange, disabled, fill))

ui::vdom::VNode default_stepper(const default_stepperPropsWithOwner& p);

// The text shown for a value: fixed decimals, trailing zeros and point dropped, no "-0".
std::string shown_text(double value, std::uint16_t decimals, bool disabled);
// The whole text as a decimal number, or none.
std::optional<double> parse_number(const std::string& text);

inline std::atomic<std::uint64_t> NEXT_ID{0};

}  // namespace shared_ui::components::stepper
