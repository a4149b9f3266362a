#include "strip-dsp/src/gate.hpp"

#include <cmath>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::gate {

namespace {

// One-pole coefficient of a time constant in ms; times below 1 us are raised to it.
float smoothing(double ms, double fs) {
  const double t = std::fmax(ms, 0.001) / 1000.0;
  return static_cast<float>(std::exp(-1.0 / (fs * t)));
}

float pole(double seconds, double fs) {
  return static_cast<float>(std::exp(-1.0 / (seconds * fs)));
}

}  // namespace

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
