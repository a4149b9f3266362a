/*
 * Checks which strips a signal can reach, which ones a solo bus feeds and which routes leave a
 * strip, on small states built by hand. Strip i sits at index i - 1, which matters where a test
 * edits a strip in place.
 */
#include "src/proto/rules/signal_flow.hpp"

#include <gtest/gtest.h>

#include <array>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

StripSet ids(std::initializer_list<std::uint32_t> list) {
  StripSet out;
  for (auto v : list) out.insert(StripId{v});
  return out;
}

StripSet down(const MixerState& s, std::uint32_t id) {
  // downstream takes a span, so the id needs storage that lasts through the call.
  const std::array<StripId, 1> start{StripId{id}};
  return downstream(s, start);
}

TEST(SignalFlow, DownstreamFollowsRoutesAndKeys) {
  MixerState s;
  for (std::uint32_t i = 1; i <= 5; ++i) s.strips.push_back(channel(i));
  s.strips[2].comp_key = Key{StripId{1}, false};  // strip 3 keyed by 1
  s.strips[2].key = Key{StripId{1}, true};        // through both: one edge
  s.connections = {route(1, 1, 2), route(2, 2, 1), to_port(3, 1, port("dev", 0)), route(4, 4, 5)};
  s.connections[1].on = false;  // a switched-off route is still an edge

  // Routes 1 to 2 and 2 to 1 form a loop, which must not keep the walk going; strip 3 comes in
  // through its keys.
  EXPECT_EQ(down(s, 1), ids({1, 2, 3}));
  EXPECT_EQ(down(s, 3), ids({3}));
  EXPECT_EQ(down(s, 99), ids({99}));
  const auto reach = [&](std::uint32_t a, std::uint32_t b) {
    return reaches(s, StripId{a}, StripId{b});
  };
  EXPECT_TRUE(reach(1, 3) && reach(2, 1) && reach(4, 4));
  // Edges run one way, from the keying strip to the keyed one.
  EXPECT_FALSE(reach(3, 1));
  EXPECT_FALSE(reach(1, 4));

  const std::array<StripId, 2> two{StripId{3}, StripId{4}};
  EXPECT_EQ(downstream(s, two), ids({3, 4, 5}));
}

TEST(SignalFlow, FedBySolo) {
  MixerState s;
  for (std::uint32_t i = 1; i <= 6; ++i) s.strips.push_back(channel(i));
  s.connections = {from_solo(1, 0, dest::Hw{port("dev", 0)})};
  // A bus that goes only to a port feeds no strip.
  EXPECT_TRUE(fed_by_solo(s).empty());

  // Bus → D → send strip E → F; strip 6 keyed by F.
  s.connections.push_back(from_solo(2, 1, dest::Strip{StripId{4}}));
  // Here D is strip 4, E is 5 and F is 1.
  s.connections.push_back(route(3, 4, 5));
  s.connections.push_back(route(4, 5, 1));
  s.strips[5].key = Key{StripId{1}, false};
  EXPECT_EQ(fed_by_solo(s), ids({4, 5, 1, 6}));
}

TEST(SignalFlow, SendsVia) {
  // No strips are added, since sends_via looks only at the connections.
  MixerState s;
  s.connections = {route(1, 1, 2), from_port(2, port("dev", 0), 1), to_port(3, 1, port("dev", 1)),
                   route(4, 2, 1)};
  s.connections[2].on = false;
  const auto via = sends_via(s, StripId{1});
  ASSERT_EQ(via.size(), 2u);
  // Comparing addresses shows that the results point into the state's own list and are not copies.
  EXPECT_EQ(via[0], &s.connections[0]);
  EXPECT_EQ(via[1], &s.connections[2]);
  EXPECT_TRUE(sends_via(s, StripId{7}).empty());
}

}  // namespace
}  // namespace proto
