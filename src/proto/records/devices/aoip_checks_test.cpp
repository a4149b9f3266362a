// The pure rules of network endpoints with the examples they are known by: names, the
// reopen test, load-time repair, the flow and address tests, port ids and port labels.

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/aoip_port.hpp"
#include "src/proto/records/devices/device.hpp"

namespace {

using proto::AoipConfig;
using proto::AoipPortId;
using proto::AoipSide;
using proto::HwPort;
using proto::Ipv4;
using proto::NativeMcast;
using proto::Width;

// Sets just the id and the adapter. The rest keeps its defaults: AES67, 48000 Hz, no streams and
// no native channels, so each test adds only what it examines. The id makes the device name
// "aoip:5", which the label test looks up.
AoipConfig endpoint() {
  AoipConfig e;
  e.id = 5;
  e.iface = Ipv4::of(192, 168, 1, 20);
  return e;
}

TEST(AoipChecks, AddressRefusal) {
  const std::string control = " is the network's control, PTP or SAP traffic";
  const std::string not_stream = " is not a multicast stream";
  const struct {
    Ipv4 group;
    std::uint16_t port;
    std::optional<std::string> want;
  } cases[] = {
      {Ipv4::of(239, 1, 2, 3), 5004, std::nullopt},
      {Ipv4::of(239, 255, 255, 255), 9875, "239.255.255.255:9875" + control},
      {Ipv4::of(239, 255, 255, 255), 5004, std::nullopt},
      {Ipv4::of(239, 255, 255, 255), 0, "239.255.255.255:0" + not_stream},
      {Ipv4::of(224, 0, 0, 107), 319, "224.0.0.107:319" + control},
      {Ipv4::of(224, 0, 0, 255), 5004, "224.0.0.255:5004" + control},
      {Ipv4::of(224, 0, 1, 129), 319, "224.0.1.129:319" + control},
      {Ipv4::of(224, 0, 1, 129), 0, "224.0.1.129:0" + not_stream},
      {Ipv4::of(224, 0, 1, 1), 5004, std::nullopt},
      {Ipv4::of(192, 168, 0, 1), 5004, "192.168.0.1:5004" + not_stream},
      {Ipv4::of(240, 0, 0, 1), 5004, "240.0.0.1:5004" + not_stream},
      {Ipv4::of(239, 1, 2, 3), 0, "239.1.2.3:0" + not_stream},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AoipConfig::address_refusal(c.group, c.port), c.want) << c.group.text();
    // check forwards to address_refusal, so the two must agree on each row.
    EXPECT_EQ(AoipConfig::check(c.group, c.port), c.want);
  }
}

// The first table tests each flow as the sole entry, so just the range rules can refuse it; the
// list after it adds the rules between flows.
TEST(AoipChecks, FlowRule) {
  const auto flow = [](std::uint16_t id, std::vector<std::uint16_t> ch, Ipv4 g) {
    return NativeMcast{id, std::move(ch), g};
  };
  const Ipv4 ok = Ipv4::of(239, 255, 1, 1);
  const struct {
    NativeMcast f;
    bool want;
  } alone[] = {
      {flow(1, {1}, ok), true},
      {flow(32, {4, 4, 1}, Ipv4::of(239, 255, 254, 254)), true},
      {flow(0, {1}, ok), false},
      {flow(33, {1}, ok), false},
      {flow(1, {}, ok), false},
      {flow(1, std::vector<std::uint16_t>(64, 1), ok), true},
      {flow(1, std::vector<std::uint16_t>(65, 1), ok), false},
      {flow(1, {0}, ok), false},
      {flow(1, {5}, ok), false},  // beyond native_tx
      {flow(1, {1}, Ipv4::of(239, 255, 0, 1)), false},
      {flow(1, {1}, Ipv4::of(239, 255, 255, 1)), false},
      {flow(1, {1}, Ipv4::of(239, 255, 1, 0)), false},
      {flow(1, {1}, Ipv4::of(239, 255, 1, 255)), false},
      {flow(1, {1}, Ipv4::of(239, 254, 1, 1)), false},
  };
  for (const auto& c : alone) {
    AoipConfig e = endpoint();
    // Four transmit channels make {4, 4, 1} acceptable, repeat included, and {5} the first channel
    // out of range.
    e.native_tx = 4;
    e.native_flows = {c.f};
    EXPECT_EQ(e.flow_ok(0), c.want) << serde::to_json(c.f);
  }
  AoipConfig e = endpoint();
  e.native_tx = 4;
  // The second entry reuses the first one's group and the third its id. The fourth differs from
  // all three and passes, although two of the flows before it are refused.
  e.native_flows = {flow(1, {1}, ok), flow(2, {2}, ok), flow(1, {3}, Ipv4::of(239, 255, 2, 2)),
                    flow(3, {3}, Ipv4::of(239, 255, 3, 3))};
  EXPECT_TRUE(e.flow_ok(0));
  EXPECT_FALSE(e.flow_ok(1));  // same group as the first
  EXPECT_FALSE(e.flow_ok(2));  // same id as the first
  EXPECT_TRUE(e.flow_ok(3));
  e.native_tx = 0;  // no native transmit channel admits no flow
  EXPECT_FALSE(e.flow_ok(0));
}

TEST(AoipChecks, CapLabels) {
  // A stream whose texts and name count are already within the limits must come back unchanged and
  // report 0 repairs.
  AoipConfig untouched = endpoint();
  untouched.receives = {{Ipv4::of(239, 1, 1, 1), 5004, 2, "A", {"L", "R"}}};
  AoipConfig copy = untouched;
  EXPECT_EQ(copy.cap_labels(), 0u);
  EXPECT_EQ(copy, untouched);

  // Applies one edit to a fresh endpoint, repairs it, and returns the repair count with the
  // repaired record, so cases cannot affect each other.
  const auto capped = [](auto edit) {
    AoipConfig e = endpoint();
    edit(e);
    const unsigned kinds = e.cap_labels();
    return std::pair(kinds, e);
  };
  auto [k1, slow] = capped([](AoipConfig& e) { e.receive_ms = 7.0f; });
  EXPECT_EQ(k1, 1u);
  EXPECT_EQ(slow.receive_ms, 5.0f);
  // The native format at 48000 Hz has a minimum of 0.5 ms, so 0.2 is raised to it; in the case
  // above, 7.0 is lowered to the 5 ms maximum.
  auto [k2, fast] = capped([](AoipConfig& e) {
    e.format = proto::AoipFormat::Native;
    e.receive_ms = 0.2f;
  });
  EXPECT_EQ(k2, 1u);
  EXPECT_EQ(fast.receive_ms, 0.5f);
  // NaN has no nearest value in the range, so the field is cleared and the format's default
  // applies again.
  auto [k3, nan] = capped([](AoipConfig& e) { e.receive_ms = std::nanf(""); });
  EXPECT_EQ(k3, 1u);
  EXPECT_FALSE(nan.receive_ms);
  auto [k4, broken] = capped([](AoipConfig& e) {
    e.rate = 0;  // an empty latency range: left finite, the validator refuses the rate
    e.receive_ms = 2.0f;
  });
  // At rate 0 the minimum is 48000 ms, far above the 5 ms maximum. The 2.0 is therefore replaced,
  // which counts as the latency repair.
  EXPECT_EQ(k4, 1u);
  ASSERT_TRUE(broken.receive_ms);
  EXPECT_TRUE(std::isfinite(*broken.receive_ms));

  // Breaks many limits at once. The result is still 2: one for the latency of 9.0 and one for all
  // the lists and texts together.
  auto [k5, many] = capped([](AoipConfig& e) {
    e.receive_ms = 9.0f;
    for (std::uint8_t i = 1; i <= 10; ++i)
      e.receives.push_back({Ipv4::of(239, 1, 1, i), 5004, 2, "", {}});
    // Four names on a stream of two channels: the last two are dropped.
    e.receives[0].channel_names = {"a", "b", "c", "d"};
    e.receives[1].label = "two\nlines";
    // 17 bytes, one more than a channel name may have, so the final "!" is cut.
    e.receives[2].channel_names = {"seventeen bytes!!"};
    e.name = std::string(70, 'n');
    e.transmits = {{"tab\there", Ipv4::of(239, 2, 2, 2), 5004, 2}};
  });
  EXPECT_EQ(k5, 2u);
  EXPECT_EQ(many.receives.size(), 8u);
  EXPECT_EQ(many.receives[0].channel_names, (std::vector<std::string>{"a", "b"}));
  // The line break is removed, not turned into a space, and the tab in the transmit name goes the
  // same way.
  EXPECT_EQ(many.receives[1].label, "twolines");
  EXPECT_EQ(many.receives[2].channel_names[0], "seventeen bytes!");
  EXPECT_EQ(many.name, std::string(64, 'n'));
  EXPECT_EQ(many.transmits[0].name, "tabhere");

  auto [k6, native] = capped([](AoipConfig& e) {
    e.native_tx = 2;
    e.native_rx = 2;
    const Ipv4 g = Ipv4::of(239, 255, 1, 1);
    // The second flow reuses the first one's group, and the third asks for channel 9 where
    // native_tx is 2, so one flow remains.
    e.native_flows = {{1, {1}, g}, {2, {2}, g}, {3, {9}, Ipv4::of(239, 255, 3, 3)}};
    // With native_rx at 2, receive channels 3 and 0 are out of range and the second entry for
    // channel 2 comes too late. The first and the last subscription stay, in their old order.
    e.native_subs = {{2, "Box\x01", "1"},
                     {3, "Box", "1"},
                     {2, "Other", "2"},
                     {0, "x", "1"},
                     {1, std::string(60, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9", "3"}};
  });
  // Flows were dropped, subscriptions were dropped and texts were shortened, yet all of it is one
  // kind of repair.
  EXPECT_EQ(k6, 1u);
  ASSERT_EQ(native.native_flows.size(), 1u);
  EXPECT_EQ(native.native_flows[0].id, 1);
  ASSERT_EQ(native.native_subs.size(), 2u);
  EXPECT_EQ(native.native_subs[0].device, "Box");
  EXPECT_EQ(native.native_subs[1].rx, 1);
  // The input was 60 + 3 × 2 = 66 bytes. Dropping the last two-byte character leaves exactly 64.
  EXPECT_EQ(native.native_subs[1].device, std::string(60, 'a') + "\xC3\xA9\xC3\xA9");  // 64 bytes
}

TEST(AoipChecks, SameStream) {
  AoipConfig a = endpoint();
  a.receives = {{Ipv4::of(239, 1, 1, 1), 5004, 2, "A", {"L"}}};
  a.transmits = {{"Mix", Ipv4::of(239, 2, 2, 2), 5004, 2}};
  // Holds a by reference and copies it on each call, so the change to a further down becomes the
  // new baseline for the cases that follow it.
  const auto same = [&a](auto edit) {
    AoipConfig b = a;
    edit(b);
    return AoipConfig::same_stream(a, b);
  };
  EXPECT_TRUE(same([](AoipConfig& b) { b.name = "other"; }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.id = 9; }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.receives[0].label = "B"; }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.receives[0].channel_names.clear(); }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.transmits[0].name = "Other"; }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.native_subs = {{1, "d", "1"}}; }));
  EXPECT_TRUE(same([](AoipConfig& b) { b.native_flows = {{1, {1}, Ipv4::of(239, 255, 1, 1)}}; }));
  // The comparison uses the effective latency, so writing out the default of 1.5 ms equals leaving
  // the field absent.
  EXPECT_TRUE(same([](AoipConfig& b) { b.receive_ms = 1.5f; }));  // the default at 48 kHz
  EXPECT_TRUE(same([](AoipConfig& b) { b.native_fpp = 8; }));     // no native channels
  EXPECT_FALSE(same([](AoipConfig& b) { b.receive_ms = 2.0f; }));
  EXPECT_FALSE(same([](AoipConfig& b) { b.receives[0].port = 5006; }));
  EXPECT_FALSE(same([](AoipConfig& b) { b.transmits[0].channels = 1; }));
  // The added stream repeats the first, so just the list length differs.
  EXPECT_FALSE(same([](AoipConfig& b) { b.receives.push_back(b.receives[0]); }));
  EXPECT_FALSE(same([](AoipConfig& b) { b.iface = Ipv4::of(10, 0, 0, 1); }));
  EXPECT_FALSE(same([](AoipConfig& b) { b.ptp_domain = 1; }));
  EXPECT_FALSE(same([](AoipConfig& b) { b.native_rx = 2; }));
  // With native channels present the packet size starts to matter: the same native_fpp edit that
  // made no difference above now decides the result.
  a.native_rx = 2;
  EXPECT_TRUE(same([](AoipConfig& b) { b.native_fpp = 12; }));  // counts as 4
  EXPECT_FALSE(same([](AoipConfig& b) { b.native_fpp = 8; }));
}

TEST(AoipChecks, Names) {
  AoipConfig e = endpoint();
  e.id = 7;
  EXPECT_EQ(e.device(), (proto::DeviceInfo{"aoip:7", "Network Audio"}));
  EXPECT_EQ(e.native_name(), "Network-Audio");
  e.name = "Stage Left #2";
  // The space and the "#" each give their own dash. Unlike default_name, native_name does not
  // collapse runs.
  EXPECT_EQ(e.native_name(), "Stage-Left--2");
  EXPECT_EQ(e.device().name, "Stage Left #2");
  e.name = std::string(70, 'x');
  EXPECT_EQ(e.native_name(), std::string(60, 'x'));
  // The two bytes of the character are decoded as one unit; going byte by byte would give
  // "B--hne-1".
  e.name = "B\xC3\xBChne 1";  // one non-ASCII character, one dash
  EXPECT_EQ(e.native_name(), "B-hne-1");

  // The host is cut at its first dot, so ".local" counts as empty and leaves the bare prefix. In
  // the last row "-2" leaves 29 bytes; the cut falls right after "the-", and the dangling dash is
  // removed before the suffix is added.
  const struct {
    const char* host;
    std::optional<std::uint32_t> n;
    const char* want;
  } names[] = {
      {"Studio-Mac.local", std::nullopt, "corvalune-studio-mac"},
      {"Studio-Mac.local", 3, "corvalune-studio-mac-3"},
      {"", std::nullopt, "corvalune"},
      {".local", std::nullopt, "corvalune"},
      {"FOH_Rack..x", std::nullopt, "corvalune-foh-rack"},
      {"my-mac-mini-of-the-front-of-house", 2, "corvalune-my-mac-mini-of-the-2"},
  };
  for (const auto& c : names) {
    const std::string got = AoipConfig::default_name(c.host, c.n);
    EXPECT_EQ(got, c.want) << c.host;
    EXPECT_LE(got.size(), 31u);
  }
}

TEST(AoipChecks, ChannelNamesFromInfo) {
  using V = std::vector<std::string>;
  // The literals after \x7f and \x85 are split because a hex escape takes in all hex digits that
  // follow, and the "c" of "ck" is one. U+0085 sits inside its piece, where trimming at the ends
  // cannot remove it.
  const struct {
    const char* info;
    std::uint16_t channels;
    V want;
  } cases[] = {
      {"Ch: Kick, Snare", 2, {"Kick", "Snare"}},
      {"Ch: Kick, Snare", 3, {}},
      {"Kick, Snare", 2, {}},                       // no colon
      {"a:b:c,d", 2, {"b:c", "d"}},                 // only the first colon counts
      {"x: Kick,, Snare", 3, {}},                   // an empty entry
      {"x: Kick,Sixteen-bytes-ok", 2, {"Kick", "Sixteen-bytes-ok"}},
      {"x: Kick,Seventeen-bytes-no", 2, {}},
      {"x: Ki\x7f" "ck,Snare", 2, {}},              // a control character
      {"x: Ki\xc2\x85" "ck,Snare", 2, {}},          // U+0085
      {"x:  One ", 1, {"One"}},
      {"x:\u00a0Kick\u2009,\u3000Snare", 2, {"Kick", "Snare"}},  // Unicode white space
  };
  for (const auto& c : cases)
    EXPECT_EQ(AoipConfig::names_from_info(c.info, c.channels), c.want) << c.info << " / " << c.channels;
}

TEST(AoipChecks, PortIdsAndLabels) {
  AoipConfig e = endpoint();
  const Ipv4 a = Ipv4::of(239, 1, 1, 1);
  const Ipv4 b = Ipv4::of(239, 1, 1, 2);
  // On the receive side channels 0 and 1 belong to the first stream, 2 to the second, and 3 and 4
  // to the native block. On the send side channel 0 is the stream and 1 to 10 are native.
  e.receives = {{a, 5004, 2, "", {}}, {b, 5004, 1, "", {}}};
  e.native_rx = 2;
  e.transmits = {{"", Ipv4::of(239, 2, 2, 2), 5004, 1}};
  e.native_tx = 10;
  const std::pair<Ipv4, std::uint16_t> sa{a, 5004}, sb{b, 5004};
  EXPECT_EQ(
      e.port_ids(AoipSide::Receive),
      (std::vector<AoipPortId>{{sa, 0}, {sa, 1}, {sb, 0}, {std::nullopt, 0}, {std::nullopt, 1}}));
  EXPECT_EQ(e.port_ids(AoipSide::Send).size(), 11u);

  std::vector<AoipConfig> list = {e};
  using Labels = std::optional<std::pair<std::string, std::string>>;
  const auto label = [&list](std::uint16_t ch, bool receive, Width w = Width::Mono) {
    return proto::aoip_port(list, HwPort{"aoip:5", ch, w}, receive);
  };
  // Channel 2 lies past the first stream's two channels, so it is channel 1 of the second; with no
  // label set, the stream is named by its position.
  EXPECT_EQ(label(2, true), (Labels{{"Stream 2", "1"}}));
  list[0].receives[1].label = "B";
  list[0].receives[1].channel_names = {"Kick"};
  EXPECT_EQ(label(2, true), (Labels{{"B", "Kick"}}));
  EXPECT_EQ(label(0, true, Width::Stereo), (Labels{{"Stream 1", "1\u20132"}}));
  EXPECT_EQ(label(3, true), (Labels{{"Network-Audio", "01"}}));
  EXPECT_EQ(label(1, false), (Labels{{"Network-Audio", "01"}}));
  // One stream channel precedes the native block, so device channel 10 has index 9 in it and reads
  // "10".
  EXPECT_EQ(label(10, false), (Labels{{"Network-Audio", "10"}}));
  // Unnamed channels are padded to two digits on the send side and in the native block, but not in
  // receive streams, where the same place reads "1".
  EXPECT_EQ(label(0, false), (Labels{{"Stream 1", "01"}}));
  // 5 and 11 are the first channel numbers beyond the receive and the send side.
  EXPECT_EQ(label(5, true), std::nullopt);
  EXPECT_EQ(label(11, false), std::nullopt);
  EXPECT_EQ(proto::aoip_port(list, HwPort{"aoip:6", 0, Width::Mono}, true), std::nullopt);
  EXPECT_EQ(proto::aoip_port(list, HwPort{"coreaudio:x", 0, Width::Mono}, true), std::nullopt);
}

}  // namespace
