// A served native flow in the pacer: the transmit channels staged into packets of the native
// frames per packet, the flow's and each slot's fade-in, slot changes, stops and a receiver
// silent for more than 10 s, on a manual clock with PTP fed by hand.

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/pacer.hpp"
#include "src/engine/net/testing/ptp.hpp"

namespace engine::net {
namespace served_test {

// The engine's output: channel c carries (c + 1) / 10.
struct Steady final : Directions {
  bool has_out() const override { return true; }
  bool has_in() const override { return false; }
  void out(std::span<float> frames, std::uint32_t, std::uint64_t) override {
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i % 3 + 1) / 10;
  }
  void in(std::span<const float>, std::uint32_t, std::uint64_t) override {}
  void resync() override {}
};

struct Rig {
  rt::ManualClock clock{1'000'000'000'000};
  std::unique_ptr<Pacer> p;
  std::uint64_t pos = 0;

  // Without the AES67 stream, three native channels keep channel c at (c + 1) / 10.
  explicit Rig(bool aes67 = true) {
    proto::AoipConfig cfg;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
    if (aes67) cfg.transmits.push_back({"t", proto::Ipv4::of(239, 1, 1, 2), 5004, 1});  // first
    cfg.native_tx = aes67 ? 2 : 3;
    p = std::make_unique<Pacer>(cfg, clock.now_ns(), std::make_unique<Steady>());
    test::lock_ptp(*p, clock);
  }
  // One processed tick: the queue work, then the wake; its native packet count.
  std::uint64_t tick() {
    for (;;) {
      clock.set(std::max(clock.now_ns(), p->grid().deadline()));
      pos = p->grid().locked() ? p->grid().next_pos() : 0;
      p->native_queue_work(clock.now_ns());
      const auto w = p->wake_at(clock.now_ns(), clock.now_ns());
      if (w.processed) return w.native;
    }
  }
  // A flow with room for `room` packets (a block's worth unless told).
  NativeFlow* serve(std::array<std::uint16_t, 4> slots, std::uint32_t handle,
                    std::optional<std::size_t> room = std::nullopt) {
    auto* f = new NativeFlow;
    f->packets.assign(
        std::size_t{p->native()->packet_len} * room.value_or(p->native()->packets_per_block), 0);
    f->slots = slots;
    f->handle = handle;
    EXPECT_TRUE(p->native()->flows.push(f));
    return f;
  }
};

float sample(const NativeFlow& f, std::size_t packet, std::size_t frame, std::size_t slot) {
  return aoip::sample::get24(f.packets.data() + packet * 57 + 9 + 12 * frame + 3 * slot);
}

TEST(Served, PacketsFadesAndSlots) {
  Rig rig;
  ASSERT_TRUE(rig.p->native());
  EXPECT_EQ(rig.p->native()->fpp, 4u);
  EXPECT_EQ(rig.p->native()->packet_len, 57u);
  NativeFlow* f = rig.serve({2, 0, 9, 1}, 0x00077000);
  EXPECT_EQ(rig.tick(), 12u) << "48 frames in packets of 4";
  EXPECT_EQ(f->staged, 12u);
  EXPECT_EQ(rig.p->serving(), 1u);
  // The header: the position the tick is sent for (pos + latency), seconds and frames at 48 kHz.
  std::array<std::uint8_t, 9> head{};
  aoip::flow::write(rig.pos + 72, head);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), f->packets.begin()));
  // Native channel 2 is output channel 3 (after the AES67 channel): 0.3, faded in over 480.
  EXPECT_EQ(sample(*f, 0, 0, 0), 0.0f) << "the fade starts from silence";
  EXPECT_NEAR(sample(*f, 11, 3, 0), 0.3f * 47 / 480, 1e-6)
      << "a new flow fades in once, not per slot";
  EXPECT_EQ(sample(*f, 11, 3, 1), 0.0f) << "slot 0: silence";
  EXPECT_EQ(sample(*f, 11, 3, 2), 0.0f) << "channel 9 past native_tx: silence";
  for (int t = 0; t < 10; ++t) rig.tick();
  EXPECT_NEAR(sample(*f, 0, 0, 0), 0.3f, 1e-6);
  EXPECT_NEAR(sample(*f, 0, 0, 3), 0.2f, 1e-6);

  // A slot change fades the changed slots in again; the unchanged slot keeps its level.
  ASSERT_TRUE(rig.p->native()->slots.push({0x00077000, {2, 1, 0, 1}}));
  rig.tick();
  EXPECT_NEAR(sample(*f, 0, 0, 0), 0.3f, 1e-6);
  EXPECT_EQ(sample(*f, 0, 0, 1), 0.0f);
  EXPECT_NEAR(sample(*f, 0, 0, 3), 0.2f, 1e-6);
  EXPECT_EQ(f->slots, (std::array<std::uint16_t, 4>{2, 1, 0, 1}));
}

TEST(Served, StopsAndSilentReceiversComeBack) {
  Rig rig;
  NativeFlow* a = rig.serve({1, 0, 0, 0}, 1);
  NativeFlow* b = rig.serve({2, 0, 0, 0}, 2);
  rig.tick();
  EXPECT_EQ(rig.p->serving(), 2u);
  ASSERT_TRUE(rig.p->native()->stops.push(1));
  rig.tick();
  NativeFlow* back = nullptr;
  ASSERT_TRUE(rig.p->native()->returned.pop(back));
  EXPECT_EQ(back, a);
  EXPECT_EQ(rig.p->serving(), 1u);
  // b heard at its arrival; just under 10 s later it stays, just over it comes back.
  const std::uint64_t heard = b->heard;
  rig.clock.set(heard + 10'000'000'000);
  rig.tick();
  EXPECT_EQ(rig.p->serving(), 1u);
  rig.clock.set(heard + 10'000'000'001 + 1'000'000);
  rig.tick();
  ASSERT_TRUE(rig.p->native()->returned.pop(back));
  EXPECT_EQ(back, b);
  EXPECT_EQ(rig.p->native_silenced(), 1u);
  delete a;
  delete b;
}

// A follower that sends only native flows fades them out over 20 ms on a stop, as it would its
// AES67 streams, and is drained only once the fade has run out.
TEST(Served, ANativeOnlyFollowerFadesOutOnStop) {
  Rig rig(false);
  NativeFlow* f = rig.serve({1, 0, 0, 0}, 1);
  for (int t = 0; t < 11; ++t) rig.tick();  // past the flow's own fade-in
  EXPECT_NEAR(sample(*f, 0, 0, 0), 0.1f, 1e-6);
  rig.p->begin_stop_fade();
  for (int k = 0; k < 20; ++k) {
    EXPECT_FALSE(rig.p->stop_faded()) << k;
    rig.tick();
    EXPECT_NEAR(sample(*f, 11, 3, 0), 0.1f * static_cast<float>(960 - 48 * k) / 960, 1e-6) << k;
  }
  EXPECT_TRUE(rig.p->stop_faded());
  rig.tick();
  EXPECT_EQ(sample(*f, 0, 0, 0), 0.0f);
  ASSERT_TRUE(rig.p->native()->stops.push(1));
  rig.tick();
  NativeFlow* back = nullptr;
  while (rig.p->native()->returned.pop(back)) delete back;
}

// A flow buffer without room for a block's packets is never written past: the rest of the
// block is dropped and counted (the pace loop adds the count to the failed sends).
TEST(Served, ABufferWithoutRoomDropsAndCounts) {
  Rig rig;
  NativeFlow* whole = rig.serve({1, 0, 0, 0}, 1);
  NativeFlow* small = rig.serve({1, 0, 0, 0}, 2, 5);
  EXPECT_EQ(rig.tick(), 12u + 5u);
  EXPECT_EQ(whole->staged, 12u);
  EXPECT_EQ(small->staged, 5u);
  EXPECT_EQ(rig.p->no_room(), 7u);
  rig.tick();
  EXPECT_EQ(rig.p->no_room(), 14u);
  ASSERT_TRUE(rig.p->native()->stops.push(1));
  ASSERT_TRUE(rig.p->native()->stops.push(2));
  rig.tick();
  NativeFlow* back = nullptr;
  while (rig.p->native()->returned.pop(back)) delete back;
}

// Through the pace loop the dropped packets are failed sends: with every sent one leaving its
// socket, `tx_errs` is exactly what found no room.
TEST(Served, PacketsWithoutRoomCountAsFailedSends) {
  const auto r = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks ok;
    Rig rig;
    NativeFlow* f = rig.serve({1, 0, 0, 0}, 1, 5);
    auto tx =
        aoip::sock::Tx::open(aoip::sock::ip4(127, 0, 0, 1), aoip::sock::ip4(127, 0, 0, 1), 5999, 0);
    if (!tx) return std::string("socket");
    f->socket = std::move(*tx);
    struct Stop final : PaceSink {
      std::atomic<std::uint8_t> request{0}, faded{0};
      std::uint64_t until = 0;
      void woke(const Pacer&, PaceCounts&, std::uint64_t now) noexcept override {
        if (now >= until) request.store(1), faded.store(1);
      }
    } stop;
    stop.until = rig.clock.now_ns() + 10'000'000;
    std::optional<Socks> none;
    PaceCounts counts;
    std::atomic<std::uint8_t> stopped{0};
    pace(*rig.p, none, nullptr, counts, {&stop.request, &stop.faded, &stopped}, rig.clock, &stop);
    ok(rig.p->no_room() >= 7 * 9, "dropped " + std::to_string(rig.p->no_room()));
    ok(counts.tx_native.load() * 7 == rig.p->no_room() * 5, "5 sent for every 7 dropped");
    ok(counts.tx_errs.load() == rig.p->no_room(),
       "failed sends " + std::to_string(counts.tx_errs.load()));
    rig.p->native()->stops.push(1);
    rig.p->native_queue_work(rig.clock.now_ns());
    NativeFlow* back = nullptr;
    while (rig.p->native()->returned.pop(back)) delete back;
    return ok.failures;
  });
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

}  // namespace served_test
}  // namespace engine::net
