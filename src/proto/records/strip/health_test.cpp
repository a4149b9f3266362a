/*
 * Pins the JSON and text forms of the health, latency and cost records, together with the errors
 * that malformed input gives. Values are written and compared with literal strings, and others go
 * through the round-trip helper, so a renamed variant or field fails here. The last test does the
 * same for a whole table keyed by strip id and then looks strips up in it.
 */
#include "src/proto/records/strip/health.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;

TEST(Health, Forms) {
  EXPECT_EQ(serde::to_json(Health{health::Running{}}), R"("Running")");
  // A variant with a value becomes an object with one key and a unit variant a bare string, so the
  // fault nests directly, without the name of the field that holds it.
  EXPECT_EQ(serde::to_json(Health{health::Bypassed{fault::Crashed{}}}),
            R"({"Bypassed":"Crashed"})");
  EXPECT_EQ(serde::to_json(Health{health::Bypassed{fault::Refused{3}}}),
            R"({"Bypassed":{"Refused":3}})");
  EXPECT_EQ(*serde::to_text(Health{health::Bypassed{fault::Refused{3}}}), "Bypassed(Refused(3))");
  // 255 is the largest slot the 8-bit field holds; 256 further down is refused rather than wrapped
  // to 0.
  test::expect_round_trip(Health{health::Bypassed{fault::Refused{255}}});
  test::expect_round_trip(Health{health::Duplicating{}});
  EXPECT_HAS(json_error<Health>(R"("Bypassed")"), "expected newtype variant");
  EXPECT_HAS(json_error<Fault>(R"({"Refused":256})"), "invalid value: integer `256`");
  EXPECT_HAS(json_error<Health>(R"("Dead")"),
             "expected one of `Starting`, `Running`, `Late`, `Bypassed`, `Waiting`, `Duplicating`");
}

TEST(ChainInfo, Reading) {
  // The fields arrive in another order than declared, and the absent host reads as its default of
  // 0.
  const ChainInfo c = test::json<ChainInfo>(R"({"after":[64,128],"latency":128})");
  EXPECT_EQ(c, (ChainInfo{128, {64, 128}, 0}));
  EXPECT_HAS(json_error<ChainInfo>(R"({"latency":1})"), "missing field `after`");
  EXPECT_HAS(json_error<ChainInfo>(R"({"after":[]})"), "missing field `latency`");
  test::expect_round_trip(ChainInfo{7, {}, 96});
}

TEST(Measured, Reading) {
  // plugin and suggested may be left out and read as empty, while worst_us and settled are
  // required.
  const Measured m = test::json<Measured>(R"({"settled":true,"worst_us":850})");
  EXPECT_EQ(m, (Measured{850, {}, true, {}}));
  EXPECT_HAS(json_error<Measured>(R"({"worst_us":1})"), "missing field `settled`");
  EXPECT_HAS(json_error<Measured>(R"({"settled":false})"), "missing field `worst_us`");
  test::expect_round_trip(Measured{1, 2, false, 4096});
}

TEST(Health, KeyedByStrip) {
  const HealthList list{{StripId{7}, health::Running{}},
                        {StripId{3}, health::Bypassed{fault::Crashed{}}},
                        {StripId{7}, health::Late{}}};
  EXPECT_EQ(serde::to_json(list), R"([[7,"Running"],[3,{"Bypassed":"Crashed"}],[7,"Late"]])");
  EXPECT_EQ(*serde::to_text(list, serde::Layout::Compact),
            "[(7,Running),(3,Bypassed(Crashed)),(7,Late)]");
  test::expect_round_trip(list);  // kept in order, repeated ids and all
  // Strip 7 is listed twice, and the lookup stops at the first entry: Running, not the Late that
  // follows.
  EXPECT_EQ(*find_keyed(list, StripId{7}), Health{health::Running{}});
  EXPECT_EQ(find_keyed(list, StripId{9}), nullptr);
  EXPECT_EQ(test::json<HealthList>(R"([[12,"Running"]])"),
            (HealthList{{StripId{12}, health::Running{}}}));
  // An entry is exactly a pair: one item, three items and an object keyed by id are all refused.
  EXPECT_HAS(json_error<HealthList>("[[12]]"), "invalid length 1, expected a tuple of size 2");
  EXPECT_HAS(json_error<HealthList>(R"([[12,"Running",1]])"), "trailing");
  EXPECT_HAS(json_error<HealthList>(R"([{"12":"Running"}])"), "a tuple of size 2");
  EXPECT_NE(test::text_error<HealthList>("[(12)]"), "(read)");
  EXPECT_EQ(serde::to_json(HealthList{}), "[]");
  EXPECT_EQ(*serde::to_text(HealthList{}), "[]");
}

}  // namespace
}  // namespace proto
