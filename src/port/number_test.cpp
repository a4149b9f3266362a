/*
 * The standard and portable back-ends are held against each other, with the standard library as
 * the reference. Random bit patterns and a table of edge values go through expect_same, which
 * writes a value with both, compares the texts, then reads them back with both and compares error,
 * end position and bits. Two further tests cover hand-picked input texts and buffers that are too
 * small. The back-ends are called by namespace, so the public forwarding functions are not
 * exercised.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "src/port/bit.hpp"
#include "src/port/number.hpp"

namespace {

namespace st = cv::port::standard;
namespace pt = cv::port::portable;

// general must stay first: expect_same takes the first entry alone for the quick round trip.
constexpr std::chars_format kForms[] = {std::chars_format::general, std::chars_format::fixed,
                                        std::chars_format::scientific};

// An error becomes text such as <75>, with the code's number, so two results compare as strings
// whether they succeeded or not.
std::string text(std::to_chars_result r, const char* buf) {
  if (r.ec != std::errc()) return "<" + std::to_string(static_cast<int>(r.ec)) + ">";
  return std::string(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Comparing bits tells -0 from 0 and lets equal NaNs match, which == would not do.
template <class T>
auto bits(T v) {
  return cv::bit_cast<std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>(v);
}

// Every way of writing v, and reading each spelling back, agrees between the two back-ends.
template <class T>
void expect_same(T v, bool precise) {
  // Random values read their spellings back in the general form only; the edge table reads
  // every form.
  const std::span<const std::chars_format> reads =
      precise ? std::span(kForms) : std::span(kForms, 1);
  // The longest text made here is the negative largest double, fixed, with 40 decimals: 1 + 309 +
  // 1 + 40 = 351 characters.
  char a[1100], b[1100];
  // A failed ASSERT leaves only this lambda, not expect_same, so the later forms still run and the
  // caller has to look for fatal failures itself.
  auto same = [&](auto standard, auto portable, const char* what) {
    const auto ra = standard(a), rb = portable(b);
    const auto ta = text(ra, a), tb = text(rb, b);
    ASSERT_EQ(ta, tb) << what << " of bits " << bits(v);
    if (ra.ec != std::errc()) return;
    for (const auto f : reads) {
      // Both start from 1, so a back-end that fails to store a result differs visibly from one
      // that does.
      T x = T(1), y = T(1);
      const auto fa = st::from_chars(ta.data(), ta.data() + ta.size(), x, f);
      const auto fb = pt::from_chars(tb.data(), tb.data() + tb.size(), y, f);
      ASSERT_EQ(fa.ec, fb.ec) << "reading " << ta;
      ASSERT_EQ(fa.ptr - ta.data(), fb.ptr - tb.data()) << "reading " << ta;
      ASSERT_EQ(bits(x), bits(y)) << "reading " << ta;
    }
  };
  constexpr auto n = sizeof a;
  same([&](char* o) { return st::to_chars(o, o + n, v); },
       [&](char* o) { return pt::to_chars(o, o + n, v); }, "plain");
  // The skip below is written as a negated less-than so that NaN, for which the comparison is
  // false, is skipped along with huge values.
  for (const auto f : kForms) {
    // The fixed spelling of a huge value is hundreds of exact digits: every thousandth random
    // value and the edge table write it.
    if (f == std::chars_format::fixed && !precise && !(std::fabs(v) < T(1e30))) continue;
    same([&](char* o) { return st::to_chars(o, o + n, v, f); },
         [&](char* o) { return pt::to_chars(o, o + n, v, f); }, "shortest form");
    if (!precise) continue;
    // -1 asks for the default of 6, 0 is a special case in the general form, 17 digits are enough
    // to round-trip any double, and 40 goes well past that.
    for (const int p : {-1, 0, 1, 3, 6, 9, 17, 40}) {
      same([&](char* o) { return st::to_chars(o, o + n, v, f, p); },
           [&](char* o) { return pt::to_chars(o, o + n, v, f, p); }, "precision form");
    }
  }
}

template <class T>
void expect_same_random(std::uint64_t seed) {
  // The seed is fixed, so a failure comes back on the next run with the same values.
  std::mt19937_64 rng(seed);
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;
  for (int i = 0; i < 10'000'000; ++i) {
    // Drawing bits rather than numbers spreads the values over all exponents and also yields
    // subnormals, infinities and NaNs. For float the low 32 bits are used.
    const T v = cv::bit_cast<T>(static_cast<Bits>(rng()));
    // One value in a thousand, 10,000 in all, takes the slow path with each form and precision.
    expect_same(v, i % 1000 == 0);
    // Stops at the first mismatch instead of repeating it over millions of values.
    if (::testing::Test::HasFatalFailure()) return;
  }
}

TEST(Number, BackEndsAgreeOnRandomDoubles) {
  expect_same_random<double>(0x5eed);
}
TEST(Number, BackEndsAgreeOnRandomFloats) {
  expect_same_random<float>(0xf10a7);
}

TEST(Number, BackEndsAgreeOnEdgeValues) {
  using D = std::numeric_limits<double>;
  using F = std::numeric_limits<float>;
  // Among these, 123456 and 1234567, like 1e-4 and 1e-5, lie on either side of the general form's
  // switch to scientific. 9007199254740993 is 2^53 + 1, which no double can hold, so it rounds
  // first; 16777217 does the same for float.
  for (const double v : {0.0,
                         -0.0,
                         D::denorm_min(),
                         -D::denorm_min(),
                         D::min(),
                         D::max(),
                         -D::max(),
                         D::infinity(),
                         -D::infinity(),
                         D::quiet_NaN(),
                         -D::quiet_NaN(),
                         1e23,
                         1e22,
                         9007199254740993.0,
                         123456.0,
                         1234567.0,
                         1e-4,
                         1e-5,
                         0.1,
                         5e-324,
                         1e308})
    expect_same(v, true);
  for (const float v : {0.0f, -0.0f, F::denorm_min(), F::min(), F::max(), -F::max(), F::infinity(),
                        F::quiet_NaN(), 1e-45f, 3.4e38f, 16777217.0f, 0.1f})
    expect_same(v, true);
}

TEST(Number, BackEndsReadEdgeTextsAlike) {
  // The two texts near 2.47e-324 lie just below and just above half the smallest double, so one
  // rounds to zero and the other does not. 1e-50 and 3.5e38 fit a double but not a float. The long
  // integer lies at the rounding limit between the largest double and overflow.
  for (const std::string_view t : {"1e400",
                                   "-1e400",
                                   "1e-400",
                                   "-1e-400",
                                   "1e-310",
                                   "2.4703282292062327e-324",
                                   "2.4703282292062328e-324",
                                   "1e-50",
                                   "3.5e38",
                                   "inf",
                                   "-inf",
                                   "INF",
                                   "infinity",
                                   "infx",
                                   "nan",
                                   "-nan",
                                   "nan(abc)",
                                   "NaN",
                                   "+1",
                                   "",
                                   "-",
                                   "1e",
                                   "1e+",
                                   " 1",
                                   ".5",
                                   "5.",
                                   "0e0",
                                   "-0",
                                   "00012.5e-1",
                                   "1.5E3",
                                   "1e5x",
                                   "0x1p3",
                                   "179769313486231580793728971405303415079934132710037826936173778"
                                   "980444968292764750946649017977587"
                                   "207096330286416692887910946555547851940402630657488671505820681"
                                   "908902000708383676273854845817711"
                                   "531764475730270069855571366959622842914819860834936475292719074"
                                   "168444365510704342711559699508093"
                                   "042880177904174497792"}) {
    for (const auto f : kForms) {
      // Starting from 7 shows whether a failed read left the value alone. The type of the seed
      // picks the double or the float overload.
      auto same = [&](auto seed) {
        auto a = seed, b = seed;
        const auto ra = st::from_chars(t.data(), t.data() + t.size(), a, f);
        const auto rb = pt::from_chars(t.data(), t.data() + t.size(), b, f);
        EXPECT_EQ(ra.ec, rb.ec) << t;
        EXPECT_EQ(ra.ptr, rb.ptr) << t;
        EXPECT_EQ(bits(a), bits(b)) << t;
      };
      same(7.0);
      same(7.0f);
    }
  }
}

TEST(Number, ShortBuffersReportTooLarge) {
  char buf[4];
  // Each needs more than four characters: 12345, 1.5e+300, -0.25 and 1e-07 in the plain form, and
  // even 0.000 for the last one with three decimals.
  for (const double v : {12345.0, 1.5e300, -0.25, 1e-7}) {
    EXPECT_EQ(pt::to_chars(buf, buf + sizeof buf, v).ec, std::errc::value_too_large) << v;
    EXPECT_EQ(st::to_chars(buf, buf + sizeof buf, v).ec, std::errc::value_too_large) << v;
    EXPECT_EQ(pt::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3).ec,
              std::errc::value_too_large);
  }
}

}  // namespace
