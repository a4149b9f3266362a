#pragma once
// The side-chain (key) cut controls: one typed frequency field, and the frequency lane with
// the pass band between the two cuts, their value labels and the "LC" and "HC" handles over
// the strip's spectrum. Both only report through their callbacks; the caller edits.

#include <optional>
#include <string>
#include <utility>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::stock {

using Cut = std::optional<double>;

struct key_filter_boxProps {
  std::string caption;
  Cut value;
  double min = 20;
  double max = 20000;
  vdom::Callback<void(Cut)> on_change;
};
BOOST_DESCRIBE_STRUCT(key_filter_boxProps, (), (caption, value, min, max, on_change))

// A typed field: a valid number within min..max takes effect as it is typed, an empty text
// turns the cut off, cancelling puts back the value from before typing.
vdom::VNode key_filter_box(const key_filter_boxProps& p);

struct key_filter_handlesProps {
  Cut low;
  Cut high;
  vdom::Callback<void(Cut)> on_low;
  vdom::Callback<void(Cut)> on_high;
  double width = 0;  // the lane's width in px
  proto::StripId strip;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Gate;
};
BOOST_DESCRIBE_STRUCT(key_filter_handlesProps, (),
                      (low, high, on_low, on_high, width, strip, stage))

vdom::VNode key_filter_handles(const key_filter_handlesProps& p);

// The lane's place of a frequency in percent: 20 Hz at 0, 20 kHz at 100.
double lane_pos(double hz);
// The low and the high handle's ranges: each handle's limits follow the other cut.
std::pair<rotary::Scale, rotary::Scale> key_scales(const Cut& low, const Cut& high);
// The pixels a handle's range spans on a lane `width` px wide.
double key_travel(const rotary::Scale& s, double width);
// The value labels' transforms by the handles' places in percent.
std::string low_label_transform(double pl);
std::string high_label_transform(double ph);

}  // namespace ui::stock
