// Sample formats: names, sizes and byte layouts, and the conversions at the ends of each range.

#include "platform/audio/format.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "platform/audio/virtual_host.hpp"

namespace {

using audio_io::SampleFormat;

// The bytes of one sample, zero-extended, as the machine (little-endian) lays them out.
std::uint64_t raw(SampleFormat f, double y) {
  // Eight zeroed bytes hold the widest format. Only the format's own size is copied back, which
  // leaves the upper bytes of the result zero.
  std::byte b[8]{};
  audio_io::write_sample(f, y, b);
  std::uint64_t v = 0;
  std::memcpy(&v, b, audio_io::bytes_per_sample(f));
  return v;
}

// Places the value's low bytes first, so a narrow format finds its sample at the start of the
// buffer. The higher bytes are copied too, beyond what such a format should read.
double from_raw(SampleFormat f, std::uint64_t v) {
  std::byte b[8]{};
  std::memcpy(b, &v, 8);
  return audio_io::read_sample(f, b);
}

// Both overloads return 64 bits, so float and double patterns fit the same table columns as the
// integers.
std::uint64_t bits(float v) {
  return std::bit_cast<std::uint32_t>(v);
}
std::uint64_t bits(double v) {
  return std::bit_cast<std::uint64_t>(v);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The expected bytes of one format, as raw() returns them: what 1.0, -1.0, NaN, a silent buffer
// and 0.5 are stored as. A 24-bit format fills a four-byte container, so I24 holds -1.0 as
// 0xFF800000, sign extension included.
struct Ends {
  SampleFormat f;
  const char* name;
  std::size_t bytes;
  std::uint64_t plus_one, minus_one, nan, silence, half;
  double top;  // what the largest stored value reads back as
};

// Integers truncate toward zero and stop at their ends; NaN is silence; infinities clamp.
const Ends kEnds[] = {
    {SampleFormat::I8, "I8", 1, 0x7F, 0x80, 0, 0, 0x40, 127.0 / 128},
    {SampleFormat::I16, "I16", 2, 0x7FFF, 0x8000, 0, 0, 0x4000, 0.999969482421875},
    {SampleFormat::I24, "I24", 4, 0x7FFFFF, 0xFF800000, 0, 0, 0x400000, 0.99999988079071044921875},
    {SampleFormat::I32, "I32", 4, 0x7FFFFFFF, 0x80000000, 0, 0, 0x40000000,
     2147483647.0 / 2147483648.0},
    {SampleFormat::I64, "I64", 8, 0x7FFFFFFFFFFFFFFF, 0x8000000000000000, 0, 0, 0x4000000000000000,
     1.0},
    {SampleFormat::U8, "U8", 1, 0xFF, 0x00, 0x80, 0x80, 0xC0, 127.0 / 128},
    {SampleFormat::U16, "U16", 2, 0xFFFF, 0, 0x8000, 0x8000, 0xC000, 0.999969482421875},
    {SampleFormat::U24, "U24", 4, 0xFFFFFF, 0, 0x800000, 0x800000, 0xC00000,
     0.99999988079071044921875},
    {SampleFormat::U32, "U32", 4, 0xFFFFFFFF, 0, 0x80000000, 0x80000000, 0xC0000000,
     2147483647.0 / 2147483648.0},
    {SampleFormat::U64, "U64", 8, 0xFFFFFFFFFFFFFFFF, 0, 0x8000000000000000, 0x8000000000000000,
     0xC000000000000000, 1.0},
    {SampleFormat::F32, "F32", 4, bits(1.0f), bits(-1.0f),
     bits(std::numeric_limits<float>::quiet_NaN()), 0, bits(0.5f), 1.0},
    {SampleFormat::F64, "F64", 8, bits(1.0), bits(-1.0),
     bits(std::numeric_limits<double>::quiet_NaN()), 0, bits(0.5), 1.0},
    {SampleFormat::DsdU8, "DsdU8", 1, 0xFF, 0x00, 0x69, 0x69, 0x77, 1.0},
    {SampleFormat::DsdU16, "DsdU16", 2, 0xFFFF, 0x0000, 0x6969, 0x6969, 0x7777, 1.0},
    {SampleFormat::DsdU32, "DsdU32", 4, 0xFFFFFFFF, 0, 0x69696969, 0x69696969, 0x77777777, 1.0},
};

// The enumerators' values serve as indexes into the name and size tables, so a format inserted or
// moved in one list and not in the others must fail here.
TEST(Format, EveryFormatInOrderWithItsNameAndSize) {
  // An assertion that ends the test, since the loop indexes both arrays by the same i and would
  // run past a shorter kAllFormats.
  ASSERT_EQ(std::size(audio_io::kAllFormats), std::size(kEnds));
  for (std::size_t i = 0; i < std::size(kEnds); ++i) {
    const auto& e = kEnds[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(audio_io::kAllFormats[i], e.f);
    EXPECT_EQ(static_cast<std::size_t>(e.f), i);
    EXPECT_EQ(audio_io::format_name(e.f), e.name);
    EXPECT_EQ(audio_io::bytes_per_sample(e.f), e.bytes);
  }
}

TEST(Format, WritingTheEndsNaNAndInfinities) {
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(raw(e.f, 1.0), e.plus_one);
    EXPECT_EQ(raw(e.f, -1.0), e.minus_one);
    EXPECT_EQ(raw(e.f, 0.5), e.half);
    const bool is_float = e.f == SampleFormat::F32 || e.f == SampleFormat::F64;
    // NaN is tested with isnan and not by its bits, because many bit patterns are NaN and a
    // conversion may change which one results.
    if (is_float) {
      // A float device gets what it is given.
      EXPECT_TRUE(std::isnan(e.f == SampleFormat::F32
                                 ? double(std::bit_cast<float>(std::uint32_t(raw(e.f, kNaN))))
                                 : std::bit_cast<double>(raw(e.f, kNaN))));
      EXPECT_EQ(raw(e.f, kInf), e.f == SampleFormat::F32
                                    ? bits(std::numeric_limits<float>::infinity())
                                    : bits(kInf));
      // 1e300 has no F32: it becomes infinite there and stays itself in F64.
      EXPECT_EQ(raw(e.f, 1e300), e.f == SampleFormat::F32
                                     ? bits(std::numeric_limits<float>::infinity())
                                     : bits(1e300));
    } else {
      EXPECT_EQ(raw(e.f, kNaN), e.nan);
      EXPECT_EQ(raw(e.f, kInf), e.plus_one);
      EXPECT_EQ(raw(e.f, -kInf), e.minus_one);
      // Finite values beyond full scale must stop at the same ends as the infinities and not wrap
      // around.
      EXPECT_EQ(raw(e.f, 2.0), e.plus_one);
      EXPECT_EQ(raw(e.f, -1e300), e.minus_one);
    }
    std::byte buf[4 * 8];
    // The fill makes stray writes visible: three samples of silence are requested in a buffer with
    // room for four of the widest format, and the first byte after them must still be 0xAB.
    std::memset(buf, 0xAB, sizeof buf);
    audio_io::write_silence(e.f, std::span<std::byte>(buf, 3 * e.bytes));
    for (int k = 0; k < 3; ++k) {
      std::uint64_t v = 0;
      std::memcpy(&v, buf + k * e.bytes, e.bytes);
      EXPECT_EQ(v, e.silence) << "sample " << k;
    }
    EXPECT_EQ(static_cast<unsigned char>(buf[3 * e.bytes]), 0xAB)
        << "silence wrote past the buffer";
  }
}

TEST(Format, ReadingTheEndsAndNonFiniteFloats) {
  for (const auto& e : kEnds) {
    SCOPED_TRACE(e.name);
    // The lower end reads as exactly -1.0 because its magnitude is the divisor itself. The upper
    // end is one step short, as in 127/128 for I8, except in the 64-bit integers, where the double
    // rounds it to 1.0.
    EXPECT_EQ(from_raw(e.f, e.minus_one), -1.0);
    EXPECT_EQ(from_raw(e.f, e.plus_one), e.top);
    EXPECT_EQ(from_raw(e.f, e.silence), 0.0);
  }
  // Writing keeps non-finite floats but reading turns them into 0, so this direction needs its own
  // check.
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(from_raw(SampleFormat::F32, bits(static_cast<float>(bad))), 0.0);
    EXPECT_EQ(from_raw(SampleFormat::F64, bits(bad)), 0.0);
  }
  // 1e300 stored as F64 reads as itself; as F32 it was already infinite, so it reads as 0.
  EXPECT_EQ(from_raw(SampleFormat::F64, bits(1e300)), 1e300);
  // Goes through raw() to get the infinity that write_sample() really stores, and reads that back.
  EXPECT_EQ(from_raw(SampleFormat::F32, raw(SampleFormat::F32, 1e300)), 0.0);
  // A 24-bit container with a stray top byte still reads by its low three bytes.
  EXPECT_EQ(from_raw(SampleFormat::I24, 0x127FFFFF), 0.99999988079071044921875);
  // Bit 23 is the sign of the 24-bit value even when the top byte is zero, so this is -8388608 and
  // not +8388608.
  EXPECT_EQ(from_raw(SampleFormat::I24, 0x00800000), -1.0);
  // The low three bytes are zero, which is the bottom of the unsigned range; the 0xFF above them
  // must not count.
  EXPECT_EQ(from_raw(SampleFormat::U24, 0xFF000000), -1.0);
}

// The comparison is exact, with no tolerance. It can hold for I16 only while each ramp value is a
// whole multiple of 1/32768 below full scale, so a change to the ramp must keep to those steps.
TEST(Format, TheRampSurvivesEveryFormatOfSixteenBitsOrMore) {
  for (SampleFormat f : audio_io::kAllFormats) {
    // Eight-bit integers have steps of 1/128, and a DSD word of 32 bits can show just 33 different
    // densities, too coarse to return the ramp unchanged.
    if (audio_io::is_dsd(f) || f == SampleFormat::I8 || f == SampleFormat::U8) continue;
    SCOPED_TRACE(audio_io::format_name(f));
    // The output is sized beforehand because read_samples() fills the span it is given and cannot
    // grow it. Two channels of 70000 frames make 140000 samples.
    std::vector<double> in, out(2 * 70000);
    for (std::uint64_t n = 0; n < 70000; ++n)
      for (std::uint16_t c = 0; c < 2; ++c) in.push_back(audio_io::ramp_value(n, c));
    std::vector<std::byte> bytes(in.size() * audio_io::bytes_per_sample(f));
    audio_io::write_samples(f, in, bytes);
    audio_io::read_samples(f, bytes, out);
    ASSERT_EQ(in, out);
  }
}

}  // namespace
