/*
 * Pins how the latency budget records are written and read. Each test feeds short JSON texts to
 * the reader, or compares a record's written form with a literal, and then sends values through a
 * round trip. The error texts are checked in part, so their wording matters here.
 */
#include "src/proto/records/strip/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;

// Keys may come in any order. `outputs` and `limiter` fall back to their defaults, while a missing
// name or budget is an error, as is an output without its channel.
TEST(DelayGroup, Reading) {
  const DelayGroup g = test::json<DelayGroup>(R"({"budget":3.5,"name":"Stage"})");
  EXPECT_EQ(g.name, "Stage");
  EXPECT_EQ(g.budget, BudgetMs{3.5f});
  EXPECT_TRUE(g.outputs.empty());
  EXPECT_EQ(g.limiter, Limiter{});
  EXPECT_HAS(json_error<DelayGroup>(R"({"name":"Stage"})"), "missing field `budget`");
  EXPECT_HAS(json_error<DelayGroup>(R"({"budget":1})"), "missing field `name`");
  EXPECT_HAS(json_error<DelayGroup>(R"({"name":"a","budget":1,"outputs":[["dev"]]})"),
             "a tuple of size 2");
  const DelayGroup full{"IEM",
                        BudgetMs{2.0f},
                        {{"dev", 0}, {"aoip:1", 7}},
                        Limiter{true, -3.0f, 1.0f, 80.0f, LimiterLink::Pairs}};
  EXPECT_EQ(serde::to_json(full),
            R"({"name":"IEM","budget":2.0,"outputs":[["dev",0],["aoip:1",7]],"limiter":{"on":true,)"
            R"("ceiling_db":-3.0,"look_ms":1.0,"release_ms":80.0,"link":"Pairs"}})");
  test::expect_round_trip(std::vector<DelayGroup>{full, g});
}

TEST(BudgetMs, Forms) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(serde::to_json(BudgetMs{3.0f}), "3.0");
  EXPECT_EQ(serde::to_debug(BudgetMs{3.0f}), "BudgetMs(3.0)");
  // Equality compares the floats, so a NaN budget differs even from itself.
  EXPECT_NE(BudgetMs{nan}, BudgetMs{nan});
  // A null is expected to be refused, not read as 0.
  EXPECT_NE(json_error<BudgetMs>("null"), "(read)");
}

TEST(Late, Forms) {
  // A default Late holds its first alternative, so moving Off in the variant would change the
  // default.
  EXPECT_EQ(serde::to_json(Late{}), R"("Off")");
  EXPECT_EQ(serde::to_json(Late{late::Ms{2.5f}}), R"({"Ms":2.5})");
  EXPECT_EQ(serde::to_debug(Late{late::Ms{2.5f}}), "Ms(2.5)");
  // Zero milliseconds is still a fixed time: the alternatives differ, so the two are unequal and
  // keep separate written forms.
  EXPECT_NE(Late{late::Ms{0.0f}}, Late{late::Off{}});
  test::expect_round_trip(Late{late::Auto{}});
  test::expect_round_trip(Late{late::Ms{0.0f}});
  EXPECT_HAS(json_error<Late>(R"("Ms")"), "expected newtype variant");
  EXPECT_HAS(json_error<Late>(R"("On")"), "expected one of `Off`, `Auto`, `Ms`");
}

// The headroom can be negative, so the number has to stay signed on the wire.
TEST(Headroom, EveryFieldIsRequired) {
  const Headroom h{-12, Limit::Plugins, true, false, true};
  test::expect_round_trip(h);
  EXPECT_EQ(serde::to_json(h),
            R"({"spare_pct":-12,"by":"Plugins","dropouts_recent":true,"measuring":false,)"
            R"("no_device":true})");
  EXPECT_HAS(json_error<Headroom>(
                 R"({"spare_pct":1,"by":"Engine","dropouts_recent":true,"measuring":false})"),
             "missing field `no_device`");
  EXPECT_HAS(json_error<Headroom>(R"({"by":"Engine"})"), "missing field `spare_pct`");
}

}  // namespace
}  // namespace proto
