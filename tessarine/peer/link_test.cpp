// A link end that echoes its receive ring, in one network namespace, and tess-peer in another,
// joined by a veth pair: the peer finds the end by its Beacon, claims it, and its counter audio
// must come back bit-exact at steady state.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "tessarine/src/clock_end.hpp"
#include "platform/ns/ns_testing.hpp"

namespace tessarine {
namespace {

using namespace clock_end;

using platform::ns::testing::output_of;

// The echo end in A at 198.18.77.1, tess-peer in B at .2.
struct TwoNets : platform::ns::testing::TwoNets {
  TwoNets() : platform::ns::testing::TwoNets("tess", 77) {}
};

class RealHost final : public Host {
 public:
  std::atomic<bool> stop{false};
  std::uint64_t now_ns() override { return net::monotonic_ns(); }
  bool promote(std::uint32_t) override { return false; }
  bool stopping() override { return stop.load(); }
  void heartbeat() override {}
  void stopped() override {}
  void event(const ClockEvent&) override {}
};

// The engine of the echo end: blocks of 256 frames at 48 kHz on the real clock; like the
// engine, each block publishes its position and then reads the receive ring there, so a Tick
// always names a block already read. What it found goes into the send ring at the same
// positions (missing frames count as holes and go back as zeros).
void echo_engine(Counted& c, std::atomic<bool>& stop) {
  constexpr std::uint32_t kBlock = 256, kRate = 48000;
  const std::uint32_t ch = c.rx().channels();
  std::vector<float> frame(ch);
  std::uint64_t e = 0;
  bool reading = false;  // a stream may begin at position 0
  while (!stop.load()) {
    // Start reading where the peer's stream begins.
    if (!reading && c.first[0].load() >= 0) {
      e = static_cast<std::uint64_t>(c.first[0].load());
      reading = true;
    }
    const std::uint64_t now = net::monotonic_ns();
    c.publish({e, now, kBlock});
    if (reading) {
      for (std::uint64_t p = e; p < e + kBlock; ++p) {
        if (!c.rx().read_frame(p, frame.data())) {
          std::fill(frame.begin(), frame.end(), 0.0f);
          c.holes.fetch_add(1);
        }
        c.tx()->write(p, frame.data(), ch);
      }
      c.rx().set_read(e + kBlock);
      e += kBlock;
    }
    c.rx_position.store(e);
    net::sleep_until_ns(now + std::uint64_t{kBlock} * 1'000'000'000 / kRate);
  }
}

class Link : public ::testing::TestWithParam<int> {};

TEST_P(Link, CounterAudioReturnsBitExactThroughAnEchoingEnd) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  const int channels = GetParam();
  auto host = std::make_shared<RealHost>();
  auto counted = std::make_shared<Counted>(channels, 16384);
  counted->with_out(channels, 16384);
  Config cfg;
  cfg.label = "link:1";
  cfg.name = "Echo";
  cfg.network = "";  // loopback, limited broadcast and the veth's broadcast
  cfg.beacon_ports = {27415, 27416};
  cfg.link_id = 1;
  cfg.machine = 0x77;
  cfg.leeway = 4800;
  cfg.ins = static_cast<std::uint8_t>(channels);
  cfg.outs = static_cast<std::uint8_t>(channels);
  auto end = open(cfg, counted, host);
  ASSERT_TRUE(end) << end.error();
  std::atomic<bool> stop{false};
  std::thread engine([&] { echo_engine(*counted, stop); });

  const std::string out =
      output_of(nets.in_b(std::string(TESS_PEER) + " --listen 27415 --frames 48000 --seconds 20"));
  stop = true;
  engine.join();
  host->stop = true;
  end->stop_and_join();
  nets.leave();
  std::printf("%s", out.c_str());
  EXPECT_NE(out.find("beacon from=198.18.77.1:"), std::string::npos) << out;
  EXPECT_NE(out.find("granted rate=48000 ins=" + std::to_string(channels)), std::string::npos)
      << out;
  EXPECT_NE(out.find("echo exact=4"), std::string::npos) << out;  // 48000 frames and more
  EXPECT_NE(out.find(" wrong=0 "), std::string::npos) << out;
  EXPECT_NE(out.find(" malformed=0\n"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Channels, Link, ::testing::Values(2, 64));

TEST(LinkControl, AnAskIsAppliedAndReportedAndARenameArrivesAsSent) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  auto host = std::make_shared<RealHost>();
  auto counted = std::make_shared<Counted>(2, 16384);
  counted->with_out(2, 16384);
  Config cfg;
  cfg.label = "link:2";
  cfg.name = "Echo";
  cfg.beacon_ports = {27415, 27416};
  cfg.link_id = 2;
  cfg.leeway = 4800;
  cfg.own_asks = true;  // the end answers asks itself here; the engine does so for its links
  auto end = open(cfg, counted, host);
  ASSERT_TRUE(end) << end.error();
  std::atomic<bool> stop{false};
  std::thread engine([&] { echo_engine(*counted, stop); });
  const std::string out =
      output_of(nets.in_b(std::string(TESS_PEER) + " --listen 27416 --frames 9600 --seconds 10 --ask 960"
                                             " --rename \"$(printf '\\nX')\""));
  stop = true;
  engine.join();
  auto rename = end->dev->status.take_rename();
  host->stop = true;
  end->stop_and_join();
  nets.leave();
  std::printf("%s", out.c_str());
  EXPECT_NE(out.find("leeway=960 base=960 auto_max=0 ask_seq=1 code=1"), std::string::npos) << out;
  EXPECT_NE(out.find(" malformed=0\n"), std::string::npos) << out;
  ASSERT_TRUE(rename);
  EXPECT_EQ(*rename, "\nX");  // raw here; the engine cleans it at its boundary
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

TEST(LinkLoss, RepeatsAndResendsKeepASeededLossyPathExact) {
  TwoNets nets;
  if (!nets.ok()) GTEST_SKIP() << "needs root and veth";
  ASSERT_TRUE(nets.enter_a());
  auto host = std::make_shared<RealHost>();
  auto counted = std::make_shared<Counted>(2, 16384);
  counted->with_out(2, 16384);
  Config cfg;
  cfg.label = "link:3";
  cfg.name = "Echo";
  cfg.beacon_ports = {27415};
  cfg.link_id = 3;
  cfg.leeway = 4800;
  auto end = open(cfg, counted, host);
  ASSERT_TRUE(end) << end.error();
  std::atomic<bool> stop{false};
  std::thread engine([&] { echo_engine(*counted, stop); });
  const std::string out = output_of(nets.in_b(
      std::string(TESS_PEER) + " --listen 27415 --frames 48000 --seconds 20 --loss 15 --seed 7"));
  stop = true;
  engine.join();
  const std::uint64_t saved = end->dev->status.saved.load();
  const std::uint64_t held = end->dev->held.load();
  host->stop = true;
  end->stop_and_join();
  nets.leave();
  std::printf("%s saved=%llu held=%llu\n", out.c_str(), static_cast<unsigned long long>(saved),
              static_cast<unsigned long long>(held));
  EXPECT_GT(saved, 0u);  // frames only a repeat copy brought
  EXPECT_GT(held, 0u);   // duplicates not copied twice
  EXPECT_EQ(out.find("resends=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" wrong=0 "), std::string::npos) << out;
  EXPECT_NE(out.find(" malformed=0\n"), std::string::npos) << out;
}

}  // namespace
}  // namespace tessarine
