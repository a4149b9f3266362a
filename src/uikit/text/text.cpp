/*
 * Formats numbers for display and reads typed text back strictly, with an empty optional as the
 * answer to refused input. split_white finds the pieces between white space and trim_white spans
 * from the first to the last of them; group_port and console_address trim through it before they
 * look at the text. The float parsers do not trim, so padding makes them refuse. Returned views
 * point into the caller's text and must not outlive it.
 */
#include "src/uikit/text/text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "src/port/number.hpp"
#include "src/port/unicode.hpp"
#include "src/serde/utf8.hpp"

namespace ui::text {

namespace {
constexpr std::string_view MINUS = "\u2212";
}

std::string fixed(double v, int decimals) {
  // fmt writes "nan"; the screens write NaN.
  if (std::isnan(v)) return "NaN";
  // A negative precision would make fmt throw, so it counts as 0.
  return fmt::format("{:.{}f}", v, decimals < 0 ? 0 : decimals);
}

std::string whole(double v) {
  // + 0.0 turns the -0 of a value just below zero into 0.
  return fixed(round_half_away(v) + 0.0, 0);
}

std::string with_minus_sign(std::string_view s) {
  std::string out;
  // Each replaced hyphen grows from one byte to three; the 4 spare bytes cover two of them, and
  // more only cost a reallocation.
  out.reserve(s.size() + 4);
  for (char c : s)
    if (c == '-')
      out += MINUS;
    else
      out += c;
  return out;
}

std::string with_ascii_minus(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // Near the end substr returns a shorter view, which cannot match, so a cut-off sign is copied
    // byte by byte.
    if (s.substr(i, MINUS.size()) == MINUS) {
      out += '-';
      i += MINUS.size();
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = 0;
    const std::size_t len = serde::utf8::decode(s, i, cp);
    const bool white = len != 0 && cv::unicode::white_space(cp);
    // In "a b" the space at index 1 closes the piece that began at 0; "b" is still open at the end
    // and is added after the loop.
    if (white && in_piece) out.push_back(s.substr(start, i - start));
    if (!white && !in_piece) start = i;
    in_piece = !white;
    // A length of 0 marks a malformed byte; stepping over it keeps the loop moving.
    i += len == 0 ? 1 : len;
  }
  if (in_piece) out.push_back(s.substr(start));
  return out;
}

std::string_view trim_white(std::string_view s) {
  const auto pieces = split_white(s);
  if (pieces.empty()) return {};
  // Both pieces are views into the same buffer, so the pointers can be subtracted, and white space
  // between inner pieces stays.
  const auto* begin = pieces.front().data();
  const auto* end = pieces.back().data() + pieces.back().size();
  return {begin, static_cast<std::size_t>(end - begin)};
}

std::optional<std::pair<std::string_view, std::uint16_t>> group_port(std::string_view s) {
  s = trim_white(s);
  // The last colon splits, so "a:b:80" gives "a:b" and 80.
  const auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto digits = s.substr(colon + 1);
  // parse_uint would also take a "+".
  if (digits.empty() || digits.front() == '+') return std::nullopt;
  const auto port = parse_uint<std::uint16_t>(digits);
  if (!port) return std::nullopt;
  return std::pair{s.substr(0, colon), *port};
}

std::optional<std::string_view> console_address(std::string_view s) {
  s = trim_white(s);
  if (s.size() > 15) return std::nullopt;
  return s;
}

template <class T>
std::optional<T> parse_float(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars accepts a minus, so without this check "+-1" would read as -1.
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  T out{};
  const auto r =
      cv::port::from_chars(s.data(), s.data() + s.size(), out, std::chars_format::general);
  // from_chars stops at the first character it cannot use and also accepts "inf" and "nan", hence
  // the end and finiteness checks.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(out))
    return std::nullopt;
  return out;
}
// The template body is visible only in this file, so another type needs its own instantiation here
// to link.
template std::optional<float> parse_float<float>(std::string_view);
template std::optional<double> parse_float<double>(std::string_view);

std::optional<float> parse_float_nearest(std::string_view s) {
  if (const auto f = parse_float<float>(s)) return f;
  // Beyond float range, or no number at all: in double precision an underflow is the nearest
  // float and an overflow is infinite.
  const auto d = parse_float<double>(s);
  if (!d) return std::nullopt;
  const float f = static_cast<float>(*d);
  return std::isfinite(f) ? std::optional(f) : std::nullopt;
}

std::string css_str(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    // With a signed char, UTF-8 bytes above 0x7f would be negative and fall below 0x20.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '\'') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      // The space ends the escape, so a following hex digit is not read into it.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%x ", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string and_more(std::string_view list, std::size_t more) {
  return std::string(list) + " and " + std::to_string(more) + " more";
}

}  // namespace ui::text
