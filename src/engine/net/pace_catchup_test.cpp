// A native receive flow on a 1 ms tick brings a dozen packets a tick. After a stall (the
// receiver's, or the sender's, whose catch-up then arrives in one burst) packets queue in the
// flow's socket; the pace loop must take them all before the ticks that read them, so nothing
// that came before its tick is read as missing and dropped as late afterwards. The loop runs
// on a manual clock in a private namespace, its servo fed by hand; a sink plays the sender.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/testing/ptp.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

constexpr std::uint64_t kT0 = 1'000'000'000'000, kMs = 1'000'000;
constexpr std::uint32_t kFpp = 4, kTick = 48;
constexpr std::uint16_t kPort = 14336;

// The far end of the flow, told every wake: it sends the packets of the tick the receiver reads
// next (a sender 1.5 ms ahead of its receiver, as on the network). One stall of `stall` ticks at
// wake `stall_at`: the receiver's (the clock jumps on; the sender has sent the stall's packets
// meanwhile) or the sender's (nothing goes out for the stall, then all of it at once).
struct Sender final : PaceSink {
  rt::ManualClock& clock;
  aoip::sock::Tx& tx;
  std::atomic<std::uint8_t>& request;
  bool receiver_stalls;
  int wakes = 0, stall_at = 40, stop_at = 100;
  std::uint64_t stall = 10;           // ticks
  std::optional<std::uint64_t> next;  // the next position to send
  std::optional<std::uint64_t> held;  // the sender's stall: the first position it held back
  std::uint64_t unavoidable = 0;      // ticks read before their held-back packets were sent
  bool send_failed = false;

  Sender(rt::ManualClock& c, aoip::sock::Tx& t, std::atomic<std::uint8_t>& r, bool receiver)
      : clock(c), tx(t), request(r), receiver_stalls(receiver) {}

  void send_until(std::uint64_t end) {
    std::vector<std::uint8_t> p(aoip::flow::header_len + 3 * kFpp, 0);
    for (; *next < end; *next += kFpp) {
      aoip::flow::write(*next, p);
      send_failed = send_failed || !tx.send(p);
    }
  }
  void woke(const Pacer& pacer, PaceCounts&, std::uint64_t) noexcept override {
    ++wakes;
    if (wakes >= stop_at) request.store(1);
    if (!pacer.grid().locked()) return;
    const std::uint64_t read_next = pacer.grid().next_pos();
    if (!next) next = read_next;
    if (wakes == stall_at) {
      if (receiver_stalls) {
        send_until(read_next + (stall + 1) * kTick);
        clock.advance(stall * kMs);
        return;
      }
      held = *next;
    }
    if (held && wakes < stall_at + static_cast<int>(stall)) return;
    if (held) {
      // The ticks read of the held-back span were missing whatever the receiver does.
      unavoidable = (read_next - *held) / kTick;
      held.reset();
    }
    send_until(read_next + kTick);
  }
};

TEST(PaceCatchUp, QueuedNativePacketsAreTakenBeforeTheTicksThatReadThem) {
  const auto r = platform::ns::testing::in_child([] {
    Checks ok;
    for (const bool receiver_stalls : {true, false}) {
      const std::string what = receiver_stalls ? "receiver stalls: " : "sender stalls: ";
      proto::AoipConfig cfg;
      cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
      cfg.native_rx = 1;
      auto opened = socks(cfg);
      if (!opened) return std::string("sockets");
      std::optional<Socks> s = std::move(*opened);
      auto tx = aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 1), aoip::sock::ip4(127, 0, 0, 1),
                                     kPort, 0);
      auto rx = aoip::sock::Rx::open(kPort, std::nullopt, aoip::sock::ip4(127, 0, 0, 1));
      if (!tx || !rx) return std::string("flow sockets");

      rt::ManualClock clock(kT0);
      Pacer p(cfg, clock.now_ns(), std::unique_ptr<Directions>{});
      test::lock_ptp(p, clock);
      auto* flow = new RxFlow(1, 48000, kTick);
      flow->socket = std::move(*rx);
      flow->map.push_back({0, 0});
      if (!p.native()->rx_new.push(flow)) return std::string("queue");

      PaceCounts counts;
      std::atomic<std::uint8_t> request{0}, stopped{0}, failed{0};
      Sender sender(clock, *tx, request, receiver_stalls);
      pace(p, s, nullptr, counts, {&request, nullptr, &stopped, &failed}, clock, &sender);

      const RxFlow* f = p.rx_flows()[0].get();
      ok(f != nullptr && stopped.load() == 1 && failed.load() == 0, what + "ran and stopped");
      if (f == nullptr) continue;
      ok(!sender.send_failed, what + "every packet sent");
      ok(f->jitter.packets() > 800, what + "packets " + std::to_string(f->jitter.packets()));
      ok(receiver_stalls == (sender.unavoidable == 0), what + "held-back ticks read");
      ok(f->underruns == sender.unavoidable, what + "ticks missing " +
                                                 std::to_string(f->underruns) + ", unavoidable " +
                                                 std::to_string(sender.unavoidable));
      ok(f->jitter.late() == sender.unavoidable * (kTick / kFpp),
         what + "late " + std::to_string(f->jitter.late()));
    }
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

}  // namespace
}  // namespace engine::net
