/*
 * Checks the rule for frames per packet, the layout of staged packets, and the sending of bundles
 * by time. The two tests that open sockets pass a lambda to `run`, which executes it in a private
 * network namespace and expects an empty failure text back. They then read the bundle's own
 * counters and buffer, so they depend on `write` staging packets and on `send_bundle` advancing
 * `next`.
 */
#include "src/engine/net/bundle.hpp"

#include <gtest/gtest.h>

#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

// At a native 16, the expected value is 16 for 16 channels, 8 for 17 and 4 for 40. A native 32
// with only 8 channels still gives 16.
TEST(Bundle, FramesPerPacketRule) {
  struct Case {
    std::uint64_t native_fpp;
    std::size_t channels;
    std::uint64_t fpp;
  };
  for (const Case c : {Case{16, 20, 8}, Case{16, 40, 4}, Case{32, 64, 4}, Case{8, 64, 4},
                       Case{4, 64, 4}, Case{32, 8, 16}, Case{16, 16, 16}, Case{16, 17, 8}})
    EXPECT_EQ(bundle_fpp(c.native_fpp, c.channels), c.fpp) << c.native_fpp << " " << c.channels;
}

// Failures come back as text, where an empty string means every check held. Without a namespace
// the test is skipped, not failed.
void run(const std::function<std::string()>& check) {
  const auto r = platform::ns::testing::in_child(check);
  if (!r) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*r, "");
}

constexpr auto kLo = aoip::sock::ip4(127, 0, 0, 1);

TEST(Bundle, FourPacketsPerThirtyTwoFramesAndNeverPastTheBuffer) {
  run([] {
    Checks ok;
    // Two bundle channels carrying native transmit channels 2 and 1; 8 frames per packet under
    // a native 32; room for one block of one 32-frame chunk.
    auto b = Bundle::make({{2, 1}, 8, 1, aoip::sock::ip4(239, 69, 6, 1)}, 32, 1, kLo, 48000);
    ok(b.has_value(), "bundle");
    if (!b) return ok.failures;
    // A packet is 9 header bytes plus 3 bytes for each of 2 × 8 samples, 57 in all.
    ok(b->len == 9 + 3 * 2 * 8 && b->buf.size() == 4 * b->len, "one block of four packets");
    // 8 / 48000 s is 166,666.67 ns, cut to whole nanoseconds.
    ok(b->spacing == 166'666 && b->packet_period == 166'666, "8 frames at 48 kHz");
    std::vector<float> stage(32 * 3);
    for (std::size_t f = 0; f < 32; ++f)
      for (std::size_t c = 0; c < 3; ++c)
        stage[f * 3 + c] = static_cast<float>(f * 3 + c) / 1024.0f;
    ok(b->write(stage, 3, 32, 96'000) == 0 && b->staged == 4, "four packets");
    for (std::size_t k = 0; k < 4; ++k) {
      const auto h = aoip::flow::parse({b->buf.data() + k * b->len, b->len});
      ok(h && h->ts == 96'000 + 8 * k, "packet " + std::to_string(k) + " at p + 8k");
    }
    // Frame 9 (packet 1, frame 1): slot 0 is native channel 2, slot 1 channel 1.
    const std::uint8_t* s = b->buf.data() + b->len + 9 + 3 * 2;
    // Native channels count from 1, so channel 2 of frame 9 is stage index 28 and channel 1 is 27.
    ok(aoip::sample::get24(s) == stage[9 * 3 + 1] && aoip::sample::get24(s + 3) == stage[9 * 3],
       "channel map");
    // The next block before anything was sent: no room, nothing written past the buffer.
    const auto before = b->buf;
    ok(b->write(stage, 3, 32, 96'032) == 4, "four packets without room");
    ok(b->buf == before && b->buf.size() == 4 * b->len, "buffer untouched");
    return ok.failures;
  });
}

TEST(Bundle, SendsWhatIsDueAndSkipsQuietly) {
  run([] {
    Checks ok;
    auto rx = aoip::sock::Rx::open(4321, aoip::sock::ip4(239, 69, 6, 2), kLo);
    auto made = Bundle::make({{1}, 4, 2, aoip::sock::ip4(239, 69, 6, 2)}, 4, 4, kLo, 48000);
    ok(rx && made, "sockets");
    if (!rx || !made) return ok.failures;
    // Slot 0 stays empty, so `send_bundle` also has to cope with a slot that holds no bundle.
    std::vector<std::optional<Bundle>> slots(2);
    slots[1] = std::move(*made);
    Bundle& b = *slots[1];
    std::vector<float> stage(4, 0.5f);
    for (std::uint64_t k = 0; k < 3; ++k) b.write(stage, 1, 4, 4 * k);
    b.t0 = 1'000'000;
    b.spacing = 100'000;
    ok(send_bundle(slots, 999'999) == 0 && b.next == 0, "t0 in the future: nothing");
    // Packets fall due at 1.0, 1.1 and 1.2 ms; at 1.1 ms the first two have gone and the third
    // waits.
    ok(send_bundle(slots, 1'100'000) == 0 && b.next == 2, "two due");
    std::vector<std::uint8_t> buf(2048);
    int got = 0;
    while (rx->try_recv(buf)) ++got;
    ok(got == 2, "two sent: " + std::to_string(got));
    b.skip = true;
    ok(send_bundle(slots, 5'000'000) == 0, "skipped: no failures");
    ok(b.next == 0 && b.staged == 0, "passed over and reset");
    ok(!rx->try_recv(buf), "nothing sent while skipped");
    return ok.failures;
  });
}

}  // namespace
}  // namespace engine::net
