#include "src/engine/plan/ring.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {

// A ring whose sample at absolute position p holds p + 1 (0 marks "never written").
Ring written(std::uint64_t length, std::uint64_t upto) {
  Ring r(length);
  std::vector<float> s;
  for (std::uint64_t p = 0; p < upto; ++p) s.push_back(static_cast<float>(p + 1));
  r.write(s);
  return r;
}

TEST(Ring, TakeFromKeepsTheNewestSamplesAtTheirPositions) {
  struct Case {
    const char* what;
    std::uint64_t old_len, new_len, written;
  };
  const Case cases[] = {
      {"grows 2048 to 4096", 2048, 4096, 5000},
      {"shrinks 4096 to 2048", 4096, 2048, 5000},
      {"grows before the old ring wrapped", 2048, 4096, 100},
      {"grows from a fresh ring", 2048, 4096, 0},
  };
  for (const Case& c : cases) {
    Ring old = written(c.old_len, c.written);
    Ring fresh(c.new_len);
    fresh.take_from(old);
    const std::uint64_t w = c.written;
    EXPECT_EQ(fresh.pos, w) << c.what;
    const std::uint64_t n = std::min(c.old_len, c.new_len);
    // The newest n positions read what the old ring held there; the rest stays zero.
    for (std::uint64_t k = 1; k <= c.new_len; ++k) {
      const float want = k <= n && k <= w ? static_cast<float>(w - k + 1) : 0.0f;
      ASSERT_EQ(fresh.at(w - k), want) << c.what << " k " << k;
    }
    // Writing continues where the old ring stopped, so a delay read straddles the hand-over.
    fresh.write(std::vector<float>{-1.0f});
    EXPECT_EQ(fresh.at(w), -1.0f) << c.what;
    if (w >= 1 && n >= 1) {
      EXPECT_EQ(fresh.at(w - 1), static_cast<float>(w)) << c.what;
    }
  }
}

TEST(Ring, TakeFromSameLengthSwaps) {
  Ring old = written(1024, 3000);
  Ring fresh(1024);
  fresh.at(0) = 42.0f;
  const float* old_data = old.buf.data();
  fresh.take_from(old);
  EXPECT_EQ(fresh.buf.data(), old_data);  // moved, not copied
  EXPECT_EQ(fresh.pos, 3000u);
  EXPECT_EQ(old.pos, 0u);
  EXPECT_EQ(old.at(0), 42.0f);
}

TEST(Ring, LengthFor) {
  const std::uint64_t cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 4}, {25023, 32768}, {32768, 32768}};
  for (const auto& c : cases) EXPECT_EQ(ring_length_for(c[0]), c[1]) << c[0];
}

}  // namespace
}  // namespace engine::plan

namespace engine::plan {
namespace {

// Writes of every size against the sample-by-sample definition: straddling the end, exactly
// the length, longer than the ring (only the newest samples stay), and nothing.
TEST(Ring, WriteMatchesSampleBySample) {
  for (const std::uint64_t len : {1u, 8u, 64u}) {
    Ring r(len);
    std::vector<float> want(len, 0.0f);
    std::uint64_t pos = 0;
    float next = 1.0f;
    for (const std::uint64_t n : {3u, 5u, 0u, 8u, 64u, 17u, 130u, 1u}) {
      std::vector<float> s(n);
      for (float& x : s) x = next++;
      r.write(s);
      for (float x : s) want[pos++ & (len - 1)] = x;
      ASSERT_EQ(r.pos, pos) << len << " " << n;
      ASSERT_EQ(r.buf, want) << len << " " << n;
    }
  }
}

}  // namespace
}  // namespace engine::plan
