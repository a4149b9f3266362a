/*
 * Checks that routes, names, solos and remembered values stay consistent when the things they
 * refer to move or vanish. Most tests build a small state, send one delta through apply and look
 * at the surviving channels, so they cover the order of steps in apply as well as the repairs; a
 * few call a repair directly. Channels in ports count from 0, alias ranges from 1.
 */
#include "src/proto/apply/repair_step.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Streams made here differ in the last octet and the channel count only, so that octet is what
// tells them apart.
AoipRx stream(std::uint8_t last_octet, std::uint16_t channels) {
  return AoipRx{Ipv4::of(239, 69, 1, last_octet), 5004, channels, "", {}};
}

// The id of 1 is what makes the ports below name their device "aoip:1".
AoipConfig endpoint(std::vector<AoipRx> receives, std::uint16_t native_rx = 0) {
  AoipConfig e;
  e.id = 1;
  e.name = "Net";
  e.receives = std::move(receives);
  e.native_rx = native_rx;
  return e;
}

// Keeps the order of the connections, so expected lists also show which route went.
std::vector<std::uint16_t> source_channels(const MixerState& s) {
  std::vector<std::uint16_t> out;
  for (const auto& c : s.connections)
    if (const auto* hw = std::get_if<source::Hw>(&c.from)) out.push_back(hw->port.channel);
  return out;
}

TEST(RepairStepTest, RoutesFollowReceivedStreamsIntoTheNewList) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  s.endpoints = {endpoint({stream(1, 2), stream(2, 4)}, 2)};
  // Stream 1 is channels 0-1, stream 2 channels 2-5, native channels 6-7.
  s.connections = {from_port(1, port("aoip:1", 0), 1), from_port(2, port("aoip:1", 3), 1),
                   from_port(3, port("aoip:1", 6), 1),
                   from_port(4, port("aoip:1", 1, Width::Stereo), 1),
                   from_port(5, port("other", 0), 1)};
  // Channel 0 belongs to stream 1, which goes away; channel 4 is the third channel of stream 2.
  s.preamp_values = {{port("aoip:1", 0), SavedPreamp{1.0f}},
                     {port("aoip:1", 4), SavedPreamp{2.0f}}};

  // A new 3-channel stream goes first and stream 1 goes away.
  apply(s, delta::Aoip{{endpoint({stream(9, 3), stream(2, 4)}, 2)}});
  // Channel 3 (stream 2, index 1) is now 4; native 6 moves by the change in stream channels
  // (6 to 7) to 7; channels of the removed stream and the split pair go.
  EXPECT_EQ(source_channels(s), (std::vector<std::uint16_t>{4, 7, 0}));
  // Its device is not an endpoint, so the route passes through untouched.
  EXPECT_EQ(s.connections.back().id, ConnId{5});
  ASSERT_EQ(s.preamp_values.size(), 1u);
  // Stream 2 now starts at 3, so its third channel is 3 + 2 = 5.
  EXPECT_EQ(s.preamp_values[0].first.channel, 5);
}

// A stream whose address alone changes in its place is the same stream: its routes and
// stored values stay on its channels, on either side. A change of its channels too, or a
// move onto an address another stream had, is a different stream.
TEST(RepairStepTest, AStreamReaddressedInPlaceKeepsItsRoutes) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  AoipConfig e = endpoint({stream(1, 2), stream(2, 2)});
  e.transmits = {AoipTx{"Mix", Ipv4::of(239, 69, 2, 1), 5004, 2}};
  s.endpoints = {e};
  // Stream 1 holds channels 0-1 and stream 2 holds 2-3: route 1 reads the last channel of the
  // first, route 2 the first channel of the second. Route 3 is on the sending side, which changes
  // to the received streams must leave alone.
  s.connections = {from_port(1, port("aoip:1", 1), 1), from_port(2, port("aoip:1", 2), 1),
                   to_port(3, 1, port("aoip:1", 1))};
  s.preamp_values = {{port("aoip:1", 1), SavedPreamp{1.0f}}};
  const auto outputs = [](const MixerState& m) {
    std::vector<std::uint16_t> out;
    for (const auto& c : m.connections)
      if (const auto* hw = std::get_if<dest::Hw>(&c.to)) out.push_back(hw->port.channel);
    return out;
  };
  // Each case lists the source and output channels that should remain and how many preamp values
  // survive.
  struct Case {
    const char* what;
    std::function<void(AoipConfig&)> change;
    std::vector<std::uint16_t> sources, outputs;
    std::size_t values;
  };
  // In the last two cases an old address is still in the new list, so ports are followed by
  // address. Putting stream 1 on stream 2's address loses route 1 and its value, and route 2 finds
  // that address at channel 0. After a swap, stream 1 starts at 2 and stream 2 at 0, which turns
  // channels 1 and 2 into 3 and 0.
  const Case cases[] = {
      {"first stream readdressed", [](AoipConfig& x) { x.receives[0].group = Ipv4::of(239, 69, 1, 9); }, {1, 2}, {1}, 1},
      {"sent stream readdressed", [](AoipConfig& x) { x.transmits[0].port = 5006; }, {1, 2}, {1}, 1},
      {"readdressed with another count", [](AoipConfig& x) {
         // With a new address and a new count nothing ties the stream to the old one, so route 1
         // and its value go. Stream 2 now starts after three channels, which takes route 2 from 2
         // to 3.
         x.receives[0].group = Ipv4::of(239, 69, 1, 9);
         x.receives[0].channels = 3;
       }, {3}, {1}, 0},
      {"onto the other's address", [](AoipConfig& x) { x.receives[0].group = x.receives[1].group; }, {0}, {1}, 0},
      {"the two swapped", [](AoipConfig& x) { std::swap(x.receives[0], x.receives[1]); }, {3, 0}, {1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from its own copy, so no change leaks into the next.
    MixerState m = s;
    AoipConfig changed = e;
    c.change(changed);
    apply(m, delta::Aoip{{changed}});
    EXPECT_EQ(source_channels(m), c.sources);
    EXPECT_EQ(outputs(m), c.outputs);
    EXPECT_EQ(m.preamp_values.size(), c.values);
  }
}

TEST(RepairStepTest, RenamingAnEndpointRenamesTheFollowerItIs) {
  MixerState s = fresh();
  s.endpoints = {endpoint({stream(1, 2)})};
  // The follower is matched by this id; the equal name plays no part.
  s.secondaries = {Secondary{DeviceInfo{"aoip:1", "Net"}}};
  AoipConfig renamed = s.endpoints[0];
  renamed.name = "Stage rack";
  apply(s, delta::Aoip{{renamed}});
  EXPECT_EQ(s.secondaries[0].device.name, "Stage rack");
}

TEST(RepairStepTest, TheBackupClockMustBeAFollower) {
  MixerState s = fresh();
  s.secondaries = {Secondary{DeviceInfo{"a", "A"}}, Secondary{DeviceInfo{"b", "B"}}};
  s.backup_clock = "b";
  apply(s, delta::Secondaries{{Secondary{DeviceInfo{"a", "A"}}}});
  EXPECT_FALSE(s.backup_clock);
  // The link is a listed follower here, so its prefix alone has to clear the backup clock.
  s.secondaries.push_back(Secondary{DeviceInfo{"link:2", "L"}});
  s.backup_clock = "link:2";
  drop_stale_backup(s);
  EXPECT_FALSE(s.backup_clock);
}

TEST(RepairStepTest, MovedAliasOutputsCarryTheirRoutes) {
  const auto alias = [](AliasRange outputs) {
    return DeviceAlias{1, "box", "Wedges", std::nullopt, outputs};
  };
  MixerState base = fresh();
  base.strips = {strip(1)};
  // The range 1-8 covers port channels 0-7.
  base.aliases = {alias({1, 8})};
  base.connections = {to_port(1, 1, port("box", 0)), to_port(2, 1, port("box", 7)),
                      to_port(3, 1, port("box", 9)), to_port(4, 1, port("box", 20))};
  // Output 8 lies in the range about to be filled and goes, while 0 moves onto it, so one entry is
  // left.
  base.groups = {DelayGroup{"G", BudgetMs{5.0f}, {{"box", 0}, {"box", 8}}, {}}};
  // Port 4 moves to 12, where the second port already is.
  base.record.outs = {port("box", 4), port("box", 12)};

  MixerState s = base;
  apply(s, delta::AliasesMoved{{alias({9, 16})}});
  std::vector<std::uint16_t> outs;
  for (const auto& c : s.connections) outs.push_back(std::get<dest::Hw>(c.to).port.channel);
  // 0 and 7 move by 8; 9 sat in the channels now taken and goes; 20 stays.
  EXPECT_EQ(outs, (std::vector<std::uint16_t>{8, 15, 20}));
  EXPECT_EQ(s.groups[0].outputs, (std::vector<std::pair<std::string, std::uint16_t>>{{"box", 8}}));
  EXPECT_EQ(s.record.outs, (std::vector<HwPort>{port("box", 12)})) << "moved, then kept once";
  EXPECT_EQ(s.aliases[0].outputs, (AliasRange{9, 16}));

  MixerState narrow = base;
  // The new range has four channels, 8-11. Channel 0 fits at 8, 7 has offset 7 and drops, 9 is in
  // the filled part and goes, and 20 is outside both ranges.
  apply(narrow, delta::AliasesMoved{{alias({9, 12})}});
  outs.clear();
  for (const auto& c : narrow.connections) outs.push_back(std::get<dest::Hw>(c.to).port.channel);
  EXPECT_EQ(outs, (std::vector<std::uint16_t>{8, 20})) << "old channels 5-8 no longer fit";
}

TEST(RepairStepTest, MovedAliasInputsKeepOtherRoutesButNoRepeats) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  s.aliases = {DeviceAlias{1, "box", "Mics", AliasRange{1, 8}, std::nullopt}};
  // Route 3 sits on channel 10, inside the new range, yet it stays: an input can be read by more
  // than one route, so a moved input pushes no other out.
  s.connections = {from_port(1, port("box", 0), 1), from_port(2, port("box", 8), 1),
                   from_port(3, port("box", 10), 1)};
  // Channel 9 counted from 0 is the tenth, within the new range 9-16, so its value gives way.
  s.preamp_values = {{port("box", 0), SavedPreamp{10.0f}}, {port("box", 9), SavedPreamp{20.0f}}};
  apply(s, delta::AliasesMoved{{DeviceAlias{1, "box", "Mics", AliasRange{9, 16}, std::nullopt}}});
  EXPECT_EQ(source_channels(s), (std::vector<std::uint16_t>{8, 10})) << "route 2 repeats route 1";
  ASSERT_EQ(s.preamp_values.size(), 1u) << "the value on channel 10 was stale";
  EXPECT_EQ(s.preamp_values[0].first.channel, 8);
}

TEST(RepairStepTest, SlotPreampsAreRememberedOncePerSlot) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  Connection c = from_port(1, port("box", 2, Width::Stereo), 1);
  c.slot = InputSlot::Secondary;
  s.connections = {c};
  // Only the right channel of the pair has a stored value.
  s.preamp_values = {{port("box", 3), SavedPreamp{std::nullopt, true}}};
  Connection unslotted = c;
  unslotted.slot.reset();
  // Route 1 loses its slot, gets it back and is then removed. However many of these steps remember
  // the values, the strip and slot must end up with one entry.
  apply(s, delta::Connected{unslotted});
  apply(s, delta::Connected{c});
  apply(s, delta::Disconnected{ConnId{1}});
  ASSERT_EQ(s.slot_preamps.size(), 1u);
  // The left channel is kept as a default entry so that the right one stays second.
  EXPECT_EQ(s.slot_preamps[0], (SlotPreamps{StripId{1},
                                            InputSlot::Secondary,
                                            {SavedPreamp{}, SavedPreamp{std::nullopt, true}}}));
}

TEST(RepairStepTest, SolosAndListensThatCannotBeHeardGo) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  s.strips[1].section.comp.listen = true;
  s.strips[2].section.gate.key_listen = true;
  // Solo bus 0 feeds strip 3, which makes a listen on that strip pointless, while strip 2 is not
  // fed and keeps its own.
  s.connections = {Connection{ConnId{1}, source::Solo{0}, dest::Strip{StripId{3}}}};
  // Strip 1 loses its solo buses in the delta below, and strip 9 does not exist; both solos must
  // go.
  s.solos = {StripId{1}, StripId{9}};
  Strip muted = s.strips[0];
  muted.solo_to.clear();
  apply(s, delta::Strip{muted});
  EXPECT_TRUE(s.solos.empty());
  EXPECT_TRUE(s.strips[1].section.comp.listen);
  EXPECT_FALSE(s.strips[2].section.gate.key_listen) << "a solo bus feeds it";

  MixerState one = fresh();
  one.locked_slots = {2};
  // A locked slot has nothing to copy to until there is a second layer.
  EXPECT_EQ(copy_locked(one), 0u);
  one.layers.push_back(Layer{"", {std::nullopt, std::nullopt, StripId{5}}});
  EXPECT_EQ(copy_locked(one), 1u);
  // Layer 0 shows no strip in slot 2, so the lock empties that slot in layer 1 instead of keeping
  // strip 5.
  EXPECT_EQ(one.layers[1].slots[2], std::nullopt);
}

}  // namespace
}  // namespace proto
