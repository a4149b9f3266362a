/*
 * Checks that Peak keeps the largest level until it is taken, also under concurrent raises, and
 * that AtomicF32 preserves bit patterns.
 */
#include "src/engine/dsp/atomic.hpp"

#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace engine::dsp {
namespace {

TEST(Peak, RaisesToTheLargestAndTakesOnce) {
  Peak p;
  const float levels[] = {0.25f, -3.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
                          0.5f,  0.125f};
  for (float v : levels) p.raise(v);
  EXPECT_EQ(p.peek(), 0.5f);
  // peek left the level in place; the first take returns it and resets the cell, so the second
  // gives 0.
  EXPECT_EQ(p.take(), 0.5f);
  EXPECT_EQ(p.take(), 0.0f);
  p.raise(std::numeric_limits<float>::infinity());
  EXPECT_EQ(p.take(), std::numeric_limits<float>::max());
}

TEST(Peak, ConcurrentRaisesKeepTheMaximum) {
  Peak p;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&p, t] {
      // The threads' values interleave without repeating; the largest, 79999 / 100000, is the last
      // one of thread 3.
      for (int i = 0; i < 20000; ++i) p.raise(static_cast<float>(i * 4 + t) / 100000.0f);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(p.take(), static_cast<float>(19999 * 4 + 3) / 100000.0f);
}

TEST(AtomicF32, ExchangeReturnsTheBitsBefore) {
  AtomicF32 a(1.5f);
  EXPECT_EQ(a.exchange(-0.0f), 1.5f);
  EXPECT_EQ(a.bits(), 0x80000000u);  // -0 stays -0: bit patterns, not values
  a.store(2.0f);
  EXPECT_EQ(a.load(), 2.0f);
}

}  // namespace
}  // namespace engine::dsp
