#pragma once
// The de-esser, saturation, gate and compressor pages, with what they share: the side-chain
// key group and picker, the gain-reduction history and column. Every edit goes through the
// strip-edit helper; everything that moves at meter rate is left to the page's meter program,
// drawn from the attributes these components render.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/stock/key_filter.hpp"
#include "src/ui/stock/pages.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::stock {

vdom::VNode gate_page(const gate_pageProps& p);

// What the Gate page's plot draws: the strip's gate, the same with the handles' values while
// they move, the three handles and the plot's size (gate_plot.cpp).
struct GatePlot {
  const strip_dsp::params::Gate& gate;
  const strip_dsp::params::Gate& live;
  const rotary::Knob& threshold;
  const rotary::Knob& range;
  const rotary::Knob& hysteresis;
  double width = 1000;
  double height = 500;
  rx::Signal<std::pair<double, double>> size;  // set on each resize
  proto::StripId strip;
  const std::string& meter;  // the gate's input level
  vdom::Callback<void(Cut)> on_low;
  vdom::Callback<void(Cut)> on_high;
};
vdom::VNode gate_plot(const GatePlot& p);
// "3.5 dB".
std::string one_decimal_db(double v);
vdom::VNode comp_page(const comp_pageProps& p);

// What the Compressor page's plot draws, as the Gate page's (comp_plot.cpp).
struct CompPlot {
  const strip_dsp::params::Comp& comp;
  const strip_dsp::params::Comp& live;
  const rotary::Knob& threshold;
  const rotary::Knob& ratio;
  double width = 1000;
  double height = 500;
  rx::Signal<std::pair<double, double>> size;  // set on each resize
  proto::StripId strip;
  const std::string& meter;  // the compressor's input level
  vdom::Callback<void(Cut)> on_low;
  vdom::Callback<void(Cut)> on_high;
};
vdom::VNode comp_plot(const CompPlot& p);
vdom::VNode deess_page(const deess_pageProps& p);
vdom::VNode sat_page(const sat_pageProps& p);

// ----- shared by the pages -----

// A knob's shown value: the drag's place on its range, else the gesture's value, else the
// stored one.
double live_value(const rotary::Knob& k);
// "left:<x × 100>%;top:<y × 100>%", shortest decimals.
std::string place(double x, double y);

// ----- the gate -----

struct GateDefaults {
  Cut key_low_cut, key_high_cut;
  double threshold_db, range_db, ratio, attack_ms, hold_ms, release_ms, hysteresis_db;
};
const GateDefaults& gate_defaults(strip_dsp::params::GateMode mode);
// Loads the mode's defaults and the mode, keeping on, mix and gain.
void load_mode(strip_dsp::params::Gate& g, strip_dsp::params::GateMode mode);
// "ducker" → Ducker, "expander" → Expander, anything else Gate.
strip_dsp::params::GateMode mode_of(const std::string& value);
// The close-threshold grip's hysteresis for a closing level v: threshold − v within 0..12.
double hysteresis_for(double threshold_db, double v);
// The gain change of the gate at side-chain level l; `t` the comparison level (the
// threshold, or the close threshold for the closing curve).
double gate_change(const strip_dsp::params::Gate& g, double t, double l);
// The transfer curve's path over 321 levels, −80..0 dB.
std::string gate_path(const strip_dsp::params::Gate& g, bool closing);

// ----- the compressor -----

// The reduction in dB at input x, in single precision.
float comp_reduction(float threshold, float ratio, float knee, float x);
// The transfer curve's path over 241 inputs, −60..0 dB.
std::string comp_path(const strip_dsp::params::Comp& c);
// The preset's row written into the record; false for a name that is not a preset.
bool apply_preset(strip_dsp::params::Comp& c, const std::string& name);
// The preset the record equals, if any.
std::optional<std::string> preset_of(const strip_dsp::params::Comp& c);

// ----- the de-esser's cut graph -----

struct DeessGraph {
  std::string band;     // the shelf, also the live curve's `d`
  std::string fill;     // the cut area
  std::string to;       // 12 ÷ cut, shortest
  std::string ref_x;    // the reference line at fc
  std::string f_style;  // the frequency handle and readout
  std::string a_style;  // the depth handle and readout
};
DeessGraph deess_graph(double fc, double amount);
// The shelf's response in dB at f for corner fc cutting `cut` dB, pre-warped at 48 kHz.
double shelf_db(double f, double fc, double cut);

// ----- saturation -----

struct SatPicture {
  std::vector<double> curve;          // 201 outputs for inputs −1..+1
  std::array<double, 8> harmonics{};  // harmonics 2..9 in dB, at least −80
  bool operator==(const SatPicture&) const = default;
};
// Pure: runs the record through the coefficient design at 48 kHz and the shaper.
SatPicture sat_picture(strip_dsp::params::Sat s);
// How many pictures this UI thread has computed (the graphs compute one only on a change of
// the shown amount or the character).
std::size_t sat_pictures_made();
// One easing step from `shown` towards `target`: 30 % of the gap, snapping within 0.001 on
// the curve and 0.1 dB on the levels.
SatPicture ease_step(const SatPicture& shown, const SatPicture& target);
// The transfer curve's path and the handle's place from a picture.
std::string sat_curve_path(const SatPicture& p);
std::string sat_handle_style(const SatPicture& p);

struct sat_graphsProps {
  strip_dsp::params::Sat sat;
  vdom::Callback<void(double)> on_amount;
  vdom::Callback<void(Cut)> on_low_cut;
  vdom::Callback<void(Cut)> on_high_cut;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(sat_graphsProps, (), (sat, on_amount, on_low_cut, on_high_cut, strip))
vdom::VNode sat_graphs(const sat_graphsProps& p);

// ----- the side-chain key -----

// Whether the key picker is open; one flag for the window, per UI thread.
rx::Signal<bool>& KEY_PICKER();
// Closes the picker; true when it was open.
bool close_key_picker();

struct key_popupProps {
  std::optional<proto::Key> key;
  vdom::Callback<void(std::optional<proto::Key>)> on_key;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(key_popupProps, (), (key, on_key, strip))
vdom::VNode key_popup(const key_popupProps& p);

struct key_pickerProps {
  proto::StripId strip;
  std::optional<proto::StripId> current;
  vdom::Callback<void(std::optional<proto::StripId>)> on_pick;
};
BOOST_DESCRIBE_STRUCT(key_pickerProps, (), (strip, current, on_pick))
vdom::VNode key_picker(const key_pickerProps& p);
// The strips this strip feeds, sorted: each would close a loop as its key.
std::vector<proto::StripId> looping_strips(const proto::MixerState& state, proto::StripId strip);

struct key_groupProps {
  proto::StripId strip;
  std::string hint;
  std::string source;
  std::optional<proto::Key> key;
  Cut low_cut, high_cut;
  bool listen = false;
  vdom::Callback<void(std::optional<proto::Key>)> on_key;
  vdom::Callback<void(Cut)> on_low_cut;
  vdom::Callback<void(Cut)> on_high_cut;
  vdom::Callback<void()> on_listen;
};
BOOST_DESCRIBE_STRUCT(key_groupProps, (),
                      (strip, hint, source, key, low_cut, high_cut, listen, on_key, on_low_cut,
                       on_high_cut, on_listen))
vdom::VNode key_group(const key_groupProps& p);

// ----- gain reduction -----

using Marks = std::vector<std::pair<double, std::string>>;

struct gr_columnProps {
  std::optional<std::uint32_t> band;  // the EQ's dynamic band; none on the other pages
  std::string meter;                  // "k", "g", "d" or "e"
  Marks marks;
  proto::StripId strip;
  bool boost = false;
  std::uint8_t range_db = 24;
};
BOOST_DESCRIBE_STRUCT(gr_columnProps, (), (band, meter, marks, strip, boost, range_db))
vdom::VNode gr_column(const gr_columnProps& p);

struct reduction_historyProps {
  std::string kind;
  Marks marks;
  proto::StripId strip;
  std::uint8_t range_db = 24;
  strip_dsp::params::Stage stage = strip_dsp::params::Stage::Comp;
};
BOOST_DESCRIBE_STRUCT(reduction_historyProps, (), (kind, marks, strip, range_db, stage))
vdom::VNode reduction_history(const reduction_historyProps& p);
// The page script that seeds the history of `key` with the values as shares of the range.
std::string history_script(const std::string& key, const std::vector<float>& values,
                           std::uint8_t range_db);

}  // namespace ui::stock
