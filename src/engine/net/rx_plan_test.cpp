// The receive side's planning: channel texts, wants from subscriptions and routes, the route
// map the look-up answers fill (a multicast flow taking over unicast channels as one batch,
// one failed answer cancelling it), and the channel map of a flow's pairs.

#include "src/engine/net/rx_plan.hpp"

#include <gtest/gtest.h>

namespace engine::net {
namespace rx_plan_test {

TEST(RxPlan, ChannelTexts) {
  for (const char* yes : {"7", "+7", "007"}) EXPECT_EQ(channel_number(yes), 7) << yes;
  for (const char* no : {"", "0", "+", "-", "-3", "7a", "65536"})
    EXPECT_FALSE(channel_number(no)) << no;
  EXPECT_EQ(channel_number("65535"), 65535);
}

Carried bundle(std::uint16_t id, std::uint8_t position, std::uint16_t nchan = 8) {
  Carried c;
  c.at.group = 0xEF450101;
  c.at.port = 4321;
  c.at.nchan = nchan;
  c.id = id;
  c.position = position;
  return c;
}

TEST(RxPlan, Wants) {
  using P = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  const std::vector<proto::NativeSub> subs{{1, "Stage", "1"}, {2, "Stage", "3"}, {3, "Stage", "5"},
                                           {4, "Stage", "x"}, {5, "Far", "2"},   {6, "Stage", "9"},
                                           {7, "Stage", "+1"}};
  Routes routes{{{"Stage", 1}, std::nullopt}, {{"Stage", 3}, std::nullopt},
                {{"Stage", 5}, std::nullopt}, {{"Far", 2}, bundle(3, 2)}};
  const auto w = rx_wanted(subs, routes);
  ASSERT_EQ(w.size(), 3u) << "channel 9 has no route; \"x\" is no channel";
  EXPECT_EQ(w[0].device, "Stage");
  EXPECT_EQ(w[0].tx_channels, (std::array<std::uint16_t, 4>{1, 0, 3, 0}));
  EXPECT_EQ(w[0].pairs, (P{{1, 0}, {2, 2}, {7, 0}}));
  EXPECT_EQ(w[1].tx_channels, (std::array<std::uint16_t, 4>{5, 0, 0, 0})) << "channel 5 needs a second flow";
  EXPECT_EQ(w[1].pairs, (P{{3, 0}}));
  EXPECT_EQ(w[2].device, "Far");
  ASSERT_TRUE(w[2].via);
  EXPECT_EQ(w[2].pairs, (P{{5, 1}}));
  EXPECT_EQ(w[2].channel_count, 8);

  prune_routes(routes, {{1, "Stage", "+3"}});
  EXPECT_EQ(routes.size(), 1u);
  EXPECT_TRUE(routes.count({"Stage", 3}));

  // With AES67 receive streams of 2 and 6 channels, native channel 1 is input 9 (8 from 0).
  const auto m = channel_map({{1, 0}, {0, 1}, {3, 2}}, 8, 4, true);
  ASSERT_EQ(m.count, 2);
  EXPECT_EQ(m.entries[0], (MapEntry{8, 0}));
  EXPECT_EQ(m.entries[1], (MapEntry{10, 2}));
  EXPECT_TRUE(m.fade);
  EXPECT_EQ(m.flow_id, 4u);
}

struct Rig {
  Lookups s;
  std::vector<std::string> lines;
  Applied out;
  void answer(RouteKey k, Via v, std::uint64_t now = 0) {
    apply_looked(s, {std::move(k), std::pair{v, std::optional<TxAt>(TxAt{0xC6120007, 4455})}}, now,
                 out, [this](bool, const std::string& l) { lines.push_back(l); });
  }
  void error(RouteKey k, std::string text, std::uint64_t now = 0) {
    apply_looked(s, {std::move(k), tl::unexpected(std::move(text))}, now, out,
                 [this](bool, const std::string& l) { lines.push_back(l); });
  }
};

TEST(RxPlan, AnswersAndTheMulticastBatch) {
  Rig r;
  r.answer({"Stage", 1}, std::nullopt);
  r.answer({"Stage", 2}, std::nullopt);
  r.answer({"Stage", 4}, std::nullopt);
  EXPECT_TRUE(r.out.due);
  EXPECT_EQ(r.s.transmitters.at("Stage").addr, 0xC6120007u);
  r.error({"Stage", 2}, "gone");
  EXPECT_TRUE(r.out.failures.empty()) << "an error for a routed channel is ignored";

  // A multicast flow now carries channel 2: channels 1 and 4 are asked again, and nothing moves
  // until both answers are in.
  r.answer({"Stage", 2}, bundle(5, 2));
  EXPECT_EQ(r.s.batch, (std::vector<RouteKey>{{"Stage", 1}, {"Stage", 4}}));
  EXPECT_FALSE(r.s.routes.at({"Stage", 2})) << "held back";
  r.answer({"Stage", 1}, bundle(5, 1));
  EXPECT_FALSE(r.s.routes.at({"Stage", 1}));
  r.answer({"Stage", 4}, bundle(5, 4));
  EXPECT_TRUE(r.s.batch.empty());
  for (std::uint16_t c : {1, 2, 4}) EXPECT_TRUE(r.s.routes.at({"Stage", c})) << c;
  EXPECT_EQ(r.lines.size(), 1u);

  // One failed answer cancels a batch: the routes stay unicast, the device waits.
  Rig q;
  q.answer({"Desk", 1}, std::nullopt);
  q.answer({"Desk", 2}, std::nullopt);
  q.answer({"Desk", 1}, bundle(6, 1));
  q.error({"Desk", 2}, "02@Desk not found: timed out", 7);
  EXPECT_TRUE(q.s.batch.empty() && q.s.staged.empty());
  EXPECT_FALSE(q.s.routes.at({"Desk", 1}));
  ASSERT_EQ(q.out.failures.size(), 1u);
  EXPECT_EQ(q.s.failed, (std::vector<std::pair<std::string, std::uint64_t>>{{"Desk", 7}}));

  // A new channel found in a multicast flow is routed and logged.
  Rig n;
  n.answer({"Far", 3}, bundle(2, 3, 16));
  ASSERT_EQ(n.lines.size(), 1u);
  EXPECT_EQ(n.lines[0], "network audio: carried by a multicast flow device=Far channel=3 bundle=2 "
                        "slot=3 group=239.69.1.1:4321 nchan=16");
}

}  // namespace rx_plan_test
}  // namespace engine::net
