/*
 * Checks the conversion between float and 24-bit samples and the two kinds of packet header.
 * Functions that convert a run of samples are compared with their one-sample forms or with
 * reference24, a separate statement of the rule, at lengths around the vector step and over the
 * whole 24-bit scale. Headers are written and parsed back, then altered or cut to see that the
 * parsers refuse them.
 */
#include "aoip/src/rtp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "aoip/src/sample.hpp"

namespace aoip {
namespace {

TEST(Sample, FloatTo24BitEnds) {
  struct Case {
    float in;
    std::uint32_t bytes;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The scale is 2^23, so 1.0 would be 8388608, one past the largest value, and is clipped to
  // 0x7FFFFF. Half a step rounds away from zero in both directions, a quarter goes to 0, and
  // infinities give silence and not full scale.
  for (const Case c :
       {Case{1.0f, 0x7FFFFF}, Case{-1.0f, 0x800000}, Case{2.0f, 0x7FFFFF}, Case{-3.0f, 0x800000},
        Case{nan, 0}, Case{inf, 0}, Case{-inf, 0}, Case{0.5f / 8388608, 1},
        Case{-0.5f / 8388608, 0xFFFFFF}, Case{0.25f / 8388608, 0}, Case{0.5f, 0x400000}}) {
    std::uint8_t b[3];
    sample::put24(b, c.in);
    EXPECT_EQ((std::uint32_t{b[0]} << 16) | (b[1] << 8) | b[2], c.bytes) << c.in;
  }
  const std::uint8_t lowest[3] = {0x80, 0, 0}, highest[3] = {0x7F, 0xFF, 0xFF};
  EXPECT_EQ(sample::get24(lowest), -1.0f);
  EXPECT_EQ(sample::get24(highest), 8388607.0f / 8388608.0f);
}

TEST(Sample, RunDecodeEqualsEachSampleOnEveryValue) {
  std::vector<std::uint8_t> bytes(3u << 24);
  for (std::uint32_t v = 0; v < (1u << 24); ++v) {
    bytes[3 * v] = static_cast<std::uint8_t>(v >> 16);
    bytes[3 * v + 1] = static_cast<std::uint8_t>(v >> 8);
    bytes[3 * v + 2] = static_cast<std::uint8_t>(v);
  }
  std::vector<float> out(1u << 24);
  sample::decode(bytes.data(), out.size(), out.data());
  // Bit patterns are compared, since == would take -0.0 for 0.0.
  std::uint32_t differ = 0;
  for (std::uint32_t v = 0; v < (1u << 24); ++v)
    if (std::bit_cast<std::uint32_t>(out[v]) !=
        std::bit_cast<std::uint32_t>(sample::get24(bytes.data() + 3 * v)))
      ++differ;
  EXPECT_EQ(differ, 0u);
}

// The vector steps' edges: below one step, around one and two, a packet's 384 samples and one
// either side. The input is exactly 3n bytes and one sentinel follows the output.
TEST(Sample, RunDecodeOfAnyLengthEqualsEachSampleAndWritesNoFurther) {
  for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 383u, 384u, 385u}) {
    std::vector<std::uint8_t> bytes(3 * n);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 97 + n);
    // 7.0 lies outside the range of a decoded sample, which is -1 up to just below 1, so any write
    // past n changes it.
    std::vector<float> out(n + 1, 7.0f);
    sample::decode(bytes.data(), n, out.data());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (std::bit_cast<std::uint32_t>(out[i]) !=
          std::bit_cast<std::uint32_t>(sample::get24(bytes.data() + 3 * i)))
        ++differ;
    EXPECT_EQ(differ, 0u) << n;
    EXPECT_EQ(out[n], 7.0f) << n;
  }
}

// The conversion's definition, rounding in double precision through the library.
std::uint32_t reference24(float x) {
  if (!std::isfinite(x)) return 0;
  // Widening to double first makes the scaling exact, so round sees the true half-way points.
  // Clamping comes before the cast to an integer, which would be undefined for values such as 3e9
  // times the scale.
  const double v = std::clamp(std::round(static_cast<double>(x) * 8388608.0), -8388608.0, 8388607.0);
  // Going through a signed integer gives two's complement: -1 becomes 0xFFFFFF.
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v)) & 0xFFFFFF;
}

std::uint32_t bytes24(const std::uint8_t* b) {
  return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}

// Every half-way point of the 24-bit scale and both its neighbours, where a rounding fault
// shows, then the ends, non-finite values, the smallest magnitudes and samples far out of
// range; the run (eight at a time where it can) and each sample alone against the definition.
TEST(Sample, EncodeRoundsHalfAwayAndClipsAsTheDefinition) {
  std::size_t run_differ = 0, one_differ = 0;
  const auto check = [&](const std::vector<float>& in) {
    std::vector<std::uint8_t> out(3 * in.size());
    sample::encode(in, out);
    for (std::size_t i = 0; i < in.size(); ++i) {
      const std::uint32_t want = reference24(in[i]);
      if (bytes24(out.data() + 3 * i) != want) ++run_differ;
      std::uint8_t b[3];
      sample::put24(b, in[i]);
      if (bytes24(b) != want) ++one_differ;
    }
  };
  constexpr std::int32_t kChunk = 1 << 20;
  std::vector<float> in;
  // Runs one chunk beyond full scale at both ends to cover clipping as well. Working in chunks
  // limits a pass to 3 × 2^20 samples.
  for (std::int32_t k0 = -(1 << 23) - kChunk; k0 < (1 << 23) + kChunk; k0 += kChunk) {
    in.clear();
    for (std::int32_t k = k0; k < k0 + kChunk; ++k) {
      // Inside the scale k + 0.5 needs no more than a float's 24 significant bits, so the tie is
      // exact; beyond it the sum may round, which is harmless as those values clip.
      const float tie = (static_cast<float>(k) + 0.5f) / 8388608.0f;
      in.insert(in.end(), {tie, std::nextafter(tie, -2.0f), std::nextafter(tie, 2.0f)});
    }
    check(in);
  }
  const float big = std::numeric_limits<float>::max();
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  check({0.0f, -0.0f, 1.0f, -1.0f, std::nextafter(1.0f, 0.0f), std::nextafter(-1.0f, 0.0f),
         std::nextafter(1.0f, 2.0f), 1e-45f, -1e-45f, 1e-38f, 3e9f, -3e9f, big, -big, inf, -inf,
         nan, -nan});
  EXPECT_EQ(run_differ, 0u);
  EXPECT_EQ(one_differ, 0u);
}

// The vector steps' edges as for the decode: exactly 3n bytes written, one sentinel after them.
TEST(Sample, EncodeOfAnyLengthEqualsEachSampleAndWritesNoFurther) {
  for (const std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 383u, 384u, 385u}) {
    std::vector<float> in(n);
    // The factor 1.1 pushes some samples past full scale, so clipping is mixed with ordinary
    // values inside one run.
    for (std::size_t i = 0; i < n; ++i) in[i] = static_cast<float>(std::sin(0.37 * i + n)) * 1.1f;
    std::vector<std::uint8_t> out(3 * n + 1, 0xA5);
    EXPECT_EQ(sample::encode(in, std::span<std::uint8_t>(out).first(3 * n)), n);
    std::size_t differ = 0;
    for (std::size_t i = 0; i < n; ++i)
      if (bytes24(out.data() + 3 * i) != reference24(in[i])) ++differ;
    EXPECT_EQ(differ, 0u) << n;
    EXPECT_EQ(out[3 * n], 0xA5) << n;
  }
}

TEST(Rtp, PacketSizes) {
  // 12 + 3 × 8 × 48 = 1164.
  EXPECT_EQ(rtp::packet_len(8, rtp::packet_frames(48000)), 1164u);
  EXPECT_EQ(rtp::packet_len(8, rtp::packet_frames(96000)), 2316u);
  EXPECT_EQ(rtp::packet_frames(44100), 48u);
  // 64 channels at 48 kHz pass a 2048-byte receive buffer by far.
  EXPECT_EQ(rtp::packet_len(64, 48), 9228u);
}

TEST(Rtp, HeaderRoundTrip) {
  std::vector<std::uint8_t> p(12 + 6);
  rtp::write_header(p, 0xBEEF, 0xDEADBEEF, 0x01020304);
  EXPECT_EQ(p[0], 0x80);
  // 0x62 is payload type 98 with the marker bit clear.
  EXPECT_EQ(p[1], 0x62);
  EXPECT_EQ(p[2], 0xBE);
  EXPECT_EQ(p[3], 0xEF);
  const auto h = rtp::parse(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ts, 0xDEADBEEFu);
  EXPECT_EQ(h->ssrc, 0x01020304u);
  EXPECT_EQ(h->offset, 12u);
  EXPECT_EQ(h->len, 6u);
}

TEST(Rtp, ParseStepsOverOptionalPartsAndRefusesWhatDoesNotFit) {
  // The 12 fixed bytes carry timestamp 48 and SSRC 7; first sets the version, flags and CSRC
  // count, and rest follows the header.
  auto packet = [](std::uint8_t first, std::vector<std::uint8_t> rest) {
    std::vector<std::uint8_t> p = {first, 0x62, 0, 1, 0, 0, 0, 48, 0, 0, 0, 7};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    bool ok;
    std::size_t offset, len;
  };
  // For the one-word extension the audio starts at 12 + 4 + 4 = 20. In the last case the datagram
  // has 14 bytes, and padding of 4 would end the audio at 10, inside the header.
  const std::vector<Case> cases = {
      {"empty payload", packet(0x80, {}), true, 12, 0},
      {"eleven bytes", std::vector<std::uint8_t>(11, 0x80), false, 0, 0},
      {"version 1", packet(0x40, {1, 2, 3}), false, 0, 0},
      {"version 3", packet(0xC0, {1, 2, 3}), false, 0, 0},
      {"two CSRCs", packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9, 9, 9}), true, 20, 3},
      {"CSRCs past the end", packet(0x82, {0, 0, 0, 1}), false, 0, 0},
      {"extension of one word", packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7, 7, 7}), true, 20, 3},
      {"extension header cut", packet(0x90, {0xBE, 0xDE, 0}), false, 0, 0},
      {"extension past the end", packet(0x90, {0xBE, 0xDE, 0, 9}), false, 0, 0},
      {"padding of two", packet(0xA0, {5, 5, 5, 0, 2}), true, 12, 3},
      {"padding longer than the datagram", packet(0xA0, {0, 200}), false, 0, 0},
      {"padding into the header", packet(0xA0, {0, 4}), false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto h = rtp::parse(c.bytes);
    EXPECT_EQ(h.has_value(), c.ok) << c.what;
    if (h && c.ok) {
      EXPECT_EQ(h->ts, 48u) << c.what;
      EXPECT_EQ(h->ssrc, 7u) << c.what;
      EXPECT_EQ(h->offset, c.offset) << c.what;
      EXPECT_EQ(h->len, c.len) << c.what;
    }
  }
}

TEST(NativeHeader, WritesSecondsAndFramesAt48k) {
  std::uint8_t b[9];
  // 96001 = 2 × 48000 + 1, so two seconds and one frame.
  flow::write(96001, b);
  const std::uint8_t want[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  EXPECT_TRUE(std::equal(b, b + 9, want));
  // A 201-byte unicast packet (16 frames of four slots) reads back at its position.
  std::vector<std::uint8_t> p(9 + 12 * 16);
  EXPECT_EQ(p.size(), 201u);
  flow::write(96001, p);
  const auto h = flow::parse(p);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->ts, 96001u);
  EXPECT_EQ(h->offset, 9u);
  EXPECT_EQ(h->len, 192u);
}

TEST(NativeHeader, TimestampWrapsAndBadHeadersAreRefused) {
  // 2^32 + 5 frames: the rebuilt 32-bit timestamp is the position modulo 2^32.
  const std::uint64_t pos = (std::uint64_t{1} << 32) + 5;
  std::vector<std::uint8_t> p(12);
  flow::write(pos, p);
  ASSERT_TRUE(flow::parse(p));
  EXPECT_EQ(flow::parse(p)->ts, 5u);

  std::vector<std::uint8_t> only_header(9);
  flow::write(0, only_header);
  EXPECT_FALSE(flow::parse(only_header));
  auto bad_kind = p;
  bad_kind[0] = 1;
  EXPECT_FALSE(flow::parse(bad_kind));
  auto bad_frames = p;
  // 48000 frames would be a whole second, which belongs in the seconds field; 47999 is the largest
  // value accepted.
  bad_frames[5] = 0, bad_frames[6] = 0, bad_frames[7] = 0xBB, bad_frames[8] = 0x80;  // 48000
  EXPECT_FALSE(flow::parse(bad_frames));
}

}  // namespace
}  // namespace aoip
