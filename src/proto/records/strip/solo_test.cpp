/*
 * Checks how a solo bus reads from JSON and from text, which inputs are refused, and how a list of
 * buses is written, along with the default target and the shown names.
 */
#include "src/proto/records/strip/solo.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

TEST(SoloBus, Reading) {
  const SoloBus empty = test::json<SoloBus>("{}");
  EXPECT_EQ(empty.name, "");
  EXPECT_EQ(empty.mode, SoloMode::Pfl);
  EXPECT_EQ(empty.pfl_tap, Tap{tap::PreFader{}});
  EXPECT_FALSE(empty.follow);
  EXPECT_EQ(test::text<SoloBus>("SoloBus()"), empty);
  // An explicit null and an absent `follow` both leave the optional empty.
  EXPECT_FALSE(test::json<SoloBus>(R"({"follow":null})").follow);
  EXPECT_EQ(test::json<SoloBus>(R"({"follow":3})").follow, StripId{3});
  // Readers repair nothing: any tap reads.
  EXPECT_EQ(test::json<SoloBus>(R"({"pfl_tap":{"AfterStage":"Comp"}})").pfl_tap,
            Tap{tap::AfterStage{strip_dsp::params::Stage::Comp}});
  // Variant names are case-sensitive, so `pfl` and `AFL` are not taken for `Pfl` and `Afl`.
  EXPECT_HAS(test::json_error<SoloBus>(R"({"mode":"pfl"})"), "unknown variant `pfl`");
  EXPECT_HAS(test::json_error<SoloBus>(R"({"mode":"AFL"})"), "unknown variant `AFL`");
  EXPECT_HAS(test::json_error<SoloBus>(R"({"name":"a","name":"b"})"), "duplicate field `name`");
}

TEST(SoloBus, ListsRoundTrip) {
  const std::vector<SoloBus> buses{
      {},
      {"Cans", SoloMode::Afl, tap::Input{}, StripId{12}},
      {"Wedge", SoloMode::Pfl, tap::AfterInsert{2}, StripId{0}},
  };
  test::expect_round_trip(buses);
  EXPECT_EQ(serde::to_json(buses[1]),
            R"({"name":"Cans","mode":"Afl","pfl_tap":"Input","follow":12})");
  EXPECT_EQ(first_bus(), std::vector<std::uint8_t>{0});
  EXPECT_EQ(solo_name(buses[0], 0), "Solo 1");
  // The number is the zero-based position, so 3 shows as 4; a bus with its own name ignores it.
  EXPECT_EQ(solo_name(buses[0], 3), "Solo 4");
  EXPECT_EQ(solo_name(buses[1], 1), "Cans");
}

}  // namespace
}  // namespace proto
