#pragma once
// Helpers shared by the tests: walking every number of a Section and making random ones.

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <type_traits>

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include "strip-dsp/src/params.hpp"

namespace strip_dsp::testing {

template <class T>
struct is_std_array : std::false_type {};
template <class T, std::size_t N>
struct is_std_array<std::array<T, N>> : std::true_type {};

// Calls f(double&) for every 64-bit float, present optionals included, and g(T&) for every
// other leaf (bool, enum, integer, optional itself before its value).
template <class T, class F, class G>
void for_each_leaf(T& v, F&& f, G&& g) {
  if constexpr (std::is_same_v<T, double>) {
    f(v);
  } else if constexpr (std::is_same_v<T, std::optional<double>> ||
                       std::is_same_v<T, std::optional<std::uint8_t>>) {
    g(v);
    if constexpr (std::is_same_v<T, std::optional<double>>)
      if (v) f(*v);
  } else if constexpr (is_std_array<T>::value) {
    for (auto& x : v) for_each_leaf(x, f, g);
  } else if constexpr (std::is_class_v<T>) {
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_public>>(
        [&](auto d) { for_each_leaf(v.*d.pointer, f, g); });
  } else {
    g(v);
  }
}

template <class T, class F>
void for_each_double(T& v, F&& f) {
  for_each_leaf(v, f, [](auto&) {});
}

// A Section whose every field is random, numbers drawn mostly from the values that break
// naive code: NaN, infinities, huge, subnormal, -0 and the range edges.
inline params::Section random_section(std::mt19937_64& rng) {
  params::Section s;
  auto pick = [&](double& x) {
    constexpr double kNasty[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 1e300,
                                 -1e300,
                                 std::numeric_limits<double>::denorm_min(),
                                 -std::numeric_limits<double>::denorm_min(),
                                 -0.0,
                                 0.0,
                                 20.0,
                                 20000.0};
    const auto r = rng() % 3;
    if (r == 0) {
      x = kNasty[rng() % std::size(kNasty)];
    } else {
      x = std::uniform_real_distribution<double>(-30000.0, 30000.0)(rng);
      if (r == 1) x /= 1000.0;
    }
  };
  auto other = [&](auto& x) {
    using T = std::remove_cvref_t<decltype(x)>;
    if constexpr (std::is_same_v<T, bool>) {
      x = rng() % 2 == 0;
    } else if constexpr (std::is_same_v<T, std::optional<double>>) {
      if (rng() % 2)
        x = 1000.0;
      else
        x.reset();
    } else if constexpr (std::is_same_v<T, std::optional<std::uint8_t>>) {
      if (rng() % 2)
        x = static_cast<std::uint8_t>(rng());
      else
        x.reset();
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
      x = static_cast<std::uint8_t>(rng() % 4 ? 6 * (rng() % 9) : rng());
    } else if constexpr (std::is_enum_v<T>) {
      x = static_cast<T>(rng() % 2);  // every enum has two variants at least; see below
    }
  };
  for_each_leaf(s, pick, other);
  // Enums beyond the first two variants.
  for (auto& b : s.eq.bands) {
    b.kind = static_cast<params::BandKind>(rng() % 4);
    b.dynamic.direction = static_cast<params::Direction>(rng() % 4);
  }
  s.gate.mode = static_cast<params::GateMode>(rng() % 3);
  return s;
}

}  // namespace strip_dsp::testing

#include <complex>

#include "strip-dsp/src/svf.hpp"

namespace strip_dsp::testing {

inline double db(std::complex<double> h) {
  return 10.0 * std::log10(std::norm(h));
}

// Response of a state-variable section at f Hz, from its own parameters: the bilinear image
// of (hp s^2 + bp s + lp) / (s^2 + k s + 1) with s = (z - 1) / (g (z + 1)).
inline std::complex<double> svf_response(const svf::SvfCoefs& c, double f, double fs) {
  const std::complex<double> z = std::polar(1.0, 2.0 * 3.141592653589793 * f / fs);
  const std::complex<double> s = (z - 1.0) / (static_cast<double>(c.g) * (z + 1.0));
  return (static_cast<double>(c.hp) * s * s + static_cast<double>(c.bp) * s +
          static_cast<double>(c.lp)) /
         (s * s + static_cast<double>(c.k) * s + 1.0);
}

// Poles of 1 + a1 z^-1 + a2 z^-2 inside the unit circle.
inline bool stable(const svf::Biquad& b) {
  return std::isfinite(b.a1) && std::isfinite(b.a2) && std::abs(b.a2) < 1.0 &&
         std::abs(b.a1) < 1.0 + b.a2;
}

// A trapezoidal section is stable for positive finite g and k.
inline bool stable(const svf::SvfCoefs& c) {
  for (float x : {c.a1, c.a2, c.a3, c.g, c.k, c.hp, c.bp, c.lp})
    if (!std::isfinite(x)) return false;
  return c.g > 0.0f && c.k > 0.0f;
}

}  // namespace strip_dsp::testing
