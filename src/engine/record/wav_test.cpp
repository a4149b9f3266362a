/*
 * Checks header bytes, size fields and encoded samples in memory, without opening a file. The
 * tests call the layout and conversion functions directly and read the resulting vectors back
 * through the small helpers get, str and zeros. Most offsets are spelled out as numbers, so a
 * field that moves fails here even if the code stays consistent with itself.
 */
#include "src/engine/record/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

namespace engine::record::wav {
namespace {

// Reads n bytes, low byte first, by starting at the highest and shifting down to the lowest: 1C 00
// gives 28. n may be at most 8, and at() throws when an offset lies past the end.
std::uint64_t get(const std::vector<std::uint8_t>& b, std::size_t at, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
  return v;
}
// Doesn't check bounds as get does, so the tests assert the vector's length before calling it.
std::string str(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}
bool zeros(const std::vector<std::uint8_t>& b, std::size_t at, std::size_t n) {
  for (std::size_t i = at; i < at + n; ++i)
    if (b.at(i) != 0) return false;
  return true;
}
// Cuts as well as pads, since resize does both.
std::string padded(std::string s, std::size_t n) {
  s.resize(n, '\0');
  return s;
}

TEST(WavHeader, LaysOutEveryField) {
  // HeaderFields holds only a view of the label, so this string has to outlive the cases.
  const std::string long_label(300, 'x');
  struct Case {
    HeaderFields f;
    std::string description;  // the 256 bytes expected
    std::string date, time;   // 10 and 8 bytes expected
    std::uint64_t time_ref;
  } cases[] = {
      {{48000, false, "Kick", "2026-12-18 05:40:01", 1000, 10},
       padded("Kick", 256),
       "2026-12-18",
       "05:40:01",
       990},
      // Cut at 256 bytes with no terminator; the time reference's high word is used.
      {{44100, true, long_label, "2026-12-18 05:40:01", (1ull << 33) + 5, 5},
       long_label.substr(0, 256),
       "2026-12-18",
       "05:40:01",
       1ull << 33},
      // An empty label is all zeros; a start without a space leaves date and time zero.
      {{96000, false, "", "2026-12-18", 7, 0},
       std::string(256, '\0'),
       padded("", 10),
       padded("", 8),
       7},
      // A latency above the time reference gives 0; over-long parts are cut.
      {{48000, true, "Vox", "2026-12-18-extra 05:40:01.250", 5, 6},
       padded("Vox", 256),
       "2026-12-18",
       "05:40:01",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.f.label.substr(0, 8));
    const auto b = header(c.f);
    const bool fl = c.f.float_;
    ASSERT_EQ(b.size(), fl ? 692u : 690u);
    EXPECT_EQ(str(b, 0, 4), "RIFF");
    EXPECT_EQ(get(b, 4, 4), 0u);
    EXPECT_EQ(str(b, 8, 4), "WAVE");
    EXPECT_EQ(str(b, 12, 4), "JUNK");
    EXPECT_EQ(get(b, 16, 4), 28u);
    // These 28 bytes are where the ds64 sizes go when the file switches to RF64, so they start out
    // empty.
    EXPECT_TRUE(zeros(b, 20, 28));
    EXPECT_EQ(str(b, 48, 4), "fmt ");
    EXPECT_EQ(get(b, 52, 4), fl ? 18u : 16u);
    EXPECT_EQ(get(b, 56, 2), fl ? 3u : 1u);
    EXPECT_EQ(get(b, 58, 2), 1u);
    EXPECT_EQ(get(b, 60, 4), c.f.rate);
    EXPECT_EQ(get(b, 64, 4), c.f.rate * (fl ? 4u : 3u));
    EXPECT_EQ(get(b, 68, 2), fl ? 4u : 3u);
    EXPECT_EQ(get(b, 70, 2), fl ? 32u : 24u);
    const std::size_t x = fl ? 74 : 72;
    if (fl) {
      EXPECT_EQ(get(b, 72, 2), 0u);
    }
    EXPECT_EQ(str(b, x, 4), "bext");
    EXPECT_EQ(get(b, x + 4, 4), 602u);
    EXPECT_EQ(str(b, x + 8, 256), c.description);
    EXPECT_EQ(str(b, x + 264, 32), padded("Corvalune", 32));
    EXPECT_TRUE(zeros(b, x + 296, 32));
    EXPECT_EQ(str(b, x + 328, 10), c.date);
    EXPECT_EQ(str(b, x + 338, 8), c.time);
    EXPECT_EQ(get(b, x + 346, 8), c.time_ref);
    EXPECT_EQ(get(b, x + 354, 2), 2u);
    // The rest of the bext body: 356 + 254 = 610, where the data tag begins.
    EXPECT_TRUE(zeros(b, x + 356, 254));
    EXPECT_EQ(str(b, x + 610, 4), "data");
    EXPECT_EQ(get(b, x + 614, 4), 0u);
    // Nothing follows the data size: 72 + 618 = 690 and 74 + 618 = 692.
    EXPECT_EQ(x + 618, header_len(fl));
  }
}

TEST(WavSizes, RiffUntilTheSizeNeedsMoreThan32Bits) {
  // The last RIFF size and the first that switches, for both layouts.
  for (const bool fl : {false, true}) {
    const std::uint64_t h = header_len(fl);
    const std::uint16_t align = block_align(fl);
    const std::uint64_t d_last = kRiffMax + 8 - h;  // S = 2^32 - 1
    auto riff = size_head(h, d_last, align);
    ASSERT_EQ(riff.size(), 8u);
    EXPECT_EQ(str(riff, 0, 4), "RIFF");
    EXPECT_EQ(get(riff, 4, 4), kRiffMax);
    // Just below the switch the field still holds the real length, 4294966613 for the 24-bit
    // header.
    EXPECT_EQ(data_size_field(h, d_last), d_last);

    // One byte more makes the RIFF size 2^32, the first value that doesn't fit.
    const std::uint64_t d = d_last + 1;
    auto rf = size_head(h, d, align);
    ASSERT_EQ(rf.size(), 48u);
    EXPECT_EQ(str(rf, 0, 4), "RF64");
    EXPECT_EQ(get(rf, 4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(str(rf, 8, 4), "WAVE");
    EXPECT_EQ(str(rf, 12, 4), "ds64");
    EXPECT_EQ(get(rf, 16, 4), 28u);
    EXPECT_EQ(get(rf, 20, 8), h + d - 8);
    EXPECT_EQ(get(rf, 28, 8), d);
    EXPECT_EQ(get(rf, 36, 8), d / align);
    EXPECT_EQ(get(rf, 44, 4), 0u);
    // d itself would still fit 32 bits here; the marker appears because the whole size doesn't.
    EXPECT_EQ(data_size_field(h, d), 0xFFFFFFFFu);
  }
  // A block align of 0 counts as 1.
  EXPECT_EQ(get(size_head(690, 1ull << 33, 0), 36, 8), 1ull << 33);
}

TEST(WavEncode, TwentyFourBitConversion) {
  const float in[] = {1.5f,
                      -2.0f,
                      0.5f,
                      std::numeric_limits<float>::quiet_NaN(),
                      1.0f,
                      -1.0f,
                      -0.5f,
                      0.0f,
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity()};
  // Both ends stop at 8388607, so -8388608 never appears. 0.5 shows the rounding: 4194303.5
  // becomes 4194304, and -0.5 mirrors it.
  const std::int32_t want[] = {8388607,  -8388607, 4194304, 0,       8388607,
                               -8388607, -4194304, 0,       8388607, -8388607};
  std::vector<std::uint8_t> out;
  encode(in, false, out);
  ASSERT_EQ(out.size(), std::size(in) * 3);
  for (std::size_t i = 0; i < std::size(in); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(pcm24(in[i]), want[i]);
    // The three bytes go into the top of the word so that the shift back by 8 copies the sign: 01
    // 00 80 becomes 0x80000100, then -8388607.
    const auto u = static_cast<std::uint32_t>(out[3 * i]) << 8 |
                   static_cast<std::uint32_t>(out[3 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(out[3 * i + 2]) << 24;
    EXPECT_EQ(static_cast<std::int32_t>(u) >> 8, want[i]);
  }
}

TEST(WavEncode, FloatIsStoredUnchanged) {
  // Values beyond [-1, 1] belong here because the float format doesn't clamp them.
  const float in[] = {1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1e-30f};
  std::vector<std::uint8_t> out = {0xAB};  // appends after what is there
  encode(in, true, out);
  ASSERT_EQ(out.size(), 1 + sizeof in);
  EXPECT_EQ(out[0], 0xAB);
  // Compares bytes, not floats, because NaN is unequal even to itself.
  EXPECT_EQ(std::memcmp(out.data() + 1, in, sizeof in), 0);
}

}  // namespace
}  // namespace engine::record::wav
