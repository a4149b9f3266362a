#include "src/proto/rules/slot_peers.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace slot_peers_test {

using namespace routing_testing;

InsertKind plugin(const char* path, std::uint32_t instance = 0) {
  insert::Vst3 v;
  v.path = path;
  v.instance = instance;
  return v;
}

Group slots(std::initializer_list<int> ticked) {
  Group g;
  for (int i : ticked) g.slots[static_cast<std::size_t>(i)] = true;
  return g;
}

std::vector<StripId> ids(std::initializer_list<std::uint32_t> list) {
  std::vector<StripId> out;
  for (auto v : list) out.push_back(StripId{v});
  return out;
}

// Control strips 10 (slots 1 and 2) and 11 (slot 2); channels 1 to 4 in 10, shown 4, 1, 2, 3.
MixerState console() {
  MixerState s;
  s.strips = {control(10, slots({1, 2}), "Drums"), control(11, slots({2}), "Other")};
  for (std::uint32_t i = 1; i <= 4; ++i) {
    Strip c = channel(i);
    c.groups = ids({10});
    c.inserts = {std::nullopt, plugin("a.vst3", i)};
    s.strips.push_back(c);
  }
  s.strips.back().inserts.resize(1);  // strip 4's slot 1 lies past its list
  s.strips[4].inserts[1] = plugin("b.vst3");
  s.strips.push_back(send_strip(5, 1));
  s.strips.back().groups = ids({10});
  s.channel_list = ids({4, 1, 2, 3});
  return s;
}

TEST(SlotPeers, PeersAndSpread) {
  MixerState s = console();
  EXPECT_EQ(slot_peers(s, StripId{1}, 1), ids({2}));  // 3 holds another plug-in, 4 none
  EXPECT_TRUE(slot_peers(s, StripId{1}, 0).empty());  // own slot empty, and not ganged
  EXPECT_TRUE(slot_peers(s, StripId{1}, 5).empty());
  EXPECT_TRUE(slot_peers(s, StripId{10}, 1).empty());

  EXPECT_EQ(slot_spread(s, StripId{1}, 1, plugin("a.vst3")), (SlotSpread{"Drums", {"S4", "S3"}}));
  EXPECT_EQ(slot_spread(s, StripId{1}, 1, std::nullopt), (SlotSpread{"Drums", {"S2", "S3"}}));
  EXPECT_FALSE(slot_spread(s, StripId{1}, 0, std::nullopt));
  EXPECT_FALSE(slot_spread(s, StripId{1}, 7, std::nullopt));

  // Both control strips gang slot 2: the first in the strip's list counts.
  s.strips[2].groups = ids({11, 10});
  s.strips[3].groups = ids({11});
  EXPECT_EQ(slot_gang(s, s.strips[2], 2)->id, StripId{11});
  EXPECT_EQ(slot_spread(s, StripId{1}, 2, plugin("x.vst3")), (SlotSpread{"Other", {"S2"}}));
  EXPECT_FALSE(slot_spread(s, StripId{2}, 2, std::nullopt));
}

TEST(SlotPeers, CopiesAfterAChange) {
  const MixerState s = console();
  const Strip& one = s.strips[2];
  EXPECT_TRUE(slot_copies(s, one, one).empty());

  Strip changed = one;
  changed.inserts[1] = plugin("c.vst3");
  EXPECT_EQ(slot_copies(s, one, changed), (std::vector<SlotCopy>{{StripId{1}, StripId{4}, 1},
                                                                 {StripId{1}, StripId{2}, 1},
                                                                 {StripId{1}, StripId{3}, 1}}));

  // Leaving the gang while changing the slot sends nothing out.
  Strip left = changed;
  left.groups.clear();
  EXPECT_TRUE(slot_copies(s, one, left).empty());

  // Joining a control strip that gangs slots 1 and 2 brings both from its first other member.
  Strip loner = channel(7);
  Strip joined = loner;
  joined.groups = ids({10});
  EXPECT_EQ(slot_copies(s, loner, joined),
            (std::vector<SlotCopy>{{StripId{4}, StripId{7}, 1}, {StripId{4}, StripId{7}, 2}}));

  EXPECT_EQ(
      slot_copies_for_tick(s, StripId{10}, 3, StripId{2}),
      (std::vector<SlotCopy>{
          {StripId{2}, StripId{4}, 3}, {StripId{2}, StripId{1}, 3}, {StripId{2}, StripId{3}, 3}}));
}

}  // namespace slot_peers_test
}  // namespace proto
