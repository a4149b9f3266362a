#pragma once
// Analog prototypes of the EQ bands and the section sequences of the cut filters.

#include <array>
#include <complex>
#include <cstddef>
#include <optional>

#include "strip-dsp/src/params.hpp"

namespace strip_dsp::analog {

// A fixed-capacity list, so that designs allocate nothing.
template <class T, std::size_t N>
struct StaticList {
  std::array<T, N> items{};
  std::size_t count = 0;

  void push_back(const T& v) {
    if (count < N) items[count++] = v;
  }
  std::size_t size() const { return count; }
  bool empty() const { return count == 0; }
  const T& operator[](std::size_t i) const { return items[i]; }
  const T* begin() const { return items.data(); }
  const T* end() const { return items.data() + count; }
};

// A cut occupies four slots of the EQ chain: 48 dB per octave.
inline constexpr std::size_t kMaxCutSections = 4;
inline constexpr int kMaxButterworthOrder = 8;

// Q of a second-order section, or none for a first-order one.
using CutSection = std::optional<double>;
using CutSequence = StaticList<CutSection, kMaxCutSections>;
using Qs = StaticList<double, kMaxButterworthOrder / 2>;

// Complex response of the band's analog prototype at f Hz; exactly 1 when the band is off.
std::complex<double> band(const params::Band& band, double f);

// Qs of the second-order sections of a Butterworth filter of order n, highest first.
// Orders above 8 are taken as 8.
Qs butterworth_qs(int n);

// Filter order of a cut: slope/6 for Butterworth, half of that for each of the two
// Linkwitz-Riley passes.
int cut_order(const params::Cut& cut);

// Section sequence of one cut of order n. Never more than the cut's four slots hold: an
// order steeper than 48 dB per octave (only from an unrepaired slope) is designed at 48.
CutSequence cut_sections(int n, bool linkwitz_riley);

}  // namespace strip_dsp::analog
