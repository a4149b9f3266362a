/*
 * Pins the JSON and text forms of strip ids and of the tables keyed by them: exact output, reading
 * back, and the wording of refusals.
 */
#include "src/proto/records/strip/keyed.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;
using test::text_error;

TEST(StripIds, Forms) {
  // 4294967295 is the largest 32-bit unsigned value, so the list holds both ends of the range;
  // 4294967296 below is the first number past it.
  const StripIds ids{StripId{0}, StripId{4294967295u}, StripId{3}};
  EXPECT_EQ(serde::to_json(ids), "[0,4294967295,3]");
  EXPECT_EQ(*serde::to_text(ids, serde::Layout::Compact), "[0,4294967295,3]");
  test::expect_round_trip(ids);
  EXPECT_EQ(serde::to_debug(StripId{12}), "StripId(12)");
  EXPECT_HAS(json_error<StripIds>("[-1]"), "invalid value: integer `-1`");
  // An id must be written as an integer: 1.0 and 1e3 are refused by type although both are whole
  // numbers, while -1 is refused by value.
  EXPECT_HAS(json_error<StripIds>("[1.0]"), "invalid type: floating point `1.0`");
  EXPECT_HAS(json_error<StripIds>("[1e3]"), "invalid type: floating point");
  EXPECT_HAS(json_error<StripIds>("[4294967296]"), "invalid value: integer `4294967296`");
}

TEST(OptStripIds, KeepEmptySlotsInPlace) {
  const OptStripIds slots{std::nullopt, StripId{3}, std::nullopt};
  EXPECT_EQ(serde::to_json(slots), "[null,3,null]");
  EXPECT_EQ(*serde::to_text(slots, serde::Layout::Compact), "[None,Some(3),None]");
  test::expect_round_trip(slots);
  test::expect_round_trip(OptStripIds(16));
  // A filled optional is written as its bare value, so id 0 stays distinct from an empty slot,
  // which is null.
  EXPECT_EQ(serde::to_json(std::optional<StripId>{StripId{0}}), "0");
}

TEST(Keyed, Tables) {
  // Strip 2 comes twice and ahead of strip 1, because a table is a list of pairs that keeps
  // duplicates and order.
  const StripNames names{{StripId{2}, "Kick"}, {StripId{2}, "Kick"}, {StripId{1}, "Snare"}};
  EXPECT_EQ(serde::to_json(names), R"([[2,"Kick"],[2,"Kick"],[1,"Snare"]])");
  test::expect_round_trip(names);
  test::expect_round_trip(StripMeters{{StripId{1}, {-12.0f, -11.5f}}});
  test::expect_round_trip(StripLevels{});
  EXPECT_HAS(json_error<StripNames>(R"([[2]])"), "invalid length 1, expected a tuple of size 2");
  EXPECT_HAS(json_error<StripNames>(R"({"2":"Kick"})"), "a sequence");
  EXPECT_HAS(text_error<StripNames>(R"([(2, "a", "b")])"), "too many elements");
}

TEST(LateWant, OptionalPairOnTheWire) {
  const LateWant want{{{StripId{4}, StripId{5}}, late::Ms{3.0f}}};
  EXPECT_EQ(serde::to_json(want), R"([[4,5],{"Ms":3.0}])");
  EXPECT_EQ(serde::to_json(LateWant{}), "null");
  EXPECT_EQ(test::json<LateWant>(serde::to_json(want)), want);
  EXPECT_FALSE(test::json<LateWant>("null"));
}

}  // namespace
}  // namespace proto
