#include "aoip/src/jitter.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "aoip/src/sample.hpp"

namespace aoip::jitter {
namespace {

// A payload whose sample of frame i, channel c reads back as (ts + i) * 8 + c over 2^23, so
// every frame says where it came from.
std::vector<std::uint8_t> payload(std::uint32_t ts, std::size_t frames, std::size_t ch,
                                  std::size_t extra = 0) {
  std::vector<std::uint8_t> p(3 * ch * frames + extra, 0);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < ch; ++c) {
      const std::uint32_t v = (((ts + static_cast<std::uint32_t>(i)) * 8 + c) & 0x3FFFFF);
      std::uint8_t* b = p.data() + 3 * (i * ch + c);
      b[0] = static_cast<std::uint8_t>(v >> 16), b[1] = static_cast<std::uint8_t>(v >> 8),
      b[2] = static_cast<std::uint8_t>(v);
    }
  return p;
}

float marker(std::uint32_t t, std::size_t c) {
  return static_cast<float>(((t * 8 + c) & 0x3FFFFF)) / 8388608.0f;
}

TEST(Jitter, AnchorsReadsAndRefusesTheSamePacketAsLate) {
  Jitter j(2);
  j.write(1000, payload(1000, 48, 2));
  EXPECT_TRUE(j.has_pos());
  EXPECT_EQ(j.next_read(), 1000u);
  EXPECT_EQ(j.stamp(1000), 1000u);
  EXPECT_EQ(j.stamp(1047), 1047u);
  EXPECT_NE(j.stamp(1048), 1048u);

  std::vector<float> out(48 * 2);
  EXPECT_EQ(j.read(1000, out), 0u);
  EXPECT_EQ(j.next_read(), 1048u);
  EXPECT_EQ(out[0], marker(1000, 0));
  EXPECT_EQ(out[47 * 2 + 1], marker(1047, 1));

  j.write(1000, payload(1000, 48, 2));  // d = 48 + (1000 - 1048) = 0
  EXPECT_EQ(j.late(), 1u);
  EXPECT_EQ(j.packets(), 2u);
}

TEST(Jitter, StoresOnlyTheFramesAfterTheReadPositionAndCountsDuplicates) {
  Jitter j(1);
  j.write(0, payload(0, 48, 1));
  std::vector<float> out(48);
  j.read(0, out);
  EXPECT_EQ(j.read(48, out), 48u);  // nothing there yet; next_read 96
  j.write(72, payload(72, 48, 1));  // frames 72..95 are before the reader
  EXPECT_NE(j.stamp(95), 95u);
  EXPECT_EQ(j.stamp(96), 96u);
  EXPECT_EQ(j.stamp(119), 119u);
  j.write(96, payload(96, 48, 1));  // first frame already present
  EXPECT_EQ(j.duplicates(), 1u);
  EXPECT_EQ(j.late(), 0u);
  EXPECT_EQ(j.read(96, out), 24u);  // 96..119 stored, 120..143 missing
  EXPECT_EQ(out[0], marker(96, 0));
  EXPECT_EQ(out[23], marker(119, 0));
  EXPECT_EQ(out[24], 0.0f);
}

TEST(Jitter, RangeEdgeAtEightThousandOneHundredNinetyTwo) {
  struct Case {
    std::uint32_t read_at;  // the read position when the packet comes (also across the wrap)
    std::int64_t d;
    bool stored;
  };
  for (const Case c :
       {Case{5000, 8192, true}, Case{5000, 8193, false}, Case{0xFFFFFFF0u, 8192, true},
        Case{0xFFFFFFF0u, 8193, false}, Case{0xFFFFFFF0u, 100, true}}) {
    Jitter j(1);
    j.write(c.read_at - 48, payload(c.read_at - 48, 48, 1));
    std::vector<float> out(48);
    j.read(c.read_at - 48, out);
    ASSERT_EQ(j.next_read(), c.read_at);
    const std::uint32_t ts = c.read_at + static_cast<std::uint32_t>(c.d - 48);
    j.write(ts, payload(ts, 48, 1));
    EXPECT_EQ(j.stamp(ts) == ts, c.stored) << c.read_at << " d " << c.d;
    EXPECT_EQ(j.late(), c.stored ? 0u : 1u) << c.read_at << " d " << c.d;
  }
}

TEST(Jitter, ReadsAcrossTheTimestampWrap) {
  Jitter j(1);
  const std::uint32_t ts = 0xFFFFFFE8u;  // 24 frames before the wrap
  j.write(ts, payload(ts, 48, 1));
  std::vector<float> out(48);
  EXPECT_EQ(j.read(ts, out), 0u);
  EXPECT_EQ(out[23], marker(0xFFFFFFFFu, 0));
  EXPECT_EQ(out[24], marker(0, 0));
  EXPECT_EQ(j.next_read(), 24u);
  j.write(24, payload(24, 48, 1));
  EXPECT_EQ(j.read(24, out), 0u);
  EXPECT_EQ(j.late(), 0u);
}

TEST(Jitter, APacketAcrossTheRingsEndAndOneLongerThanTheRing) {
  std::vector<float> out(48 * 3);
  {
    // Three channels, frames 8180..8227: slots 8180..8191, then 0..35.
    Jitter j(3);
    j.write(8180, payload(8180, 48, 3));
    EXPECT_EQ(j.read(8180, out), 0u);
    for (std::uint32_t i = 0; i < 48; ++i)
      for (std::size_t c = 0; c < 3; ++c) EXPECT_EQ(out[i * 3 + c], marker(8180 + i, c)) << i;
    EXPECT_EQ(j.stamp(0), 8192u);
  }
  {
    // 9000 frames of one channel: the ring keeps the last 8192 of them.
    Jitter j(1);
    j.write(100, payload(100, 9000, 1));
    EXPECT_EQ(j.stamp(100 + 808), 100u + 808);
    EXPECT_EQ(j.stamp(100 + 807), 100u + 807 + 8192);
    std::vector<float> one(48);
    j.read(100 + 8999 - 47, one);
    EXPECT_EQ(one[47], marker(100 + 8999, 0));
  }
}

TEST(Jitter, ReanchorsOnTheThirdAgreeingJump) {
  Jitter j(1);
  j.write(0, payload(0, 48, 1));
  std::vector<float> out(48);
  j.read(0, out);
  j.write(100000, payload(100000, 48, 1));
  j.write(100048, payload(100048, 48, 1));
  EXPECT_EQ(j.late(), 2u);
  EXPECT_EQ(j.reanchors(), 0u);
  EXPECT_EQ(j.stamp(0), 0u);  // old slots still in place
  j.write(100096, payload(100096, 48, 1));
  EXPECT_EQ(j.reanchors(), 1u);
  EXPECT_EQ(j.next_read(), 100096u);
  EXPECT_NE(j.stamp(0), 0u);  // cleared
  EXPECT_EQ(j.read(100096, out), 0u);
  EXPECT_EQ(out[0], marker(100096, 0));

  // The reader's timeline wins: a read where the reader is puts the read position back, so a
  // sender that stays 100 000 frames off it is out of range again, is never read and
  // re-anchors on every third packet.
  Jitter r(1);
  r.write(0, payload(0, 48, 1));
  r.read(0, out);
  for (std::uint32_t k = 0; k < 6; ++k) {
    const std::uint32_t ts = 100000 + 48 * k;
    r.write(ts, payload(ts, 48, 1));
    EXPECT_EQ(r.read(48 * (k + 1), out), 48u) << k;
  }
  EXPECT_EQ(r.reanchors(), 2u);
  EXPECT_EQ(r.late(), 4u);
  EXPECT_EQ(r.next_read(), 48u * 7);

  // A stream nobody reads (its follower still locking) runs past its anchor every ring and
  // re-anchors on the latest packets, silently: nothing heard restarted. A read then finds the
  // latest frames; the next re-anchor, once read, is a restart again.
  Jitter q(1);
  for (std::uint32_t ts = 0; ts < 40000; ts += 48) q.write(ts, payload(ts, 48, 1));
  EXPECT_EQ(q.reanchors(), 0u);
  EXPECT_EQ(q.read(39952, out), 0u);
  EXPECT_EQ(out[0], marker(39952, 0));
  for (std::uint32_t ts : {200000u, 200048u, 200096u}) q.write(ts, payload(ts, 48, 1));
  EXPECT_EQ(q.reanchors(), 1u);

  // Jumps that disagree with each other never re-anchor.
  Jitter k(1);
  k.write(0, payload(0, 48, 1));
  k.read(0, out);
  for (std::uint32_t ts : {100000u, 200000u, 300000u, 400000u}) k.write(ts, payload(ts, 48, 1));
  EXPECT_EQ(k.reanchors(), 0u);
  EXPECT_EQ(k.late(), 4u);
}

TEST(Jitter, PartialFramesAndSilentReads) {
  Jitter j(2);
  std::vector<float> out(8 * 2, 1.0f);
  EXPECT_EQ(j.read(0, out), 8u);  // nothing written yet
  EXPECT_EQ(out[0], 0.0f);

  j.write(0, std::vector<std::uint8_t>(2 * 2, 0));  // less than a frame: not even counted
  EXPECT_EQ(j.packets(), 0u);
  j.write(8, payload(8, 48, 2, 2));  // two stray bytes after 48 frames
  EXPECT_EQ(j.packets(), 1u);
  EXPECT_EQ(j.stamp(8 + 47), 8u + 47);
  EXPECT_NE(j.stamp(8 + 48), 8u + 48);

  // After more than 8192 frames read without a write, even matching slots read as silence.
  std::vector<float> big(8192 * 2);
  j.read(8, big);
  EXPECT_EQ(j.read(8, out), 0u);  // exactly 8192 read since: still served
  EXPECT_EQ(j.read(8, out), 8u);
}

}  // namespace
}  // namespace aoip::jitter
