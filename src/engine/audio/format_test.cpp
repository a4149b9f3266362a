// The sample format tables, checked against a reference codec written here from the tables
// themselves (exact arithmetic in long double), over the ends, the special values and a sweep.

#include "src/engine/audio/format.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace engine::audio {
namespace {

// ----- output: y (f32) to the device's integer formats -----

struct RefOut {
  int bits;       // 15, 23 or 31
  bool unsigned_; // biased by 2^bits
};

// Works out the expected integer by truncating first and limiting afterwards, without the code
// under test. For 0.99999994 at 15 bits the product is about 32767.998, which truncates to 32767.
long long ref_out(float y, RefOut f) {
  const long double lim = std::ldexp(1.0L, f.bits);
  long long v;
  // NaN needs its own branch, as neither limit below would catch it before the cast.
  if (std::isnan(y)) {
    v = 0;
  } else {
    long double x = std::trunc(static_cast<long double>(y) * lim);
    if (x > lim - 1) x = lim - 1;
    if (x < -lim) x = -lim;
    v = static_cast<long long>(x);
  }
  // The bias is a plain 64-bit addition, so it cannot wrap and checks the XOR form independently;
  // NaN comes out as the midpoint.
  return f.unsigned_ ? v + static_cast<long long>(lim) : v;
}

// Widens to long long so that signed and unsigned formats compare in one type; the U32 maximum
// 4294967295 stays positive.
template <SampleFormat F>
long long out_value(float y) {
  return static_cast<long long>(Out<F>::conv(y));
}

std::vector<float> probe_values() {
  const float inf = std::numeric_limits<float>::infinity();
  // Besides the ends and their float neighbours, the list has denormals and single steps:
  // 3.0517578e-05f is 2^-15, one I16 step, and 1.1920929e-07f is 2^-23, one I24 step that
  // truncates to 0 in I16.
  std::vector<float> v{0.0f,         -0.0f,       1.0f,       -1.0f,      0.5f,     -0.5f,
                       0.99999994f,  -0.99999994f, 1.0000001f, -1.0000001f, 2.0f,    -2.0f,
                       1e30f,        -1e30f,      inf,        -inf,       NAN,      1e-40f,
                       -1e-40f,      3.0517578e-05f, -3.0517578e-05f, 1.1920929e-07f};
  // The fixed seed repeats the same sweep on each run, so a failing value can be reproduced.
  std::mt19937 rng(7);
  // The range passes ±1 so that about a sixth of the draws exercise the limits.
  std::uniform_real_distribution<float> d(-1.2f, 1.2f);
  for (int i = 0; i < 2000; ++i) v.push_back(d(rng));
  return v;
}

TEST(OutputFormat, IntegerFormatsMatchTheReference) {
  for (float y : probe_values()) {
    EXPECT_EQ(out_value<SampleFormat::I16>(y), ref_out(y, {15, false})) << y;
    EXPECT_EQ(out_value<SampleFormat::U16>(y), ref_out(y, {15, true})) << y;
    EXPECT_EQ(out_value<SampleFormat::I24>(y), ref_out(y, {23, false})) << y;
    EXPECT_EQ(out_value<SampleFormat::U24>(y), ref_out(y, {23, true})) << y;
    EXPECT_EQ(out_value<SampleFormat::I32>(y), ref_out(y, {31, false})) << y;
    EXPECT_EQ(out_value<SampleFormat::U32>(y), ref_out(y, {31, true})) << y;
  }
}

TEST(OutputFormat, EndsAndNaNAsListed) {
  struct Row {
    float y;
    long long i16, u16, i24, u24, i32, u32;
  };
  // Literal values that do not depend on ref_out. For 1.0 the 16-bit product 32768 is limited to
  // 32767, and the bias makes that 65535; NaN lands on each format's silence.
  const Row rows[] = {
      {1.0f, 32767, 65535, 8388607, 16777215, 2147483647, 4294967295},
      {-1.0f, -32768, 0, -8388608, 0, -2147483648LL, 0},
      {NAN, 0, 32768, 0, 8388608, 0, 2147483648},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(out_value<SampleFormat::I16>(r.y), r.i16);
    EXPECT_EQ(out_value<SampleFormat::U16>(r.y), r.u16);
    EXPECT_EQ(out_value<SampleFormat::I24>(r.y), r.i24);
    EXPECT_EQ(out_value<SampleFormat::U24>(r.y), r.u24);
    EXPECT_EQ(out_value<SampleFormat::I32>(r.y), r.i32);
    EXPECT_EQ(out_value<SampleFormat::U32>(r.y), r.u32);
  }
  EXPECT_TRUE(std::isnan(Out<SampleFormat::F32>::conv(NAN)));
  EXPECT_TRUE(std::isinf(Out<SampleFormat::F64>::conv(-INFINITY)));
  // Compared with the widened float, since the double literal 0.1 is a different number.
  EXPECT_EQ(Out<SampleFormat::F64>::conv(0.1f), static_cast<double>(0.1f));
  EXPECT_EQ(Out<SampleFormat::U32>::silence, 2147483648u);
  EXPECT_EQ(Out<SampleFormat::U24>::silence, 8388608u);
  EXPECT_EQ(Out<SampleFormat::U16>::silence, 32768u);
}

// ----- input: the device's samples to f32 -----

float ref_in_int(long long s, int bits, bool unsigned_) {
  // The bias is removed in 64 bits, before the single rounding to float: an unsigned 16-bit 0
  // becomes -32768 and then -1.0.
  const long long bias = unsigned_ ? (1LL << bits) : 0;
  // The integer rounded once to the nearest float, then scaled by a power of two (exact).
  return std::ldexp(static_cast<float>(s - bias), -bits);
}

TEST(InputFormat, IntegerFormatsMatchTheReference) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 5000; ++i) {
    const auto r = rng();
    const auto s16 = static_cast<std::int16_t>(r);
    const auto u16 = static_cast<std::uint16_t>(r);
    // Kept within -8388608 to 8388607, because the conversion does not mask or sign-extend. It is
    // the u24 value below less the bias, so both formats should yield the same float.
    const auto s24 = static_cast<std::int32_t>(r % 16777216) - 8388608;
    const auto u24 = static_cast<std::uint32_t>(r % 16777216);
    const auto s32 = static_cast<std::int32_t>(r);
    // The shift picks other bits than s32, so the two 32-bit formats are tested on different
    // values.
    const auto u32 = static_cast<std::uint32_t>(r >> 7);
    // These comparisons are exact, with no tolerance, so a second rounding in a conversion would
    // show up.
    EXPECT_EQ(In<SampleFormat::I16>::conv(s16), ref_in_int(s16, 15, false));
    EXPECT_EQ(In<SampleFormat::U16>::conv(u16), ref_in_int(u16, 15, true));
    EXPECT_EQ(In<SampleFormat::I24>::conv(s24), ref_in_int(s24, 23, false));
    EXPECT_EQ(In<SampleFormat::U24>::conv(u24), ref_in_int(u24, 23, true));
    EXPECT_EQ(In<SampleFormat::I32>::conv(s32), ref_in_int(s32, 31, false));
    EXPECT_EQ(In<SampleFormat::U32>::conv(u32), ref_in_int(u32, 31, true));
  }
}

TEST(InputFormat, EndsAndNonFiniteAsListed) {
  EXPECT_EQ(In<SampleFormat::I16>::conv(-32768), -1.0f);
  EXPECT_EQ(In<SampleFormat::I16>::conv(32767), 0.999969482421875f);
  EXPECT_EQ(In<SampleFormat::U16>::conv(0), -1.0f);
  EXPECT_EQ(In<SampleFormat::U16>::conv(65535), 0.999969482421875f);
  EXPECT_EQ(In<SampleFormat::I24>::conv(-8388608), -1.0f);
  EXPECT_EQ(In<SampleFormat::I24>::conv(8388607), 0.99999988079071044921875f);
  EXPECT_EQ(In<SampleFormat::U24>::conv(0), -1.0f);
  // Written as a subtraction because 2147483648 does not fit an int literal.
  EXPECT_EQ(In<SampleFormat::I32>::conv(-2147483647 - 1), -1.0f);
  // Full scale reaches 1.0 here, unlike the 16- and 24-bit formats, because the integer rounds up
  // to 2^31 as a float.
  EXPECT_EQ(In<SampleFormat::I32>::conv(2147483647), 1.0f);
  EXPECT_EQ(In<SampleFormat::U32>::conv(0), -1.0f);
  EXPECT_EQ(In<SampleFormat::U32>::conv(4294967295u), 1.0f);
  for (float v : {NAN, INFINITY, -INFINITY}) EXPECT_EQ(In<SampleFormat::F32>::conv(v), 0.0f);
  EXPECT_EQ(In<SampleFormat::F32>::conv(-0.25f), -0.25f);
  // Finite as a double but beyond the float range, so the magnitude check rejects it rather than
  // the finiteness check.
  EXPECT_EQ(In<SampleFormat::F64>::conv(1e300), 0.0f);
  EXPECT_EQ(In<SampleFormat::F64>::conv(-1e300), 0.0f);
  EXPECT_EQ(In<SampleFormat::F64>::conv(NAN), 0.0f);
  EXPECT_EQ(In<SampleFormat::F64>::conv(0.1), 0.1f);
  // Just below the rounding edge stays the largest float; at it, infinity, so 0.
  EXPECT_EQ(In<SampleFormat::F64>::conv(0x1.fffffefffffffp127),
            std::numeric_limits<float>::max());
  EXPECT_EQ(In<SampleFormat::F64>::conv(0x1.ffffffp127), 0.0f);
}

TEST(Formats, EightAreAccepted) {
  int n = 0;
  // Counting over the whole format list catches an extra accepted format that the explicit
  // rejections below do not name.
  for (auto f : audio_io::kAllFormats) n += accepted(f) ? 1 : 0;
  EXPECT_EQ(n, 8);
  for (auto f : {SampleFormat::I8, SampleFormat::I64, SampleFormat::U8, SampleFormat::U64,
                 SampleFormat::DsdU8, SampleFormat::DsdU16, SampleFormat::DsdU32})
    EXPECT_FALSE(accepted(f));
}

}  // namespace
}  // namespace engine::audio
