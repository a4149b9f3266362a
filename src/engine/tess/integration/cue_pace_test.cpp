// The control thread's resend pace on the wall clock: a Stop at a peer that never answers is
// sent every 20 ms. A wait that ended on the scheduler's tick (4 ms on a 250 Hz kernel) and
// a tick late paced it at 24 ms.

#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/stall_probe.hpp"
#include "src/engine/tess/control.hpp"

namespace engine::tess {
namespace {

namespace tn = tessarine::net;
namespace tw = tessarine::wire;

// A probe thread held up this long could have held the control thread past a resend.
constexpr std::uint64_t kStallBoundUs = 2'000;

TEST(CuePace, ResendsKeepTwentyMillisecondsOnTheWallClock) {
  if (!platform::ns::testing::private_net()) GTEST_SKIP() << "no private network namespace";
  auto dev = std::make_shared<tessarine::clock_end::Dev>(
      tessarine::clock_end::Config{}, nullptr, std::make_shared<tessarine::clock_end::Counted>(1, 16));
  auto live = std::make_shared<Live>(dev);
  auto sock = tn::open(0);
  auto peer = tn::open(0);
  ASSERT_TRUE(sock && peer);
  (void)peer->set_recv_timeout_us(500'000);
  {
    std::lock_guard l(dev->reply_mu);
    dev->reply = std::pair{9u, tn::Addr{0x7F000001u, *peer->local_port()}};
  }
  std::atomic<bool> stop{false};
  rt::testing::StallProbe probe;
  std::thread control(control_loop, dev, live, std::move(*sock), std::cref(stop));
  live->press(tessarine::control::kStop, std::chrono::steady_clock::now());

  // Stop waits 2 s for an answer: about 100 sends, of which the first 51 give 50 gaps.
  std::vector<std::uint64_t> at;
  std::vector<std::uint8_t> buf(100);
  while (at.size() < 51) {
    tn::Addr from;
    auto n = peer->recv_from(buf, from);
    if (!n) break;
    const std::uint64_t t = tn::monotonic_ns();
    auto d = tw::decode({buf.data(), *n});
    ASSERT_TRUE(d);
    ASSERT_EQ(std::get<tw::CueCommand>(std::get<tw::Control>(*d)).seq, 1u);
    at.push_back(t);
  }
  stop = true;
  control.join();
  const std::uint64_t late_us = probe.stop();
  ASSERT_EQ(at.size(), 51u) << "the resends stopped";

  std::vector<std::int64_t> gaps_us;
  for (std::size_t i = 1; i < at.size(); ++i)
    gaps_us.push_back(static_cast<std::int64_t>(at[i] - at[i - 1]) / 1000);
  std::nth_element(gaps_us.begin(), gaps_us.begin() + 25, gaps_us.end());
  const std::int64_t median = gaps_us[25];
  if (std::abs(median - 20'000) > 1'000 && late_us >= kStallBoundUs)
    GTEST_SKIP() << rt::testing::not_in_time(late_us, kStallBoundUs,
                                             "median gap " + std::to_string(median) + " us");
  EXPECT_NEAR(median, 20'000, 1'000) << "median resend gap in us";
}

}  // namespace
}  // namespace engine::tess
