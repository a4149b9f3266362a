#pragma once
// Number texts and casts shared by the screens, beside `shared_ui::shortest` (numbers for
// styles) and `proto::cut_chars` (cutting at a character boundary).

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::text {

// Halves go away from zero, in the type's own precision.
inline float round_half_away(float v) {
  return std::round(v);
}
inline double round_half_away(double v) {
  return std::round(v);
}

// Every ASCII hyphen-minus becomes U+2212 MINUS SIGN.
std::string with_minus_sign(std::string_view s);
// Every U+2212 MINUS SIGN becomes an ASCII hyphen-minus.
std::string with_ascii_minus(std::string_view s);

// A float to an unsigned integer without undefined behaviour: NaN and negatives give 0,
// values beyond the type give its maximum.
template <std::unsigned_integral I>
I saturating_cast(double v) {
  if (!(v > 0)) return 0;
  constexpr auto top = std::numeric_limits<I>::max();
  // The maximum as a double may round up past it; compare before converting.
  if (v >= static_cast<double>(top)) return top;
  return static_cast<I>(v);
}

// Typed entry: splitting and strict number parsing.

// The pieces of s between runs of Unicode white space (the White_Space property); no piece
// is empty. A malformed byte counts as no white space.
std::vector<std::string_view> split_white(std::string_view s);

// The whole of s as a finite number of the type (float or double): one leading "+" is
// dropped first; a second sign, white space, anything left over, a value beyond the type,
// "inf" and "nan" give none.
template <class T>
std::optional<T> parse_float(std::string_view s);
extern template std::optional<float> parse_float<float>(std::string_view);
extern template std::optional<double> parse_float<double>(std::string_view);

// Lists in prose.

// "{list} and {more} more".
std::string and_more(std::string_view list, std::size_t more);
// "s" unless n is 1: "{} strip{}".
inline const char* plural(std::size_t n) {
  return n == 1 ? "" : "s";
}
// The separator of a title's parts.
inline constexpr std::string_view DOT = " \u00b7 ";

}  // namespace ui::text
