/*
 * Checks the port questions against states with deliberately overlapping ports, repeated names and
 * routes to strips that do not exist. Device states are swapped during the first test to show
 * which report decides for a port. The expected lists also fix the order of results, which follows
 * the routes or the device order.
 */
#include "src/proto/rules/port_query.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

// Only the channel counts vary between the tests; the other two values stay fixed.
device_state::Open open(std::uint16_t ins, std::uint16_t outs) {
  return device_state::Open{48000, ins, outs, 64};
}

TEST(PortQuery, OpenPorts) {
  MixerState s;
  s.device = DeviceInfo{"main", "Main"};
  s.device_state = open(8, 8);
  // Eight outputs are channels 0 to 7, so a stereo port at 7 would need channel 8, while one at 6
  // just fits.
  EXPECT_FALSE(output_open(s, port("main", 7, Width::Stereo)));
  EXPECT_TRUE(output_open(s, port("main", 7)));
  EXPECT_TRUE(output_open(s, port("main", 6, Width::Stereo)));
  EXPECT_TRUE(input_open(s, port("main", 7, Width::Stereo)));  // first channel only
  EXPECT_FALSE(input_open(s, port("main", 8)));
  EXPECT_FALSE(input_open(s, port("nowhere", 0)));

  // The clock device is judged by its own state alone, a follower by its report.
  s.secondary_states = {SecondaryState{"main", open(8, 8)}, SecondaryState{"f1", open(2, 2)}};
  for (const DeviceState& closed :
       {DeviceState{device_state::Opening{}}, DeviceState{device_state::Closed{}},
        DeviceState{device_state::Lost{"gone"}}}) {
    s.device_state = closed;
    EXPECT_FALSE(input_open(s, port("main", 0)) || output_open(s, port("main", 0)));
  }
  EXPECT_TRUE(input_open(s, port("f1", 1)));

  // A follower acting as clock is judged by device_state, the selected device by its report.
  s.acting_master = "f1";
  // One channel means only channel 0, so channel 1 of f1 is refused although its report has two.
  // Channel 7 of "main" now passes through its report of eight.
  s.device_state = open(1, 1);
  EXPECT_FALSE(input_open(s, port("f1", 1)));
  EXPECT_TRUE(input_open(s, port("main", 7)));
}

TEST(PortQuery, PatchedPorts) {
  MixerState s;
  s.device = DeviceInfo{"main", "Main"};
  s.secondaries = {Secondary{DeviceInfo{"f1", "F"}}};
  s.connections = {from_port(1, port("other", 0), 1), from_port(2, port("f1", 3), 1),
                   from_port(3, port("main", 1), 1),
                   from_port(4, port("main", 0, Width::Stereo), 2), to_port(5, 1, port("main", 5))};
  s.connections[2].on = false;
  // The stereo port gives main 0 and 1, and the mono route on 1 adds no second entry. "other" is
  // in no device list and comes last, though its route is first; route 5 leads to an output and is
  // not an input port.
  EXPECT_EQ(patched_ports(s), (std::vector<HwPort>{port("main", 0), port("main", 1), port("f1", 3),
                                                   port("other", 0)}));
}

TEST(PortQuery, UsersAndStripsOfPorts) {
  MixerState s;
  s.strips = {channel(1, "Vox"), channel(2, "Vox"), channel(3, "Gtr"), send_strip(4, 1)};
  s.connections = {from_port(1, port("d", 0, Width::Stereo), 1),
                   from_port(2, port("d", 1), 2),
                   from_port(3, port("d", 1), 3),
                   from_port(4, port("e", 1), 3),
                   from_port(5, port("d", 1), 9),
                   to_port(6, 3, port("o", 2, Width::Stereo)),
                   to_port(7, 1, port("o", 3)),
                   to_port(8, 2, port("o", 4))};
  // Routes 1, 2, 3 and 5 cover channel 1 of "d". Both strips called "Vox" give one name, and route
  // 5 leads to strip 9, which does not exist.
  EXPECT_EQ(strips_fed_by(s, port("d", 1)), (std::vector<std::string>{"Vox", "Gtr"}));

  // The stereo port spans channels 3 and 4, so it meets route 6 on 3, route 7 on 3 and route 8 on
  // 4.
  const auto users = output_users(s.connections, port("o", 3, Width::Stereo));
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0]->id, ConnId{6});
  EXPECT_EQ(output_users(s.connections, port("o", 3), ConnId{7}).size(), 1u);
  EXPECT_TRUE(output_users(s.connections, std::nullopt).empty());
  EXPECT_EQ(strips_on_output(s, port("o", 3, Width::Stereo)),
            (std::vector<std::string>{"Gtr", "Vox"}));
}

TEST(PortQuery, StripsLeftEmpty) {
  MixerState s;
  s.strips = {channel(1), send_strip(10, 1), send_strip(11, 1), send_strip(12, 1)};
  const HwPort out = port("o", 0);
  // Strips 10 and 12 have the output as their one way out, and strip 11 also plays to another
  // port. Route 1 leads into strip 10, which gives that strip no way out.
  s.connections = {route(1, 1, 10),     to_port(2, 10, out),
                   to_port(3, 11, out), to_port(4, 11, port("o", 1)),
                   to_port(5, 12, out), to_port(6, 1, out)};
  EXPECT_EQ(strips_left_empty(s, out), (std::vector<StripId>{StripId{10}, StripId{12}}));
  // Leaving out route 4 takes away strip 11's other output, so it joins the list.
  EXPECT_EQ(strips_left_empty(s, out, ConnId{4}),
            (std::vector<StripId>{StripId{10}, StripId{11}, StripId{12}}));
  EXPECT_EQ(strips_left_empty(s, out, std::nullopt, StripId{10}),
            (std::vector<StripId>{StripId{12}}));
  EXPECT_TRUE(strips_left_empty(s, std::nullopt).empty());
}

}  // namespace
}  // namespace proto
