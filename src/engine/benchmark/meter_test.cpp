#include "src/engine/benchmark/meter.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/reports/bench_result.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {
namespace {

perf::Host quiet_host() {
  perf::Host h;
  h.system = [] { return std::optional<perf::SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

perf::ev::Block block(std::uint32_t p99, std::uint32_t max) {
  perf::ev::Block b;
  b.p99_us = p99;
  b.max_us = max;
  b.block = 256;
  b.rate = 48000;
  return b;
}

struct MeterTest : ::testing::Test {
  proto::MixerState state;
  Meter m{100, 0, quiet_host()};
  void feed(const perf::Event& e, Ns at = 0) { m.on_event(e, 100, at, state, 0); }
};

TEST_F(MeterTest, StatsOverTheWholeMeasurement) {
  feed(block(2666, 2666), 10);  // 50 %: spare 50
  feed(block(4500, 4000), 20);  // p99 above 3999 µs: the longest, 75 %, spare 25
  feed(perf::ev::NetTimes{.endpoint = "aoip:a", .margin_min_us = 40});
  feed(perf::ev::NetTimes{.endpoint = "aoip:a", .margin_min_us = -2});
  feed(perf::ev::NetTimes{.endpoint = "aoip:a"});  // no margin: ignored
  perf::ev::NetTotals t{.endpoint = "aoip:a"};
  t.totals[perf::kConcealed] = 3;
  feed(t);
  feed(perf::ev::Missed{"aoip:a", 2});
  feed(perf::ev::Overloads{"virtual:x", 4});
  feed(perf::ev::Underruns{"virtual:x", 9});  // underruns are not device trouble here
  feed(perf::ev::PoolStall{});
  feed(perf::ev::StripTrouble{0, 5, proto::StripId{1}});
  const auto s = m.stats(true);
  EXPECT_EQ(m.reports(), 2u);
  EXPECT_EQ(m.last_report(), 20u);
  EXPECT_EQ(s.spare_pct, 25);  // the lowest seen
  EXPECT_EQ(s.by, proto::Limit::Engine);
  EXPECT_NEAR(s.engine_p99_pct, 84.375, 1e-3);  // the step's figure is p99 as reported
  EXPECT_EQ(s.margin_min_us, -2);
  EXPECT_EQ(s.concealed, 3u);
  EXPECT_EQ(s.device, 4u + 2u + 1u);
  EXPECT_EQ(s.late, 5u);
  EXPECT_EQ(s.over_period, 0u);
  EXPECT_EQ(s.thermal, proto::Thermal::Unknown);
}

// The blocks over their period, and of those the ones the probe saw the machine hold up.
perf::ev::Block over(std::uint32_t n, std::uint32_t machine) {
  perf::ev::Block b = block(100, 6000);
  b.over_period = n;
  b.over_machine = machine;
  return b;
}

TEST_F(MeterTest, TheMachineIsNamedOnlyWhenItHeldUpEveryOverrun) {
  feed(over(2, 2), 10);
  EXPECT_EQ(m.stats(true).by, proto::Limit::Machine);
  EXPECT_EQ(m.machine_overruns(), 2u);
  const auto first = m.lap(true);
  EXPECT_EQ(first.over_period, 2u);
  EXPECT_EQ(first.by, proto::Limit::Machine);
  feed(over(1, 0), 20);  // one of the engine's own: the step is the engine's
  const auto s = m.stats(true);
  EXPECT_EQ(s.over_period, 3u);
  EXPECT_EQ(s.by, proto::Limit::Engine);
  EXPECT_EQ(m.lap(true).by, proto::Limit::Engine);
  feed(over(1, 1), 30);  // a lap of the machine's alone names it, the whole step still not
  EXPECT_EQ(m.lap(true).by, proto::Limit::Machine);
  EXPECT_EQ(m.stats(true).by, proto::Limit::Engine);
  m.restart(200, 40);
  EXPECT_EQ(m.machine_overruns(), 0u);
  EXPECT_EQ(proto::soak_limit(m.stats(true)), proto::BenchLimit{proto::bench_limit::Cap{}});
}

TEST_F(MeterTest, LapsCountFromTheLastLap) {
  feed(block(2666, 2666));
  feed(perf::ev::PoolStall{});
  feed(perf::ev::NetTimes{.endpoint = "aoip:a", .margin_min_us = 7});
  const auto first = m.lap(true);
  EXPECT_EQ(first.device, 1u);
  EXPECT_EQ(first.spare_pct, 50);
  EXPECT_EQ(first.margin_min_us, 7);
  EXPECT_GT(first.engine_p99_pct, 0.0f);
  // Twice in a row: no counts, no loads, the overall spare.
  const auto second = m.lap(true);
  EXPECT_EQ(second.device, 0u);
  EXPECT_EQ(second.engine_p99_pct, 0.0f);
  EXPECT_EQ(second.plugin_worst_pct, 0.0f);
  EXPECT_EQ(second.spare_pct, m.stats(true).spare_pct);
  EXPECT_FALSE(second.margin_min_us);
  EXPECT_EQ(m.stats(true).margin_min_us, 7);  // the overall margin stays
}

TEST_F(MeterTest, SkippedBlockChangesNeitherReportsNorTheLap) {
  m.tally().reset(100, true);
  feed(block(5000, 5000), 30);
  EXPECT_EQ(m.reports(), 0u);
  EXPECT_EQ(m.last_report(), 0u);
  EXPECT_EQ(m.lap(true).engine_p99_pct, 0.0f);
  feed(block(100, 100), 40);
  EXPECT_EQ(m.reports(), 1u);
}

TEST_F(MeterTest, RestartDiscardsEverything) {
  feed(block(5000, 6000));
  feed(perf::ev::PoolStall{});
  m.restart(200, 99);
  const auto s = m.stats(true);
  EXPECT_EQ(m.reports(), 0u);
  EXPECT_EQ(m.last_report(), 99u);
  EXPECT_EQ(s.device, 0u);
  EXPECT_EQ(s.engine_p99_pct, 0.0f);
  EXPECT_EQ(s.spare_pct, 0);  // no evaluation yet
  EXPECT_EQ(m.tally().wire_upto(16).since, 200u);
}

}  // namespace
}  // namespace engine::benchmark
