/*
 * Checks which fields of the group records may be missing and how their flags are written in both
 * notations.
 */
#include "src/proto/records/strip/group.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

// An empty object links fader and mute but no stages or slots. Too short a list of flags is
// refused, not filled up with false.
TEST(Group, Reading) {
  const Group g = test::json<Group>("{}");
  EXPECT_TRUE(g.fader);
  EXPECT_TRUE(g.mute);
  EXPECT_EQ(g.stages, (std::array<bool, 5>{}));
  EXPECT_EQ(g.slots, (std::array<bool, 5>{}));
  EXPECT_HAS(test::json_error<Group>(R"({"stages":[true,false]})"),
             "invalid length 2, expected an array of length 5");
  // Fixed-length flags are tuples in the file notation, never lists.
  EXPECT_HAS(test::text_error<Group>(R"((slots: [true, true, true, true, true]))"),
             "expected an array of length 5");
  test::expect_round_trip(Group{false, true, {true, false, true, false, false}, {}});
  EXPECT_EQ(*serde::to_text(Group{}, serde::Layout::Compact),
            "(fader:true,mute:true,stages:(false,false,false,false,false),"
            "slots:(false,false,false,false,false))");
}

// The two records differ on purpose in the test: a group may leave out any field, and is on unless
// told otherwise, while a membership needs both its group and its weight.
TEST(Automix, Reading) {
  EXPECT_TRUE(test::json<AutomixGroup>(R"({"name":"Panel"})").on);
  EXPECT_EQ(test::json<AutomixGroup>("{}"), AutomixGroup{});
  EXPECT_EQ(test::json<Automix>(R"({"weight_db":-3,"group":2})"), (Automix{2, -3.0f}));
  EXPECT_HAS(test::json_error<Automix>(R"({"group":1})"), "missing field `weight_db`");
  EXPECT_HAS(test::json_error<Automix>(R"({"weight_db":1})"), "missing field `group`");
  test::expect_round_trip(std::vector<AutomixGroup>{{}, {"Panel", false}});
}

}  // namespace
}  // namespace proto
