/*
 * Calls the repair steps for the clock, network devices and preamps directly on states broken by
 * hand, then checks the returned count and the state that is left. Each test starts from fresh(),
 * so nothing carries over between tests. The count is checked apart from the values because a step
 * may change something without counting it. Calls pass an empty log unless the test reads the
 * reported lines.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto::repair {
namespace {

using namespace check_testing;

Secondary follower(std::string id) {
  return Secondary{DeviceInfo{std::move(id), "F"}, Clock::DriftCorrected};
}

// The id doubles as the last byte of the interface address, so ids that share their low eight bits
// would share an address.
AoipConfig endpoint(std::uint32_t id) {
  AoipConfig e;
  e.id = id;
  e.iface = Ipv4::of(192, 168, 1, static_cast<std::uint8_t>(id));
  e.native_tx = 8;
  return e;
}

LinkConfig link_of(std::uint32_t id) {
  LinkConfig l;
  l.id = id;
  l.ins = 2;
  l.outs = 2;
  return l;
}

TEST(RepairDeviceTest, ALinkIsNeverTheClockAndFollowersGoWithIt) {
  MixerState s = fresh();
  s.device = DeviceInfo{"link:3", "L"};
  s.secondaries = {follower("a"), follower("b")};
  s.backup_clock = "a";
  EXPECT_EQ(clock_device(s, {}) + followers(s, {}) + backup_clock(s, {}), 1u + 2u + 1u);
  EXPECT_FALSE(s.device);
  EXPECT_TRUE(s.secondaries.empty());
  EXPECT_FALSE(s.backup_clock);
}

TEST(RepairDeviceTest, FollowersAreDistinctNotTheClockAndAtMostEight) {
  MixerState s = fresh();
  s.device = DeviceInfo{"clock", "C"};
  for (int i = 0; i < 10; ++i) s.secondaries.push_back(follower("f" + std::to_string(i)));
  s.secondaries.insert(s.secondaries.begin() + 3, follower("clock"));
  s.secondaries.insert(s.secondaries.begin() + 1, follower("f0"));
  // Twelve entries go in: f0 to f9, a second f0 and the clock itself. Dropping the last two leaves
  // ten, and the limit of eight then takes f8 and f9, which makes four.
  EXPECT_EQ(followers(s, {}), 4u);
  ASSERT_EQ(s.secondaries.size(), 8u);
  EXPECT_EQ(s.secondaries.back().device.id, "f7");
  s.backup_clock = "f9";  // no longer a follower
  EXPECT_EQ(backup_clock(s, {}), 1u);
}

TEST(RepairDeviceTest, AnEndpointLosesNativeChannelsBeforeItIsDropped) {
  MixerState s = fresh();
  AoipConfig wide = endpoint(1);
  // Beside two transmits of eight, the expected 48 native channels add up to 64, where 60 would
  // make 76.
  wide.native_tx = 60;
  for (std::uint8_t i = 1; i <= 2; ++i)
    wide.transmits.push_back(AoipTx{"tx", Ipv4::of(239, 1, 1, i), 5004, 8});
  AoipConfig bad = endpoint(2);
  bad.rate = 12345;  // nothing repairs this
  AoipConfig after = endpoint(3);
  s.endpoints = {wide, bad, after};
  std::vector<std::string> lines;
  const LogSink log = [&](std::string_view l) { lines.emplace_back(l); };
  // The cut to native_tx and the dropped endpoint count one each, but only the drop is logged.
  EXPECT_EQ(endpoints(s, log), 2u);
  ASSERT_EQ(s.endpoints.size(), 2u);
  EXPECT_EQ(s.endpoints[0].native_tx, 48);
  EXPECT_EQ(s.endpoints[1].id, 3u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "network endpoint dropped endpoint=2 why=44.1, 48, 88.2 or 96 kHz");
  EXPECT_EQ(endpoints(s, log), 0u);
}

TEST(RepairDeviceTest, LinksAreBoundedThenValidated) {
  struct Case {
    std::uint32_t period, want;
  };
  // 100 moves up to 128, while 5000 and 3 end at 1024 and 8. A period of 32 stays and counts
  // nothing.
  for (const auto [period, want] : {Case{100, 128}, Case{5000, 1024}, Case{3, 8}, Case{32, 32}}) {
    MixerState s = fresh();
    LinkConfig l = link_of(1);
    l.period = period;
    s.links = {l};
    EXPECT_EQ(links(s, {}), period == want ? 0u : 1u);
    EXPECT_EQ(s.links.at(0).period, want);
  }
  MixerState s = fresh();
  LinkConfig named = link_of(1);
  named.name = std::string(70, 'n');
  named.leeway = 3;
  LinkConfig no_inputs = link_of(2);
  no_inputs.ins = 0;
  s.links = {named, no_inputs, link_of(1)};
  std::vector<std::string> lines;
  // Link 2 and the second link 1 are dropped with a line each. The shorter name and the raised
  // leeway together add just one more.
  EXPECT_EQ(links(s, [&](std::string_view l) { lines.emplace_back(l); }), 3u);
  ASSERT_EQ(s.links.size(), 1u);
  EXPECT_EQ(s.links[0].name, std::string(64, 'n'));
  EXPECT_EQ(s.links[0].leeway, 8u);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("Tessarine device dropped link=2 why=")) << lines[0];
}

TEST(RepairDeviceTest, DeviceBlocks) {
  MixerState s = fresh();
  AoipConfig native = endpoint(1);
  native.format = AoipFormat::Native;
  s.endpoints = {native};
  s.device_blocks = {{"dev", device_block::Frames{2}},
                     {"aoip:1", device_block::Frames{8}},
                     {"aoip:1", device_block::Own{}},
                     {std::string(300, 'd'), device_block::Own{}}};
  EXPECT_EQ(device_blocks(s, {}), 3u);
  ASSERT_EQ(s.device_blocks.size(), 1u);
  EXPECT_EQ(s.device_blocks[0].first, "aoip:1");
  EXPECT_EQ(s.device_blocks[0].second, DeviceBlock{device_block::Frames{8}}) << "the first wins";
}

TEST(RepairDeviceTest, StoredPreampValues) {
  MixerState s = fresh();
  for (std::uint16_t c = 0; c < 1100; ++c) s.preamp_values.push_back({port("d", c), {}});
  s.preamp_values[0].first.width = Width::Stereo;
  s.preamp_values[1].second.gain_db = 50.0f;
  s.preamp_values[2].second.gain_db = std::numeric_limits<float>::infinity();
  // The repeat sits near the front on purpose: cutting to 1024 before removing it would leave
  // 1023. It has no gain of its own, so the 45.5 checked below also shows that the first entry for
  // a port wins.
  s.preamp_values.insert(s.preamp_values.begin() + 3, {port("d", 1), {}});
  // 77 go (a repeat and those past the limit), and three values change.
  EXPECT_EQ(port_preamps(s, {}), 77u + 3u);
  EXPECT_EQ(s.preamp_values.size(), 1024u);
  EXPECT_EQ(s.preamp_values[0].first.width, Width::Mono);
  // A loaded gain keeps the top of the widest node, half a decibel above what a command stores.
  EXPECT_EQ(s.preamp_values[1].second.gain_db, 45.5f);
  EXPECT_FALSE(s.preamp_values[2].second.gain_db);
}

TEST(RepairDeviceTest, SlotPreampEntries) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  const SavedPreamp loud{60.0f, true, std::nullopt};
  s.slot_preamps = {{StripId{1}, InputSlot::Primary, {loud, loud, loud}},
                    {StripId{1}, InputSlot::Primary, {loud}},
                    {StripId{1}, InputSlot::Primary, {loud}},
                    {StripId{2}, InputSlot::Secondary, {loud}},
                    {StripId{1}, InputSlot::Secondary, {}}};
  // Two repeats, the entry for the absent strip 2 and the empty one go. Those four removals are
  // the whole count.
  EXPECT_EQ(slot_preamps(s, {}), 4u);
  ASSERT_EQ(s.slot_preamps.size(), 1u);
  EXPECT_EQ(std::get<2>(s.slot_preamps[0])[0].gain_db, 45.5f);  // not counted
}

TEST(RepairDeviceTest, AliasesFailingTheirCheckGoSilently) {
  MixerState s = fresh();
  DeviceAlias a{1, "dev", std::string(70, 'a'), AliasRange{1, 8}, std::nullopt};
  DeviceAlias twice = a;
  twice.name = "other";
  s.aliases = {a, twice};
  // One repair is the name cut from 70 to 64 characters, the other the removal of the second
  // alias, which has the same id. The surviving length shows that the first was kept.
  EXPECT_EQ(aliases(s, {}), 2u);
  ASSERT_EQ(s.aliases.size(), 1u);
  EXPECT_EQ(s.aliases[0].name.size(), 64u);
}

}  // namespace
}  // namespace proto::repair
