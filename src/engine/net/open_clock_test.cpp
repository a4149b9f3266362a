// The network endpoint as the clock device, opened for real in a namespace of its own (loopback
// only, no PTP master, so the pace thread runs the plan on the local clock): the opened record,
// the engine cycle running per wake or per engine block on the mixer thread, the fade on close,
// sockets that fail, and a thread that cannot start.

#include "src/engine/net/open_clock.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/net/clock.hpp"

namespace engine::net {
namespace {

template <class F>
bool eventually(F ok) {
  for (int i = 0; i < 500; ++i) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ok();
}

proto::AoipConfig endpoint(proto::AoipFormat format) {
  proto::AoipConfig c;
  c.id = 9;
  c.format = format;
  c.iface = proto::Ipv4::of(127, 0, 0, 1);
  c.receives.push_back({proto::Ipv4::of(239, 69, 2, 1), 5004, 2, {}, {}});
  c.transmits.push_back({"Main", proto::Ipv4::of(239, 69, 2, 2), 5004, 2});
  c.native_rx = format == proto::AoipFormat::Native ? 4 : 0;
  return c;
}

TEST(OpenClock, WithoutAnEndpoint) {
  auto r = open_clock("aoip:9", std::nullopt, 0, std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no network audio endpoint set");
}

// Closing as the engine does: the closing flag, the engine cycle fades, the threads end.
std::string close(NetClock c) {
  auto shared = c.duplex.shared;
  audio::drop_off_thread(std::move(c.duplex), false).join();
  { audio::NetRun gone = std::move(c.net); }  // joins the endpoint's threads
  if (!audio::Shared::get(shared->faded)) return "not faded\n";
  if (audio::Shared::get(shared->error)) return "failed\n";
  return "";
}

TEST(OpenClock, RunsThePlanPerWakeOrOnTheMixerThread) {
  struct Case {
    proto::AoipFormat format;
    std::optional<std::uint32_t> asked;
    std::uint32_t block, wire;
    bool mixer;
    const char* notice;
    std::uint16_t ins;
  };
  using F = proto::AoipFormat;
  for (const Case& k :
       {Case{F::Aes67, std::nullopt, 48, 48, false, "", 2},
        Case{F::Aes67, 64, 48, 48, false, "The network clock runs the engine at 48 frames: 48, not 64", 2},
        Case{F::Native, 8, 8, 8, false, "", 6},
        Case{F::Native, 60, 64, 8, true, "The network clock runs the engine at 8, 16, 32, 64, 128, "
                                         "256, 512, 1024 frames: 64, not 60", 6}}) {
    SCOPED_TRACE(k.block);
    const auto result = platform::ns::testing::in_child([&] {
      platform::ns::testing::Checks check;
      auto c = open_clock("aoip:9", k.asked, 0, endpoint(k.format));
      if (!c) return "open: " + c.error();
      check(c->duplex.block == k.block && c->wire == k.wire && c->mixer == k.mixer,
            "block " + std::to_string(c->duplex.block) + " wire " + std::to_string(c->wire));
      check(c->duplex.block_note.value_or("") == k.notice,
            "notice: " + c->duplex.block_note.value_or("none"));
      check(c->duplex.inputs == k.ins && c->duplex.outputs == 2 && c->duplex.rate == 48000,
            "channels and rate");
      check(!c->duplex.output && !c->duplex.input, "no device streams");
      check(c->device_id == clock_device_id("aoip:9") && (c->device_id >> 31) == 1, "device id");
      check(c->net.threads.size() == (k.format == F::Native ? 4u : 3u),
            "pace, rejoin, sap, and ctrl for native channels");
      const auto& sh = *c->duplex.shared;
      check(eventually([&] { return sh.callbacks.load() > 20; }), "the engine cycle runs");
      check(sh.callback_size.load() == k.block, "cycle frames " + std::to_string(sh.callback_size.load()));
      check(sh.input_peak.load() == 0, "free run: no network input measured");
      return check.failures + close(std::move(*c));
    });
    if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
    EXPECT_EQ(*result, "");
  }
}

// Sockets that cannot open leave the clock running on the local clock; a pace thread that
// cannot start fails the open and stops the mixer that was already running.
TEST(OpenClock, SocketsFailingAndThreadsRefused) {
  const auto result = platform::ns::testing::in_child([] {
    platform::ns::testing::Checks check;
    auto cfg = endpoint(proto::AoipFormat::Aes67);
    cfg.iface = proto::Ipv4::of(192, 168, 1, 20);
    auto c = open_clock("aoip:9", std::nullopt, 0, cfg);
    if (!c) return "open without sockets: " + c.error();
    check(eventually([&] { return c->duplex.shared->callbacks.load() > 20; }),
          "runs without sockets");
    std::string out = check.failures + close(std::move(*c));

    std::atomic<bool> mixer_ended{false};
    const ThreadStarter refuse_pace = [&](const std::string& name, std::function<void()> body)
        -> tl::expected<std::thread, std::string> {
      if (name == "aoip pace") return tl::unexpected(std::string("Resource temporarily unavailable"));
      return std::thread([&mixer_ended, b = std::move(body)] {
        b();
        mixer_ended = true;
      });
    };
    auto refused = open_clock("aoip:9", 64, 0, endpoint(proto::AoipFormat::Native),
                              audio::Time::process(), refuse_pace);
    if (refused || refused.error() != "Resource temporarily unavailable")
      out += "refused: " + (refused ? std::string("opened") : refused.error()) + "\n";
    if (!eventually([&] { return mixer_ended.load(); })) out += "the mixer did not end\n";
    return out;
  });
  if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
