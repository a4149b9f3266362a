#pragma once
// Knob-like controls: the drag hook that turns pointer motion into quantised values
// (`use_knob`), the grip surface that owns a control's presses, drags and wheel
// (`grip_surface`), and the round knob built from both (`rotary_knob`).

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/describe/class.hpp>

#include "src/uikit/rx/signal.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::rotary {

// A knob's value range.
struct Scale {
  std::optional<double> default_;  // what a double press resets to
  double min = 0;
  double max = 1;
  double step = 0.01;
  bool log = false;
  bool operator==(const Scale& o) const {
    return min == o.min && max == o.max && step == o.step && log == o.log && default_ == o.default_;
  }
  // Position of a value (not clamped) and value at a position.
  double position(double v) const;
  double value_at(double p) const;
  // step · round(v / step), halves away from zero, clamped to min … max.
  double quantise(double v) const;
  // min below max, both finite, a positive finite step, and min above 0 when logarithmic.
  bool usable() const;
};

namespace sweep {
// The length of a move, positive rightward or upward; a full range takes 320 px (linear) or
// 70 px per doubling, at least 320 px (logarithmic).
struct Free {
  bool operator==(const Free&) const = default;
};
// dx (right positive) over `px` per full range.
struct Horizontal {
  double px = 320;
  bool operator==(const Horizontal&) const = default;
};
// dy (down positive) over `px` per full range.
struct Vertical {
  double px = 320;
  bool operator==(const Vertical&) const = default;
};
}  // namespace sweep
using Sweep = std::variant<sweep::Free, sweep::Horizontal, sweep::Vertical>;

// The travel of a move (dx, dy) and the pixels of a full range on the scale.
std::pair<double, double> travel(const Sweep& sweep, const Scale& scale, double dx, double dy);

struct Drag {
  std::optional<std::int32_t> pointer;  // touch or pen; none for the mouse
  double x = 0, y = 0;                  // the last position seen
  double pos = 0;                       // after the last move (unclamped at the press)
  double moved = 0;                     // total length of the moves since the press
  bool fine = false;
  bool operator==(const Drag&) const = default;
};

struct Knob {
  Scale scale;
  Sweep sweep;
  rx::Signal<std::optional<Drag>> drag;
  rx::Signal<std::optional<double>> pending;
  rx::Signal<std::optional<task::TimePoint>> pressed_at;
  vdom::Callback<void(double)> onchange;
  double value = 0;
  std::optional<vdom::Callback<void()>> ondouble;

  // Applies a pointer position to the drag in progress; none when there is none.
  std::optional<Drag> advance(double x, double y) const;
  // (whether the quantised value differs from the pending one, the quantised value); stores
  // it as pending when it differs.
  std::pair<bool, double> settle(double v) const;
  // A knob whose scale is not usable: it shows its text and produces nothing.
  bool inert() const { return !scale.usable(); }
};

// Makes the knob's signals on the first render and returns them with the arguments. A scale
// that is not usable makes an inert knob, logged once.
Knob use_knob(const Scale& scale, Sweep sweep, const vdom::Callback<void(double)>& onchange,
              double value);

struct Grip {
  Knob knob;   // every drag moves it
  Knob wheel;  // the wheel turns it
  // A second knob the same drag moves on its own axis, with the callback of both values.
  std::optional<std::pair<Knob, vdom::Callback<void(double, double)>>> second;
  std::optional<vdom::Callback<void()>> onpress;

  void press(bool fine, std::optional<std::int32_t> pointer, double x, double y) const;
  void moved(double x, double y) const;
  void end() const;
  void to_defaults() const;
  // The wheel step on `wheel`, once for each of `steps` events of a frame; `scope` owns the
  // task that clears its pending value.
  void wheel_step(double dx, double dy, bool shift, rx::Scope& scope,
                  std::uint32_t steps = 1) const;
  // Whether a press now is the second of a double press.
  bool double_press_now() const;
};

// The handlers of one control on an element; a plain function of the caller's render (it
// reads the knob's drag, so the caller renders again when a drag starts or ends).
vdom::VNode grip_surface(Grip grip, const std::string& cls, std::string style,
                         vdom::VNode children);

struct rotary_knobProps {
  std::string label;
  double value = 0;
  double min = 0;
  double max = 1;
  std::optional<double> default_;
  double step = 0.01;
  bool centered = false;
  bool log = false;
  bool detailed = false;
  bool off = false;
  vdom::Callback<std::string(double)> text;
  vdom::Callback<void(double)> onchange;
  std::optional<vdom::Callback<void()>> ondouble;
};
BOOST_DESCRIBE_STRUCT(rotary_knobProps, (),
                      (label, value, min, max, default_, step, centered, log, detailed, off, text,
                       onchange, ondouble))

vdom::VNode rotary_knob(const rotary_knobProps& p);

// The dial's drawing: the track, the value arc (none when within half a degree of its
// start) and the pointer, for a position n of the shown value.
struct Dial {
  std::string track;
  std::optional<std::string> arc;
  std::string x1, y1, x2, y2;  // the pointer
};
Dial dial(double n, bool centered);
// The typed text of a detailed knob, when it is a number.
std::optional<double> parse_typed(std::string_view typed);

}  // namespace ui::rotary
