// The 26-slot EQ chain of one strip: where each filter's sections go, the dynamic bands'
// descriptors, and the chain's response.

#include <cmath>
#include <numbers>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::design {

namespace {

DynBand dyn_band(const params::Band& b, double fc, double fs) {
  const params::Dynamic& d = b.dynamic;
  DynBand out;
  out.detector = SvfCoefs::from_biquad(band_pass(fc, b.q, fs));
  out.g = static_cast<float>(std::tan(std::numbers::pi * fc / fs));
  out.q = static_cast<float>(b.q);
  out.gain_db = static_cast<float>(b.gain_db);
  out.threshold_db = static_cast<float>(d.threshold_db);
  // Ratio 4 gives 0.75. A ratio below 1, or NaN, counts as 1 and gives 0, since fmax returns the
  // operand that is a number.
  out.slope = static_cast<float>(1.0 - 1.0 / std::fmax(d.ratio, 1.0));
  out.range_db = static_cast<float>(d.range_db);
  // The share of a one-pole smoother's state kept per sample. An attack of 2 ms at 48 kHz is 96
  // samples, so exp(-1/96) = 0.9896.
  out.attack = static_cast<float>(std::exp(-1.0 / (fs * d.attack_ms / 1000.0)));
  out.release = static_cast<float>(std::exp(-1.0 / (fs * d.release_ms / 1000.0)));
  out.boost = d.direction == params::Direction::BoostWhenQuiet ||
              d.direction == params::Direction::BoostWhenLoud;
  out.below = d.direction == params::Direction::BoostWhenQuiet ||
              d.direction == params::Direction::CutWhenQuiet;
  return out;
}

// The bell at its static gain in the form the run-time dynamic code moves it, 32-bit.
SvfCoefs dyn_bell(const params::Band& b, double fc, double fs) {
  SvfCoefs c;
  c.g = static_cast<float>(std::tan(std::numbers::pi * fc / fs));
  // At the centre the section's gain is bp / k = a * a, the full gain in dB. At 0 dB a is 1, so bp
  // equals k and the bell passes the signal unchanged.
  const float a = pow2(0.5f * static_cast<float>(b.gain_db) / kDbPerOctave);
  c.k = 1.0f / (a * static_cast<float>(b.q));
  c.hp = 1.0f;
  c.bp = a * a * c.k;
  c.lp = 1.0f;
  c.tune();
  return c;
}

void set_cut(EqChain& chain, const params::Cut& cut, std::size_t first, bool high_pass, double fs) {
  if (!cut.on) return;
  const double fc = clamp_corner(cut.hz, fs);
  const analog::CutSequence seq =
      analog::cut_sections(analog::cut_order(cut), cut.kind == params::CutKind::LinkwitzRiley);
  // The sequence never outgrows the cut's own four slots.
  for (std::size_t i = 0; i < seq.size(); ++i)
    chain.set(first + i, cut_section(fc, seq[i], high_pass, fs));
}

}  // namespace

EqChain::EqChain(const params::Eq& eq, double fs) {
  // Leaves before mix is read, so an EQ that is off equals a default chain whatever its other
  // settings hold.
  if (!eq.on) return;
  coefs.mix = static_cast<float>(eq.mix);
  set_cut(*this, eq.low_cut, kLowCutSlot, true, fs);
  if (eq.shaping.on) {
    // The first level becomes the gain of the whole chain; the four stages then supply the steps
    // between levels, two slots reserved for each.
    coefs.gain = static_cast<float>(std::pow(10.0, eq.shaping.gain_db[0] / 20.0));
    for (int h = 0; h < 4; ++h) {
      const auto stage = shaping_stage(eq.shaping, h, fs);
      for (std::size_t i = 0; i < stage.size(); ++i)
        set(kShapingSlot + 2 * static_cast<std::size_t>(h) + i, stage[i]);
    }
  }
  for (std::size_t b = 0; b < params::kBands; ++b) {
    const params::Band& bd = eq.bands[b];
    const std::size_t slot = kBandSlot + b;
    // Bypasses set, which would derive the run-time form from the biquad. The slot is active even
    // at 0 dB, because the dynamics may still move the bell; a static 0 dB band gets no slot.
    if (bd.on && bd.dynamic.on && bd.kind == params::BandKind::Bell) {
      const double fc = clamp_corner(bd.hz, fs);
      sections[slot] = peaking(fc, bd.gain_db, bd.q, fs);
      coefs.svf[slot] = dyn_bell(bd, fc, fs);
      coefs.active[slot] = true;
      coefs.dynamic[b] = dyn_band(bd, fc, fs);
    } else if (const auto sec = band(bd, fs)) {
      set(slot, *sec);
    }
  }
  set_cut(*this, eq.high_cut, kHighCutSlot, false, fs);
}

void EqChain::set(std::size_t slot, const Biquad& b) {
  if (slot >= kSlots) return;
  sections[slot] = b;
  coefs.svf[slot] = SvfCoefs::from_biquad(b);
  coefs.active[slot] = true;
}

EqChain EqChain::with_air(EqChain chain, bool atmos_on, bool eq_on,
                          const std::optional<params::Band>& air, double fs) {
  if (!atmos_on || !eq_on || !air) return chain;
  if (const auto sec = band(*air, fs)) chain.set(kAirSlot, *sec);
  return chain;
}

std::complex<double> EqChain::response(double f, double fs) const {
  // Covers the level and the active slots, with dynamic bands at their static gain. The dry/wet
  // mix is not part of it.
  std::complex<double> h{static_cast<double>(coefs.gain), 0.0};
  for (std::size_t s = 0; s < kSlots; ++s)
    if (coefs.active[s]) h *= design::response(sections[s], f, fs);
  return h;
}

bool EqCoefs::same_filter(const EqCoefs& a, const EqCoefs& b) {
  // Equality is negated here and below instead of using !=, so a NaN on either side counts as a
  // different filter. The mix is ignored, as are values in inactive slots.
  if (!(a.gain == b.gain) || a.active != b.active) return false;
  for (std::size_t s = 0; s < kSlots; ++s)
    if (a.active[s] && !(a.svf[s] == b.svf[s])) return false;
  for (std::size_t j = 0; j < params::kBands; ++j) {
    // Looking at one side is enough, since the active flags were found equal above.
    if (!a.active[kBandSlot + j]) continue;
    const auto& x = a.dynamic[j];
    const auto& y = b.dynamic[j];
    if (x.has_value() != y.has_value()) return false;
    if (x && !(*x == *y)) return false;
  }
  return true;
}

}  // namespace strip_dsp::design
