// The Devices tab's pure steps: rows, pane lines, add-device choices, ids, endpoints and
// streams, channel-count cuts and the link pane's view.
#include <limits>

#include <gtest/gtest.h>

#include "src/ui/settings_screen/devices_model.hpp"

namespace ui::settings_screen {
namespace {

using proto::DeviceInfo;
namespace ds = proto::device_state;

// The id must match the one given to follower_state or a meter entry, since that is how a row
// finds its state. The name only feeds the title.
proto::Secondary follower(std::string id, std::string name) {
  return proto::Secondary{DeviceInfo{std::move(id), std::move(name)}, proto::Clock::DriftCorrected};
}
// `in` and `out` are latencies in frames, not channel counts; the rows turn them into
// milliseconds. Channel counts travel inside `st`.
proto::SecondaryState follower_state(std::string id, proto::DeviceState st, std::uint32_t in = 0,
                                     std::uint32_t out = 0) {
  return proto::SecondaryState{std::move(id), std::move(st), in, out};
}
proto::Connection patch(std::uint32_t id, proto::Source from, proto::Dest to) {
  proto::Connection c;
  c.id = proto::ConnId{id};
  c.from = std::move(from);
  c.to = std::move(to);
  return c;
}
// Channels of a hardware port count from 0, while alias ranges in the cut tests count from 1: port
// channel 8 is channel 9 of an alias.
proto::Source hw_in(std::string device, std::uint16_t ch, proto::Width w = proto::Width::Mono) {
  return proto::source::Hw{proto::HwPort{std::move(device), ch, w}};
}
proto::Dest hw_out(std::string device, std::uint16_t ch, proto::Width w = proto::Width::Mono) {
  return proto::dest::Hw{proto::HwPort{std::move(device), ch, w}};
}
proto::Dest strip(std::uint32_t id) {
  return proto::dest::Strip{proto::StripId{id}};
}
// The Wi-Fi flag matters to with_network, which gives a wireless adapter a longer leeway than a
// wired one.
proto::NetIface iface(std::string name, proto::Ipv4 addr, bool wifi = false) {
  return proto::NetIface{std::move(name), addr, wifi};
}

TEST(DeviceRows, StatusesOrdinalsAndTheOutsider) {
  proto::MixerState s;
  s.device = DeviceInfo{"a", "Focus"};
  s.device_state = ds::Open{44100, 2, 2, 256};
  // Two devices share the name "Focus", the master and the first follower, so their titles need
  // ordinals. "Babyface" is unique and stays bare.
  s.secondaries = {follower("b", "Focus"), follower("c", "Babyface"), follower("d", "Mic")};
  // "c" gets no state entry on purpose: it is the backup but not open, which the successor check
  // below depends on.
  s.secondary_states = {follower_state("b", ds::Lost{"unplugged"}),
                        follower_state("d", ds::Open{48000, 8, 0, 64}, 96, 48)};
  // "zz" is neither the master nor a follower, so it gets a row of its own after the others, with
  // its id standing in for the name.
  s.acting_master = "zz";
  s.backup_clock = "c";
  // The second patch has both ends on "a". It still counts once, so the master's row ends with 2
  // patches, not 3.
  s.connections = {patch(1, hw_in("a", 0), strip(9)), patch(2, hw_in("a", 1), hw_out("a", 0))};
  const auto rows = device_rows(s);
  // The master, three followers and the outsider make five rows in that order. This has to be an
  // ASSERT, as the lines after it index up to rows[4].
  ASSERT_EQ(rows.size(), 5u);
  // The acting master runs the clock here, so the master reads from its follower entry.
  EXPECT_EQ(rows[0].status, "Opening\u2026");
  EXPECT_EQ(rows[0].title, "Focus 1");
  EXPECT_EQ(rows[1].title, "Focus 2");
  EXPECT_EQ(rows[1].status, "Lost: unplugged");
  EXPECT_TRUE(rows[1].fault);
  EXPECT_EQ(rows[2].title, "Babyface");
  EXPECT_EQ(role_of(rows[2]), "Backup");
  EXPECT_EQ(role_of(rows[3]), "Follower");
  EXPECT_EQ(rows[4].device, (DeviceInfo{"zz", "zz"}));
  EXPECT_TRUE(rows[4].outsider && rows[4].acting && rows[4].clock);
  EXPECT_EQ(role_of(rows[4]), "Holds the clock");
  // The outsider runs the clock, so device_state describes it here and not the master: the 44.1
  // kHz and 256 frames set above land in this row.
  EXPECT_EQ(rows[4].status, "Open \u00b7 44.1 kHz \u00b7 256 frames \u00b7 2 in / 2 out");
  EXPECT_EQ(rows[0].patches, 2u);
  // A follower's latency at the clock's rate.
  ASSERT_TRUE(rows[3].latency);
  // 96 frames at the clock's 44100 Hz are about 2.18 ms. Dividing by the follower's own 48000 Hz
  // would give 2.0 ms and fail here.
  EXPECT_FLOAT_EQ(rows[3].latency->first, 96 * 1000.0f / 44100);
  // The backup "c" is passed over because it is not open, and "b" is lost, which leaves "d" as the
  // open follower to take the clock.
  EXPECT_EQ(successor_of(rows), (DeviceInfo{"d", "Mic"}));
  // Neither the master nor the outsider counts as a follower, so five rows give 3.
  EXPECT_EQ(follower_count(rows), 3u);
}

TEST(DeviceRows, BufferChoicesAndNativeClockLatency) {
  proto::MixerState s;
  s.device = DeviceInfo{"aoip:1", "Net"};
  s.device_state = ds::Open{48000, 2, 2, 64};
  // Endpoints are tied to devices by number: the config with id 1 belongs to device "aoip:1", the
  // one with id 2 to "aoip:2".
  proto::AoipConfig native;
  native.id = 1;
  native.format = proto::AoipFormat::Native;
  proto::AoipConfig aes;
  aes.id = 2;
  aes.rate = 96000;
  s.endpoints = {native, aes};
  s.secondaries = {follower("aoip:2", "A"), follower("usb", "Card")};
  s.block_size = 128;
  // Each stored size tests a different case: 2000 and 64 are sizes their endpoints do not run at,
  // while 96 is one the card can use as it is.
  s.device_blocks = {{"aoip:1", proto::device_block::Frames{2000}},
                     {"aoip:2", proto::device_block::Frames{64}},
                     {"usb", proto::device_block::Frames{96}}};
  const auto rows = device_rows(s);
  EXPECT_EQ(rows[0].kind, "Native");
  // A stored size the endpoint cannot run keeps its own key, "2000", so the pick still matches the
  // setting, and the label shows the size really used, 1024.
  EXPECT_EQ(rows[0].blocks,
            (app::texts::Choices{{"", "Project (128)"}, {"2000", "2000 \u2192 1024"}}));
  ASSERT_TRUE(rows[0].latency);
  // Input and output differ for the native clock: with a 64-frame block the input counts 56 frames
  // (about 1.17 ms) and the output 64 (about 1.33 ms).
  EXPECT_FLOAT_EQ(rows[0].latency->first, 56 * 1000.0f / 48000);
  EXPECT_FLOAT_EQ(rows[0].latency->second, 64 * 1000.0f / 48000);
  EXPECT_EQ(rows[1].kind, "AES67");
  // This endpoint runs at 96 kHz and offers 96 frames, which is 1 ms. The project's 128 plays no
  // part in its default, and the stored 64 is shown as raised to 96.
  EXPECT_EQ(rows[1].blocks,
            (app::texts::Choices{{"", "Default (96)"}, {"96", "96"}, {"64", "64 \u2192 96"}}));
  // An ordinary card follows the project's block size by default and lists the sizes in ascending
  // order, with 96 between 64 and 128.
  EXPECT_EQ(rows[2].blocks, (app::texts::Choices{{"", "Project (128)"},
                                                 {"16", "16"},
                                                 {"32", "32"},
                                                 {"64", "64"},
                                                 {"96", "96"},
                                                 {"128", "128"},
                                                 {"256", "256"},
                                                 {"512", "512"},
                                                 {"1024", "1024"},
                                                 {"2048", "2048"}}));
  // `block` holds the key of the chosen entry as text, so it has to equal one of the keys in
  // `blocks`.
  EXPECT_EQ(rows[2].block, "96");
}

TEST(DevicePane, StatusAndNetworkLines) {
  DeviceRow r;
  r.device = {"b", "Mic"};
  r.status = "Open \u00b7 48.0 kHz \u00b7 64 frames \u00b7 2 in / 2 out";
  r.open = true;
  r.latency = std::pair{1.5f, 2.0f};
  proto::DeviceMeter m;
  m.id = "b";
  m.lock = proto::Lock::Locked;
  // Drift is printed with its sign and one decimal, so 1.23 reads "+1.2".
  m.ppm = 1.23f;
  m.slips = 2;
  EXPECT_EQ(
      pane_status(r, &m),
      std::pair(
          std::string("Locked \u00b7 +1.2 ppm \u00b7 2 slips \u00b7 in +1.5 ms \u00b7 out +2.0 ms"),
          false));
  // One slip checks the singular. The override then takes the place of the lock word, although the
  // lock is still Locked, and turns the warning on.
  m.slips = 1;
  m.overridden = true;
  EXPECT_EQ(
      pane_status(r, &m),
      std::pair(std::string("It drifted while Locked: drift-corrected until the engine restarts "
                            "\u00b7 +1.2 ppm \u00b7 1 slip \u00b7 in +1.5 ms \u00b7 out +2.0 ms"),
                true));
  EXPECT_EQ(pane_status(r, nullptr).first, r.status) << "no meter entry keeps the status";
  // A drift figure is known only once the follower has locked: while it locks, or sits at the
  // correction's limit, the estimate is settling fill and steering, not drift.
  m.overridden = false;
  // A large figure makes a leak obvious: Locking and Unlockable must show a dash, while Slipping
  // and Locked must show the number.
  m.ppm = 4095.9f;
  const struct {
    proto::Lock lock;
    const char* text;
  } locks[] = {
      {proto::Lock::Locking, "Locking \u00b7 \u2014 ppm"},
      {proto::Lock::Unlockable, "Can't lock (at the correction's limit) \u00b7 \u2014 ppm"},
      {proto::Lock::Slipping, "Slipping \u00b7 +4095.9 ppm"},
      {proto::Lock::Locked, "Locked \u00b7 +4095.9 ppm"},
  };
  // Only the text is compared here; the slip count and latencies set earlier must follow every
  // lock state unchanged.
  for (const auto& l : locks) {
    m.lock = l.lock;
    EXPECT_EQ(pane_status(r, &m).first,
              std::string(l.text) + " \u00b7 1 slip \u00b7 in +1.5 ms \u00b7 out +2.0 ms");
  }
  m.lock = proto::Lock::Locked;
  m.ppm = 1.23f;

  DeviceRow acting = r;
  // A device holding the clock needs no meter entry: its line carries the status and latencies
  // without one. The latencies lose their plus sign, "in 1.5 ms" against a follower's "in +1.5
  // ms".
  acting.clock = acting.acting = acting.outsider = true;
  EXPECT_EQ(pane_status(acting, nullptr).first,
            "Holds the clock while the master is away, from outside the session \u00b7 " +
                r.status + " \u00b7 in 1.5 ms \u00b7 out 2.0 ms");

  DeviceRow net = r;
  // `endpoint` stays unset, so the "aoip:" id alone is enough to get a network line. The last
  // check uses the same open row with id "b" and gets none.
  net.device.id = "aoip:1";
  proto::DeviceMeter pm;
  pm.ptp = 1;
  // The leader has ten hex digits here and is padded with zeros to sixteen.
  pm.ptp_leader = 0x1dc1fffe12;
  // Rounding to one decimal keeps the minus sign, so -0.04 shows as "-0.0".
  pm.ptp_ppm = -0.04f;
  pm.concealed = 3;
  // The largest 64-bit value means no margin has been measured, and the margin part is left out of
  // the line. Once it is -5, the line shows it.
  pm.margin_min_us = std::numeric_limits<std::int64_t>::max();
  // The rates come from NetRates and not from this counter: with no rates given, both the receive
  // and the transmit figures are dashes even though 10 packets were sent.
  pm.tx_packets = 10;
  EXPECT_EQ(
      network_line(net, &pm, nullptr),
      std::pair(std::string("PTP locked to 0000001dc1fffe12 -0.0 ppm \u00b7 \u2014 pkts/s \u00b7 3 "
                            "concealed \u00b7 TX \u2014 pkts/s"),
                false));
  NetRates rates;
  // Rates are rounded to whole packets, so 999.6 and 1000.2 both read 1000.
  rates.packets_per_s = 999.6f;
  rates.tx_packets_per_s = 1000.2f;
  // In holdover the leader is named as lost, the ppm figure is dropped, and the line as a whole
  // warns.
  pm.ptp = 2;
  pm.margin_min_us = -5;
  EXPECT_EQ(
      network_line(net, &pm, &rates),
      std::pair(
          std::string("PTP holdover (lost 0000001dc1fffe12) \u00b7 1000 pkts/s \u00b7 3 concealed "
                      "\u00b7 margin -5 \u00b5s \u00b7 TX 1000 pkts/s"),
          true));
  EXPECT_FALSE(network_line(r, &pm, &rates)) << "not an endpoint";
}

TEST(DevicePane, RemoveQuestionBranches) {
  DeviceRow r;
  r.device = {"a", "Card"};
  r.patches = 1;
  EXPECT_EQ(remove_text(r, std::nullopt), "It has 1 patch: they fade out and are removed with it.");
  // A master without a successor keeps its patches in the session. As soon as a successor is
  // passed, the same three patches are announced as removed.
  r.first = true;
  r.patches = 3;
  EXPECT_EQ(remove_text(r, std::nullopt),
            "It has 3 patches: they stay in the session and play again when this device is in use "
            "again.");
  EXPECT_EQ(remove_text(r, DeviceInfo{"b", "Mic"}),
            "Mic becomes the master (one dropout). It has 3 patches: they fade out and are removed "
            "with it.");
  // With no patches the patch sentence disappears altogether, and a link gets its own text even
  // though `first` is still set.
  r.link = 2;
  r.patches = 0;
  EXPECT_EQ(remove_text(r, std::nullopt), "It leaves the network and its settings are gone.");
}

TEST(AddDevice, ChoicesAndLimits) {
  proto::MixerState s;
  // "aoip:9" must not appear in `interfaces` at any point below, though it is a known device
  // outside the console.
  s.devices = {{"in", "Mic Pre"}, {"card", "Card"}, {"aoip:9", "Net"}};
  s.input_only = {"in"};
  s.network.ifaces = {iface("eth0", proto::Ipv4::of(10, 0, 0, 2))};
  auto c = add_device_choices(s);
  // No master: no input-only device as master, no link.
  EXPECT_EQ(c.interfaces, (std::vector<std::pair<std::string, std::string>>{{"card", "Card"}}));
  EXPECT_EQ(c.link_offer, (LinkOffer{false, "Add the master device first: a link follows it"}));
  EXPECT_TRUE(c.network_ok && c.native_ok);
  EXPECT_EQ(native_subtitle(c), "Dante-compatible: patched in Dante Controller");

  // Making "card" the master swaps the list: it is now in the console and drops out, while the
  // input-only "in" becomes eligible as a follower.
  s.device = DeviceInfo{"card", "Card"};
  c = add_device_choices(s);
  EXPECT_EQ(c.interfaces, (std::vector<std::pair<std::string, std::string>>{{"in", "Mic Pre"}}));
  EXPECT_TRUE(c.link_offer.accepted);

  // Eight followers reach kMaxFollowers. "in" is still unused, yet it is no longer offered, and
  // networks and links are refused too.
  for (int i = 0; i < 8; ++i) s.secondaries.push_back(follower("f" + std::to_string(i), "F"));
  c = add_device_choices(s);
  EXPECT_TRUE(c.interfaces.empty() && c.slots_full && !c.network_ok);
  EXPECT_EQ(c.link_offer.text, "No more devices");
  EXPECT_EQ(aes67_subtitle(c), "No more network devices");
  // The followers go before the next limit is tried, so that the endpoint count alone is what
  // turns the network off.
  s.secondaries.clear();

  // Ids 1 to 4 fill kMaxEndpoints, with all the follower slots free.
  for (std::uint32_t i = 1; i <= 4; ++i) s.endpoints.push_back(proto::AoipConfig{.id = i});
  EXPECT_FALSE(add_device_choices(s).network_ok) << "four endpoints";
  s.endpoints.resize(1);
  s.endpoints[0].iface = proto::Ipv4::of(10, 0, 0, 2);
  // Two native transmit channels are enough to make this the adapter's native endpoint, although
  // its format is left at the default. That blocks a second native endpoint but not an AES67 one
  // on the same adapter.
  s.endpoints[0].native_tx = 2;
  c = add_device_choices(s);
  EXPECT_TRUE(c.network_ok);
  EXPECT_FALSE(c.native_ok);
  EXPECT_EQ(native_subtitle(c), "One per network adapter: each has one");
  s.endpoints.clear();

  // Sixteen links reach kMaxLinks by themselves; these are default entries, as the number of them
  // is what counts.
  s.links.resize(16);
  EXPECT_EQ(add_device_choices(s).link_offer.text, "No more devices");
  s.links.clear();
  s.network.ifaces.clear();
  EXPECT_EQ(aes67_subtitle(add_device_choices(s)), "No network adapter with an IPv4 address");
}

TEST(AddDevice, NoNumberLeftTurnsNetworkTilesOff) {
  proto::MixerState s;
  s.device = DeviceInfo{"card", "Card"};
  s.network.ifaces = {iface("eth0", proto::Ipv4::of(10, 0, 0, 2))};
  // The largest 32-bit number survives only in patches, with no endpoint or link behind it. It
  // still counts as taken, and one more would wrap to 0, so no id can be given.
  s.connections = {patch(1, hw_in("aoip:4294967295", 0), strip(1)),
                   patch(2, hw_in("link:4294967295", 0), strip(1))};
  EXPECT_FALSE(next_device_id(s, "aoip:"));
  EXPECT_FALSE(next_device_id(s, "link:"));
  EXPECT_FALSE(new_endpoint(s, "send"));
  const auto c = add_device_choices(s);
  // An adapter and a master are both present, so the exhausted numbers are the sole reason for
  // these refusals.
  EXPECT_FALSE(c.network_ok || c.native_ok || c.link_offer.accepted);
  EXPECT_EQ(native_subtitle(c), "No more devices");
  EXPECT_EQ(aes67_subtitle(c), "No more devices");
  EXPECT_EQ(c.link_offer.text, "No more devices");
}

TEST(DeviceIds, NumbersAndNextIds) {
  // 4294967296 is one past the 32-bit range. Leading zeros are accepted, so "link:007" is 7, and a
  // name with another prefix gives nothing even if it has a number.
  const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
      {"link:", std::nullopt},
      {"link:+", std::nullopt},
      {"link:-", std::nullopt},
      {"link:-5", std::nullopt},
      {"link:5a", std::nullopt},
      {"link:4294967296", std::nullopt},
      {"link:+5", 5},
      {"link:007", 7},
      {"aoip:3", std::nullopt}};
  for (const auto& [name, want] : cases) EXPECT_EQ(device_number(name, "link:"), want) << name;

  proto::MixerState s;
  EXPECT_EQ(next_device_id(s, "aoip:"), 1u);
  // Links 1 and 3 leave 2 free, but the patch on "link:7" makes the next id 8: gaps are not
  // filled, and each prefix is counted separately.
  s.links = {proto::LinkConfig{.id = 1}, proto::LinkConfig{.id = 3}};
  s.connections = {patch(1, hw_in("link:7", 0), strip(1))};
  EXPECT_EQ(next_device_id(s, "link:"), 8u);
  EXPECT_EQ(next_device_id(s, "aoip:"), 1u);
  s.connections = {patch(1, hw_in("aoip:6", 0), strip(1))};
  EXPECT_EQ(next_device_id(s, "aoip:"), 7u) << "an id left only in an old patch";
  EXPECT_EQ(new_link(s, 8).name, "Tessarine 8");

  // The default leeway is one millisecond in whole frames, 44100 giving 44, with a floor of 8:
  // 4000 Hz would give 4 and is raised.
  const std::pair<std::uint32_t, std::uint32_t> leeway[] = {
      {44100, 44}, {48000, 48}, {96000, 96}, {4000, 8}};
  for (const auto& [rate, want] : leeway) {
    s.device_state = ds::Open{rate, 2, 2, 64};
    EXPECT_EQ(new_link(s, 1).leeway, want) << rate;
  }
  // With the master closed there is no rate to read, and the leeway is the one for 48 kHz.
  s.device_state = ds::Closed{};
  EXPECT_EQ(new_link(s, 1).leeway, 48u);
}

TEST(NewEndpoint, StreamsAndNativeAdapters) {
  proto::MixerState s;
  EXPECT_FALSE(new_endpoint(s, "send")) << "no adapter";
  s.network.host = "studio";
  // The order matters: the first adapter is the one a new endpoint takes, and the second is used
  // once the first already has a native endpoint.
  s.network.ifaces = {iface("eth0", proto::Ipv4::of(192, 168, 1, 20)),
                      iface("eth1", proto::Ipv4::of(10, 0, 0, 5))};
  auto e = new_endpoint(s, "send");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, proto::AoipConfig::default_name("studio", std::nullopt));
  EXPECT_EQ(e->format, proto::AoipFormat::Aes67);
  ASSERT_EQ(e->transmits.size(), 1u);
  EXPECT_EQ(e->transmits[0],
            (proto::AoipTx{"Corvalune", proto::Ipv4::of(239, 69, 1, 20), 5004, 8}));
  EXPECT_EQ(e->native_tx + e->native_rx, 0);

  // The endpoint has to be in the state before new_stream is called, because taken groups and
  // names are looked up there. That is what moves the second stream to .21 and "Corvalune 2".
  s.endpoints = {*e};
  const auto second = new_stream(s, *e);
  EXPECT_EQ(second.group, proto::Ipv4::of(239, 69, 1, 21));
  EXPECT_EQ(second.name, "Corvalune 2");

  auto n1 = new_endpoint(s, "native");
  ASSERT_TRUE(n1);
  EXPECT_EQ(n1->name, proto::AoipConfig::default_name("studio", n1->id));
  EXPECT_EQ(n1->native_tx, 64);
  EXPECT_EQ(n1->native_rx, 128);
  EXPECT_TRUE(n1->transmits.empty());
  EXPECT_EQ(n1->iface, proto::Ipv4::of(192, 168, 1, 20));
  // Each native endpoint is stored before the next is requested, so eth0 and then eth1 are used up
  // and the third request finds no adapter.
  s.endpoints.push_back(*n1);
  auto n2 = new_endpoint(s, "native");
  ASSERT_TRUE(n2);
  EXPECT_EQ(n2->iface, proto::Ipv4::of(10, 0, 0, 5));
  s.endpoints.push_back(*n2);
  EXPECT_FALSE(new_endpoint(s, "native")) << "a native endpoint on every adapter";

  proto::AoipConfig fast;
  fast.iface = proto::Ipv4::of(10, 0, 0, 5);
  fast.rate = 96000;
  // At 96 kHz a new stream is offered 5 channels instead of 8. At 48 kHz the native transmit
  // channels take from a shared 64: with 60 used 4 remain, with 64 none.
  EXPECT_EQ(new_stream(s, fast).channels, 5);
  fast.rate = 48000;
  fast.native_tx = 60;
  EXPECT_EQ(new_stream(s, fast).channels, 4);
  fast.native_tx = 64;
  EXPECT_EQ(new_stream(s, fast).channels, 0);
}

TEST(ChannelCuts, OrphansTextsAndAliases) {
  const std::tuple<std::size_t, std::size_t, const char*> texts[] = {
      {0, 0, "0 patches"},
      {1, 0, "1 patch"},
      {2, 0, "2 patches"},
      {3, 1, "3 patches and 1 group output"},
      {0, 2, "0 patches and 2 group outputs"}};
  for (const auto& [p, g, want] : texts) EXPECT_EQ(orphans_text(p, g), want);

  proto::MixerState s;
  // Against a keep of channels 0 to 7, ports 8 and 15 fall out. The stereo patch at 7 also covers
  // 8, but its first channel decides. Patch 4 is an input and shows up only when inputs are asked
  // for.
  s.connections = {patch(1, proto::source::Strip{proto::StripId{1}, {}}, hw_out("link:1", 8)),
                   patch(2, proto::source::Strip{proto::StripId{1}, {}}, hw_out("link:1", 15)),
                   patch(3, proto::source::Strip{proto::StripId{1}, {}},
                         hw_out("link:1", 7, proto::Width::Stereo)),
                   patch(4, hw_in("link:1", 12), strip(2))};
  proto::DelayGroup g;
  g.outputs = {{"link:1", 9}, {"other", 12}};
  s.groups = {g, g};
  // The three aliases cover the three outcomes of cutting outputs to 8: "A" straddles the cut, "B"
  // lies wholly past it, and "C" loses its outputs but still has inputs.
  s.aliases = {
      proto::DeviceAlias{1, "link:1", "A", std::nullopt, proto::AliasRange{5, 12}},
      proto::DeviceAlias{2, "link:1", "B", std::nullopt, proto::AliasRange{9, 12}},
      proto::DeviceAlias{3, "link:1", "C", proto::AliasRange{1, 16}, proto::AliasRange{13, 16}}};
  const auto keep = [](std::uint16_t c) { return c < 8; };
  const auto outs = orphans(s, "link:1", true, keep);
  EXPECT_EQ(outs.patches, (std::vector<proto::ConnId>{proto::ConnId{1}, proto::ConnId{2}}))
      << "a stereo pair whose first channel stays is no orphan";
  EXPECT_EQ(outs.group_outputs, 2u) << "one output in two groups counts twice";
  // Group outputs are left out when inputs are cut, so the count is 0 although the groups still
  // hold an output on this device.
  const auto ins = orphans(s, "link:1", false, keep);
  EXPECT_EQ(ins, (Orphans{{proto::ConnId{4}}, 0}));

  // The question counts all three aliases, the shortened, the removed and the one losing its
  // outputs, and it adds the group outputs found on the same channels.
  const auto q = cut_question(s, "link:1", true, 16, 8, 8);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->first, "Outputs 16 \u2192 8?");
  EXPECT_EQ(
      q->second,
      "2 patches and 2 group outputs on the channels past 8 are removed, and 3 aliases are cut "
      "to fit. The device reopens (a short dropout).");
  EXPECT_FALSE(cut_question(s, "link:1", true, 8, 16, 16)) << "raising never asks";
  EXPECT_FALSE(cut_question(s, "link:1", true, 16, 16, 16));

  // cut_aliases changes the list in place, so it works on a copy and leaves the state alone.
  auto aliases = s.aliases;
  // 5 to 12 becomes 5 to 8, the range 9 to 12 goes and takes its alias with it, and the third
  // alias keeps its inputs 1 to 16 untouched.
  cut_aliases(aliases, "link:1", true, 8);
  ASSERT_EQ(aliases.size(), 2u);
  EXPECT_EQ(aliases[0].outputs, (proto::AliasRange{5, 8}));
  EXPECT_EQ(aliases[1].id, 3u);
  EXPECT_FALSE(aliases[1].outputs);
  EXPECT_EQ(aliases[1].inputs, (proto::AliasRange{1, 16}));
}

TEST(ChannelCuts, CheckedIdsNameOnlyTheSamePatch) {
  proto::MixerState s;
  s.connections = {patch(1, hw_in("link:1", 3), strip(1)), patch(2, hw_in("link:1", 4), strip(1))};
  // Id 9 has no connection and is dropped silently, so two of the three ids come back, each with
  // the ends it has now.
  const auto found = checked_patches(s, {proto::ConnId{1}, proto::ConnId{2}, proto::ConnId{9}});
  EXPECT_EQ(found.size(), 2u);
  // Another session: id 1 now joins other ends, id 2 is gone.
  s.connections = {patch(1, hw_in("card", 0), strip(1)), patch(3, hw_in("link:1", 4), strip(1))};
  // Patch 3 has the very ends id 2 had, but under another id. Both the id and the ends must match,
  // so neither patch passes.
  EXPECT_TRUE(still_same(s, found).empty());
  s.connections = {patch(2, hw_in("link:1", 4), strip(1))};
  EXPECT_EQ(still_same(s, found), (std::vector<proto::ConnId>{proto::ConnId{2}}));
}

TEST(LinkPane, ViewEntriesAndLines) {
  proto::MixerState s;
  s.device = DeviceInfo{"card", "Card"};
  proto::LinkConfig l;
  l.id = 2;
  l.ins = 3;
  // 4800 frames are 100 ms at 48 kHz.
  l.leeway = 4800;
  l.auto_ = true;
  l.network = "wlan9";
  s.links = {l};
  s.secondaries = {follower("link:2", "Tessarine 2")};
  // "lo" is listed last here but comes before eth0 in the pick, under its own label. "wlan9" is on
  // no adapter and is added at the end so the link's setting stays visible.
  s.network.ifaces = {iface("eth0", proto::Ipv4::of(10, 0, 0, 2)),
                      iface("lo", proto::Ipv4::of(127, 0, 0, 1))};
  EXPECT_FALSE(link_view(s, 3));
  auto v = link_view(s, 2);
  ASSERT_TRUE(v);
  // The link has a follower entry but no state yet, which reads as opening.
  EXPECT_EQ(v->status_text, "Opening\u2026");
  EXPECT_EQ(v->networks, (app::texts::Choices{{"", "All networks"},
                                              {"lo", "This computer"},
                                              {"eth0", "eth0 \u00b7 10.0.0.2"},
                                              {"wlan9", "wlan9 \u00b7 not on this computer"}}));
  EXPECT_TRUE(v->missing);
  // A count outside the list is appended and not sorted in: 3 comes after 64.
  EXPECT_EQ(count_entries({1, 2, 4, 8, 16, 32, 64}, 3).back(), (app::texts::Choice{"3", "3"}));

  std::vector<std::string> frames;
  for (const auto& c : latency_entries(l, 48000)) frames.push_back(c.first);
  EXPECT_EQ(frames, (std::vector<std::string>{"12", "24", "48", "72", "96", "144", "240", "480",
                                              "960", "2400", "4800", "9600", "auto"}));
  // The steps are fixed times turned into frames: 0.25 ms is 12 frames at 48 kHz and 11.025 at
  // 44.1 kHz, cut to 11. The label keeps the nominal 0.25 ms.
  EXPECT_EQ(latency_entries(l, 44100).front(),
            (app::texts::Choice{"11", app::texts::ms_label(0.25f)}));

  s.device_state = ds::Open{48000, 2, 2, 64};
  // An input latency of 4800 frames equals the leeway, which with Auto on is described as the cap.
  // With Auto off, the 128 frames set below read as plain 2.67 ms.
  s.secondary_states = {follower_state("link:2", ds::Open{48000, 3, 0, 64}, 4800)};
  v = link_view(s, 2);
  EXPECT_EQ(v->status_text, "Input latency 100 ms (Auto's cap, in the budget)");
  s.links[0].auto_ = false;
  s.secondary_states[0].in_latency = 128;
  EXPECT_EQ(link_view(s, 2)->status_text, "Input latency 2.67 ms");
  // Auto goes back on for the status lines that follow.
  s.links[0].auto_ = true;

  proto::LinkStatus st;
  // The status is matched to the link by id; without a peer, the pane stops after the waiting
  // line.
  st.id = 2;
  s.link_status = {st};
  v = link_view(s, 2);
  EXPECT_EQ(link_lines(*v)[1], (std::pair<std::string, bool>{
                                   "Waiting for Vantorell or Quellmarine to use it", false}));
  EXPECT_EQ(link_lines(*v).size(), 2u);
  s.link_status[0].peer = "Vantorell";
  // 6000 frames are 125 ms at 48 kHz, more than the configured 4800, and that excess is what adds
  // the fourth line.
  s.link_status[0].leeway = 6000;
  v = link_view(s, 2);
  const auto lines = link_lines(*v);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2].first, "Late 0 \u00b7 missing 0");
  EXPECT_EQ(lines[3].first,
            "Leeway grown to " + app::texts::ms_label(125) + " to ride out this network's pauses");
}

TEST(LinkPane, NetworkPickSetsTheLatency) {
  const std::vector<proto::NetIface> ifaces = {iface("wlan0", proto::Ipv4::of(10, 0, 0, 9), true),
                                               iface("eth0", proto::Ipv4::of(10, 0, 0, 2))};
  struct Case {
    const char* network;
    std::uint32_t rate, leeway;
    bool auto_;
    std::uint32_t want_leeway;
    bool want_auto;
  };
  // Wi-Fi sets 100 ms and Auto, so 19200 frames at 192 kHz. A wired adapter or "lo" turns Auto off
  // and falls back to 1 ms, except that a short manual leeway stays: 96 is kept, 145 is not. All
  // networks changes neither value.
  const Case cases[] = {
      {"wlan0", 192000, 48, false, 19200, true}, {"wlan0", 48000, 48, false, 4800, true},
      {"eth0", 48000, 4800, true, 48, false},    {"lo", 48000, 96, false, 96, false},
      {"lo", 48000, 96, true, 48, false},        {"lo", 48000, 145, false, 48, false},
      {"", 48000, 4800, true, 4800, true}};
  for (const auto& c : cases) {
    proto::LinkConfig l;
    l.leeway = c.leeway;
    l.auto_ = c.auto_;
    // "lo" is absent from `ifaces`, so its cases show that it is recognised by name. The link goes
    // in by value and each case starts from a fresh one.
    const auto out = with_network(l, c.network, ifaces, c.rate);
    EXPECT_EQ(out.network, c.network);
    EXPECT_EQ(std::pair(out.leeway, out.auto_), std::pair(c.want_leeway, c.want_auto))
        << c.network << " " << c.rate << " " << c.leeway;
  }
}

}  // namespace
}  // namespace ui::settings_screen
