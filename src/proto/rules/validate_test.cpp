/*
 * Tests the checks of endpoint and link lists and the shared helpers against exact texts and
 * values. The table tests start from a valid config, change it with one lambda per case and
 * compare the returned refusal, where nullopt means the list may stand. Cases that break two rules
 * at once pin which check comes first. Rules between endpoints get their own test, which alters
 * the same configs step by step, so the order of its statements matters.
 */
#include "src/proto/rules/validate.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

// Valid as it stands: one received stream of 8 channels, nothing sent and no native channels, so
// clearing receives leaves an endpoint that does nothing.
AoipConfig endpoint(std::uint32_t id = 1) {
  AoipConfig e;
  e.id = id;
  e.name = "Stage";
  e.iface = Ipv4::of(192, 168, 1, 10);
  e.rate = 48000;
  e.receives = {AoipRx{Ipv4::of(239, 69, 1, 1), 5004, 8, "", {}}};
  return e;
}

AoipTx sent(Ipv4 group, std::uint16_t port, std::uint16_t channels = 2) {
  return AoipTx{"Mix", group, port, channels};
}

TEST(ValidateTest, EndpointChecksInTheirOrder) {
  struct Case {
    std::string what;
    std::function<void(AoipConfig&)> change;
    std::optional<std::string> refusal;
  };
  // The AES67 latency floor matches a packet of 48 frames: 48 / 44.1 is 1.09 ms, and at 48 kHz it
  // is 1 ms. NaN gets the same range text. In the last case 128 native channels join the 8 the
  // base endpoint receives, 136 against a limit of 128.
  const std::vector<Case> cases = {
      {"valid", [](AoipConfig&) {}, std::nullopt},
      {"id", [](AoipConfig& e) { e.id = 256; }, "an endpoint's id: 1\u2013255"},
      {"id before rate", [](AoipConfig& e) { e.id = 0, e.rate = 1; },
       "an endpoint's id: 1\u2013255"},
      {"rate", [](AoipConfig& e) { e.rate = 32000; }, "44.1, 48, 88.2 or 96 kHz"},
      {"native rate", [](AoipConfig& e) { e.format = AoipFormat::Native, e.rate = 96000; },
       "native streams at 96 kHz aren't measured yet (a capture from a device at that rate "
       "fills the table): 48 kHz for now"},
      {"name", [](AoipConfig& e) { e.name = "a\nb"; }, "the name: up to 64 characters, one line"},
      {"iface", [](AoipConfig& e) { e.iface = Ipv4::of(239, 1, 1, 1); },
       "239.1.1.1 is not an adapter's address"},
      {"aes67 44.1 default latency", [](AoipConfig& e) { e.rate = 44100; }, std::nullopt},
      {"aes67 44.1 latency below minimum",
       [](AoipConfig& e) { e.rate = 44100, e.receive_ms = 1.0f; },
       "receive latency 1.09\u20135 ms for AES67: a packet can't be read before it is whole"},
      {"latency NaN", [](AoipConfig& e) { e.receive_ms = std::nanf(""); },
       "receive latency 1\u20135 ms for AES67: a packet can't be read before it is whole"},
      {"ptp", [](AoipConfig& e) { e.ptp_domain = 128; }, "PTP domain 0\u2013127"},
      {"nothing", [](AoipConfig& e) { e.receives.clear(); },
       "an endpoint receives or sends one stream at least"},
      {"native channels at 96k", [](AoipConfig& e) { e.rate = 96000, e.native_rx = 2; },
       "native sending and receiving at 48 kHz only"},
      {"native counts", [](AoipConfig& e) { e.native_tx = 65; },
       "up to 64 channels sent, 128 received"},
      {"subscription",
       [](AoipConfig& e) {
         // Both entries claim channel 2, which lies within the 4 channels set here, so the refusal
         // comes from the repeat.
         e.native_rx = 4, e.native_subs = {{2, "a", "1"}, {2, "b", "1"}};
       },
       "a native subscription of receive channel 2"},
      {"control traffic",
       [](AoipConfig& e) {
         // It takes group and port together: the next case keeps this group on port 5004 and
         // passes.
         e.receives[0].group = Ipv4::of(239, 255, 255, 255), e.receives[0].port = 9875;
       },
       "239.255.255.255:9875 is the network's control, PTP or SAP traffic"},
      {"sap address elsewhere",
       [](AoipConfig& e) { e.receives[0].group = Ipv4::of(239, 255, 255, 255); }, std::nullopt},
      {"received twice", [](AoipConfig& e) { e.receives.push_back(e.receives[0]); },
       "239.69.1.1:5004 is received twice"},
      {"8 sent channels at 48k",
       [](AoipConfig& e) { e.transmits = {sent(Ipv4::of(239, 69, 2, 1), 5004, 8)}; }, std::nullopt},
      {"8 sent channels at 96k",
       [](AoipConfig& e) {
         // The case above passes with these 8 channels at 48 kHz; only the rate differs.
         e.rate = 96000, e.transmits = {sent(Ipv4::of(239, 69, 2, 1), 5004, 8)};
       },
       "1\u20135 channels per sent stream at 96 kHz"},
      {"unnamed stream",
       [](AoipConfig& e) {
         e.transmits = {AoipTx{"", Ipv4::of(239, 69, 2, 1), 5004, 2}};
       },
       "the stream's name: 1\u201364 characters, one line"},
      {"receive total", [](AoipConfig& e) { e.native_rx = 128; },
       "up to 64 channels sent, 128 received"},
  };
  for (const auto& c : cases) {
    // A new endpoint for each case keeps one change from leaking into the next.
    AoipConfig e = endpoint();
    c.change(e);
    EXPECT_EQ(check_endpoints(std::vector{e}), c.refusal) << c.what;
  }
}

TEST(ValidateTest, EndpointListsAndAdapters) {
  EXPECT_EQ(check_endpoints(std::vector<AoipConfig>{}), std::nullopt);
  std::vector<AoipConfig> five(5, AoipConfig{});  // refused before any is looked at
  EXPECT_EQ(check_endpoints(five), "up to 4 network endpoints");
  EXPECT_EQ(check_endpoints(std::vector{endpoint(3), endpoint(3)}), "two endpoints with id 3");

  AoipConfig a = endpoint(1), b = endpoint(2);
  a.transmits = {sent(Ipv4::of(239, 69, 9, 9), 5004)};
  b.transmits = a.transmits;
  // A different group keeps the two receives apart, leaving the sent stream as the only clash.
  b.receives[0].group = Ipv4::of(239, 69, 1, 2);
  EXPECT_EQ(check_endpoints(std::vector{a, b}), "239.69.9.9:5004 is sent twice on one adapter");
  b.iface = Ipv4::of(10, 0, 0, 2);
  EXPECT_EQ(check_endpoints(std::vector{a, b}), std::nullopt) << "another adapter";
  b.iface = a.iface;
  // With b no longer sending, the clash left is b receiving the group that a sends on the same
  // adapter.
  b.transmits.clear();
  b.receives[0].group = Ipv4::of(239, 69, 9, 9);
  EXPECT_EQ(check_endpoints(std::vector{a, b}),
            "239.69.9.9:5004 is received on this adapter: a sent stream can't be one");

  AoipConfig n1 = endpoint(1), n2 = endpoint(2);
  // n1 only sends and n2 only receives natively, yet each counts as a native endpoint of the
  // adapter they share.
  n1.native_tx = n2.native_rx = 2;
  n2.receives[0].group = Ipv4::of(239, 69, 1, 3);
  EXPECT_EQ(check_endpoints(std::vector{n1, n2}),
            "one native endpoint per network adapter: 192.168.1.10 has one already");

  // The adapter checks go endpoint by endpoint: the first endpoint's stream sent twice is
  // named before the native endpoints of a later adapter clash.
  AoipConfig twice = endpoint(3);
  twice.iface = Ipv4::of(10, 0, 0, 9);
  twice.transmits = {sent(Ipv4::of(239, 69, 7, 7), 5004), sent(Ipv4::of(239, 69, 7, 7), 5004)};
  EXPECT_EQ(check_endpoints(std::vector{twice, n1, n2}),
            "239.69.7.7:5004 is sent twice on one adapter");
}

TEST(ValidateTest, LinkChecksInTheirOrder) {
  // The empty name shows up as Tessarine in the refusals below.
  const LinkConfig ok{1, "", 2, 2, 480, false, 32, ""};
  struct Case {
    std::function<void(LinkConfig&)> change;
    std::optional<std::string> refusal;
  };
  // The second case also sets ins to 0 and so pins the name check ahead of the inputs check. A
  // leeway of 7 lies just under the lowest, while 19200 is the highest and still passes.
  const std::vector<Case> cases = {
      {[](LinkConfig&) {}, std::nullopt},
      {[](LinkConfig& l) { l.name = std::string(65, 'x'), l.ins = 0; },
       "a Tessarine's name is up to 64 bytes"},
      {[](LinkConfig& l) { l.network = std::string(17, 'x'); },
       "a Tessarine's network is up to 16 bytes"},
      {[](LinkConfig& l) { l.ins = 0; }, "Tessarine brings no inputs"},
      {[](LinkConfig& l) { l.name = "Cues", l.outs = 65; }, "Cues: up to 64 channels each way"},
      {[](LinkConfig& l) { l.leeway = 7; }, "Tessarine: the leeway is 8 to 19200 frames"},
      {[](LinkConfig& l) { l.leeway = 19200; }, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    LinkConfig l = ok;
    cases[i].change(l);
    EXPECT_EQ(check_links(std::vector{l}), cases[i].refusal) << i;
  }
  EXPECT_EQ(check_links(std::vector{ok, ok}), "two Tessarine devices with id 1");
  // All 17 share id 1, yet the count is refused before ids are compared.
  EXPECT_EQ(check_links(std::vector<LinkConfig>(17, ok)), "up to 16 Tessarine devices");
}

TEST(ValidateTest, Helpers) {
  EXPECT_EQ(finite_in(20.0f, "tempo", 30.0f, 300.0f).value(), 30.0f);
  EXPECT_EQ(finite_in(INFINITY, "tempo", 30.0f, 300.0f).error(), "tempo is not a number");

  EXPECT_TRUE(within("Show/take 3", "Show"));
  EXPECT_TRUE(within("Show", "Show"));
  EXPECT_FALSE(within("Showcase", "Show"));

  std::vector<std::string> notes;
  double v = -75.0;
  // -75 - 10 is -85, cut to -80; the second call reaches -90, is cut to -80 again and moves
  // nothing.
  nudge(v, "Kick", "the gate", "dB", notes, -10.0, -80.0, 0.0);
  nudge(v, "Kick", "the gate", "dB", notes, -10.0, -80.0, 0.0);  // already there: no note
  EXPECT_EQ(v, -80.0);
  EXPECT_EQ(notes, std::vector<std::string>{"Kick: the gate at -80 dB"});

  EXPECT_EQ(leeway_text(480, false, 48000), "10 ms");
  EXPECT_EQ(leeway_text(100, false, 48000), "2.08 ms");
  // Frames and rate are both 0 here, and a plain 0 / 0 would be NaN.
  EXPECT_EQ(leeway_text(0, false, 0), "0 ms");
  EXPECT_EQ(leeway_text(100, true, 48000), "Auto");

  const std::vector<std::uint32_t> order{1, 2, 3, 4, 5};
  // 4 sits at index 3; without 1 and 2 the rest is 3, 4, 5, so the block goes in at its end. In
  // the next check 2 sits at index 1, and the block goes in before it.
  EXPECT_EQ(moved_block(order, std::vector<std::uint32_t>{1, 2}, 4),
            (std::vector<std::uint32_t>{3, 4, 5, 1, 2}));
  EXPECT_EQ(moved_block(order, std::vector<std::uint32_t>{4, 5}, 2),
            (std::vector<std::uint32_t>{1, 4, 5, 2, 3}));
  EXPECT_EQ(moved_block(order, std::vector<std::uint32_t>{2}, 99),
            (std::vector<std::uint32_t>{1, 3, 4, 5, 2}));

  // 2 * 1000 * 48000 is 96000000: 64 frames fall short with 64000000, and 128 suffice. For 30000
  // the product is 2880000000, beyond 1024 * 1000000, so no size is offered.
  EXPECT_EQ(suggest_block(1000, 48000, 64, 100), 128u);
  EXPECT_EQ(suggest_block(100, 48000, 64, 100), 128u) << "the block is enough: the floor";
  EXPECT_EQ(suggest_block(30000, 48000, 64, 0), std::nullopt);

  EXPECT_EQ(short_number(44.1f), "44.1");
  EXPECT_EQ(short_number(6.0), "6");
  EXPECT_EQ(fixed_number(200.0, 1), "200.0");
}

}  // namespace
}  // namespace proto
