#include "platform/rt/queues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace rt {
namespace {

TEST(SpscRing, RefusesWhenFullAndDiscardsAtMostWhatItHolds) {
  SpscRing<float> q(3);
  EXPECT_TRUE(q.push(1.0f) && q.push(2.0f) && q.push(3.0f));
  EXPECT_FALSE(q.push(4.0f));
  EXPECT_EQ(q.size(), 3u);
  EXPECT_EQ(q.discard(2), 2u);
  float v = 0;
  ASSERT_TRUE(q.pop(v));
  EXPECT_EQ(v, 3.0f);
  EXPECT_FALSE(q.pop(v));
  EXPECT_EQ(q.discard(5), 0u);
}

TEST(BoundedMpmc, FifoAtAnyCapacityAcrossWrapAround) {
  for (std::size_t cap : {1u, 3u, 64u}) {
    BoundedMpmc<int> q(cap);
    int next_in = 0, next_out = 0;
    for (int round = 0; round < 500; ++round) {
      // Fill to the brim, then take some: positions wrap many times over.
      while (q.push(next_in)) ++next_in;
      ASSERT_EQ(next_in - next_out, static_cast<int>(cap));
      for (int k = 0; k <= round % static_cast<int>(cap); ++k) {
        int v = -1;
        ASSERT_TRUE(q.pop(v));
        ASSERT_EQ(v, next_out++);
      }
    }
    int v = 0;
    while (q.pop(v)) ASSERT_EQ(v, next_out++);
    EXPECT_EQ(next_out, next_in);
  }
}

TEST(MpscChannel, SendersOnAnyThreadAndTheReceiverHearsTheCloseOnceEmpty) {
  MpscChannel<std::string> c;
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([&c, t] {
      for (int i = 0; i < 100; ++i) c.send(std::to_string(t));
    });
  std::vector<int> seen(4, 0);
  for (int i = 0; i < 400; ++i) {
    const auto v = c.receive();
    ASSERT_TRUE(v);
    ++seen[static_cast<std::size_t>(std::stoi(*v))];
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(seen, std::vector<int>(4, 100));
  c.send("last");
  c.close();
  EXPECT_EQ(c.receive(), std::optional<std::string>("last"));
  EXPECT_EQ(c.receive(), std::nullopt);
}

}  // namespace
}  // namespace rt
