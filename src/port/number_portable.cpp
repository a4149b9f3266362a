// Dragonbox (through fmt) writes, fast_float reads, shaped to the standard's exact results.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include "src/port/number.hpp"

namespace cv::port::portable {
namespace {

// A write cursor over the free space from p up to last. Each method writes its whole piece or
// nothing, and returns false when the piece does not fit. Pieces written earlier stay in the
// buffer, so a caller must turn false into the too-large result.
struct Out {
  char* p;
  char* last;
  bool put(char c) {
    if (p == last) return false;
    *p++ = c;
    return true;
  }
  bool put(std::string_view s) {
    // Comparing the space left, rather than p + size with last, keeps the pointer from being
    // formed beyond the buffer.
    if (last - p < static_cast<std::ptrdiff_t>(s.size())) return false;
    std::memcpy(p, s.data(), s.size());
    p += s.size();
    return true;
  }
  // n must not be negative: it would pass the room check and become a huge size in memset.
  // write_fixed passes -point only where point <= 0.
  bool zeros(int n) {
    if (last - p < n) return false;
    std::memset(p, '0', static_cast<std::size_t>(n));
    p += n;
    return true;
  }
};

// The standard's form of this failure: ptr is the end of the buffer, and what was already written
// there has no meaning.
std::to_chars_result too_large(char* last) {
  return {last, std::errc::value_too_large};
}

// The sign is taken with signbit because a comparison with zero is false for every NaN.
template <class T>
bool non_finite(Out& o, T v) {
  if (std::isinf(v)) return o.put(std::signbit(v) ? "-inf" : "inf");
  return o.put(std::signbit(v) ? "-nan" : "nan");
}

// The shortest digits of a finite nonzero magnitude: value = digits * 10^exp.
struct Decimal {
  // Not null-terminated; n is the length. A 64-bit significand has at most 20 decimal digits, so
  // 24 places are enough.
  char digits[24];
  int n = 0;
  int exp = 0;
  // The exponent when one digit stands before the point. 12.5 is held as digits 125 with exp -1,
  // which gives 3 - 1 - 1 = 1, as in 1.25e+01.
  int sci_exp() const { return n - 1 + exp; }
};

// v must be finite, positive and nonzero. T is kept as float or double up to this call, since the
// digits needed to tell a value from its neighbours differ between them.
template <class T>
Decimal shortest(T v) {
  const auto dec = fmt::detail::dragonbox::to_decimal(v);
  Decimal d;
  auto sig = static_cast<std::uint64_t>(dec.significand);
  char tmp[24];
  int k = 0;
  // Division yields the last digit first, so the digits gather in tmp and are reversed into d.
  do {
    tmp[k++] = static_cast<char>('0' + sig % 10);
    sig /= 10;
  } while (sig != 0);
  for (int i = 0; i < k; ++i) d.digits[i] = tmp[k - 1 - i];
  d.n = k;
  d.exp = dec.exponent;
  return d;
}

// The exponent has a sign and at least two digits: 5 gives e+05, -7 gives e-07 and 300 gives
// e+300.
bool write_exponent(Out& o, int x) {
  if (!o.put('e') || !o.put(x < 0 ? '-' : '+')) return false;
  const int a = x < 0 ? -x : x;
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, a);
  if (a < 10 && !o.put('0')) return false;
  return o.put(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// A single digit takes no point: digits 1 with exp 22 give 1e+22, while 125 with exp -1 give
// 1.25e+01.
bool write_scientific(Out& o, const Decimal& d) {
  if (!o.put(d.digits[0])) return false;
  if (d.n > 1 &&
      (!o.put('.') || !o.put(std::string_view(d.digits + 1, static_cast<std::size_t>(d.n - 1)))))
    return false;
  return write_exponent(o, d.sci_exp());
}

// Fixed: a value with a positive exponent is an integer whose every spelling has the same
// length, and the standard then wants the exact one.
template <class T>
bool write_fixed(Out& o, const Decimal& d, T magnitude) {
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.n));
  if (d.exp == 0) return o.put(digits);
  if (d.exp > 0) {
    // Padding the shortest digits with zeros would not give the exact integer. The largest float
    // has the digits 34028235, yet its fixed form is 340282346638528859811704183484516925440.
    // format_to_n stops at the end of the room but reports the full length, which is how a short
    // buffer shows.
    const auto r =
        fmt::format_to_n(o.p, static_cast<std::size_t>(o.last - o.p), "{:.0f}", magnitude);
    if (r.size > static_cast<std::size_t>(o.last - o.p)) return false;
    o.p = r.out;
    return true;
  }
  // For 12.5 (125, exp -1) point is 2, giving 12 . 5. For 0.00125 (125, exp -5) point is -2,
  // giving 0. then two zeros then 125.
  const int point = d.n + d.exp;  // digits before the point
  if (point <= 0) return o.put("0.") && o.zeros(-point) && o.put(digits);
  return o.put(digits.substr(0, static_cast<std::size_t>(point))) && o.put('.') &&
         o.put(digits.substr(static_cast<std::size_t>(point)));
}

// Length without the sign, which would add the same to both forms. 0.00125 takes 2 + 2 + 3 = 7
// characters, against 8 for 1.25e-03.
int fixed_length(const Decimal& d) {
  if (d.exp >= 0) return d.n + d.exp;
  const int point = d.n + d.exp;
  return point <= 0 ? 2 - point + d.n : d.n + 1;
}
// Digits, a point if there is more than one digit, two characters for e and its sign, then two or
// three exponent digits.
int scientific_length(const Decimal& d) {
  const int x = d.sci_exp() < 0 ? -d.sci_exp() : d.sci_exp();
  return d.n + (d.n > 1 ? 1 : 0) + 2 + (x < 100 ? 2 : 3);
}

// Plain picks the layout by length, General by the size of the exponent; the other two are fixed
// choices.
enum class Form { Plain, General, Fixed, Scientific };

template <class T>
std::to_chars_result write_shortest(char* first, char* last, T v, Form form) {
  Out o{first, last};
  if (!std::isfinite(v)) return non_finite(o, v) ? std::to_chars_result{o.p, {}} : too_large(last);
  if (std::signbit(v) && !o.put('-')) return too_large(last);
  const T m = std::fabs(v);
  bool ok;
  // Zero never reaches shortest, which needs a nonzero value. The sign is already out, so -0.0
  // becomes -0 or -0e+00.
  if (m == 0) {
    ok = form == Form::Scientific ? o.put("0e+00") : o.put('0');
  } else {
    const Decimal d = shortest(m);
    bool fixed = false;
    switch (form) {
      case Form::Plain:
        // A tie goes to fixed: 10000 and 1e+04 both take five characters, so 10000 is written, but
        // 100000 loses to 1e+05.
        fixed = fixed_length(d) <= scientific_length(d);
        break;
      case Form::General:
        // The %g rule at its default precision of 6: 123456 stays fixed and 1234567 becomes
        // 1.234567e+06; 0.0001 stays fixed and 0.00001 becomes 1e-05.
        fixed = d.sci_exp() >= -4 && d.sci_exp() < 6;
        break;
      case Form::Fixed:
        fixed = true;
        break;
      case Form::Scientific:
        fixed = false;
        break;
    }
    ok = fixed ? write_fixed(o, d, m) : write_scientific(o, d);
  }
  return ok ? std::to_chars_result{o.p, {}} : too_large(last);
}

template <class T>
std::to_chars_result write_precise(char* first, char* last, T v, std::chars_format fmt,
                                   int precision) {
  Out o{first, last};
  if (!std::isfinite(v)) return non_finite(o, v) ? std::to_chars_result{o.p, {}} : too_large(last);
  // As in printf, a negative precision means 6.
  if (precision < 0) precision = 6;
  const auto room = static_cast<std::size_t>(last - first);
  fmt::format_to_n_result<char*> r{first, 0};
  switch (fmt) {
    case std::chars_format::fixed:
      r = fmt::format_to_n(first, room, "{:.{}f}", v, precision);
      break;
    case std::chars_format::scientific:
      r = fmt::format_to_n(first, room, "{:.{}e}", v, precision);
      break;
    default:
      // In the general form precision counts significant digits, and zero is treated as one, as %g
      // does.
      r = fmt::format_to_n(first, room, "{:.{}g}", v, precision == 0 ? 1 : precision);
      break;
  }
  // size is the length of the whole text even when it was cut, so this test must come before r.out
  // is used.
  if (r.size > room) return too_large(last);
  return {r.out, {}};
}

Form form_of(std::chars_format fmt) {
  switch (fmt) {
    case std::chars_format::fixed:
      return Form::Fixed;
    case std::chars_format::scientific:
      return Form::Scientific;
    default:
      return Form::General;
  }
}

template <class T>
std::from_chars_result read(const char* first, const char* last, T& v, std::chars_format fmt) {
  const auto ff = fmt == std::chars_format::fixed        ? fast_float::chars_format::fixed
                  : fmt == std::chars_format::scientific ? fast_float::chars_format::scientific
                                                         : fast_float::chars_format::general;
  // Reading goes into a local so that v is untouched on every error path.
  T out{};
  const auto r = fast_float::from_chars(first, last, out, ff);
  // Past this line at least one character has been read, so *first below is within the text.
  if (r.ec != std::errc()) return {r.ptr, r.ec};
  // fast_float saturates where the standard reports the range and leaves the value alone.
  const char* p = first + (*first == '-' ? 1 : 0);
  // A spelled-out inf or nan is a proper value, so it skips the range checks; only an infinity
  // made from digits is an overflow.
  const bool literal = *p == 'i' || *p == 'I' || *p == 'n' || *p == 'N';
  if (!literal) {
    if (std::isinf(out)) return {r.ptr, std::errc::result_out_of_range};
    if (out == 0) {
      // A zero result is an underflow if the digits before the exponent hold a nonzero one: 1e-400
      // is out of range, 0e5 is plain zero. The scan stops at e because the exponent's digits say
      // nothing about that.
      for (const char* q = p; q != r.ptr && *q != 'e' && *q != 'E'; ++q)
        if (*q >= '1' && *q <= '9') return {r.ptr, std::errc::result_out_of_range};
    }
  }
  v = out;
  return {r.ptr, {}};
}

}  // namespace

std::to_chars_result to_chars(char* first, char* last, double v) {
  return write_shortest(first, last, v, Form::Plain);
}
std::to_chars_result to_chars(char* first, char* last, float v) {
  return write_shortest(first, last, v, Form::Plain);
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt) {
  return write_shortest(first, last, v, form_of(fmt));
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt) {
  return write_shortest(first, last, v, form_of(fmt));
}
std::to_chars_result to_chars(char* first, char* last, double v, std::chars_format fmt,
                              int precision) {
  return write_precise(first, last, v, fmt, precision);
}
std::to_chars_result to_chars(char* first, char* last, float v, std::chars_format fmt,
                              int precision) {
  return write_precise(first, last, v, fmt, precision);
}
std::from_chars_result from_chars(const char* first, const char* last, double& v,
                                  std::chars_format fmt) {
  return read(first, last, v, fmt);
}
std::from_chars_result from_chars(const char* first, const char* last, float& v,
                                  std::chars_format fmt) {
  return read(first, last, v, fmt);
}

}  // namespace cv::port::portable
