// Performance records: counters with their saturation and order, load figures, the
// performance report, and the thermal state with its notices and forms.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace perf_test {

using proto::Count;
using proto::Counters;
using proto::StripId;
using proto::StripRow;
using proto::Thermal;

// Finds a fragment anywhere in the text, so tests don't depend on the full wording of an error.
bool has(const std::string& s, std::string_view part) {
  return s.find(part) != s.npos;
}

// One counter goes through its edge cases in turn, each step building on the value left by the one
// before.
TEST(Count, SaturatesAndStampsOnlyIncreases) {
  Count c;
  // Adding nothing leaves the time stamp alone, so the stamp tells when something last happened,
  // not when the counter was last touched.
  c.add(0, 100);
  EXPECT_EQ(c, (Count{0, 0}));
  c.add(2, 100);
  EXPECT_EQ(c, (Count{2, 100}));
  // 2 plus the 32-bit maximum would wrap to 1; the count stays at 4294967295 instead.
  c.add(std::numeric_limits<std::uint32_t>::max(), 200);
  EXPECT_EQ(c, (Count{4294967295u, 200}));
  // A full counter can't grow, but its stamp still moves on to 300, so new events remain visible.
  c.add(1, 300);
  EXPECT_EQ(c, (Count{4294967295u, 300}));
  EXPECT_EQ(serde::to_json(c), R"({"n":4294967295,"at":300})");
}

// Fills a field in most groups of the counters, then edits the written JSON to show which parts a
// reader can do without.
TEST(Counters, ReadingRules) {
  Counters c;
  c.since = 1773518709;
  c.respawned = true;
  c.engine.over_period = {3, 1773518800};
  c.engine.worst_callback_us = 2900;
  proto::DeviceCounts d;
  d.id = "aoip:1";
  d.net = proto::NetCounters{};
  c.devices = {d};
  c.strips.worst = {{StripId{4}, "Vocal", {1, 2}, {}, {}, {}}};
  c.loading = {3, {1, 9}, 7, "session open"};
  const std::string json = serde::to_json(c);
  EXPECT_EQ(serde::from_json<Counters>(json).value(), c);

  // loading is the last field, so cutting before its comma and adding a brace leaves a valid
  // object without it. It then reads as its default.
  std::string older = json.substr(0, json.find(R"(,"loading")")) + "}";
  const auto no_loading = serde::from_json<Counters>(older);
  ASSERT_TRUE(no_loading) << no_loading.error();
  EXPECT_EQ(no_loading->loading, proto::LoadCounts{});
  std::string no_drops = json;
  const auto at = no_drops.find(R"(,"ui_drops")");
  // Removes just the text from ui_drops up to loading, so the missing ui_drops is the only fault.
  // Unlike loading, it is required.
  no_drops.erase(at, no_drops.find(R"(,"loading")") - at);
  EXPECT_TRUE(has(proto::test::json_error<Counters>(no_drops), "missing field `ui_drops`"));
  std::string newer = json;
  // The unknown key goes inside the nested engine object, which shows that inner records skip new
  // fields too.
  newer.insert(newer.find(R"("worst_callback_us")"), R"("newer":[1,{"x":2}],)");
  EXPECT_EQ(serde::from_json<Counters>(newer).value(), c);
  EXPECT_TRUE(has(proto::test::json_error<proto::EngineCounts>(R"({"worst_at":1,"worst_at":2})"),
                  "duplicate field `worst_at`"));
  // 4294967296 is one above the 32-bit maximum. Reading refuses it, whereas adding would saturate.
  EXPECT_TRUE(has(proto::test::json_error<Count>(R"({"n":4294967296,"at":0})"), "u32"));
}

// The rank is crashes plus hangs, then late chunks, then the lower id, and the list stops at 16.
// Row i holds strip i + 1.
TEST(Counters, WorstStripsOrder) {
  std::vector<StripRow> rows;
  for (std::uint32_t i = 1; i <= 20; ++i) {
    StripRow r;
    r.id = StripId{i};
    r.late.n = i;  // later ids more late chunks
    rows.push_back(r);
  }
  rows[0].late.n = 500;  // strip 1: no crash, many late chunks
  rows[19].late.n = 0;   // strip 20: one crash, nothing late
  rows[19].crashed.n = 1;
  // Strips 11 and 12 tie on purpose. The sum for strip 12 is the maximum plus 1: if it wrapped to
  // 0, the strip would fall behind strip 20. Both have 11 late chunks, so the id decides.
  rows[10].hung.n = 4294967295u;     // strip 11: saturated sum
  rows[11].crashed.n = 4294967295u;  // strip 12: the same saturated sum
  rows[11].hung.n = 1;
  rows[11].late.n = 11;  // equal late count: by id
  const auto worst = proto::worst_strips(rows);
  ASSERT_EQ(worst.size(), 16u);
  EXPECT_EQ(worst[0].id, StripId{11});
  EXPECT_EQ(worst[1].id, StripId{12});
  EXPECT_EQ(worst[2].id, StripId{20});
  // Strip 1 leads those without a crash or hang through its 500 late chunks; strip 19 follows with
  // 19.
  EXPECT_EQ(worst[3].id, StripId{1});
  EXPECT_EQ(worst[4].id, StripId{19});
}

TEST(Loads, EngineLoadFromReport) {
  // 64 frames at 48000 Hz last 1333.33 us, so a longest callback of 1000 us is 75 percent, 900 us
  // is 67.5 and 500 us is 37.5.
  const auto l = proto::EngineLoad::from_report(500, 900, 1000, 64, 48000, 4, true);
  EXPECT_FLOAT_EQ(l.period_us, 1333.3334f);
  EXPECT_EQ(l.max_pct, 75.0f);
  EXPECT_FLOAT_EQ(l.p50_pct, 37.5f);
  EXPECT_FLOAT_EQ(l.p99_pct, 67.5f);
  // 4000 us is just over the limit of 3999, so it is replaced by the longest, 5000 us, and both
  // percentages match.
  EXPECT_EQ(proto::EngineLoad::from_report(500, 4000, 5000, 64, 48000, 4, true).p99_pct,
            proto::EngineLoad::from_report(500, 4000, 5000, 64, 48000, 4, true).max_pct);
  // A 99th percentile of 1200 us can't exceed the longest of 1000 us, so it gives the same 75
  // percent.
  EXPECT_EQ(proto::EngineLoad::from_report(500, 1200, 1000, 64, 48000, 4, true).p99_pct, 75.0f);
  // Rate 0 is treated as 1 Hz: 64 frames then last 64 seconds, and nothing is divided by zero.
  EXPECT_EQ(proto::EngineLoad::from_report(0, 0, 0, 64, 0, 1, false).period_us, 64e6f);
}

TEST(Loads, ProcessOrderAndMemory) {
  std::vector<proto::ProcLoad> procs;
  // Processes go in from id 10 down to 1, with 3 and 7 sharing the top load. 7 goes in before 3,
  // so the expected order can come only from comparing ids. The cut to 8 drops ids 2 and 1.
  for (std::uint32_t pid = 10; pid > 0; --pid)
    procs.push_back({pid, 1, pid == 3 || pid == 7 ? 90.0f : static_cast<float>(pid), 0, {}});
  proto::order_proc_loads(procs);
  ASSERT_EQ(procs.size(), 8u);
  EXPECT_EQ(procs[0].pid, 3u);
  EXPECT_EQ(procs[1].pid, 7u);
  EXPECT_EQ(procs[2].pid, 10u);

  // Only pressure may be absent, and it then stays without a value rather than becoming 0.
  // swap_used and total are required.
  const auto m = serde::from_json<proto::MemoryLoad>(
      R"({"total":8,"used":4,"swap_used":0,"engine":1,"plugins":2,"plugin_count":1})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->pressure);
  EXPECT_TRUE(has(proto::test::json_error<proto::MemoryLoad>(
                      R"({"total":8,"used":4,"engine":1,"plugins":2,"plugin_count":1})"),
                  "missing field `swap_used`"));
  EXPECT_TRUE(has(proto::test::json_error<proto::MemoryLoad>(
                      R"({"used":4,"swap_used":0,"engine":1,"plugins":2,"plugin_count":1})"),
                  "missing field `total`"));
  EXPECT_EQ(serde::from_text<proto::MemoryLoad>(*serde::to_text(*m)).value(), *m);
}

TEST(PerfMeter, WireForm) {
  proto::PerfMeter p;
  const std::string empty = serde::to_json(p);
  // Values that aren't there are written as null, not left out, so a client finds the same keys in
  // each report.
  EXPECT_TRUE(has(empty, R"("lowest":null,"engine":null,"lanes":null,"cores":[],"p_cores":0,)"
                         R"("memory":null,"processes":[],"net":[]})"));
  EXPECT_EQ(serde::from_json<proto::PerfMeter>(empty).value(), p);

  p.lowest = std::tuple<std::int16_t, proto::Limit, std::uint64_t>{-3, proto::Limit::Memory, 9};
  p.engine = proto::EngineLoad::from_report(500, 900, 1000, 64, 48000, 4, true);
  p.lanes = proto::LaneLoad{StripId{4}, 61.5f, 3, 2};
  p.cores = {10, 95};
  p.p_cores = 1;
  p.processes = {{88, 2, 61.5f, 1000, StripId{4}}};
  p.net = {{"1", 1.5f, 1.5f, -20, 1, 2, 3, 1, 0.5f}};
  const std::string json = serde::to_json(p);
  EXPECT_TRUE(has(json, R"("lowest":[-3,"Memory",9])"));
  EXPECT_EQ(serde::from_json<proto::PerfMeter>(json).value(), p);
  std::string bad = json;
  // The 15 characters are the whole triple. Two values aren't enough: the time can't be left out.
  bad.replace(bad.find(R"([-3,"Memory",9])"), 15, R"([-3,"Memory"])");
  EXPECT_FALSE(serde::from_json<proto::PerfMeter>(bad));
}

// Covers the written forms of the thermal state and the two air readings, the mapping from a
// grade, and which changes of state produce a notice.
TEST(Thermal, FormsAndNotices) {
  EXPECT_EQ(serde::to_json(Thermal::Serious), R"("Serious")");
  EXPECT_EQ(serde::from_json<Thermal>(R"({"Fair":null})").value(), Thermal::Fair);
  EXPECT_TRUE(has(proto::test::json_error<Thermal>(R"("serious")"),
                  "`Unknown`, `Nominal`, `Fair`, `Serious`, `Critical`"));
  // A humidity that is not a number is null on the wire, which no reader takes for a number.
  EXPECT_EQ(serde::to_json(proto::HumidityPct{std::nanf("")}), "null");
  EXPECT_FALSE(serde::from_json<proto::HumidityPct>("null"));
  EXPECT_EQ(serde::to_json(proto::AirTempC{21.5f}), "21.5");
  EXPECT_EQ(serde::from_text<proto::AirTempC>("18.25").value().value, 18.25f);
  EXPECT_EQ(proto::AirTempC{}.value, 20.0f);
  EXPECT_EQ(proto::HumidityPct{}.value, 50.0f);

  // Grades outside the known range, such as 7 or -1, become Unknown instead of the nearest state.
  EXPECT_EQ(proto::thermal_of_grade(3), Thermal::Critical);
  EXPECT_EQ(proto::thermal_of_grade(2), Thermal::Serious);
  EXPECT_EQ(proto::thermal_of_grade(0), Thermal::Nominal);
  EXPECT_EQ(proto::thermal_of_grade(7), Thermal::Unknown);
  EXPECT_EQ(proto::thermal_of_grade(-1), Thermal::Unknown);

  const std::string hot =
      "The Mac is overheating (thermal state critical): expect dropouts, cut the load now";
  const std::string throttling =
      "The Mac is throttling (thermal state serious): plugin and engine headroom are lower";
  using N = std::optional<std::string>;
  // A notice depends on both the old and the new state. Reaching Critical warns even from Serious,
  // but falling from Critical to Serious says nothing, since the machine is still throttling.
  EXPECT_EQ(proto::thermal_notice(Thermal::Nominal, Thermal::Critical), N(hot));
  EXPECT_EQ(proto::thermal_notice(Thermal::Serious, Thermal::Critical), N(hot));
  EXPECT_EQ(proto::thermal_notice(Thermal::Critical, Thermal::Serious), std::nullopt);
  EXPECT_EQ(proto::thermal_notice(Thermal::Fair, Thermal::Serious), N(throttling));
  // The all-clear comes only after Serious or Critical. Going from Fair to Nominal is silent
  // because no warning came before it, and a change to Unknown is silent because it doesn't show
  // that the machine cooled down.
  EXPECT_EQ(proto::thermal_notice(Thermal::Serious, Thermal::Fair),
            N("The Mac has cooled down (thermal state fair)"));
  EXPECT_EQ(proto::thermal_notice(Thermal::Critical, Thermal::Nominal),
            N("The Mac has cooled down (thermal state nominal)"));
  EXPECT_EQ(proto::thermal_notice(Thermal::Fair, Thermal::Nominal), std::nullopt);
  EXPECT_EQ(proto::thermal_notice(Thermal::Fair, Thermal::Unknown), std::nullopt);
  EXPECT_EQ(proto::thermal_notice(Thermal::Critical, Thermal::Unknown), std::nullopt);
}

}  // namespace perf_test
