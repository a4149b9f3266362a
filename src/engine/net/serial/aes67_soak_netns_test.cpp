// A 125 µs, 64-channel AES67 stream into a real engine over 30 s on the wall clock: a real-time
// soak, run with the benchmarks (scripts/bench), not in every test run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "src/engine/net/serial/testing/aes67.hpp"

namespace engine::net::test {
namespace {

// The engine as it runs a show: its network and clock threads promoted to real-time priority
// (refused where the machine does not allow it, which the engine logs).
class Aes67Soak : public Aes67IntoEngine {
 protected:
  bool realtime() const override { return true; }
};

// A 64-channel stream of 125 µs packets (eight a millisecond tick) into the engine, whose
// endpoint is its clock device: over 30 s not one packet is dropped as late.
TEST_F(Aes67Soak, A125usStreamOf64ChannelsLosesNoPacketAsLate) {
  constexpr int kSeconds = 30;
  constexpr std::size_t kPacket = aoip::rtp::packet_len(64, 6);
  const proto::AoipConfig ep = endpoint({{proto::Ipv4::of(239, 69, 0, 1), 5004, 64, {}, {}}});
  ASSERT_TRUE(engine_->send(proto::Command{proto::cmd::SetAoip{{ep}}}) &&
              engine_->send(proto::Command{proto::cmd::SelectDevice{ep.device()}}) &&
              eventually(10s, [&] {
                auto s = engine_->state();
                return s && proto::open_of(s->device_state) != nullptr;
              }))
      << engine_->log();
  send("239.69.0.1", 1000, 64, 125, kSeconds + 40);

  // What is on the wire: a second of the stream as a listener beside the sender hears it.
  Checks ok, timely;
  const auto wire = platform::ns::testing::in_child(
      [&] {
        auto rx = aoip::sock::Rx::open(5004, aoip::sock::ip4(239, 69, 0, 1), hub_->addr('a'));
        if (!rx) return std::string("no listener");
        std::vector<std::uint8_t> buf(16384);
        std::map<std::size_t, std::size_t> sizes;
        std::uint64_t first = 0;
        for (const std::uint64_t end = aoip::sock::now_ns() + 10'000'000'000ull;
             aoip::sock::now_ns() < end && (first == 0 || aoip::sock::now_ns() < first + 1'000'000'000);) {
          pollfd p{rx->fd(), POLLIN, 0};
          ::poll(&p, 1, 50);
          while (auto d = rx->try_recv(buf)) {
            if (first == 0) first = aoip::sock::now_ns();
            ++sizes[d->len];
          }
        }
        return sizes.size() == 1 && sizes.begin()->first == kPacket && sizes.begin()->second > 7000
                   ? std::string()
                   : "not one size of " + std::to_string(kPacket) + " bytes, 8000 a second (" +
                         std::to_string(sizes.size()) + " sizes, first " +
                         (sizes.empty() ? std::string("none")
                                        : std::to_string(sizes.begin()->first) + " x " +
                                              std::to_string(sizes.begin()->second)) +
                         ")";
      },
      hub_->ns('a'));
  ok(wire && wire->empty(), "the stream on the wire: " + wire.value_or("no namespace"));

  // The endpoint's counters in the performance report once the stream plays, and 30 s on.
  const auto counters = [&](const proto::PerfMeter& p) -> const proto::NetCounters* {
    for (const auto& d : p.counters.devices)
      if (d.id == "aoip:2" && d.net) return &*d.net;
    return nullptr;
  };
  // The packets of each of the engine's 10 s network reports in `log` from `from` on.
  const auto report_pkts = [](const std::string& log, std::size_t from) {
    std::vector<std::uint64_t> out;
    for (auto at = log.find("network audio device=aoip:2 ", from); at != std::string::npos;
         at = log.find("network audio device=aoip:2 ", at + 1)) {
      const auto p = log.find(" pkts=", at);
      if (p != std::string::npos) out.push_back(std::stoull(log.substr(p + 6, 12)));
    }
    return out;
  };
  // A whole report of the stream: 10 s at 8000 packets a second, give or take a report's edge.
  constexpr std::uint64_t kWindow = 79'000;
  ok(eventually(30s,
                [&] {
                  const auto p = report_pkts(engine_->log(), 0);
                  return !p.empty() && p.back() >= kWindow;
                }),
     "a whole report of the stream");
  const std::size_t from = engine_->log().size();
  const auto before = perf();
  StallProbe probe;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto after = perf();
  const std::uint64_t probe_us = probe.stop();
  const auto during = report_pkts(engine_->log(), from);
  ok(during.size() >= 2 && std::all_of(during.begin(), during.end(),
                                       [&](std::uint64_t n) { return n >= kWindow; }),
     "the stream played throughout: " + std::to_string(during.size()) + " reports");
  ok(before && counters(*before) && after && counters(*after),
     "the endpoint's counters in the performance report");
  std::string seen = "no counters";
  if (before && after && counters(*before) && counters(*after)) {
    const proto::NetCounters &a = *counters(*before), &b = *counters(*after);
    seen = "late " + std::to_string(b.late.n - a.late.n) + ", concealed " +
           std::to_string(b.concealed.n - a.concealed.n) + ", stalls " +
           std::to_string(b.stalls.n - a.stalls.n);
    timely(b.late.n == a.late.n, "packets dropped as late over 30 s: " + seen);
  }
  // A packet has more than 1 ms of the 1.5 ms receive latency to spare: a machine that holds
  // no ready thread up that long makes none late.
  const std::string verdict = timed_verdict(ok, timely, probe_us, 1000, seen);
  std::cout << "over " << kSeconds << " s: " << seen << "; the probe woke at most " << probe_us
            << " us late\n";
  if (verdict.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "") << engine_->log() << sender_logs();
}

}  // namespace
}  // namespace engine::net::test
