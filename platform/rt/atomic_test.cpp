#include "platform/rt/atomic.hpp"

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

TEST(AtomicMaxMin, MovesOnlyTowardsTheBound) {
  struct Case {
    std::int64_t start, v, max, min;
  };
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const Case cases[] = {
      {5, 9, 9, 5}, {5, 1, 5, 1}, {5, 5, 5, 5}, {-3, -7, -3, -7}, {-3, 2, 2, -3},
      {lo, hi, hi, lo}, {hi, lo, hi, lo}, {0, lo, 0, lo},
  };
  for (const auto& c : cases) {
    std::atomic<std::int64_t> a{c.start}, b{c.start};
    rt::atomic_max(a, c.v);
    rt::atomic_min(b, c.v);
    EXPECT_EQ(a.load(), c.max) << c.start << " raised by " << c.v;
    EXPECT_EQ(b.load(), c.min) << c.start << " lowered by " << c.v;

    std::int64_t f = c.start, g = c.start;
    rt::atomic_max(std::atomic_ref<std::int64_t>(f), c.v);
    rt::atomic_min(std::atomic_ref<std::int64_t>(g), c.v);
    EXPECT_EQ(f, c.max) << "by reference, " << c.start << " raised by " << c.v;
    EXPECT_EQ(g, c.min) << "by reference, " << c.start << " lowered by " << c.v;
  }
  // Unsigned: 0 is the floor, not a wrap.
  std::atomic<std::uint32_t> u{7};
  rt::atomic_min(u, 0);
  EXPECT_EQ(u.load(), 0u);
  rt::atomic_max(u, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(u.load(), std::numeric_limits<std::uint32_t>::max());
}

// Writers racing on one cell: a lost compare-exchange must look again, so the bound is never
// overwritten by a later, weaker value.
TEST(AtomicMaxMin, ConcurrentWritersKeepTheBound) {
  constexpr int kThreads = 8;
  constexpr std::uint32_t kEach = 20000;
  std::atomic<std::uint32_t> most{0}, least{std::numeric_limits<std::uint32_t>::max()};
  std::uint32_t plain_most = 0;
  std::atomic<int> ready{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) {
      }
      // Interleaved values, each thread climbing and falling, so writers keep crossing.
      for (std::uint32_t i = 0; i < kEach; ++i) {
        const std::uint32_t v = (i % 2 ? i : kEach - i) * kThreads + t + 1;
        rt::atomic_max(most, v);
        rt::atomic_min(least, v);
        rt::atomic_max(std::atomic_ref<std::uint32_t>(plain_most), v);
      }
    });
  for (auto& w : writers) w.join();
  // Largest: i = 0 gives kEach × kThreads + t + 1; smallest: i = 1 gives kThreads + t + 1.
  EXPECT_EQ(most.load(), kEach * kThreads + kThreads);
  EXPECT_EQ(plain_most, kEach * kThreads + kThreads);
  EXPECT_EQ(least.load(), kThreads + 1u);
}

}  // namespace
