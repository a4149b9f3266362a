#pragma once
// The stock EQ page: the row of picks, the response graph with its curves and drag handles,
// the two-finger pinch of the picked band's Q, and the bank of controls of the pick. The page
// reads the strip's EQ from the mirror and changes it only through the strip-edit helper.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/describe/class.hpp>

#include "src/proto/records/ids.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/rotary/knob.hpp"
#include "src/ui/stock/dynamics/dynamics.hpp"
#include "src/ui/stock/pages.hpp"
#include "src/uikit/rx/signal.hpp"
#include "src/uikit/vdom/vdom.hpp"
#include "strip-dsp/src/params.hpp"

namespace ui::stock {

// What the banks show: a band, a cut, the air model or the shaping filter.
struct EqPick {
  enum Kind : std::uint8_t { Band, LowCut, HighCut, Air, Shape };
  Kind kind = Band;
  std::size_t band = 0;  // only for Band

  static EqPick of_band(std::size_t i) { return {Band, i}; }
  bool is_band() const { return kind == Band; }
  // 0..8 a band, 9 the low cut, 10 the high cut; none for the air model and the shaping.
  std::optional<std::uint8_t> listen() const;
  bool operator==(const EqPick& o) const {
    return kind == o.kind && (kind != Band || band == o.band);
  }
};

// The first pick, from the EQ's `listen`: 9 and 10 the cuts, any other a band (at most 8).
EqPick initial_pick(const std::optional<std::uint8_t>& listen);

// ----- texts -----

// "80 · BW 24" (short frequency, kind, slope), "off" when the cut is off.
std::string cut_label(const strip_dsp::params::Cut& cut);
// "2k · +6.0", "350 · notch", "off".
std::string band_text(const strip_dsp::params::Band& band);
// The Q knob: two decimals.
std::string q_text(double v);
// The band bank's range knob: "Off", "+4.5 dB", "−6.0 dB"; "0.0 dB" for not a number.
std::string range_text(double v);
// The value label's frequency: "2.00 kHz", "350 Hz".
std::string value_hz(double hz);

// ----- the page's figures -----

// The dB of the graph's top edge: 18 when a band leaves ±12 dB, or when it is 18 already and
// a gain or range drag is under way; else 12.
double plot_range(const strip_dsp::params::Eq& live, double current, bool drag_active);

struct CutBounds {
  double lc_max = 0;  // the low cut's top
  double hc_min = 0;  // the high cut's bottom
  double hc_max = 0;
};
// The two cuts stay a factor 1.1 apart while both are on.
CutBounds cut_bounds(const strip_dsp::params::Eq& eq);

// A knee's bounds: 1.05 from its neighbours, 20 Hz and 20 kHz at the ends; hi at least
// lo × 1.001.
std::pair<double, double> knee_bounds(const strip_dsp::params::Shaping& s, std::size_t i);

// The dynamic-range handle's value: the picked band's cut depth (negative for a boost); 0
// when the pick is no band or the band's dynamic EQ is off.
double range_value(const EqPick& pick, const strip_dsp::params::Eq& eq);

// The gain at which a band's handle sits: a bell's gain, half a shelf's, 0 for a notch.
double handle_gain(const strip_dsp::params::Band& band);

// ----- edits (each one use of the strip-edit helper) -----

using EqOp = std::function<void(strip_dsp::params::Eq&)>;
bool edit_eq(const connection::Engine& engine, proto::StripId strip, const EqOp& op);
bool edit_band(const connection::Engine& engine, proto::StripId strip, std::size_t index,
               const std::function<void(strip_dsp::params::Band&)>& op);
bool edit_cut(const connection::Engine& engine, proto::StripId strip, bool low,
              const std::function<void(strip_dsp::params::Cut&)>& op);
bool edit_shaping(const connection::Engine& engine, proto::StripId strip,
                  const std::function<void(strip_dsp::params::Shaping&)>& op);
bool edit_atmos(const connection::Engine& engine, proto::StripId strip,
                const std::function<void(strip_dsp::params::Atmos&)>& op);

namespace eq_ops {
// The graph's range handle: |v| within 0.5..18 to the tenth; v ≥ 0 cuts, v < 0 boosts, in
// the direction's own family; the dynamic EQ's switch untouched.
void range_handle(strip_dsp::params::Band& b, double v);
// The bank's range knob: 0 switches the dynamic EQ off (range and direction kept); else
// |v| and v > 0 boosts, in the direction's own family.
void bank_range(strip_dsp::params::Band& b, double v);
// The same sign on the loud or the quiet side.
strip_dsp::params::Direction loud(strip_dsp::params::Direction d);
strip_dsp::params::Direction quiet(strip_dsp::params::Direction d);
bool boosts(strip_dsp::params::Direction d);
// "Bell", "Lo shelf", "Hi shelf", "Notch"; anything else a bell.
strip_dsp::params::BandKind kind_of(const std::string& text);
std::string kind_label(strip_dsp::params::BandKind k);
// An 8-bit decimal with an optional leading "+"; `fallback` when it does not read.
std::uint8_t read_slope(std::string_view text, std::uint8_t fallback);
// "LR 48": kind and slope; without a space Butterworth 24.
void cut_choice(strip_dsp::params::Cut& c, const std::string& text);
// A typed distance, trimmed, within 0..300 m.
std::optional<double> read_distance(std::string_view text);
// Flips `listen` between absent and `index`.
void toggle_listen(strip_dsp::params::Eq& eq, std::uint8_t index);
}  // namespace eq_ops

// ----- the curve set -----

struct BandCurve {
  std::string d;
  std::vector<std::pair<double, double>> stops;  // (offset, opacity)
  std::size_t band = 0;
  bool on = true;
  bool operator==(const BandCurve&) const = default;
};
struct DynCurve {
  std::string fill;
  std::string live;
  std::size_t band = 0;
  double from = 0, to = 0;
  std::string off;  // " off" for a band that is off
  bool operator==(const DynCurve&) const = default;
};
// The curves of each band as last computed, so a drag of one band samples only its own
// curves and the sum; the output is the same text as without it.
struct EqCurveCache {
  struct Entry {
    strip_dsp::params::Band band;
    double fs = 0, range = 0;
    bool drawn = false, shape = false;
    std::optional<BandCurve> curve;
    std::optional<DynCurve> dyn;
  };
  std::array<std::optional<Entry>, strip_dsp::params::kBands> bands;
};

struct EqPaths {
  std::string sum;
  std::vector<BandCurve> bands;
  std::vector<DynCurve> dyns;
  std::optional<std::string> shape;
  std::optional<std::string> air;
  std::optional<std::string> low;
  std::optional<std::string> high;
  bool operator==(const EqPaths&) const = default;

  static EqPaths of(const strip_dsp::params::Eq& live, double range, double fs, const EqPick& pick,
                    const std::optional<strip_dsp::params::Band>& air_band,
                    EqCurveCache* parts = nullptr);
};
// How many times `EqPaths::of` ran on this thread (the page's cache is judged by it).
std::size_t& EQ_PATHS_COMPUTED();

// ----- grips -----

struct BandGripIn {
  strip_dsp::params::Band band;
  rx::Signal<EqPick> pick;
  double width = 1000;
  double px_per_db = 1;
};
struct BandGrip {
  rotary::Grip grip;  // frequency across, negated gain up and down, Q on the wheel
  rotary::Knob q;
};
BandGrip use_band_grip(const connection::Engine& engine, proto::StripId strip, std::size_t index,
                       const BandGripIn& in);
// Plateau `index` over the plateau edit's callback: the negated gain, up and down.
rotary::Knob use_plateau_knob(proto::StripId strip, std::size_t index, double gain_db,
                              double travel);
rotary::Knob use_knee(const connection::Engine& engine, proto::StripId strip, std::size_t index,
                      const strip_dsp::params::Shaping& shaping, double width);

// A knob's value while it moves: `live_value`, shared with the dynamics pages.

// Every handle of the graph, made by the page in one order of hooks.
struct EqKnobs {
  std::vector<BandGrip> grips;
  rotary::Knob range;  // the picked band's dynamic range
  rotary::Knob low_cut;
  rotary::Knob high_cut;
  std::vector<rotary::Knob> plateaus;
  std::vector<rotary::Knob> knees;
};
// `eq` is the mirror's; the bands' travel follows the plot's width and its pixels per dB.
EqKnobs use_eq_knobs(const connection::Engine& engine, proto::StripId strip,
                     const strip_dsp::params::Eq& eq, rx::Signal<EqPick> pick, const EqPick& now,
                     double width, double px_per_db);
// The EQ with every knob's value while it moves.
strip_dsp::params::Eq live_eq(const strip_dsp::params::Eq& eq, const EqKnobs& knobs,
                              const EqPick& pick);

// The two fingers pinching the picked band's Q.
struct Pinch {
  std::int32_t first_id = 0;
  std::int32_t second_id = 0;
  std::size_t band = 0;
  double start_spread = 1;
  double start_q = 1;
  double last_q = 1;
  bool engaged = false;
  bool operator==(const Pinch&) const = default;
};
struct Pointer {
  std::int32_t id = 0;
  double x = 0, y = 0;
  bool operator==(const Pointer&) const = default;
};

// Pointer up and cancel on the plot: the pointer leaves the list, and a pinch it was part of
// ends.
void release_pointer(rx::Signal<std::vector<Pointer>> pointers,
                     rx::Signal<std::optional<Pinch>> pinch, std::int32_t id);

// ----- components -----

vdom::VNode eq_page(const eq_pageProps& p);

// The row of picks; a press calls `on_pick` with its pick.
struct eq_picksProps {
  strip_dsp::params::Eq live;
  EqPick pick;
  vdom::Callback<void(EqPick)> on_pick;
  bool operator==(const eq_picksProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(eq_picksProps, (), (live, pick, on_pick))
vdom::VNode eq_picks(const eq_picksProps& p);

// The response graph: its title, the plot with its scale, curves and handles. Its handles
// are the page's hooks, so it renders again with the page.
struct eq_graphProps {
  proto::StripId strip;
  strip_dsp::params::Eq eq;    // the mirror's
  strip_dsp::params::Eq live;  // with the knobs' values while they move
  double range = 12;
  double fs = 48000;
  EqPick now;
  std::shared_ptr<const EqPaths> paths;
  EqKnobs knobs;
  rx::Signal<EqPick> pick;
  rx::Signal<std::pair<double, double>> plot_size;
  rx::Signal<std::vector<Pointer>> pointers;
  rx::Signal<std::optional<Pinch>> pinch;
};
vdom::VNode eq_graph(const eq_graphProps& p);

// The bank of controls of the pick.
struct eq_bankProps {
  proto::StripId strip;
  strip_dsp::params::Eq eq;    // the mirror's: the cuts' bounds and the listen
  strip_dsp::params::Eq live;  // the values shown
  EqPick pick;
  std::string conditions;  // the air bank's temperature and humidity
  bool operator==(const eq_bankProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(eq_bankProps, (), (strip, eq, live, pick, conditions))
vdom::VNode eq_bank(const eq_bankProps& p);

struct eq_pick_buttonProps {
  std::optional<std::size_t> colour;
  std::string label;
  std::string sub;
  vdom::Callback<void()> onclick;
  bool on = false;
  bool toggled = false;
  bool operator==(const eq_pick_buttonProps&) const = default;
};
BOOST_DESCRIBE_STRUCT(eq_pick_buttonProps, (), (colour, label, sub, onclick, on, toggled))
vdom::VNode eq_pick_button(const eq_pick_buttonProps& p);

struct eq_band_bankProps {
  std::size_t index = 0;
  strip_dsp::params::Band band;
  proto::StripId strip;
  bool listening = false;
};
BOOST_DESCRIBE_STRUCT(eq_band_bankProps, (), (index, band, strip, listening))
vdom::VNode eq_band_bank(const eq_band_bankProps& p);

struct eq_cut_bankProps {
  rotary::Scale range;
  strip_dsp::params::Cut cut;
  proto::StripId strip;
  bool low = true;
  bool listening = false;
};
BOOST_DESCRIBE_STRUCT(eq_cut_bankProps, (), (range, cut, strip, low, listening))
vdom::VNode eq_cut_bank(const eq_cut_bankProps& p);

struct eq_shape_bankProps {
  strip_dsp::params::Shaping shaping;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(eq_shape_bankProps, (), (shaping, strip))
vdom::VNode eq_shape_bank(const eq_shape_bankProps& p);

struct eq_air_bankProps {
  std::string conditions;
  strip_dsp::params::Atmos atmos;
  proto::StripId strip;
};
BOOST_DESCRIBE_STRUCT(eq_air_bankProps, (), (conditions, atmos, strip))
vdom::VNode eq_air_bank(const eq_air_bankProps& p);

}  // namespace ui::stock
