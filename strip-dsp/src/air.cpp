/*
 * Turns air absorption over a distance into one bell equaliser band that makes up for the loss.
 * The absorption formula is evaluated over a logarithmic frequency grid and scaled into target
 * gains in dB; a coarse search over centre, gain and Q then picks a start, and a local search
 * refines it. Both searches rank candidates by the same squared dB error against those targets.
 * Nothing is kept between calls.
 */
#include "strip-dsp/src/air.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "strip-dsp/src/design.hpp"

namespace strip_dsp::air {

namespace {

struct Candidate {
  double hz;
  double gain_db;
  double q;
};

params::Band bell(const Candidate& c) {
  return {true, params::BandKind::Bell, c.hz, c.gain_db, c.q, params::Dynamic{}};
}

// Sums squared dB differences at the sample rate's real response; when the design yields no
// section, the analogue curve stands in, so the candidate still gets a score.
double error(const Candidate& c, const std::array<double, kGrid>& f,
             const std::array<double, kGrid>& t, double fs) {
  const params::Band band = bell(c);
  const auto sec = design::band(band, fs);
  double e = 0.0;
  for (std::size_t i = 0; i < kGrid; ++i) {
    const double p =
        sec ? std::norm(design::response(*sec, f[i], fs)) : std::norm(analog::band(band, f[i]));
    // The floor keeps log10 finite: zero power reads as -300 dB.
    const double d = 10.0 * std::log10(std::max(p, 1e-30)) - t[i];
    e += d * d;
  }
  return e;
}

}  // namespace

std::array<double, kGrid> grid() {
  std::array<double, kGrid> f{};
  for (std::size_t i = 0; i < kGrid; ++i)
    f[i] = 20.0 * std::pow(1000.0, static_cast<double>(i) / 60.0);
  return f;
}

// The ISO 9613-1 formula at one atmosphere, with oxygen and nitrogen relaxation frequencies. Dry
// air gives h = 0, yet both stay above zero, so the divisions hold.
double absorption_db_per_m(double f, double temperature, double humidity) {
  const double t = std::clamp(temperature, -20.0, 50.0) + 273.15;
  const double tau = t / 293.15;
  const double hr = std::clamp(humidity, 0.0, 100.0);
  const double h = hr * std::pow(10.0, -6.8346 * std::pow(273.16 / t, 1.261) + 4.6151);
  const double fr_o = 24.0 + 40400.0 * h * (0.02 + h) / (0.391 + h);
  const double fr_n =
      std::pow(tau, -0.5) * (9.0 + 280.0 * h * std::exp(-4.17 * (std::pow(tau, -1.0 / 3.0) - 1.0)));
  const double f2 = f * f;
  return 8.686 * f2 *
         (1.84e-11 * std::pow(tau, 0.5) +
          std::pow(tau, -2.5) * (0.01275 * std::exp(-2239.1 / t) / (fr_o + f2 / fr_o) +
                                 0.1068 * std::exp(-3352.0 / t) / (fr_n + f2 / fr_n)));
}

std::array<double, kGrid> targets(double temperature, double humidity, double distance_m,
                                  double strength_pct) {
  // A NaN or negative distance counts as none. For example, 0.1 dB/m over 50 m at 50 % gives a 2.5
  // dB target.
  const double d = std::isnan(distance_m) ? 0.0 : std::max(distance_m, 0.0);
  const double s = std::clamp(strength_pct, 0.0, 100.0);
  const auto f = grid();
  std::array<double, kGrid> t{};
  for (std::size_t i = 0; i < kGrid; ++i)
    t[i] = std::clamp(absorption_db_per_m(f[i], temperature, humidity) * d * s / 100.0, 0.0, 18.0);
  return t;
}

std::optional<params::Band> fit_band(double temperature, double humidity, double distance_m,
                                     double strength_pct, double fs) {
  const auto t = targets(temperature, humidity, distance_m, strength_pct);
  // NaN targets fail this comparison too, so they also end without a band.
  if (std::none_of(t.begin(), t.end(), [](double x) { return x > 1.0; })) return std::nullopt;
  const auto f = grid();

  Candidate best{8000.0, 0.0, 0.7};
  double best_e = std::numeric_limits<double>::max();
  constexpr std::array<double, 5> kQs{0.4, 0.5, 0.7, 1.0, 1.4};
  for (int i = 0;; ++i) {
    // Third-octave steps: i = 9 gives 16000 Hz, and i = 10, about 20159 Hz, ends the loop.
    const double hz = 2000.0 * std::pow(2.0, i / 3.0);
    if (hz > 20000.0) break;
    for (int g = 1; g <= 17; g += 2) {
      for (double q : kQs) {
        const Candidate c{hz, static_cast<double>(g), q};
        const double e = error(c, f, t, fs);
        if (e < best_e) {
          best = c;
          best_e = e;
        }
      }
    }
  }

  // Pattern search: one parameter at a time, both ways, halving the step when a pass finds
  // nothing better.
  double step = 0.25;
  for (;;) {
    bool improved = false;
    for (int p = 0; p < 3; ++p) {
      for (double d : {-1.0, 1.0}) {
        // Starts from the latest best, so an accepted move is built on within the same pass.
        Candidate c = best;
        if (p == 0) c.hz = std::clamp(c.hz * std::pow(2.0, step * d), 2000.0, 16000.0);
        if (p == 1) c.gain_db = std::clamp(c.gain_db + 4.0 * step * d, 0.0, 18.0);
        if (p == 2) c.q = std::clamp(c.q * std::pow(2.0, step * d), 0.3, 2.0);
        const double e = error(c, f, t, fs);
        if (e < best_e) {
          best = c;
          best_e = e;
          improved = true;
        }
      }
    }
    if (!improved) {
      step /= 2.0;
      // Halving from 0.25, the last step tried is 0.0078125, about 0.03 dB of gain.
      if (step <= 0.005) break;
    }
  }
  return bell(best);
}

}  // namespace strip_dsp::air
