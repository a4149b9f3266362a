// An endpoint as a follower of the clock device: audio both ways through the follower link on
// a manual clock, the start-up line, and the open through the engine's follower opener in a
// private network.

#include "src/engine/net/follow.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/net/testing/ptp.hpp"
#include "src/engine/plan/plan.hpp"

namespace engine::net {
namespace {

float sine(double hz, std::uint64_t frame) {
  return 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz *
                                            static_cast<double>(frame % 48000) / 48000.0));
}

struct Measured {
  double hz = 0, peak = 0, rms = 0;
};
Measured measure(std::span<const float> x) {
  Measured m;
  int rising = 0;
  double sq = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    m.peak = std::max(m.peak, static_cast<double>(std::fabs(x[i])));
    sq += static_cast<double>(x[i]) * x[i];
    if (i > 0 && x[i - 1] < 0 && x[i] >= 0) ++rising;
  }
  m.hz = rising * 48000.0 / static_cast<double>(x.size());
  m.rms = std::sqrt(sq / static_cast<double>(x.size()));
  return m;
}

// The clock side runs once per millisecond as the clock device's output callback does
// (cycle start, inputs popped, the plan's follower outputs written, at full gain), on the same
// manual clock as the pacer. A 1 kHz sine the plan sends to the endpoint goes out in its AES67
// packets; a 750 Hz sine arriving in packets reaches the plan; both at their level.
TEST(Follow, SineBothWaysBetweenTheClockDeviceAndTheNetwork) {
  rt::ManualClock clock{1'000'000'000'000};
  const audio::Time time{&clock, 0};
  auto link = secondary::Link::make(48000, 48000, 2, 2);
  auto made = LinkDirections::make(link, 48000, 48000, false, time);
  ASSERT_TRUE(made.has_value()) << made.error();
  ASSERT_TRUE((*made)->has_in() && (*made)->has_out());
  EXPECT_FALSE((*made)->out_dir()->drift().has_value()) << "the input direction estimates drift";

  proto::AoipConfig cfg;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 2, {}, {}});
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 2});
  Pacer p(cfg, clock.now_ns(), std::unique_ptr<Directions>(std::move(*made)));
  test::lock_ptp(p, clock);

  std::vector<secondary::LinkEntry> entries{{link, 0, 0, false}};
  std::vector<plan::Buf> ins(2, plan::Buf(48)), outs(2, plan::Buf(48));
  std::vector<float> sent, heard;
  std::uint64_t plan_frame = 0;
  std::uint16_t seq = 0;
  std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48));
  for (int ticks = 0; ticks < 1500;) {
    clock.set(std::max(clock.now_ns(), p.grid().deadline()));
    if (p.grid().locked()) {
      // The far sender's packet for this tick.
      const auto pos = static_cast<std::uint32_t>(p.grid().next_pos());
      aoip::rtp::write_header(pk, seq++, pos, 77);
      for (std::uint32_t f = 0; f < 48; ++f)
        for (int c = 0; c < 2; ++c) aoip::sample::put24(pk.data() + 12 + 6 * f + 3 * c, sine(750, pos + f));
      p.receive(0, pk, aoip::sock::ip4(198, 18, 0, 1), clock.now_ns());
    }
    const auto w = p.wake_at(clock.now_ns(), clock.now_ns());
    if (!w.processed) continue;
    ++ticks;
    p.deferred_gather(clock.now_ns());
    if (w.packets > 0 && ticks > 500)
      for (int f = 0; f < 48; ++f)
        sent.push_back(aoip::sample::get24(p.streams()[0].packet.data() + 12 + 6 * f));

    secondary::cycle_start(entries, 48, clock.now_ns());
    secondary::pop_links(entries, std::span<plan::Buf>(ins), 48);
    if (ticks > 500) heard.insert(heard.end(), ins[1].begin(), ins[1].end());
    for (std::uint32_t f = 0; f < 48; ++f) outs[0][f] = outs[1][f] = sine(1000, plan_frame + f);
    plan_frame += 48;
    secondary::block_output(entries, std::span<const plan::Buf>(outs), 48, clock.now_ns(), 960.0f,
                            0.0f, 960.0f);
  }
  ASSERT_EQ(sent.size(), 48'000u);
  ASSERT_EQ(heard.size(), 48'000u);
  const Measured out = measure(sent), in = measure(heard);
  EXPECT_NEAR(out.hz, 1000.0, 2.0);
  EXPECT_NEAR(out.peak, 0.5, 0.01);
  EXPECT_NEAR(out.rms, 0.5 / std::numbers::sqrt2, 0.01);
  EXPECT_NEAR(in.hz, 750.0, 2.0);
  EXPECT_NEAR(in.peak, 0.5, 0.01);
  EXPECT_NEAR(in.rms, 0.5 / std::numbers::sqrt2, 0.01);
  EXPECT_EQ(p.missed_ticks(), 0u);
}

// A link with one direction: only that direction exists, and an output alone estimates drift.
TEST(Follow, DirectionsFollowTheLinkRings) {
  rt::ManualClock clock{0};
  struct Case {
    std::uint64_t ins, outs;
    bool in, out, out_drift;
  };
  for (const Case c : {Case{0, 2, false, true, true}, Case{4, 0, true, false, false}}) {
    auto d = LinkDirections::make(secondary::Link::make(48000, 44100, c.ins, c.outs), 44100, 48000,
                                  false, audio::Time{&clock, 0});
    ASSERT_TRUE(d.has_value()) << d.error();
    EXPECT_EQ((*d)->has_in(), c.in);
    EXPECT_EQ((*d)->has_out(), c.out);
    if (c.out) {
      EXPECT_EQ((*d)->out_dir()->drift().has_value(), c.out_drift);
    }
  }
  // A lock of the grid starts both rings over.
  auto link = secondary::Link::make(48000, 48000, 2, 2);
  auto d = LinkDirections::make(link, 48000, 48000, false, audio::Time{&clock, 0});
  ASSERT_TRUE(d.has_value());
  (*d)->resync();
  EXPECT_EQ(link->input->recentre_wanted.load(), 1);
  EXPECT_EQ(link->output->recentre_wanted.load(), 1);
}

// A follower that never locked to PTP has sent nothing: its stop has nothing to fade, so the
// pace loop does not wait out its one-second limit.
TEST(Follow, StopWithoutLockHasNothingToFade) {
  rt::ManualClock clock{1'000'000'000'000};
  proto::AoipConfig cfg;
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 2});
  auto d = LinkDirections::make(secondary::Link::make(48000, 48000, 0, 2), 48000, 48000, false,
                                audio::Time{&clock, 0});
  ASSERT_TRUE(d.has_value());
  Pacer p(cfg, clock.now_ns(), std::unique_ptr<Directions>(std::move(*d)));
  p.begin_stop_fade();
  EXPECT_TRUE(p.stop_faded());
}

TEST(Follow, OpenLine) {
  proto::AoipConfig cfg;
  cfg.rate = 96000;
  EXPECT_EQ(open_line("aoip:4", cfg),
            "network audio open device=aoip:4 format=Aes67 rate=96000 rx=none tx=none native_tx=0 "
            "receive_ms=1.5 ptp_domain=0");
  cfg.format = proto::AoipFormat::Native;
  cfg.rate = 48000;
  cfg.native_tx = 16;
  cfg.ptp_domain = 3;
  cfg.receives.push_back({proto::Ipv4::of(239, 1, 1, 1), 5004, 8, {}, {}});
  cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5006, 2});
  EXPECT_EQ(open_line("aoip:4", cfg),
            "network audio open device=aoip:4 format=Native rate=48000 rx=239.1.1.1:5004 \u00d7 8 "
            "tx=239.1.1.2:5006 \u00d7 2 native_tx=16 receive_ms=0.5 ptp_domain=3");
}

// Waits (on real time: threads run here) until `ok`, 5 s at most.
template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

// The engine's follower opener on real sockets, in a namespace of its own with only loopback:
// a socket failure refuses the device with the system's text; an open endpoint runs its pace
// thread (heartbeat, counters of a stream heard from another address) and closes within the
// follower's fade when nothing was locked.
TEST(Follow, OpenedByTheFollowerOpenerInAPrivateNetwork) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    audio::SecRequest q;
    q.device = "aoip:3";
    proto::AoipConfig c;
    c.id = 3;
    c.iface = proto::Ipv4::of(192, 168, 1, 20);
    c.receives.push_back({proto::Ipv4::of(239, 69, 1, 1), 5004, 2, {}, {}});
    c.transmits.push_back({"Desk", proto::Ipv4::of(239, 69, 1, 2), 5004, 2});
    c.native_rx = 4;
    q.endpoint = c;
    auto refused = audio::open_secondary(q);
    check(!refused && refused.error() ==
                          "can't open the network sockets on 192.168.1.20: No such device "
                          "(os error 19)",
          "refused: " + (refused ? std::string("opened") : refused.error()));

    q.endpoint->iface = proto::Ipv4::of(127, 0, 0, 1);
    auto s = audio::open_secondary(q);
    if (!s) return "open: " + s.error();
    check(s->ins == 6 && s->outs == 2 && s->block == 48, "channels and block");
    check(s->link->input && s->link->output, "both rings");
    check(s->net->threads.size() == 4, "pace, rejoin, sap and ctrl threads");
    {
      std::lock_guard g(s->net->tx_names->first);
      check(s->net->tx_names->second == std::vector<std::string>{"Desk"}, "sent names");
    }
    auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 2), aoip::sock::ip4(239, 69, 1, 1),
                                   5004, 0);
    if (!tx) return std::string("sender: ") + tx.error().message();
    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(2, 48));
    const auto& n = *s->net->counts;
    const bool heard = eventually([&] {
      aoip::rtp::write_header(pk, 1, 480, 9);
      (void)tx->send(pk);
      return n.rx[0].packets.load() > 0 && n.packets.load() > 0;
    });
    check(heard, "a packet from another address counted");
    const std::uint64_t beat = s->shared->input_heartbeat.load();
    check(eventually([&] { return s->shared->input_heartbeat.load() > beat; }), "heartbeat");

    // The control thread answers a controller's query on the routing-control port.
    const int client = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const timeval limit{5, 0};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in arc{};
    arc.sin_family = AF_INET;
    arc.sin_port = htons(4440);
    arc.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::uint8_t query[8] = {0x28, 0x0F, 0, 8, 0xBE, 0xEF, 0x10, 0x00};
    std::uint8_t got[1500];
    const bool answered = eventually([&] {
      (void)::sendto(client, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&arc), sizeof arc);
      pollfd p{client, POLLIN, 0};
      return ::poll(&p, 1, 50) == 1 && ::recv(client, got, sizeof got, 0) > 8;
    });
    ::close(client);
    check(answered && got[6] == 0x10 && got[7] == 0x00, "the routing-control query answered");

    auto shared = s->shared;
    audio::drop_secondary_off_thread(std::move(*s), false).join();
    check(audio::Shared::get(shared->faded) && !audio::Shared::get(shared->error),
          "stopped without failing");
    return check.failures;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
