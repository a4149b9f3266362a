/*
 * Runs single routing steps of the load-time repair on small hand-built states, without the rest
 * of the sequence. Each test checks the number of repairs returned and then which routes are left,
 * or what their values have become. The counts are exact, so a step that begins to count a silent
 * correction, or stops counting one, fails here.
 */
#include <gtest/gtest.h>

#include <limits>

#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto::repair {
namespace {

using namespace check_testing;

// The ids in stored order, so comparing them also checks that the surviving routes keep their
// order.
std::vector<std::uint32_t> ids(const MixerState& s) {
  std::vector<std::uint32_t> out;
  for (const auto& c : s.connections) out.push_back(c.id.value);
  return out;
}

TEST(RepairConnectionTest, RoutesOfControlStripsGo) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  // A strip with a group is a control strip, so routes 1 and 2 go, one for its destination and the
  // other for its source.
  s.strips[1].group = Group{};
  s.connections = {route(1, 1, 2), route(2, 2, 1), to_port(3, 1, port("out", 0))};
  EXPECT_EQ(drop_control_routes(s, {}), 2u);
  EXPECT_EQ(ids(s), std::vector<std::uint32_t>{3});
}

TEST(RepairConnectionTest, OneDriverPerOutputChannel) {
  MixerState s = fresh();
  s.strips = {strip(1)};
  // The stereo port at channel 3 also covers channel 4, so route 4 goes and route 5 stays. Route 2
  // repeats channel 0, route 6 is on another device, and route 7 drives no port at all.
  s.connections = {to_port(1, 1, port("out", 0)),
                   to_port(2, 1, port("out", 0)),
                   to_port(3, 1, port("out", 3, Width::Stereo)),
                   to_port(4, 1, port("out", 4)),
                   to_port(5, 1, port("out", 5)),
                   to_port(6, 1, port("other", 0)),
                   route(7, 1, 1)};
  EXPECT_EQ(one_driver_per_output(s, {}), 2u);
  EXPECT_EQ(ids(s), (std::vector<std::uint32_t>{1, 3, 5, 6, 7}));
}

TEST(RepairConnectionTest, RebuildDropsWhatCannotStand) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  // With two extra buses, solo numbers 0 to 2 are valid and 3 is not.
  s.solo_buses.resize(2);
  s.connections = {
      route(12, 1, 99),                                                  // names no strip
      route(12, 1, 2),                                                   // its id was seen already
      route(4294967295u, 1, 2),                                          // the id with no successor
      Connection{ConnId{20}, source::Solo{3}, dest::Strip{StripId{1}}},  // no such bus
      Connection{ConnId{21}, source::Solo{2}, dest::Strip{StripId{1}}},
      Connection{ConnId{22}, source::Osc{0}, dest::Strip{StripId{1}}},  // no oscillators: fine
      Connection{ConnId{23}, source::Osc{1}, dest::Strip{StripId{1}}},
      port_to_port(24, port("in", 0), port("out", 0)),
      route(30, 1, 2),
      route(31, 2, 1),  // closes a loop
      route(32, 1, 1),  // into itself
  };
  // Dropped are both routes with id 12, the reserved id, 20, 23, 24, 31 and 32. The first 12 fails
  // on its destination but has already claimed the id, so the second goes as a repeat.
  EXPECT_EQ(rebuild_connections(s, {}), 8u);
  EXPECT_EQ(ids(s), (std::vector<std::uint32_t>{21, 22, 30}));
  // A second run finds nothing to mend, so the rebuild is stable on its own result.
  EXPECT_EQ(rebuild_connections(s, {}), 0u);
}

TEST(RepairConnectionTest, RebuildBringsValuesIntoRange) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  // Differs from strip 2's tap, so route 4 would show it if the tap came from the wrong strip.
  s.strips[0].send_tap = tap::AfterStage{strip_dsp::params::Stage::Comp};
  s.strips[2].send_of = StripId{1};
  Connection group = route(1, 1, 2, send::Group{});
  group.pan = 0.3f;
  Connection loud = route(2, 2, 3, send::Post{15.0f});
  // A NaN can't be clamped to either bound, so the width falls back to 1.
  loud.width = std::numeric_limits<float>::quiet_NaN();
  Connection automix = to_port(3, 1, port("out", 0), send::Pre{tap::AfterAutomix{}, 0.0f});
  // An input slot means something only on a route into a strip; this one ends at a port and loses
  // it.
  automix.slot = InputSlot::Primary;
  Connection follows = to_port(4, 2, port("out", 1), pre(tap::Input{}, true));
  s.connections = {group, loud, automix, follows};
  // Pan 1, level 1, width 1, follows mute 1, slot 1; the followed tap is not counted.
  EXPECT_EQ(rebuild_connections(s, {}), 5u);
  EXPECT_EQ(s.connections[0].pan, 0.0f);
  // The level of 15 comes down to the send ceiling, 10.
  EXPECT_EQ(std::get<source::Strip>(s.connections[1].from).send, Send{send::Post{10.0f}});
  EXPECT_EQ(s.connections[1].width, 1.0f);
  const auto& pre3 = std::get<send::Pre>(std::get<source::Strip>(s.connections[2].from).send);
  EXPECT_TRUE(pre3.follows_mute);
  EXPECT_FALSE(s.connections[2].slot);
  const auto& pre4 = std::get<send::Pre>(std::get<source::Strip>(s.connections[3].from).send);
  EXPECT_EQ(pre4.tap, Tap{tap::PreFader{}});  // strip 2's own send tap
}

// The first route in stored order keeps the slot. A later claim on the same strip and slot loses
// only the slot, not the route, and Secondary counts as a slot of its own.
TEST(RepairConnectionTest, AnInputSlotIsClaimedOnce) {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2)};
  Connection a = from_port(1, port("in", 0), 1);
  a.slot = InputSlot::Primary;
  Connection b = from_port(2, port("in", 1), 1);
  b.slot = InputSlot::Primary;
  Connection c = from_port(3, port("in", 2), 1);
  c.slot = InputSlot::Secondary;
  s.connections = {a, b, c};
  EXPECT_EQ(rebuild_connections(s, {}), 1u);
  ASSERT_EQ(s.connections.size(), 3u);  // the second still flows
  EXPECT_FALSE(s.connections[1].slot);
  EXPECT_EQ(s.connections[2].slot, InputSlot::Secondary);
}

}  // namespace
}  // namespace proto::repair
