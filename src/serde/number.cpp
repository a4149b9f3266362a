/*
 * Spells floats from one shared form, a run of decimal digits with a power of ten, and parses them
 * back. Both spellings deal with sign and non-finite values first, then take the digits from
 * digits_of; the text form lays them out with append_plain, while the JSON form does so only
 * inside a band and writes an exponent elsewhere. The templates keep float and double apart
 * throughout, because the shortest digits that read back exactly differ between the widths.
 * Nothing is kept between calls, and output is appended.
 */
#include "src/serde/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "src/port/number.hpp"

namespace serde::number {

namespace {

// Shortest round-trip digits of a finite, non-negative value: value = d.ddd × 10^exp.
template <class F>
void digits_of(F v, char* digits, int& count, int& exp) {
  char buf[64];
  auto res = cv::port::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  count = 0;
  const char* p = buf;
  // Collects the digits without the point: 123.456 arrives as 1.23456e+02 and leaves 123456 with
  // exp 2.
  for (; p != res.ptr && *p != 'e'; ++p)
    if (*p != '.') digits[count++] = *p;
  exp = 0;
  // from_chars accepts a minus but no plus, so a plus is stepped over.
  if (p != res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exp);
}

// Places the point by exp. Digits 123456 with exp 2 split after three into 123.456; digit 1 with
// exp 2 is padded to 100.0; digits 15 with exp -3 get two zeros after the point, 0.0015.
void append_plain(std::string& out, const char* d, int n, int exp) {
  if (exp >= 0) {
    const int int_digits = exp + 1;
    if (n <= int_digits) {
      out.append(d, static_cast<std::size_t>(n));
      out.append(static_cast<std::size_t>(int_digits - n), '0');
      out.append(".0");
    } else {
      out.append(d, static_cast<std::size_t>(int_digits));
      out.push_back('.');
      out.append(d + int_digits, static_cast<std::size_t>(n - int_digits));
    }
  } else {
    out.append("0.");
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(d, static_cast<std::size_t>(n));
  }
}

template <class F>
void text(std::string& out, F v) {
  if (std::isnan(v)) {
    out.append(std::signbit(v) ? "-NaN" : "NaN");
    return;
  }
  // signbit rather than v < 0, so that negative zero keeps its minus.
  if (std::signbit(v)) out.push_back('-');
  if (std::isinf(v)) {
    out.append("inf");
    return;
  }
  char d[32];
  int n = 0, exp = 0;
  digits_of(std::fabs(v), d, n, exp);
  append_plain(out, d, n, exp);
}

// Plain from 10^low up to below 10^high, an exponent outside: f32 is plain from 1e-6,
// f64 from 1e-5, as the reference spelling of each width has it.
template <class F>
void json(std::string& out, F v, int low, int high) {
  if (!std::isfinite(v)) {
    out.append("null");
    return;
  }
  if (std::signbit(v)) out.push_back('-');
  char d[32];
  int n = 0, exp = 0;
  digits_of(std::fabs(v), d, n, exp);
  // Position of the point relative to the first digit. For f64, 1e-5 gives -4, above low = -5, and
  // stays plain; 9.99e-6 gives -5 and takes an exponent. 1e15 gives 16 and is the last power of
  // ten written plain.
  const int point = exp + 1;
  if (point > low && point <= high) {
    append_plain(out, d, n, exp);
    return;
  }
  out.push_back(d[0]);
  if (n > 1) {
    out.push_back('.');
    out.append(d + 1, static_cast<std::size_t>(n - 1));
  }
  out.push_back('e');
  char buf[8];
  auto res = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, res.ptr);
}

template <class F>
bool parse(std::string_view text, F& v) {
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = cv::port::from_chars(first, last, v, std::chars_format::general);
  // Trailing characters make the whole text invalid, even after a good number.
  if (ptr != last) return false;
  if (ec == std::errc()) return true;
  if (ec != std::errc::result_out_of_range) return false;
  // Out of range either way: underflow reads as zero, overflow is refused.
  char buf[512];
  if (text.size() >= sizeof buf) return false;
  // strtod needs a terminator, which a string_view does not promise.
  std::memcpy(buf, first, text.size());
  buf[text.size()] = '\0';
  const double d = std::strtod(buf, nullptr);
  // Tells the two directions apart by size: as a float, 1e-60 is below 1 and becomes zero, while
  // 1e60 is refused.
  if (std::fabs(d) >= 1.0) return false;
  v = std::copysign(F(0), text.front() == '-' ? F(-1) : F(1));
  return true;
}

}  // namespace

void append_text(std::string& out, float v) {
  text(out, v);
}
void append_text(std::string& out, double v) {
  text(out, v);
}
void append_json(std::string& out, float v) {
  json(out, v, -6, 13);
}
void append_json(std::string& out, double v) {
  json(out, v, -5, 16);
}
bool parse_real(std::string_view text, float& v) {
  return parse(text, v);
}
bool parse_real(std::string_view text, double& v) {
  return parse(text, v);
}

}  // namespace serde::number
