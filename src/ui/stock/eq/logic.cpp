// The EQ page's pure pieces: the pick, texts, the plot range, the bounds and the edits.
#include <algorithm>
#include <cmath>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/texts/stock_texts.hpp"
#include "src/ui/stock/eq/eq.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::stock {

namespace params = strip_dsp::params;
using params::BandKind;
using params::Direction;

// Only a band or a cut can be listened to. For the other picks this gives no value, which the
// page's listen effect takes as a reason to leave the engine's listen alone.
std::optional<std::uint8_t> EqPick::listen() const {
  switch (kind) {
    case Band:
      return static_cast<std::uint8_t>(band);
    case LowCut:
      return params::kListenLowCut;
    case HighCut:
      return params::kListenHighCut;
    default:
      return std::nullopt;
  }
}

// The cut constants are compared before the clamp, which would otherwise turn them into the last
// band. Any other value past the last band lands on it, and no listen at all picks the first band.
EqPick initial_pick(const std::optional<std::uint8_t>& listen) {
  if (!listen) return EqPick::of_band(0);
  if (*listen == params::kListenLowCut) return {EqPick::LowCut};
  if (*listen == params::kListenHighCut) return {EqPick::HighCut};
  return EqPick::of_band(std::min<std::size_t>(*listen, params::kBands - 1));
}

std::string cut_label(const params::Cut& cut) {
  if (!cut.on) return "off";
  return app::texts::hz_short(cut.hz) + " \u00b7 " +
         (cut.kind == params::CutKind::LinkwitzRiley ? "LR" : "BW") + " " +
         std::to_string(cut.slope);
}

// A notch is answered before the gain is looked at, since its gain plays no part. The sign is
// written by hand and the magnitude formatted apart, so a negative gain gets the true minus sign
// U+2212 rather than a hyphen.
std::string band_text(const params::Band& b) {
  if (!b.on) return "off";
  if (b.kind == BandKind::Notch) return app::texts::hz_short(b.hz) + " \u00b7 notch";
  std::string g = b.gain_db > 0   ? "+" + text::fixed(b.gain_db, 1)
                  : b.gain_db < 0 ? "\u2212" + text::fixed(-b.gain_db, 1)
                                  : std::string("0.0");
  return app::texts::hz_short(b.hz) + " \u00b7 " + g;
}

std::string q_text(double v) {
  return text::fixed(v, 2);
}

std::string range_text(double v) {
  // Comparisons with NaN are false, so without this test it would fall through to the minus
  // branch.
  if (std::isnan(v)) return "0.0 dB";
  if (v == 0) return "Off";
  if (v > 0) return "+" + text::fixed(v, 1) + " dB";
  return "\u2212" + text::fixed(-v, 1) + " dB";
}

std::string value_hz(double hz) {
  if (hz >= 1000) return text::fixed(hz / 1000, 2) + " kHz";
  return text::fixed(hz, 0) + " Hz";
}

namespace eq_ops {

bool boosts(Direction d) {
  return d == Direction::BoostWhenQuiet || d == Direction::BoostWhenLoud;
}
static bool quiet_side(Direction d) {
  return d == Direction::BoostWhenQuiet || d == Direction::CutWhenQuiet;
}
Direction loud(Direction d) {
  return boosts(d) ? Direction::BoostWhenLoud : Direction::CutWhenLoud;
}
Direction quiet(Direction d) {
  return boosts(d) ? Direction::BoostWhenQuiet : Direction::CutWhenQuiet;
}

// Takes the handle's sign, where positive cuts and negative boosts, the reverse of bank_range. The
// size is clamped to 0.5 to 18 and rounded to a tenth: 7.26 gives a cut of 7.3, -25 a boost of 18.
// The on switch is left as it is.
void range_handle(params::Band& b, double v) {
  b.dynamic.range_db = text::round_half_away(std::clamp(std::abs(v), 0.5, 18.0) * 10) / 10;
  const bool boost = v < 0;
  // Only boost or cut is chosen here; the quiet or loud side the band already has is kept.
  if (quiet_side(b.dynamic.direction))
    b.dynamic.direction = boost ? Direction::BoostWhenQuiet : Direction::CutWhenQuiet;
  else
    b.dynamic.direction = boost ? Direction::BoostWhenLoud : Direction::CutWhenLoud;
}

// Takes the knob's sign, where positive boosts. Zero only switches the dynamics off, so the last
// range and direction are there when it is turned up again; other values also switch it on.
void bank_range(params::Band& b, double v) {
  b.dynamic.on = v != 0;
  if (v == 0) return;
  b.dynamic.range_db = std::abs(v);
  const bool boost = v > 0;
  if (quiet_side(b.dynamic.direction))
    b.dynamic.direction = boost ? Direction::BoostWhenQuiet : Direction::CutWhenQuiet;
  else
    b.dynamic.direction = boost ? Direction::BoostWhenLoud : Direction::CutWhenLoud;
}

// The inverse of kind_label, so the two must keep the same spellings; an unknown text becomes a
// bell.
BandKind kind_of(const std::string& t) {
  if (t == "Lo shelf") return BandKind::LowShelf;
  if (t == "Hi shelf") return BandKind::HighShelf;
  if (t == "Notch") return BandKind::Notch;
  return BandKind::Bell;
}

std::string kind_label(BandKind k) {
  switch (k) {
    case BandKind::LowShelf:
      return "Lo shelf";
    case BandKind::HighShelf:
      return "Hi shelf";
    case BandKind::Notch:
      return "Notch";
    default:
      return "Bell";
  }
}

std::uint8_t read_slope(std::string_view t, std::uint8_t fallback) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // At most three digits remain, so the sum below stays under 1000 and cannot overflow. A lone
  // plus sign is empty by now and gives the fallback.
  if (t.empty() || t.size() > 3) return fallback;
  unsigned v = 0;
  for (const char c : t) {
    if (c < '0' || c > '9') return fallback;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  return v > 255 ? fallback : static_cast<std::uint8_t>(v);
}

void cut_choice(params::Cut& c, const std::string& t) {
  const auto space = t.find(' ');
  // A choice without a slope resets both fields, so a bare "LR" gives Butterworth 24.
  if (space == std::string::npos) {
    c.kind = params::CutKind::Butterworth;
    c.slope = 24;
    return;
  }
  c.kind =
      t.substr(0, space) == "LR" ? params::CutKind::LinkwitzRiley : params::CutKind::Butterworth;
  c.slope = read_slope(std::string_view(t).substr(space + 1), 24);
}

std::optional<double> read_distance(std::string_view t) {
  const auto v = text::parse_float<double>(text::trim_white(t));
  if (!v || *v < 0 || *v > 300) return std::nullopt;
  return v;
}

void toggle_listen(params::Eq& eq, std::uint8_t index) {
  if (eq.listen)
    eq.listen.reset();
  else
    eq.listen = index;
}

}  // namespace eq_ops

// The result is 12 or 18. A dynamic bell counts both at rest and fully moved: 6 dB with a 7 dB
// boost reaches 13 and needs 18, while the same range as a cut reaches -1 and fits 12. Exactly 12
// still fits.
double plot_range(const params::Eq& live, double current, bool drag_active) {
  bool large = false;
  for (const auto& b : live.bands) {
    if (!b.on) continue;
    const double g = b.kind == BandKind::Notch ? 0.0 : b.gain_db;
    if (std::abs(g) > 12) large = true;
    if (b.kind == BandKind::Bell && b.dynamic.on) {
      const double swing =
          eq_ops::boosts(b.dynamic.direction) ? b.dynamic.range_db : -b.dynamic.range_db;
      if (std::abs(g + swing) > 12) large = true;
    }
  }
  // While a drag lasts, 18 is held, so the scale does not change under the pointer.
  return large || (current == 18 && drag_active) ? 18 : 12;
}

// Keeps the cuts a factor of 1.1 apart: a high cut at 11000 Hz stops the low cut at 10000. The
// 20.02 and 1.001 floors keep each span from closing when the other cut sits at the far end.
CutBounds cut_bounds(const params::Eq& eq) {
  CutBounds b;
  b.lc_max = eq.high_cut.on ? std::max(eq.high_cut.hz / 1.1, 20.02) : 20000 / 1.1;
  b.hc_min = eq.low_cut.on ? eq.low_cut.hz * 1.1 : 22;
  b.hc_max = std::max(b.hc_min * 1.001, 20000.0);
  return b;
}

std::pair<double, double> knee_bounds(const params::Shaping& s, std::size_t i) {
  const double lo = i == 0 ? 20.0 : s.hz[i - 1] * 1.05;
  double hi = i + 1 >= s.hz.size() ? 20000.0 : s.hz[i + 1] / 1.05;
  // Neighbours can sit too close to leave a span. With all knees at 1000, lo is 1050 and hi about
  // 952, so hi becomes 1051.05. The negated test also holds when hi is NaN.
  if (!(hi >= lo * 1.001)) hi = lo * 1.001;
  return {lo, hi};
}

// Answers in range_handle's sign, negative for a boost, so the value can be fed back there without
// flipping the direction.
double range_value(const EqPick& pick, const params::Eq& eq) {
  if (!pick.is_band() || pick.band >= eq.bands.size()) return 0;
  const auto& d = eq.bands[pick.band].dynamic;
  if (!d.on) return 0;
  return eq_ops::boosts(d.direction) ? -d.range_db : d.range_db;
}

// A shelf's handle sits at half its gain, so +12 dB is drawn at +6; a drag has to double the
// movement to match.
double handle_gain(const params::Band& b) {
  switch (b.kind) {
    case BandKind::Bell:
      return b.gain_db;
    case BandKind::Notch:
      return 0;
    default:
      return b.gain_db / 2;
  }
}

bool edit_eq(const connection::Engine& engine, proto::StripId strip, const EqOp& op) {
  return app::console::edit_strip(engine, strip, [op](proto::Strip& s) { op(s.section.eq); });
}
// An index past the bands leaves the EQ as it was; the edit still goes through edit_strip, whose
// result is returned.
bool edit_band(const connection::Engine& engine, proto::StripId strip, std::size_t index,
               const std::function<void(params::Band&)>& op) {
  return edit_eq(engine, strip, [index, op](params::Eq& eq) {
    if (index < eq.bands.size()) op(eq.bands[index]);
  });
}
bool edit_cut(const connection::Engine& engine, proto::StripId strip, bool low,
              const std::function<void(params::Cut&)>& op) {
  return edit_eq(engine, strip, [low, op](params::Eq& eq) { op(low ? eq.low_cut : eq.high_cut); });
}
bool edit_shaping(const connection::Engine& engine, proto::StripId strip,
                  const std::function<void(params::Shaping&)>& op) {
  return edit_eq(engine, strip, [op](params::Eq& eq) { op(eq.shaping); });
}
bool edit_atmos(const connection::Engine& engine, proto::StripId strip,
                const std::function<void(params::Atmos&)>& op) {
  return edit_eq(engine, strip, [op](params::Eq& eq) { op(eq.atmos); });
}

}  // namespace ui::stock
