/*
 * Turns the compressor's settings into per-sample coefficients for one sample rate, so processing
 * needs no exponentials for its time constants.
 */
#include "strip-dsp/src/comp.hpp"

#include <cmath>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::comp {

using design::pole;
using design::smoothing;

// A NaN ratio fails the test against 100, and fmax then makes it 1, so the slope is 0 and nothing
// is compressed.
CompCoefs::CompCoefs(const params::Comp& c, double fs)
    : key_hp(design::key_filter(c.key_low_cut, true, fs)),
      key_lp(design::key_filter(c.key_high_cut, false, fs)),
      threshold_db(static_cast<float>(c.threshold_db)),
      slope(c.ratio >= 100.0 ? 1.0f : static_cast<float>(1.0 - 1.0 / std::fmax(c.ratio, 1.0))),
      knee_db(static_cast<float>(c.knee_db)),
      attack(smoothing(c.attack_ms, fs)),
      release(c.auto_release ? pole(0.08, fs) : smoothing(c.release_ms, fs)),
      auto_rise(pole(0.5, fs)),
      auto_fall(pole(1.2, fs)),
      rms(pole(0.005, fs)),
      link(static_cast<float>(c.link)),
      mix(static_cast<float>(c.mix)),
      on(c.on),
      auto_release(c.auto_release),
      detector(c.detector) {}

}  // namespace strip_dsp::comp
