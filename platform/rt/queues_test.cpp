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
  auto [tx, rx] = MpscChannel<std::string>::make();
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t)
    senders.emplace_back([tx = tx, t] {
      for (int i = 0; i < 100; ++i) tx.send(std::to_string(t));
    });
  std::vector<int> seen(4, 0);
  for (int i = 0; i < 400; ++i) {
    const auto v = rx.receive();
    ASSERT_TRUE(v);
    ++seen[static_cast<std::size_t>(std::stoi(*v))];
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(seen, std::vector<int>(4, 100));
  tx.send("last");
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.receive(), std::optional<std::string>("last"));
  EXPECT_EQ(rx.receive(), std::nullopt);
}

TEST(MpscChannel, KeepsEachSendersOrderAndTellsBothEndsOfAClose) {
  auto [tx, rx] = MpscChannel<int>::make();
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(10));
  EXPECT_TRUE(tx.send(2));
  std::vector<int> got;
  while (auto v = rx.try_recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{1, 10, 2}));

  // A deadline passed gives nothing, and the channel is still open.
  auto g = rx.recv_until(std::chrono::steady_clock::now());
  EXPECT_FALSE(g.item);
  EXPECT_FALSE(g.closed);
  EXPECT_FALSE(rx.recv_for(std::chrono::steady_clock::duration{}).closed);
  // Shut while senders remain: the values before still come, then the close.
  EXPECT_TRUE(tx.send(3));
  tx.shut();
  EXPECT_EQ(rx.recv_until(std::nullopt).item, 3);
  EXPECT_TRUE(rx.recv_until(std::nullopt).closed);

  // The receiver gone: every sender hears it, and a send is refused.
  { auto drop = std::move(rx); }
  EXPECT_FALSE(tx2.send(4));
  EXPECT_FALSE(tx2.receiver_alive());
  EXPECT_FALSE(MpscChannel<int>::Sender{}.send(5));
}

TEST(MpscChannel, TheLastSenderGoneClosesAWaitingReceiverAtOnce) {
  auto [tx, rx] = MpscChannel<int>::make();
  std::thread t([tx = std::move(tx)]() mutable { auto gone = std::move(tx); });
  // Waits without a deadline; only the close can end it.
  EXPECT_TRUE(rx.recv_until(std::nullopt).closed);
  t.join();
}

}  // namespace
}  // namespace rt
