// Follower latencies and budget raises as tables of cases.

#include "src/engine/owner/followers.hpp"

#include <gtest/gtest.h>

#include "src/proto/check/budget_check.hpp"
#include "src/serde/api.hpp"

#include <fmt/format.h>

namespace engine {
namespace {

using Kind = FollowerView::Kind;

TEST(Followers, ResamplerAndBlockFigures) {
  EXPECT_EQ(resampler_delay(48000, 44100), 21u);
  // 512 * 48000 / 44100 is about 557.3, so the partial frame makes it 558.
  EXPECT_EQ(block_at_plan(512, 48000, 44100), 558u);
  EXPECT_EQ(resampler_delay(48000, 48000), 19u);
  EXPECT_EQ(resampler_delay(48000, 96000), 19u);  // never below 19
  EXPECT_EQ(resampler_delay(48000, 0), 912000u);  // a rate of 0 counts as 1, not a fault
}

TEST(Followers, EndpointHoldBack) {
  // receive_ms is left unset here, so the first three figures follow from the format and the rate
  // alone.
  FollowerView aes{Kind::Endpoint};
  aes.endpoint_rate = 48000;
  EXPECT_DOUBLE_EQ(endpoint_ms(aes), 1.5);
  aes.endpoint_rate = 96000;
  EXPECT_DOUBLE_EQ(endpoint_ms(aes), 1.5);
  aes.endpoint_rate = 44100;
  EXPECT_NEAR(endpoint_ms(aes), 1.588, 0.001);
  // The rate is still 44100, which shows that a set receive_ms replaces the figure derived from
  // it.
  aes.receive_ms = 3.0f;
  EXPECT_DOUBLE_EQ(endpoint_ms(aes), 3.0);
  FollowerView native{Kind::Endpoint};
  native.native = true;
  EXPECT_DOUBLE_EQ(endpoint_ms(native), 0.5);
}

TEST(Followers, LatencyTable) {
  struct Case {
    const char* name;
    FollowerView v;
    std::uint32_t clock_block;
    bool native_clock;
    std::pair<std::uint32_t, std::uint32_t> want;
  };
  // The values fill FollowerView in declaration order: kind, plan rate, own rate, block, inputs,
  // outputs. Reordering its fields would change what these rows mean.
  FollowerView dev{Kind::Device, 48000, 44100, 512, 2, 2};
  FollowerView dev_figures = dev;
  // 100.2 must come out as 101, while 300.0 is whole already and stays 300.
  dev_figures.in_figure = 100.2;
  dev_figures.out_figure = 300.0;
  FollowerView link{Kind::Link, 48000, 48000, 64, 2, 2};
  // Half of the 48000 plan rate gives 24000 frames; leeway is ignored while link_auto is set.
  link.link_auto = true;
  FollowerView link_fixed = link;
  link_fixed.link_auto = false;
  link_fixed.leeway = 96;
  FollowerView link_no_in = link;
  link_no_in.inputs = 0;
  // The hold-back of 1.5 ms is 72 frames at 48000. Adding 19 for the resampler and a fill of 136
  // gives 227 in, and with no outputs the other side is 0.
  FollowerView aes{Kind::Endpoint, 48000, 48000, 48, 8, 0};
  // Used on both sides of the clock block limit: a block of 8 leaves 24 + 8 + 64 + 19 = 115 as it
  // is, while 16 gives 123 and then loses 16, leaving 107.
  FollowerView out_only{Kind::Device, 48000, 48000, 64, 0, 2};
  // Default fill U = 24 + K + b; with K = 64 and b = 558: 646; r = 21.
  const std::vector<Case> cases = {
      {"a device at another rate, default fills", dev, 64, false, {21 + 646, 646 + 21}},
      {"a device's own figures, rounded up", dev_figures, 64, false, {21 + 101, 300 + 21}},
      {"an automatic link holds half a second", link, 64, false, {24000, 0}},
      {"a fixed link holds its leeway", link_fixed, 64, false, {96, 0}},
      {"a link without inputs", link_no_in, 64, false, {0, 0}},
      {"an AES67 endpoint: one packet and a half", aes, 64, false, {72 + 19 + (24 + 64 + 48), 0}},
      {"a native clock with a block of 8 changes nothing",
       out_only,
       8,
       true,
       {0, 24 + 8 + 64 + 19}},
      {"a native clock with a block of 16 takes it off",
       out_only,
       16,
       true,
       {0, 24 + 16 + 64 + 19 - 16}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(follower_latencies(c.v, c.clock_block, c.native_clock), c.want) << c.name;
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// Three late strips: one on the main outputs, one on the group "Wedges", one on an unnamed
// second group; every budget is too small.
proto::MixerState over_budget() {
  using namespace proto;
  MixerState s;
  s.layers.emplace_back();
  s.budget = BudgetMs{5.0f};
  s.groups = {DelayGroup{"Wedges", BudgetMs{2.0f}, {{"out", 1}}},
              DelayGroup{"", BudgetMs{2.0f}, {{"out", 2}}}};
  // Strip i plays to output i - 1. Output 0 is in neither group, so it falls to the main budget,
  // while outputs 1 and 2 belong to the first and second group. The delays of 480, 960 and 1440
  // give each budget a different need.
  for (std::uint32_t i = 1; i <= 3; ++i) {
    Strip st;
    st.id = StripId{i};
    st.name = "S" + std::to_string(i);
    st.inserts.push_back(InsertKind{insert::TestDelay{480 * i}});
    s.strips.push_back(st);
    s.connections.push_back(
        proto::Connection{ConnId{i}, proto::source::Strip{StripId{i}, send::Post{}},
                          dest::Hw{HwPort{"out", static_cast<std::uint16_t>(i - 1)}}});
  }
  // Ids 1 to 3 are taken by the strips and connections above.
  s.next_id = 4;
  s.next_conn = 4;
  return s;
}

TEST(RaiseBudgets, MainFirstThenGroupsThenTheNotices) {
  const proto::MixerState s = over_budget();
  // The expected values come from the same function raise_budgets calls, so this test checks what
  // is published and in which order, not how large a raise has to be.
  const auto needed = proto::raises_needed(s);
  ASSERT_EQ(needed.size(), 3u);
  std::vector<proto::Delta> out;
  const auto emit = [&](proto::Delta d) { out.push_back(std::move(d)); };

  raise_budgets(s, emit, "the secondary devices' paths need it", {});
  // Three raises make five deltas: one for the main budget, one holding both groups, and three
  // notices.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(std::get<proto::delta::Budget>(out[0]).budget.ms, needed[0].second);
  const auto& groups = std::get<proto::delta::Groups>(out[1]).groups;
  // Budget number 1 is the group at index 0, hence the shift between the two lists.
  EXPECT_EQ(groups[0].budget.ms, needed[1].second);
  EXPECT_EQ(groups[1].budget.ms, needed[2].second);
  EXPECT_EQ(groups[0].outputs, s.groups[0].outputs) << "only the budgets change";
  const auto notice = [&](std::size_t i) { return std::get<proto::delta::Notice>(out[i]).text; };
  EXPECT_EQ(notice(2), fmt::format("Latency budget of Main raised to {} ms: the secondary "
                                   "devices' paths need it",
                                   needed[0].second));
  EXPECT_TRUE(notice(3).starts_with("Latency budget of Wedges raised to "));
  // The second group has no name, so its notice falls back to its number.
  EXPECT_TRUE(notice(4).starts_with("Latency budget of Group 2 raised to "));

  // Raises already needed before the change are not made again; a larger need is.
  struct Case {
    const char* name;
    std::vector<Raise> earlier;
    std::size_t deltas;
  };
  // The last two cases move only this figure, 5 ms above and 1 ms below the need, to test both
  // sides of the covering rule.
  const float g2 = needed[2].second;
  // The last case expects two deltas, the groups and one notice: Main is covered, so no main
  // budget is sent.
  for (const auto& c : std::vector<Case>{
           {"everything covered", needed, 0},
           {"group 2 covered by more", {needed[0], needed[1], {2, g2 + 5}}, 0},
           {"group 2 needed more than before", {needed[0], needed[1], {2, g2 - 1}}, 2},
       }) {
    // emit appends to the same vector, so the deltas of the previous run have to go first.
    out.clear();
    raise_budgets(s, emit, "r", c.earlier);
    EXPECT_EQ(out.size(), c.deltas) << c.name;
  }
}

}  // namespace
}  // namespace engine
