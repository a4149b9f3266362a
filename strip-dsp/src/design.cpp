/*
 * Turns filter settings into biquad sections and one-pole coefficients. Shelves, notches,
 * high-passes and shaping stages use the bilinear transform; bells and second-order low-passes
 * take impulse-invariant poles and then zeros fitted to analog magnitudes. The functions keep no
 * state. Corners must lie between 0 and fs/2: band, shaping_stage and key_filter limit theirs,
 * while the other designers use fc as given.
 */
#include "strip-dsp/src/design.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "src/port/bit.hpp"

namespace strip_dsp::design {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kKeyQ = 0.7071067811865476;  // 1/sqrt 2

Biquad normalised(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Zeros of a second-order section whose poles are given, chosen so that its squared
// magnitude is m0 at 0 Hz, m1 at fs/2 and mc at the corner w0.
Biquad matched(double a1, double a2, double m0, double m1, double mc, double w0) {
  const double sh = std::sin(w0 / 2.0);
  const double phi1 = sh * sh;
  const double phi0 = 1.0 - phi1;
  const double phi2 = 4.0 * phi0 * phi1;
  const double p0 = (1.0 + a1 + a2) * (1.0 + a1 + a2);
  const double p1 = (1.0 - a1 + a2) * (1.0 - a1 + a2);
  const double big0 = p0 * m0;
  const double big1 = p1 * m1;
  const double r = mc * (phi0 * p0 + phi1 * p1 - 4.0 * a2 * phi2);
  // phi0 and phi1 are cos^2 and sin^2 of w0/2, so the squared magnitude is linear in big0, big1
  // and big2, and the corner condition is solved for big2. phi2 is sin^2 w0, so w0 must stay
  // strictly between 0 and pi.
  const double big2 = (r - phi0 * big0 - phi1 * big1) / phi2;
  const double s0 = std::sqrt(big0);
  const double s1 = std::sqrt(big1);
  const double w = (s0 + s1) / 2.0;
  // b0 and b2 have the sum w and the product -big2/4; b0 takes the larger root. The max holds a
  // negative discriminant at 0, where the corner magnitude is no longer met exactly.
  const double b0 = (w + std::sqrt(std::max(w * w + big2, 0.0))) / 2.0;
  const double b1 = (s0 - s1) / 2.0;
  const double b2 = -big2 / (4.0 * b0);
  return {b0, b1, b2, a1, a2};
}

// Poles of an impulse-invariant second-order section of damping zeta at w0.
void matched_poles(double zeta, double w0, double& a1, double& a2) {
  const double e = std::exp(-zeta * w0);
  // Above damping 1 the poles are real and cos becomes cosh. A bell of q 0.3 at +3 dB has zeta
  // 1/(0.6 * 1.1885) = 1.40; at +18 dB it has 0.59.
  const double c = zeta <= 1.0 ? std::cos(w0 * std::sqrt(1.0 - zeta * zeta))
                               : std::cosh(w0 * std::sqrt(zeta * zeta - 1.0));
  a1 = -2.0 * e * c;
  a2 = e * e;
}

}  // namespace

double clamp_corner(double hz, double fs) {
  return std::fmin(hz, 0.49 * fs);
}

std::optional<Biquad> band(const params::Band& b, double fs) {
  // -0.0 also compares equal to 0.0. A notch stays at 0 dB because its formula does not use the
  // gain.
  if (b.gain_db == 0.0 && !(b.on && b.kind == params::BandKind::Notch)) return std::nullopt;
  if (!b.on) return std::nullopt;
  const double fc = clamp_corner(b.hz, fs);
  const double w0 = 2.0 * kPi * fc / fs;
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * b.q);
  // The shelves apply a twice, so it is the square root of the gain: +12 dB gives a = 1.995 and a
  // plateau of 3.98.
  const double a = std::pow(10.0, b.gain_db / 40.0);
  const double sa2 = 2.0 * std::sqrt(a) * alpha;
  switch (b.kind) {
    case params::BandKind::Bell:
      return bell(fc, b.gain_db, b.q, fs);
    case params::BandKind::LowShelf:
      return normalised(a * ((a + 1) - (a - 1) * cs + sa2), 2 * a * ((a - 1) - (a + 1) * cs),
                        a * ((a + 1) - (a - 1) * cs - sa2), (a + 1) + (a - 1) * cs + sa2,
                        -2 * ((a - 1) + (a + 1) * cs), (a + 1) + (a - 1) * cs - sa2);
    case params::BandKind::HighShelf:
      return normalised(a * ((a + 1) + (a - 1) * cs + sa2), -2 * a * ((a - 1) + (a + 1) * cs),
                        a * ((a + 1) + (a - 1) * cs - sa2), (a + 1) - (a - 1) * cs + sa2,
                        2 * ((a - 1) - (a + 1) * cs), (a + 1) - (a - 1) * cs - sa2);
    case params::BandKind::Notch:
      return normalised(1.0, -2.0 * cs, 1.0, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
  }
  return std::nullopt;
}

Biquad bell(double fc, double gain_db, double q, double fs) {
  if (gain_db < 0.0) {
    // The cut is the boost inverted, so a cut and a boost of the same size cancel.
    const Biquad up = bell(fc, -gain_db, q, fs);
    // Numerator and denominator trade places, and dividing by up.b0 restores the leading 1.
    return {1.0 / up.b0, up.a1 / up.b0, up.a2 / up.b0, up.b1 / up.b0, up.b2 / up.b0};
  }
  const double a = std::pow(10.0, gain_db / 40.0);
  const double zeta = 1.0 / (2.0 * q * a);
  const double w0 = 2.0 * kPi * fc / fs;
  double a1 = 0.0;
  double a2 = 0.0;
  matched_poles(zeta, w0, a1, a2);
  const params::Band proto{true, params::BandKind::Bell, fc, gain_db, q, {}};
  const double m0 = std::norm(analog::band(proto, 0.0));
  const double m1 = std::norm(analog::band(proto, fs / 2.0));
  const double mc = std::norm(analog::band(proto, fc));
  return matched(a1, a2, m0, m1, mc, w0);
}

Biquad cut_section(double fc, analog::CutSection q, bool high_pass, double fs) {
  const double w0 = 2.0 * kPi * fc / fs;
  if (!q) {
    const double k = std::tan(w0 / 2.0);
    const double a1 = (k - 1.0) / (k + 1.0);
    if (high_pass) return {1.0 / (1.0 + k), -1.0 / (1.0 + k), 0.0, a1, 0.0};
    return {k / (1.0 + k), k / (1.0 + k), 0.0, a1, 0.0};
  }
  if (high_pass) {
    const double cs = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * *q);
    return normalised((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0, 1.0 + alpha, -2.0 * cs,
                      1.0 - alpha);
  }
  double a1 = 0.0;
  double a2 = 0.0;
  matched_poles(1.0 / (2.0 * *q), w0, a1, a2);
  const double x = (fs / 2.0) / fc;
  // Squared magnitude of 1 / (s^2 + s/Q + 1) at s = jx: fc = fs/4 and Q 1 give x = 2 and 1/13. At
  // x = 1 the formula gives Q^2, the corner value passed below.
  const double m1 = 1.0 / ((x / *q) * (x / *q) + (1.0 - x * x) * (1.0 - x * x));
  return matched(a1, a2, 1.0, m1, *q * *q, w0);
}

analog::StaticList<Biquad, 2> shaping_stage(const params::Shaping& s, int h, double fs) {
  analog::StaticList<Biquad, 2> out;
  const std::uint8_t slope = s.slope[h];
  // Slopes round down to whole orders: 17 gives 2 and 255 gives 4. A higher order would not fit
  // the two sections of the list.
  const int n = slope < 6 ? 1 : std::min(slope / 6, 4);
  const double lo = std::pow(10.0, s.gain_db[h] / 20.0);
  const double hi = std::pow(10.0, s.gain_db[h + 1] / 20.0);
  const double r = std::pow(hi / lo, 1.0 / n);
  // Even stages finish their transition at the crossover, odd stages start there.
  const bool even = h % 2 == 0;
  // u and v place the poles and the zeros relative to the crossover, with v = u / r. From 0 to +12
  // dB at order 2, r is 1.995: an even stage has u = 1 and v = 0.50, an odd one u = 2.00 and v =
  // 1.
  const double u = even ? std::min(r, 1.0) : std::max(r, 1.0);
  const double v = even ? std::min(1.0 / r, 1.0) : std::max(1.0 / r, 1.0);
  if (u == v) return out;
  const double fc = clamp_corner(s.hz[h], fs);
  // The middle of the transition is the frequency that the bilinear warping leaves in place. The
  // limit keeps the tangent's argument at or below 0.45 pi, away from its pole at pi/2.
  const double c = std::min(std::sqrt(u * v), 0.45 * fs / fc);
  const double tk = std::tan(kPi * fc * c / fs) / c;
  const double u2t2 = u * u * tk * tk;
  for (double q : analog::butterworth_qs(n)) {
    const double zn = (v * r * r / q) * tk;
    const double pn = (u / q) * tk;
    // Gain 1 at 0 Hz and r * r at fs/2: a stage carries the change between its levels, not the
    // starting level.
    out.push_back(normalised(u2t2 + zn + r * r, 2.0 * (u2t2 - r * r), u2t2 - zn + r * r,
                             u2t2 + pn + 1.0, 2.0 * (u2t2 - 1.0), u2t2 - pn + 1.0));
  }
  if (n % 2 == 1) {
    const double ut = u * tk;
    out.push_back(normalised(r + ut, ut - r, 0.0, 1.0 + ut, ut - 1.0, 0.0));
  }
  return out;
}

Biquad peaking(double fc, double gain_db, double q, double fs) {
  const double w0 = 2.0 * kPi * fc / fs;
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  const double a = std::pow(10.0, gain_db / 40.0);
  return normalised(1.0 + alpha * a, -2.0 * cs, 1.0 - alpha * a, 1.0 + alpha / a, -2.0 * cs,
                    1.0 - alpha / a);
}

Biquad band_pass(double fc, double q, double fs) {
  const double w0 = 2.0 * kPi * fc / fs;
  const double cs = std::cos(w0);
  const double alpha = std::sin(w0) / (2.0 * q);
  return normalised(alpha, 0.0, -alpha, 1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

std::optional<SvfCoefs> key_filter(std::optional<double> hz, bool high_pass, double fs) {
  if (!hz) return std::nullopt;
  const double fc = std::fmin(*hz, 0.45 * fs);
  return SvfCoefs::from_biquad(cut_section(fc, kKeyQ, high_pass, fs));
}

std::complex<double> response(const Biquad& b, double f, double fs) {
  const double w = 2.0 * kPi * f / fs;
  const std::complex<double> z1 = std::polar(1.0, -w);
  const std::complex<double> z2 = z1 * z1;
  return (b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2);
}

float pow2(float x) {
  // clamp lets a NaN through, and casting it to an integer would be undefined.
  if (std::isnan(x)) return x;
  x = std::clamp(x, -126.0f, 126.0f);
  const float fl = std::floor(x);
  const float f = x - fl;
  const auto i = static_cast<std::int32_t>(fl);
  // The clamp keeps i + 127 within 1 to 253, the exponent field of a normal float. x = -1.5 splits
  // into i = -2 and f = 0.5, giving 0.25 * 1.41421 = 0.35355.
  const float scale = cv::bit_cast<float>(static_cast<std::uint32_t>(i + 127) << 23);
  const float poly =
      1.0f +
      f * (0.6931472f +
           f * (0.2402265f +
                f * (0.05550411f + f * (0.009618129f + f * (0.001333355f + f * 0.0001540353f)))));
  return scale * poly;
}

float smoothing(double ms, double fs) {
  // fmax also replaces NaN and negative times; a negative one would give a coefficient above 1.
  const double t = std::fmax(ms, 0.001) / 1000.0;
  return static_cast<float>(std::exp(-1.0 / (fs * t)));
}

float pole(double seconds, double fs) {
  // There is no floor here, so seconds must be positive.
  return static_cast<float>(std::exp(-1.0 / (seconds * fs)));
}

}  // namespace strip_dsp::design
