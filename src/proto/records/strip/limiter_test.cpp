/*
 * Checks how a limiter is read from partial input and what capped() does to its numbers, then the
 * names of the Limit values and a report triple that contains one.
 */
#include "src/proto/records/strip/limiter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/records/reports/limit.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

TEST(Limiter, Reading) {
  EXPECT_EQ(test::json<Limiter>("{}"), Limiter{});
  EXPECT_EQ(test::text<Limiter>("()"), Limiter{});
  const Limiter l = test::json<Limiter>(R"({"ceiling_db":-3.5})");
  EXPECT_EQ(l.ceiling_db, -3.5f);
  EXPECT_EQ(l.release_ms, 100.0f);
  EXPECT_EQ(l.link, LimiterLink::Mono);
  // Reading does not call capped(), which would lift 5 to 10.
  EXPECT_EQ(test::json<Limiter>(R"({"release_ms":5})").release_ms, 5.0f);  // no repair
  EXPECT_HAS(test::json_error<Limiter>(R"({"link":"Stereo"})"), "unknown variant `Stereo`");
  EXPECT_HAS(test::json_error<Limiter>(R"({"on":true,"on":false})"), "duplicate field `on`");
  // Fields are written in declaration order even when they hold their defaults, and whole floats
  // keep a ".0".
  EXPECT_EQ(serde::to_json(Limiter{}),
            R"({"on":false,"ceiling_db":-1.0,"look_ms":0.0,"release_ms":100.0,"link":"Mono"})");
  test::expect_round_trip(Limiter{true, -6.0f, 2.5f, 50.0f, LimiterLink::Pairs});
}

TEST(Limiter, Capped) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first two cases push each number past one bound and then the other: the ceiling goes from
  // -50 to -40 and from 0 to -0.1, the release time from 5 to 10 and from 3000 to 2000. The last
  // case lies inside the ranges and has to come back unchanged.
  const struct {
    Limiter in;
    Limiter want;
  } cases[] = {
      {{true, -50.0f, 20.0f, 5.0f, LimiterLink::Pairs},
       {true, -40.0f, 10.0f, 10.0f, LimiterLink::Pairs}},
      {{false, 0.0f, -1.0f, 3000.0f, LimiterLink::Mono},
       {false, -0.1f, 0.0f, 2000.0f, LimiterLink::Mono}},
      // Not a number or infinite takes the default, not the nearer bound.
      {{false, -inf, inf, nan, LimiterLink::Mono}, {false, -1.0f, 0.0f, 100.0f, LimiterLink::Mono}},
      {{false, inf, nan, -inf, LimiterLink::Mono}, {false, -1.0f, 0.0f, 100.0f, LimiterLink::Mono}},
      {{true, -12.3f, 1.7f, 333.3f, LimiterLink::Mono},
       {true, -12.3f, 1.7f, 333.3f, LimiterLink::Mono}},
  };
  // The input is printed on failure, since the cases share this one line.
  for (const auto& c : cases) EXPECT_EQ(c.in.capped(), c.want) << serde::to_debug(c.in);
}

TEST(Limit, Names) {
  for (const Limit l :
       {Limit::Engine, Limit::Plugins, Limit::PerformanceCores, Limit::Memory, Limit::Machine})
    test::expect_round_trip(l);
  EXPECT_EQ(serde::to_json(Limit::PerformanceCores), R"("PerformanceCores")");
  EXPECT_EQ(serde::to_debug(Limit::Memory), "Memory");
  EXPECT_HAS(test::json_error<Limit>(R"("memory")"), "unknown variant `memory`");
  EXPECT_HAS(test::json_error<Limit>(R"("Cpu")"), "unknown variant `Cpu`");

  // The lowest headroom triple of the performance report.
  using Lowest = std::optional<std::tuple<std::int16_t, Limit, std::uint64_t>>;
  // 18446744073709551615 is 2^64 - 1, the largest std::uint64_t; read by way of a double it would
  // be rounded.
  auto t = serde::from_json<Lowest>(R"([300,"PerformanceCores",18446744073709551615])");
  ASSERT_TRUE(t) << t.error();
  // The first dereference takes the optional out of the result, the second takes the tuple out of
  // the optional.
  EXPECT_EQ(std::get<2>(**t), 18446744073709551615ull);
  EXPECT_FALSE(test::json<Lowest>("null"));
  // 40000 is above 32767, the top of std::int16_t, so it is refused rather than wrapped.
  EXPECT_HAS(test::json_error<Lowest>(R"([40000,"Memory",1])"), "invalid value");
  EXPECT_HAS(test::json_error<Lowest>(R"([1,"Memory"])"), "invalid length 2");
  EXPECT_HAS(test::json_error<Lowest>(R"([1,"Memory",1,2])"), "trailing");
}

}  // namespace
}  // namespace proto
