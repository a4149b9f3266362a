#include "tessarine/src/ring.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tessarine/src/counted.hpp"

namespace tessarine::ring {
namespace {

std::vector<float> counter(std::uint32_t channels, std::uint64_t position, std::uint64_t frames) {
  std::vector<float> s;
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint32_t c = 0; c < channels; ++c) {
      s.push_back(static_cast<float>((position + f) * 100 + c));
    }
  }
  return s;
}

TEST(Ring, CapacityIsAPowerOfTwoAndChannelsAtLeastOne) {
  EXPECT_EQ(Ring(2, 0).capacity(), 1u);
  EXPECT_EQ(Ring(2, 1).capacity(), 1u);
  EXPECT_EQ(Ring(2, 1000).capacity(), 1024u);
  EXPECT_EQ(Ring(2, 1024).capacity(), 1024u);
  EXPECT_EQ(Ring(0, 8).channels(), 1u);
}

TEST(Ring, WriteCountsLateDuplicateAheadAndKeepsWhatItWrote) {
  Ring r(2, 16);
  r.set_read(100);
  auto s = counter(2, 90, 5);
  EXPECT_EQ(r.write(90, s.data(), s.size()), (Tally{0, 0, 5, 0}));  // wholly below read
  EXPECT_EQ(r.top(), 0u);

  s = counter(2, 100, 4);
  EXPECT_EQ(r.write(100, s.data(), s.size()), (Tally{4, 0, 0, 0}));
  EXPECT_EQ(r.write(100, s.data(), s.size()), (Tally{0, 4, 0, 0}));  // the same packet again
  EXPECT_EQ(r.top(), 104u);

  // read + capacity - 1 fits, read + capacity is ahead.
  s = counter(2, 115, 2);
  EXPECT_EQ(r.write(115, s.data(), s.size()), (Tally{1, 0, 0, 1}));
  float out[2];
  ASSERT_TRUE(r.read_frame(115, out));
  EXPECT_EQ(out[1], 11501.0f);
  EXPECT_FALSE(r.read_frame(116, out));
  ASSERT_TRUE(r.read_frame(102, out));
  EXPECT_EQ(out[0], 10200.0f);
  EXPECT_EQ(r.fill(), 4u);

  // A remainder sample is ignored; an overflowing position is all ahead.
  s = counter(2, 0, 1);
  s.push_back(7.0f);
  EXPECT_EQ(r.write(std::numeric_limits<std::uint64_t>::max(), s.data(), 2).ahead, 1u);
  EXPECT_EQ(r.write(104, s.data(), 3).written, 1u);
}

TEST(Ring, SilenceStraddlingReadIsLateBelowAndZerosAbove) {
  Ring r(2, 16);
  r.set_read(10);
  auto s = counter(2, 12, 1);
  r.write(12, s.data(), s.size());
  const Tally t = r.write_silence(6, 8);  // 6..9 late, 10..13 written (12 written before)
  EXPECT_EQ(t, (Tally{3, 1, 4, 0}));
  float out[2] = {1, 1};
  ASSERT_TRUE(r.read_frame(11, out));
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_EQ(r.write_silence(20, 10), (Tally{6, 0, 0, 4}));  // window ends at 26
}

TEST(Ring, SilenceWith64ChannelsGoesInRunsOfFour) {
  Ring r(64, 64);
  // 10 frames in runs of 4: every frame written once, none counted twice.
  EXPECT_EQ(r.write_silence(0, 10), (Tally{10, 0, 0, 0}));
  EXPECT_EQ(r.top(), 10u);
}

TEST(Ring, NonFiniteSamplesArriveAsZero) {
  const float in[] = {1.0f, std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::infinity(),
                      -std::numeric_limits<float>::infinity(), -0.0f, 1e-40f};
  std::uint8_t bytes[sizeof in];
  std::memcpy(bytes, in, sizeof in);  // little-endian host
  float out[6];
  EXPECT_EQ(copy_finite(bytes, out, 6), 3u);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
  EXPECT_TRUE(std::signbit(out[4]));
  EXPECT_EQ(out[5], 1e-40f);
}

TEST(Counted, PublishedValuesStayConsistentAndATornReadKeepsTheLast) {
  clock_end::Counted c(2, 1000);
  EXPECT_EQ(c.first[0].load(), -1);
  EXPECT_EQ(c.tx(), nullptr);
  c.with_out(4, 100);
  ASSERT_NE(c.tx(), nullptr);
  EXPECT_EQ(c.tx()->channels(), 4u);
  c.with_out(0, 100);
  EXPECT_EQ(c.tx(), nullptr);

  // A writer that keeps position == time == block: any mixed read would show up.
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (std::uint64_t i = 1; !stop.load(); ++i) {
      c.publish({i, i, static_cast<std::uint32_t>(i)});
      if (i % 16 == 0) std::this_thread::yield();  // a gap a read can fall into
    }
  });
  clock_end::Published last{};
  int consistent = 0;
  // Torn reads can follow each other for a long while: read on until one was consistent, but
  // not forever, so reads that are never whole fail below instead of hanging the test.
  for (int i = 0; i < 20000 || (consistent == 0 && i < 50'000'000); ++i) {
    clock_end::Published before = last;
    if (c.read_published(last)) {
      ++consistent;
      EXPECT_EQ(last.position, last.time_ns);
      EXPECT_EQ(static_cast<std::uint32_t>(last.position), last.block);
    } else {
      EXPECT_EQ(last, before);
    }
  }
  stop = true;
  writer.join();
  EXPECT_TRUE(c.read_published(last));
  EXPECT_GT(consistent, 0);
}

TEST(Counted, MarginIsFiveMillisecondsFromTwentyMillisecondsOfLeeway) {
  EXPECT_EQ(clock_end::Counted::margin_for(960, 48000), 240u);
  EXPECT_EQ(clock_end::Counted::margin_for(959, 48000), 0u);
}

}  // namespace
}  // namespace tessarine::ring
