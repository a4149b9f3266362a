#pragma once
// The level widgets: the vertical strip fader, the horizontal slide fader, and the readout
// and dB scale beside a fader. All are controlled: the parent holds the value and hears of
// each new one through `onchange`; a widget shows a local value only while a drag lasts.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/ui/fader/law.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::fader {

// A strip fader's drag in progress.
struct Drag {
  std::optional<std::int32_t> pointer;  // touch or pen; none for the mouse
  double y0 = 0;                        // client y of the press
  double travel = 1;                    // fader height − cap height, at least 1 px
  float pos0 = 0;                       // position of the level at the press
  bool fine = false;                    // Shift at a mouse press
  bool operator==(const Drag&) const = default;
};

struct strip_faderProps {
  float value = 0;
  // A linear fader between (min, max) instead of the law.
  std::optional<Range> range;
  vdom::Callback<void(float)> onchange;
  vdom::Callback<void()> onend;
};
BOOST_DESCRIBE_STRUCT(strip_faderProps, (), (value, range, onchange, onend))

vdom::VNode strip_fader(const strip_faderProps& p);

// A slide fader's mark: its position, the distance in px within which it catches the cap
// (none at 0 or less), its label.
struct Mark {
  double at = 0;
  double snap = 0;
  std::string label;
  bool operator==(const Mark&) const = default;
};

struct SlideDrag {
  std::optional<std::int32_t> pointer;
  double x0 = 0;
  double pos0 = 0;
  double travel = 1;  // slider width − 62, at least 1 px
  bool fine = false;
  bool operator==(const SlideDrag&) const = default;
};

struct slide_faderProps {
  double value = 0;
  double home = 0;  // applied by a second press within 350 ms
  double origin = 0.0;
  std::vector<Mark> marks;
  std::string extra_class;
  vdom::Callback<void(double)> onchange;
};
BOOST_DESCRIBE_STRUCT(slide_faderProps, (), (value, home, origin, marks, extra_class, onchange))

vdom::VNode slide_fader(const slide_faderProps& p);

struct fader_readoutProps {
  float value = 0;
  vdom::Callback<void(float)> onchange;
};
BOOST_DESCRIBE_STRUCT(fader_readoutProps, (), (value, onchange))

// The level as text; a right-click opens an entry for a typed level.
vdom::VNode fader_readout(const fader_readoutProps& p);

struct ScaleMark {
  float db = 0;
  const char* label = nullptr;  // none: a minor mark
};
inline constexpr ScaleMark SCALE_MARKS[10] = {
    {TOP_DB, "+10"},          {5.0f, "+5"},         {0.0f, "0"},
    {-5.0f, "\u22125"},       {-10.0f, "\u221210"}, {-20.0f, "\u221220"},
    {-30.0f, "\u221230"},     {-40.0f, "\u221240"}, {-60.0f, nullptr},
    {OFF_DB, "\u2212\u221e"},
};

struct fader_scaleProps {
  std::optional<Range> range;
  std::optional<float> plays;
};
BOOST_DESCRIBE_STRUCT(fader_scaleProps, (), (range, plays))

vdom::VNode fader_scale(const fader_scaleProps& p);

// The marks a scale draws: (dB, position, label; an empty label for a minor mark).
struct DrawnMark {
  float db = 0;
  float pos = 0;
  std::string label;
  bool minor = false;
  bool operator==(const DrawnMark&) const = default;
};
std::vector<DrawnMark> scale_marks(const std::optional<Range>& range);

}  // namespace ui::fader
