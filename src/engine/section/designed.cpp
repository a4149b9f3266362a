/*
 * Turns a section's settings and the sample rate into the set of coefficients the audio path runs
 * on. The EQ comes first, as a chain of filters plus its dynamic bands, then the compressor, gate
 * and saturation from their own designers, the stage gains, the listen filter and the de-esser.
 * The result is built from the arguments alone, with no shared state. Of the watched stages, only
 * the EQ bit changes the design here; the whole mask is also stored in the result.
 */
#include "src/engine/section/designed.hpp"

#include <cmath>
#include <numbers>

#include "strip-dsp/src/analog.hpp"

namespace engine::section {

namespace {

namespace p = strip_dsp::params;
namespace d = strip_dsp::design;
using strip_dsp::svf::Biquad;

constexpr double kPi = std::numbers::pi;

// A stage that is off gets unity whatever its gain setting; when on, -20 dB gives 0.1.
float stage_gain(bool on, double gain_db) {
  return on ? static_cast<float>(std::pow(10.0, gain_db / 20.0)) : 1.0f;
}

bool watches(std::uint32_t watched, p::Stage s) {
  return (watched & stage_bit(s)) != 0;
}

// Leaves the dynamic bands alone, so design_eq can take those from a different chain than the
// audible filters.
void take_eq(SectionCoefs& out, const d::EqCoefs& eq) {
  out.eq_sections = eq.svf;
  out.eq_out = {eq.gain, eq.mix};
  out.eq_active = eq.active;
}

void design_eq(SectionCoefs& out, const p::Eq& eq, const std::optional<p::Band>& air, double r,
               bool watched) {
  if (!watched) {
    const d::EqChain chain = d::EqChain::with_air(d::EqChain(eq, r), eq.atmos.on, eq.on, air, r);
    out.dynamics = chain.coefs.dynamic;
    take_eq(out, chain.coefs);
    return;
  }
  // While the UI watches the EQ its dynamic bands keep measuring, even when switched off.
  p::Eq measuring = eq;
  // Works on a copy: only the dynamic bands are taken from it, while the audible filters below
  // still follow the user's own switches.
  measuring.on = true;
  for (p::Band& b : measuring.bands)
    if (b.dynamic.on) b.on = true;
  out.dynamics = d::EqChain(measuring, r).coefs.dynamic;
  if (eq.on) {
    take_eq(out, d::EqChain::with_air(d::EqChain(eq, r), eq.atmos.on, true, air, r).coefs);
  } else {
    // The switched-off EQ still has to pass audio while its bands measure, so it gets default
    // sections, none active, with gain and mix at 1.
    out.eq_sections.fill(SvfSection{});
    out.eq_out = {1.0f, 1.0f};
    out.eq_active.fill(false);
  }
}

// Constant-peak band-pass at the band's frequency: what one band acts on.
Biquad band_listen(const p::Band& band, double r) {
  const double f = d::clamp_corner(band.hz, r);
  const double w = 2.0 * kPi * f / r;
  const double alpha = std::sin(w) / (2.0 * band.q);
  // Order is b0, b1, b2, a1, a2, each divided by a0 = 1 + alpha. With b0 = -b2 and b1 = 0 the gain
  // is 1 at the centre and 0 at DC and Nyquist, whatever the q.
  return {alpha / (1.0 + alpha), 0.0, -alpha / (1.0 + alpha), -2.0 * std::cos(w) / (1.0 + alpha),
          (1.0 - alpha) / (1.0 + alpha)};
}

void design_listen(SectionCoefs& out, const p::Eq& eq, double r) {
  out.listen.fill(SvfSection{});
  out.listen_on = 0;
  // No choice, or a number past the last cut, leaves listening off with the default sections set
  // above.
  if (!eq.listen || *eq.listen > p::kListenHighCut) return;
  out.listen_on = 1;
  const std::uint8_t v = *eq.listen;
  if (v < p::kBands) {
    out.listen[0] = SvfSection::from_biquad(band_listen(eq.bands[v], r));
    return;
  }
  // The complement of a cut, so the listener hears what it removes: low-pass sections for the
  // low cut, high-pass ones for the high cut, whether or not the cut is on.
  const bool low_cut = v == p::kListenLowCut;
  const p::Cut& cut = low_cut ? eq.low_cut : eq.high_cut;
  const double fc = d::clamp_corner(cut.hz, r);
  const auto seq = strip_dsp::analog::cut_sections(strip_dsp::analog::cut_order(cut),
                                                   cut.kind == p::CutKind::LinkwitzRiley);
  // Stops at whichever is shorter, the cut's own sections or the listen slots; unused slots keep
  // their defaults.
  for (std::size_t i = 0; i < seq.size() && i < kListenSections; ++i)
    out.listen[i] = SvfSection::from_biquad(d::cut_section(fc, seq[i], !low_cut, r));
}

void design_deess(SectionCoefs& out, const p::DeEsser& de, double r) {
  const double a = std::fmin(std::fmax(de.amount_pct / 100.0, 0.0), 1.0);  // NaN gives 0
  // Capped below Nyquist, where the tangent in the next line would blow up: at 48000 Hz the limit
  // is 21600 Hz.
  const double f = std::fmin(de.frequency_hz, 0.45 * r);
  const double g = std::tan(kPi * f / r);
  const double a1 = 1.0 / (1.0 + g * (g + std::numbers::sqrt2));
  const double a2 = g * a1;
  out.deess_filter = SvfSection{static_cast<float>(a1),
                                static_cast<float>(a2),
                                static_cast<float>(g * a2),
                                static_cast<float>(g),
                                static_cast<float>(std::numbers::sqrt2),
                                1.0f,
                                0.0f,
                                0.0f};
  // A higher amount lowers the threshold and deepens the cut together: 50 percent gives -14 dB and
  // 6 dB, 100 percent gives -18 dB and 12 dB.
  out.deess_threshold_db = static_cast<float>(-10.0 - 8.0 * a);
  out.deess_depth_db = static_cast<float>(12.0 * a);
  // One-pole smoothing factors for 5, 1 and 40 ms. At 48000 Hz, 5 ms is 240 samples, so the factor
  // is exp(-1/240), about 0.9958; longer times come closer to 1.
  out.deess_k5 = static_cast<float>(std::exp(-1.0 / (0.005 * r)));
  out.deess_k1 = static_cast<float>(std::exp(-1.0 / (0.001 * r)));
  out.deess_k40 = static_cast<float>(std::exp(-1.0 / (0.04 * r)));
  out.deess_mix = static_cast<float>(de.mix);
  // An amount of zero, negative or NaN turns the de-esser off even when its switch is on.
  out.deess_on = de.on && a > 0.0 ? 1 : 0;
}

}  // namespace

SectionCoefs designed(const p::Section& section, std::uint32_t rate,
                      const std::optional<p::Band>& air, std::uint32_t watched) {
  const double r = static_cast<double>(rate);
  SectionCoefs out;
  design_eq(out, section.eq, air, r, watches(watched, p::Stage::Eq));
  out.comp = strip_dsp::comp::CompCoefs(section.comp, r);
  out.gate = strip_dsp::gate::GateCoefs(section.gate, r);
  out.sat = strip_dsp::sat::SatCoefs(section.sat, r);
  out.gate_gain = stage_gain(section.gate.on, section.gate.gain_db);
  out.eq_gain = stage_gain(section.eq.on, section.eq.gain_db);
  out.comp_gain = stage_gain(section.comp.on, section.comp.gain_db);
  out.deess_gain = stage_gain(section.deess.on, section.deess.gain_db);
  out.sat_gain = stage_gain(section.sat.on, section.sat.gain_db);
  design_listen(out, section.eq, r);
  design_deess(out, section.deess, r);
  out.crossfade = 0;
  out.watched = watched;
  return out;
}

}  // namespace engine::section
