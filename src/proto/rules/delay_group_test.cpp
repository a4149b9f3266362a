#include "src/proto/rules/delay_group.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

DelayGroup group(float ms, std::vector<std::pair<std::string, std::uint16_t>> outputs) {
  DelayGroup g;
  g.budget = BudgetMs{ms};
  g.outputs = std::move(outputs);
  return g;
}

// Strip 1 with a chain of 100 samples (a test delay); the console budget 3 ms; groups 1
// (5 ms, out 0), 2 (10 ms, out 1 and 0), 3 (5 ms, out 2).
MixerState console() {
  MixerState s;
  Strip a = channel(1);
  a.inserts = {InsertKind{insert::TestDelay{100}}};
  s.strips = {a, channel(2), channel(3)};
  s.groups = {group(5, {{"o", 0}}), group(10, {{"o", 1}, {"o", 0}}), group(5, {{"o", 2}})};
  return s;
}

std::uint32_t group_of(const MixerState& s, std::uint32_t strip) {
  return strip_group(s, StripId{strip});
}

TEST(DelayGroup, TightestBudgetWins) {
  MixerState s = console();
  EXPECT_EQ(group_of(s, 1), 0u);
  EXPECT_EQ(group_of(s, 9), 0u);
  s.connections = {to_port(1, 1, port("o", 7))};
  EXPECT_EQ(group_of(s, 1), 0u);

  s.connections = {to_port(1, 1, port("o", 1)), to_port(2, 1, port("o", 0))};
  EXPECT_EQ(group_of(s, 1), 1u);  // 5 ms beats 10 ms; out 0 counts for group 1 only
  s.connections.push_back(to_port(3, 1, port("o", 2)));
  EXPECT_EQ(group_of(s, 1), 1u);  // equal budgets: the lower number
  s.budget = BudgetMs{5.0f};
  s.connections.push_back(to_port(4, 1, port("o", 9)));
  EXPECT_EQ(group_of(s, 1), 0u);  // the console-wide budget wins the tie

  // Budgets convert at 48000 Hz while the clock device is closed, else at its rate.
  std::unordered_set<StripId> path;
  const StripGroups groups(s);
  EXPECT_EQ(groups.reach(to_port(9, 1, port("o", 1)), path), (Reach{480, 2}));
  s.device_state = device_state::Open{96000, 2, 2, 64};
  EXPECT_EQ(StripGroups(s).reach(to_port(9, 1, port("o", 1)), path), (Reach{960, 2}));
}

TEST(DelayGroup, SendsTakenBeforeTheChainDoNotBind) {
  MixerState s = console();
  s.connections = {to_port(1, 1, port("o", 1)), to_port(2, 1, port("o", 0), pre(tap::Input{}))};
  EXPECT_EQ(group_of(s, 1), 2u);
  s.connections[1] = to_port(2, 1, port("o", 0), send::Post{0});
  EXPECT_EQ(group_of(s, 1), 1u);
  s.connections[1] = to_port(2, 1, port("o", 0), pre(tap::PreFader{}));
  EXPECT_EQ(group_of(s, 1), 1u);
  // A strip without a chain is bound by any send.
  s.connections = {to_port(1, 2, port("o", 1)), to_port(2, 2, port("o", 0), pre(tap::Input{}))};
  EXPECT_EQ(group_of(s, 2), 1u);
}

TEST(DelayGroup, DownstreamStripsAndLoops) {
  MixerState s = console();
  s.connections = {to_port(1, 1, port("o", 1)),
                   route(2, 1, 2),
                   to_port(3, 2, port("o", 0)),
                   route(4, 2, 1),
                   route(5, 2, 3),
                   route(6, 3, 2)};
  EXPECT_EQ(group_of(s, 1), 1u);
  s.strips[1].late = late::Ms{5};
  EXPECT_EQ(group_of(s, 1), 1u);
  s.strips[1].late = late::Auto{};
  EXPECT_EQ(group_of(s, 1), 2u);
  EXPECT_EQ(group_of(s, 2), 1u);  // the strip asked about may run late itself

  // One value answers for every strip; the memo keeps what a cut loop gave.
  s.strips[1].late = late::Off{};
  const StripGroups groups = strip_groups(s);
  EXPECT_EQ(groups.group(StripId{3}), 1u);
  EXPECT_EQ(groups.group(StripId{1}), 1u);
  EXPECT_EQ(groups.group(StripId{2}), 1u);
}

TEST(DelayGroup, LongChainsEnd) {
  MixerState s;
  constexpr std::uint32_t kStrips = 100000;
  for (std::uint32_t i = 0; i < kStrips; ++i) {
    s.strips.push_back(channel(i));
    s.connections.push_back(route(i, i, i + 1 < kStrips ? i + 1 : 0));
  }
  s.groups = {group(5, {{"o", 0}})};
  s.connections.push_back(to_port(kStrips, kStrips - 1, port("o", 0)));
  EXPECT_EQ(group_of(s, 0), 1u);
}

TEST(DelayGroup, RunningHost) {
  struct Case {
    std::uint32_t device_block;
    std::uint32_t plugin_block;
    std::uint32_t host;
  };
  const Case cases[] = {
      {64, 256, 448}, {48, 100, 240}, {512, 4096, 1536}, {64, 32, 64}, {2048, 32, 0}};
  for (const auto& c : cases) {
    MixerState s;
    s.device_state = device_state::Open{48000, 2, 2, c.device_block};
    Strip a = channel(1);
    a.inserts = {std::nullopt, InsertKind{insert::Vst3{}}};
    a.plugin_block = c.plugin_block;
    EXPECT_EQ(running_host(s, a), c.host) << c.device_block << " " << c.plugin_block;
    s.chains = {{StripId{1}, ChainInfo{0, {}, 77}}};
    if (c.host != 0) {
      EXPECT_EQ(running_host(s, a), 77u);
    }
  }

  // Without a filled slot only a report with per-slot values counts.
  MixerState s;
  const Strip bare = channel(1);
  EXPECT_EQ(running_host(s, bare), 0u);
  s.chains = {{StripId{1}, ChainInfo{0, {}, 77}}};
  EXPECT_EQ(running_host(s, bare), 0u);
  s.chains = {{StripId{1}, ChainInfo{0, {5}, 77}}};
  EXPECT_EQ(running_host(s, bare), 77u);
  Strip filled = bare;
  filled.inserts = {InsertKind{insert::TestDelay{3}}};
  EXPECT_EQ(running_host(s, filled), 0u);  // the clock device is closed
}

}  // namespace
}  // namespace proto
