#pragma once
// Number texts and casts shared by the screens, beside `shared_ui::shortest` (numbers for
// styles) and `proto::cut_chars` (cutting at a character boundary).

#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::text {

// Halves go away from zero, in the type's own precision.
inline float round_half_away(float v) {
  return std::round(v);
}
inline double round_half_away(double v) {
  return std::round(v);
}

// v in fixed notation with exactly `decimals` digits after the point, rounded from the
// double's exact value with exact ties to the even digit; an ASCII "-" for negatives (also
// -0.0 and values that round to zero); "NaN" for not a number, "inf"/"-inf" for infinities.
std::string fixed(double v, int decimals);

// v as a whole number, halves away from zero: 2.5 reads "3", and a value that rounds to zero
// reads "0", never "-0".
std::string whole(double v);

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

// s without the Unicode white space at both ends.
std::string_view trim_white(std::string_view s);

// A typed "group:port", trimmed: the text before the last ":" (for the caller's address
// parse) and a port of one or more decimal digits up to 65535; none otherwise.
std::optional<std::pair<std::string_view, std::uint16_t>> group_port(std::string_view s);

// A typed console address, trimmed, when it is at most 15 characters (the caller parses it).
std::optional<std::string_view> console_address(std::string_view s);

// The whole of s as a finite number of the type (float or double): one leading "+" is
// dropped first; a second sign, white space, anything left over, a value beyond the type,
// "inf" and "nan" give none.
template <class T>
std::optional<T> parse_float(std::string_view s);
extern template std::optional<float> parse_float<float>(std::string_view);
extern template std::optional<double> parse_float<double>(std::string_view);
// As parse_float<float>, but a value too small for a float reads as the nearest one ("1e-50"
// as 0), as a decimal number is usually read; a value too large still gives none.
std::optional<float> parse_float_nearest(std::string_view s);

// Pick values and typed counts, read strictly: one optional leading "+", then the digits
// 0-9 and nothing else, within the width of I. std::from_chars alone refuses the "+".
template <std::unsigned_integral I>
std::optional<I> parse_uint(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  I v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// A quoted CSS string (with its single quotes) that holds `s` as written: backslashes and
// quotes take a backslash, and control characters (a line break would end the declaration)
// are written as hex escapes.
std::string css_str(std::string_view s);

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
