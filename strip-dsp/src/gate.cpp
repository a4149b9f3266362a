/*
 * Converts gate settings into the linear levels, filters and per-sample coefficients of GateCoefs.
 */
#include "strip-dsp/src/gate.hpp"

#include <cmath>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::gate {

using design::pole;
using design::smoothing;

GateCoefs::GateCoefs(const params::Gate& g, double fs)
    : key_hp(design::key_filter(g.key_low_cut, true, fs)),
      key_lp(design::key_filter(g.key_high_cut, false, fs)),
      open(static_cast<float>(std::pow(10.0, g.threshold_db / 20.0))),
      close(static_cast<float>(std::pow(10.0, (g.threshold_db - g.hysteresis_db) / 20.0))),
      threshold_db(static_cast<float>(g.threshold_db)),
      range_db(static_cast<float>(g.range_db)),
      slope(static_cast<float>(g.ratio - 1.0)),
      attack(smoothing(g.attack_ms, fs)),
      release(smoothing(g.release_ms, fs)),
      hold(static_cast<float>(fs * g.hold_ms / 1000.0)),
      peak_decay(pole(0.01, fs)),
      mix(static_cast<float>(g.mix)),
      on(g.on),
      mode(g.mode) {}

}  // namespace strip_dsp::gate
