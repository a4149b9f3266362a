// The endpoint pane's pure steps: choices, limits, texts and edits.
#include "src/ui/settings_screen/endpoint_model.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace ui::settings_screen {
namespace {

using proto::Ipv4;

// Keeps the label of each key and label pair, in order, and drops the key. A list compared through
// this says nothing about the keys a pick hands back, so the tests that depend on a key read the
// pair's first member instead.
std::vector<std::string> labels(const app::texts::Choices& c) {
  std::vector<std::string> out;
  for (const auto& [v, l] : c) out.push_back(l);
  return out;
}
using L = std::vector<std::string>;

// The starting endpoint of these tests: id 3 is the one endpoint_view is asked for, and the format
// stays at its default, which behaves as AES67 here. Tests that need native behaviour set the
// format themselves.
proto::AoipConfig aes67(std::uint32_t rate = 48000) {
  proto::AoipConfig e;
  e.id = 3;
  e.rate = rate;
  e.iface = Ipv4::of(192, 168, 1, 10);
  return e;
}

TEST(EndpointModel, LatencyChoices) {
  auto e = aes67();
  // The choices depend on the endpoint's lowest latency. At 44.1 kHz that is 1.09 ms, the value
  // PickEdits sees a stored 1 ms raised to, so the 1 ms choice disappears and the default moves
  // from 1.5 to 1.59 ms.
  EXPECT_EQ(labels(latency_choices(e)), (L{"Default (1.5 ms)", "1 ms", "2 ms", "4 ms"}));
  e.rate = 44100;
  EXPECT_EQ(labels(latency_choices(e)), (L{"Default (1.59 ms)", "2 ms", "4 ms"}));
  e.format = proto::AoipFormat::Native;
  // The rate is still 44.1 kHz here, yet the native format has a lowest of 0.5 ms, so both 0.5 and
  // 1 ms are offered.
  EXPECT_EQ(labels(latency_choices(e)), (L{"Default (0.5 ms)", "0.5 ms", "1 ms", "2 ms", "4 ms"}));
  e = aes67();
  e.receive_ms = 3.0f;
  // A stored latency that isn't a preset joins the list in numeric order: default, 1, 2, then 3 at
  // index 3. The 7 ms below is past the 5 ms that set_latency caps at, and gets no entry.
  EXPECT_EQ(latency_choices(e)[3], (app::texts::Choice{"3", "3 ms"}));
  e.receive_ms = 7.0f;
  EXPECT_EQ(labels(latency_choices(e)), (L{"Default (1.5 ms)", "1 ms", "2 ms", "4 ms"}));
  EXPECT_EQ(labels(domain_choices(42)),
            (L{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "42"}));
  EXPECT_EQ(labels(rate_choices()), (L{"44.1 kHz", "48 kHz", "88.2 kHz", "96 kHz"}));
}

TEST(EndpointModel, ChannelValuesAndLimits) {
  // The current count is offered even when it isn't a preset, so 6 lands between 4 and 8. A lowest
  // of 1 removes Off, and a current 2 above a highest of 1 still stays, so that the pick has an
  // entry for its value.
  EXPECT_EQ(labels(channel_values(6, 0, 64)), (L{"Off", "2", "4", "6", "8", "16", "32", "64"}));
  EXPECT_EQ(labels(channel_values(8, 1, 64)), (L{"2", "4", "8", "16", "32", "64"}));
  EXPECT_EQ(labels(channel_values(2, 1, 1)), (L{"2"}));

  auto e = aes67();
  e.format = proto::AoipFormat::Native;
  e.native_tx = 8;
  EXPECT_EQ(output_limits(e).lowest, 1);  // no Off: nothing else would be left
  // Inputs may go to Off because the 8 native outputs would remain.
  EXPECT_EQ(input_limits(e).lowest, 0);
  // Streams past the endpoint's limits: the highest stops at 0 instead of wrapping, and a
  // highest below the lowest offers the current count alone.
  e.transmits = {proto::AoipTx{"a", Ipv4::of(239, 1, 1, 1), 5004, 40},
                 proto::AoipTx{"b", Ipv4::of(239, 1, 1, 2), 5004, 40}};
  // The sends add up to 80 channels against 64 and the receive has 130 against 128, so both
  // subtractions would go below zero.
  e.receives = {proto::AoipRx{Ipv4::of(239, 1, 1, 3), 5004, 130, "", {}}};
  EXPECT_EQ(output_limits(e).highest, 0);
  EXPECT_EQ(input_limits(e).highest, 0);
  // With streams present the lowest output count is 0 again, so the range 0 to 0 gives Off, and
  // the current 8 is added to it.
  EXPECT_EQ(labels(count_choices(8, output_limits(e))), (L{"Off", "8"}));
  EXPECT_EQ(labels(count_choices(8, CountLimits{1, 0})), (L{"8"}));
}

TEST(EndpointModel, AdaptersAnnouncementsAndMismatches) {
  proto::MixerState s;
  auto e = aes67();
  // This address belongs to neither adapter below, which makes the endpoint's adapter a missing
  // one. The three receives cover a wrong rate, a media offset and a group that nobody announces.
  e.iface = Ipv4::of(10, 0, 0, 9);
  e.receives = {proto::AoipRx{Ipv4::of(239, 1, 0, 1), 5004, 2, "", {}},
                proto::AoipRx{Ipv4::of(239, 1, 0, 2), 5004, 2, "", {}},
                proto::AoipRx{Ipv4::of(239, 1, 0, 9), 5004, 2, "", {}}};
  s.endpoints = {e};
  s.network.ifaces = {{"eth0", Ipv4::of(192, 168, 1, 10), false},
                      {"eth1", Ipv4::of(10, 0, 0, 8), false}};
  const auto stream = [](std::string name, Ipv4 origin, std::uint8_t g, std::uint32_t rate,
                         std::string enc = "L24") {
    proto::NetStream n;
    n.name = std::move(name);
    n.origin = origin;
    n.group = Ipv4::of(239, 1, 0, g);
    n.port = 5004;
    n.channels = 2;
    n.encoding = std::move(enc);
    n.rate = rate;
    return n;
  };
  auto offset = stream("Offset", Ipv4::of(10, 0, 0, 50), 2, 48000);
  offset.media_offset = 12;
  // Far is left out of the announced list for its 44.1 kHz and Odd for its L16 encoding. Offset
  // stays in the list although it is reported as a mismatch, since its rate and encoding fit.
  s.network.streams = {stream("Far", Ipv4::of(172, 16, 0, 5), 1, 44100), offset,
                       stream("Desk", Ipv4::of(192, 168, 1, 5), 3, 48000),
                       stream("Near", Ipv4::of(10, 0, 0, 7), 4, 48000),
                       stream("Odd", Ipv4::of(10, 0, 0, 7), 5, 48000, "L16")};
  auto v = endpoint_view(s, 3);
  ASSERT_TRUE(v);
  EXPECT_EQ(labels(v->adapters), (L{"eth0 \u00b7 192.168.1.10", "eth1 \u00b7 10.0.0.8",
                                    "10.0.0.9 \u00b7 not on this computer"}));
  EXPECT_TRUE(v->missing);
  // Neither subnet's adapter is the endpoint's: announcement order.
  EXPECT_EQ(labels(v->announced), (L{"Offset \u00b7 2 ch \u00b7 48 kHz \u00b7 239.1.0.2:5004",
                                     "Desk \u00b7 2 ch \u00b7 48 kHz \u00b7 239.1.0.3:5004",
                                     "Near \u00b7 2 ch \u00b7 48 kHz \u00b7 239.1.0.4:5004"}));
  EXPECT_EQ(v->mismatches,
            (std::vector<Mismatch>{std::pair{44100u, 0u}, std::pair{48000u, 12u}, std::nullopt}));
  EXPECT_EQ(mismatch_text(*v->mismatches[0], 48000),
            "Announced at 44.1 kHz, this endpoint runs at 48 kHz: set its Rate to that or pick "
            "another stream");
  EXPECT_EQ(mismatch_text(*v->mismatches[1], 48000),
            "Its media clock is offset by 12 samples from PTP time: it plays misaligned with the "
            "other flows");
  // Now the adapter is eth1, so Offset and Near, both sent from 10.0.0 addresses, move ahead of
  // Desk and keep their order among themselves.
  s.endpoints[0].iface = Ipv4::of(10, 0, 0, 8);
  v = endpoint_view(s, 3);
  EXPECT_FALSE(v->missing);
  EXPECT_EQ(v->announced.front().first, "239.1.0.2:5004");
  EXPECT_EQ(v->announced[1].first, "239.1.0.4:5004") << "own subnet first, in order";
  EXPECT_FALSE(endpoint_view(s, 4));
}

TEST(EndpointModel, NativeLineAndFigures) {
  auto e = aes67();
  e.name = "Stage Box";
  NetRates r;
  r.native = proto::NativeState::Listed;
  r.receivers = 1;
  EXPECT_EQ(native_line(e, &r), std::nullopt) << "no native outputs";
  e.native_tx = 8;
  // A flow's channel count is the length of its channel list, hence 8 and 16 in the text. The
  // space in the endpoint's name becomes a hyphen there.
  e.native_flows = {proto::NativeMcast{1, std::vector<std::uint16_t>(8, 1), {}},
                    proto::NativeMcast{2, std::vector<std::uint16_t>(16, 1), {}}};
  EXPECT_EQ(
      native_line(e, &r),
      "Stage-Box on the network \u00b7 1 receiver \u00b7 multicast flows 1 (8 ch), 2 (16 ch)");
  r.native = proto::NativeState::NameTaken;
  e.native_flows.resize(1);
  EXPECT_EQ(native_line(e, &r),
            "another device on the network is called Stage-Box: rename this endpoint \u00b7 "
            "multicast flow 1 (8 ch)");
  e.native_flows.clear();
  EXPECT_EQ(native_line(e, nullptr), std::nullopt);

  EXPECT_EQ(rx_figures(FlowRate{999.6f, 3, 850}),
            "1000 pkts/s \u00b7 3 concealed \u00b7 margin 850 \u00b5s");
  // The largest 64-bit value stands for no margin at all, and the text leaves that part out. The
  // rate is rounded to whole packets, as 999.6 became 1000 above.
  EXPECT_EQ(rx_figures(FlowRate{2.0f, 0, std::numeric_limits<std::int64_t>::max()}),
            "2 pkts/s \u00b7 0 concealed");
}

TEST(EndpointModel, PickEdits) {
  auto e = aes67();
  const struct {
    const char* value;
    bool taken;
    std::uint8_t domain;
  } domains[] = {{"200", true, 127}, {"300", false, 0}, {"-1", false, 0},
                 {"1.5", false, 0},  {"", false, 0},    {"+5", true, 5}};
  // A number that fits eight bits is clamped, so 200 becomes 127, while 300 doesn't fit and is
  // declined. A declined value leaves the domain at 0.
  for (const auto& d : domains) {
    auto x = e;
    EXPECT_EQ(set_domain(x, d.value), d.taken) << d.value;
    EXPECT_EQ(x.ptp_domain, d.domain) << d.value;
  }
  e.transmits = {proto::AoipTx{"a", Ipv4::of(239, 1, 1, 1), 5004, 8}};
  ASSERT_TRUE(set_rate(e, "96000"));
  // Going to 96 kHz cuts the 8 channels to 5, and going back doesn't restore them, because the
  // earlier count isn't kept.
  EXPECT_EQ(e.transmits[0].channels, 5);
  ASSERT_TRUE(set_rate(e, "48000"));
  EXPECT_EQ(e.transmits[0].channels, 5);
  e.receive_ms = 1.0f;
  set_rate(e, "44100");
  EXPECT_EQ(e.receive_ms, 1.09f);
  e.receive_ms.reset();
  set_rate(e, "48000");
  EXPECT_EQ(e.receive_ms, std::nullopt);
  EXPECT_FALSE(set_rate(e, "48k"));
  auto n = aes67();
  n.format = proto::AoipFormat::Native;
  n.receive_ms = 0.3f;
  // Setting the rate it already has still lifts the stored latency to the native lowest, from 0.3
  // to 0.5 ms.
  set_rate(n, "48000");
  EXPECT_EQ(n.receive_ms, 0.5f);

  set_latency(e, "9", 1.0f);
  EXPECT_EQ(e.receive_ms, 5.0f);
  set_latency(e, "0.2", 1.0f);
  EXPECT_EQ(e.receive_ms, 1.0f);
  set_latency(e, "", 1.0f);
  EXPECT_EQ(e.receive_ms, std::nullopt);

  EXPECT_EQ(whole_channels(0, 64), 1);
  EXPECT_EQ(whole_channels(100, 64), 64);
  EXPECT_EQ(whole_channels(-3, 64), 1);
  EXPECT_EQ(whole_channels(12, 5), 5);
  EXPECT_EQ(whole_channels(7.9, 8), 7);
}

TEST(EndpointModel, FlowFor) {
  proto::NetStream kit;
  kit.name = "Kit\x01 Mics";
  kit.info = "Ch: Kick, Snare";
  kit.group = Ipv4::of(239, 69, 0, 20);
  kit.port = 5004;
  kit.channels = 2;
  auto r = flow_for({kit}, "239.69.0.20:5004", {}, 0);
  EXPECT_EQ(r, (proto::AoipRx{kit.group, 5004, 2, "Kit Mics", {"Kick", "Snare"}}));
  kit.channels = 3;
  // Two names for three channels don't match, so all names are dropped rather than put on the
  // wrong channels.
  EXPECT_TRUE(flow_for({kit}, "239.69.0.20:5004", {}, 0).channel_names.empty());
  kit.channels = 70;
  EXPECT_EQ(flow_for({kit}, "239.69.0.20:5004", {}, 0).channels, 64);

  const auto hand = [](std::vector<proto::AoipRx> rx, std::uint16_t native) {
    return flow_for({}, "hand", rx, native);
  };
  EXPECT_EQ(hand({}, 0), (proto::AoipRx{Ipv4::of(239, 255, 0, 1), 4321, 4, "", {}}));
  // The default group is taken, so the next address is used. Below, 66 native and 60 received
  // channels leave 2 of 128, and a full endpoint still gets a stream of 1 channel.
  EXPECT_EQ(hand({proto::AoipRx{Ipv4::of(239, 255, 0, 1), 4321, 4, "", {}}}, 0).group,
            Ipv4::of(239, 255, 0, 2));
  EXPECT_EQ(hand({proto::AoipRx{Ipv4::of(239, 1, 0, 1), 5004, 60, "", {}}}, 66).channels, 2);
  EXPECT_EQ(hand({}, 128).channels, 1);
}

TEST(EndpointModel, TypedFields) {
  auto e = aes67();
  e.receives = {proto::AoipRx{Ipv4::of(239, 69, 0, 9), 5004, 2, "Kit", {"Kick", "Snare"}}};
  e.transmits = {proto::AoipTx{"Out", Ipv4::of(239, 69, 1, 1), 5004, 2}};
  proto::NetStream box;
  box.name = "Stage Box";
  box.group = Ipv4::of(239, 69, 0, 20);
  box.port = 5004;
  const std::vector<proto::NetStream> net{box};
  const AoipField rx{AoipFieldKind::RxAddress, 0}, tx{AoipFieldKind::TxAddress, 0};
  // In turn: no port, an empty port, one past 65535, trailing letters, a host name, and a leading
  // zero in an address part.
  for (const char* bad : {"239.69.0.20", "239.69.0.20:", "239.69.0.20:70000", "239.69.0.20:50a",
                          "host:5004", "239.069.0.20:5004"}) {
    auto x = e;
    EXPECT_EQ(set_field(x, rx, bad, net), "type group:port, like 239.69.0.1:5004") << bad;
    EXPECT_EQ(x, e);
  }
  auto x = e;
  EXPECT_EQ(set_field(x, rx, " 239.69.0.9:5004 ", net), std::nullopt);
  EXPECT_EQ(x.receives[0].channel_names.size(), 2u) << "the same address keeps the names";
  EXPECT_EQ(set_field(x, rx, "239.69.0.20:5004", net), std::nullopt)
      << "received streams are not tested";
  // The names described the previous stream's channels, so a new address clears them.
  EXPECT_TRUE(x.receives[0].channel_names.empty());
  EXPECT_EQ(field_text(x, rx), "239.69.0.20:5004");
  EXPECT_EQ(set_field(x, tx, "239.69.0.20:5004", net),
            "239.69.0.20:5004 is announced by Stage Box");
  EXPECT_EQ(set_field(x, tx, "239.69.0.21:5004", net), std::nullopt);
  EXPECT_EQ(x.transmits[0].group, Ipv4::of(239, 69, 0, 21));
  EXPECT_EQ(set_field(x, {AoipFieldKind::EndpointName, 0}, " Stage ", net), std::nullopt);
  EXPECT_EQ(x.name, " Stage ");
  auto y = x;
  // An index past the streams is ignored without a message, and field_text gives an empty text for
  // it. A field can thus outlast its stream for a moment.
  EXPECT_EQ(set_field(y, {AoipFieldKind::TxName, 4}, "past", net), std::nullopt);
  EXPECT_EQ(y, x);
  EXPECT_EQ(field_text(y, {AoipFieldKind::RxLabel, 4}), "");
}

TEST(EndpointModel, RxPollView) {
  proto::NetworkInfo n;
  n.rxpoll = proto::RxPoll::On;
  EXPECT_FALSE(rx_poll_view(n)) << "no adapter it concerns";
  n.rxpoll_ifaces = {"en5", "en6"};
  EXPECT_EQ(rx_poll_view(n), (RxPollView{"On: packets arrive in bursts on en5, en6",
                                         "Turn Off\u2026", false, false, ""}));
  n.rxpoll = proto::RxPoll::Unknown;
  EXPECT_FALSE(rx_poll_view(n));
  // Here the button asks for off once more, so asks_on stays false although polling is already
  // off. Only the lasting Off below turns the button into a request for on.
  n.rxpoll = proto::RxPoll::OffUntilReboot;
  n.rxpoll_error = "cancelled";
  EXPECT_EQ(rx_poll_view(n), (RxPollView{"Off until the next restart (set outside Corvalune)",
                                         "Keep Off\u2026", false, true, "cancelled"}));
  n.rxpoll = proto::RxPoll::Off;
  EXPECT_EQ(rx_poll_view(n)->button, "Turn On\u2026");
  EXPECT_TRUE(rx_poll_view(n)->asks_on);
}

}  // namespace
}  // namespace ui::settings_screen
