/*
 * Builds small mixer states by hand and compares the order computed from them with literal id
 * lists. The first two tests call the state-only channel_order, and the last goes through
 * members_of, which filters that same order by group. Nothing is shared between tests.
 */
#include "src/proto/rules/console_order.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

std::vector<StripId> ids(std::initializer_list<std::uint32_t> list) {
  std::vector<StripId> out;
  for (auto v : list) out.push_back(StripId{v});
  return out;
}

Strip in_template(std::uint32_t id, std::uint32_t t) {
  Strip s = channel(id);
  s.template_ = t;
  return s;
}

Template tmpl(std::uint32_t id) {
  Template t;
  t.id = id;
  return t;
}

TEST(ChannelOrder, OnlyOrdinaryStripsEachOnce) {
  MixerState s;
  EXPECT_TRUE(channel_order(s).empty());
  Strip editor = channel(4);
  editor.edits = 1;
  s.strips = {send_strip(2, 1), control(3, Group{}), editor};
  s.channel_list = ids({2, 3, 4});
  EXPECT_TRUE(channel_order(s).empty());

  s.strips.push_back(channel(1));
  // Neither listed id names an ordinary strip, yet unlisted strip 1 must still appear.
  s.channel_list = ids({9, 2});
  EXPECT_EQ(channel_order(s), ids({1}));

  s.strips = {channel(3), channel(7)};
  // A repeated id counts at its first place, so 7 leads and appears once.
  s.channel_list = ids({7, 3, 7});
  EXPECT_EQ(channel_order(s), ids({7, 3}));
}

TEST(ChannelOrder, GroupsByTemplateThenChannelList) {
  MixerState s;
  // A (template 2), B (none), C (template 1), D (template 5, which is missing).
  s.strips = {in_template(1, 2), channel(2), in_template(3, 1), in_template(4, 5)};
  s.templates = {tmpl(1), tmpl(2)};
  s.channel_list = ids({2, 1, 3, 4});
  // Template 1 gives 3 and template 2 gives 1; strips 2 and 4 share the last group, ordered by the
  // channel list.
  EXPECT_EQ(channel_order(s), ids({3, 1, 2, 4}));

  // Unlisted strips of one group come after the listed ones, in strip order.
  s.strips = {in_template(5, 1), in_template(6, 1), in_template(7, 1), channel(8)};
  s.channel_list = ids({7});
  EXPECT_EQ(channel_order(s), ids({7, 5, 6, 8}));
}

TEST(ChannelOrder, MembersOfFilterTheOrder) {
  MixerState s;
  s.strips = {control(10, Group{}), channel(1), channel(2), channel(3), send_strip(4, 1)};
  // Even the control strip and the send list group 10, so only the order's own filter keeps them
  // out.
  for (auto& x : s.strips) x.groups = ids({10});
  s.channel_list = ids({3, 1});
  s.strips[2].groups.clear();
  EXPECT_EQ(members_of(s, StripId{10}), ids({3, 1}));
}

}  // namespace
}  // namespace proto
