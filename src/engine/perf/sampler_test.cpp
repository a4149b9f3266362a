/*
 * Checks the sampler by feeding it hand-made events and loads, then reading back its ring,
 * headroom, network rows and reports. The callbacks given to the sampler read the fixture's own
 * fields, so a test changes memory figures, footprints or monotonic time by assigning a field
 * between calls. Two clocks are in play: the `now` argument stamps evaluations and ages dropouts,
 * while `mono` drives the network rates and the lapse of network rows.
 */
#include "src/engine/perf/sampler.hpp"

#include <gtest/gtest.h>

#include <map>

namespace engine::perf {
namespace {

using proto::Limit;
using proto::StripId;

// A sampler on a fixed system: memory figures, footprints and a monotonic clock the test sets.
struct SamplerTest : ::testing::Test {
  std::optional<SystemMemory> sys;
  std::map<std::uint32_t, std::uint64_t> prints;
  std::vector<std::uint32_t> reads;
  std::uint64_t mono = 0;
  // Declared last, so the fields its callbacks reach through `this` exist before it and outlive
  // it.
  Sampler s{host()};

  Host host() {
    Host h;
    h.system = [this] { return sys; };
    h.footprint = [this](std::uint32_t pid) -> std::optional<std::uint64_t> {
      reads.push_back(pid);
      const auto it = prints.find(pid);
      if (it == prints.end()) return std::nullopt;
      return it->second;
    };
    h.self = 1;
    h.mono_ns = [this] { return mono; };
    return h;
  }
  // The defaults give a period of 256 / 48000 s, about 5333.33 µs, which the engine percentages in
  // these tests are measured against.
  static ev::Block block(std::uint32_t p99, std::uint32_t max, std::vector<std::uint8_t> cores = {},
                         std::uint32_t frames = 256, std::uint32_t rate = 48000) {
    ev::Block b;
    b.p50_us = p99 / 2;
    b.p99_us = p99;
    b.max_us = max;
    b.block = frames;
    b.rate = rate;
    b.cores = std::move(cores);
    return b;
  }
};

// Each pass moves the stored load by one thirtieth of the gap to the new value: 0.30 / 30 = 0.01,
// then 0.01 + 0.29 / 30 = 0.019667.
TEST_F(SamplerTest, SmoothedLoadsFoldAndLeave) {
  const std::vector<std::pair<StripId, float>> one{{StripId{1}, 0.30f}};
  s.fold_loads(one);
  EXPECT_NEAR(s.smoothed(StripId{1}) * 100, 1.0, 1e-4);
  s.fold_loads(one);
  EXPECT_NEAR(s.smoothed(StripId{1}) * 100, 1.9667, 1e-3);
  // A pass that doesn't list a strip removes it at once instead of letting its load decay.
  s.fold_loads({});
  EXPECT_EQ(s.smoothed_count(), 0u);
}

TEST_F(SamplerTest, EngineFigureFromPercentiles) {
  struct Case {
    std::uint32_t p99, max;
    std::int16_t spare;
  };
  // Period 5333.33 µs at 256 frames, 48 kHz.
  for (const Case c : {Case{5000, 6000, 0},      // p99 above 3999: the longest, 112.5 %
                       Case{700, 650, 87},       // p99 above the longest: 650 µs, 12.19 %
                       Case{3999, 4800, 25},     // 3999 µs is still trusted: 74.98 %
                       Case{2666, 2666, 50}}) {  // 49.99 % → spare 50
    Sampler fresh{host()};
    fresh.on_event(block(c.p99, c.max), 1, 0);
    EXPECT_EQ(fresh.headroom_at(true, 1, 0).spare_pct, c.spare) << c.p99 << " " << c.max;
    EXPECT_EQ(fresh.headroom_at(true, 1, 0).by, Limit::Engine);
  }
}

TEST_F(SamplerTest, CoresAndMemoryFigures) {
  // 68 % on the four performance cores: 80 → spare 20, decided by the cores.
  s.on_event(block(100, 100, {10, 10, 10, 10, 68, 68, 68, 68}), 1, 4);
  // The last four entries are the performance cores, and their 68 % is divided by 0.85 to give 80.
  // Averaging all eight would give 39 / 0.85, about 45.9.
  EXPECT_EQ(s.ring().back().cores, 80.0);
  auto h = s.headroom_at(true, 1, 0);
  EXPECT_EQ(h.by, Limit::PerformanceCores);
  EXPECT_EQ(h.spare_pct, 20);

  struct Case {
    std::optional<std::uint8_t> pressure;
    std::uint64_t used;
    double figure;
  };
  // The total is 100, so `used` reads as a percentage. Levels 1, 2 and 4 give 0, 85 and 100 even
  // where `used` says otherwise. With no level, or with 3, the used share decides: 92 gives 92,
  // but 85 gives 0.
  for (const Case c : {Case{2, 10, 85}, Case{1, 99, 0}, Case{4, 10, 100},
                       Case{std::nullopt, 92, 92}, Case{std::nullopt, 85, 0}, Case{3, 95, 95}}) {
    sys = SystemMemory{100, c.used, 0, c.pressure};
    Sampler fresh{host()};
    fresh.on_event(block(100, 100), 1, 0);
    ASSERT_TRUE(fresh.ring().back().memory);
    EXPECT_DOUBLE_EQ(*fresh.ring().back().memory, c.figure);
  }
  sys.reset();
  Sampler none{host()};
  none.on_event(block(100, 100), 1, 0);
  EXPECT_FALSE(none.ring().back().memory);
  EXPECT_FALSE(none.memory());
}

// With `p_cores` at 0 the lone core's load still takes part. A strictly-greater comparison would
// keep the engine, which is weighed before the cores.
TEST_F(SamplerTest, TiesGoToTheLaterCandidate) {
  // Engine 60 % (3200 µs of 5333.33) and cores 60 % (51 / 0.85).
  s.on_event(block(3200, 3200, {51}), 1, 0);
  const auto h = s.headroom_at(true, 1, 0);
  EXPECT_EQ(h.by, Limit::PerformanceCores);
  EXPECT_EQ(h.spare_pct, 40);
}

TEST_F(SamplerTest, HeadroomReadsTheLastThreeAndLowestKeepsTheWorst) {
  s.on_event(block(5000, 6000), 10, 0);  // spare 0, dropped from the ring by the fourth
  for (int i = 0; i < 3; ++i) s.on_event(block(2666, 2666), 11 + i, 0);
  EXPECT_EQ(s.ring().size(), 3u);
  EXPECT_EQ(s.headroom_at(true, 20, 0).spare_pct, 50);
  ASSERT_TRUE(s.lowest());
  // `lowest` outlives the ring: it holds the spare, its cause and the time, here 10, of an
  // evaluation already pushed out.
  EXPECT_EQ(*s.lowest(), std::make_tuple(std::int16_t{0}, Limit::Engine, std::uint64_t{10}));

  s.reset(true);  // the ring empties, `lowest` goes, the next report is dropped
  auto h = s.headroom_at(true, 20, 0);
  EXPECT_TRUE(h.measuring);
  EXPECT_EQ(h.spare_pct, 0);
  EXPECT_FALSE(s.lowest());
  s.on_event(block(100, 100), 21, 0);
  EXPECT_TRUE(s.ring().empty());
  s.on_event(block(100, 100), 22, 0);
  EXPECT_EQ(s.ring().size(), 1u);
}

// A dropout is recent while its age is below 60: 159 − 100 = 59 counts, 160 − 100 = 60 doesn't.
TEST_F(SamplerTest, HeadroomFlags) {
  EXPECT_TRUE(s.headroom_at(false, 100, 0).no_device);
  EXPECT_FALSE(s.headroom_at(false, 100, 0).measuring);
  EXPECT_TRUE(s.headroom_at(true, 159, 100).dropouts_recent);
  EXPECT_FALSE(s.headroom_at(true, 160, 100).dropouts_recent);
  EXPECT_TRUE(s.headroom_at(true, 90, 100).dropouts_recent);  // a clock set back counts as 0
  EXPECT_FALSE(s.headroom_at(true, 100, 0).dropouts_recent);
}

TEST_F(SamplerTest, NetworkRowsAndRates) {
  s.on_event(ev::NetTimes{.endpoint = "aoip:b", .gap_max_us = 5}, 1, 0);
  EXPECT_TRUE(s.net_rows().empty());  // no row without totals first

  ev::NetTotals t{
      .endpoint = "aoip:b", .rx_bytes = 1000, .tx_bytes = 500, .ppm = 1.5f, .clock_state = 1};
  s.on_event(t, 1, 0);
  s.on_event(ev::NetTotals{.endpoint = "aoip:a"}, 1, 0);
  mono = 800'000'000;  // under 0.9 s: no rate yet
  t.rx_bytes = 2'000'000;
  s.on_event(t, 1, 0);
  // Rows come sorted by endpoint, so index 1 is "aoip:b" although it reported first. The early
  // report must not become the base for the next rate: its 2 000 000 bytes would leave a rise of 0
  // there.
  EXPECT_EQ(s.net_rows()[1].rx_mbps, 0.0f);
  mono = 2'000'000'000;  // 2 s after the first sample: 1 999 000 bytes → 7.996 Mbps
  t.tx_bytes = 100;      // went down: 0
  s.on_event(t, 1, 0);
  s.on_event(ev::NetTimes{.endpoint = "aoip:b", .margin_min_us = -3, .gap_max_us = 9}, 1, 0);
  const auto rows = s.net_rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "aoip:a");
  EXPECT_NEAR(rows[1].rx_mbps, 7.996, 1e-3);
  EXPECT_EQ(rows[1].tx_mbps, 0.0f);
  EXPECT_EQ(rows[1].ptp, 1);
  EXPECT_EQ(rows[1].ppm, 1.5f);
  EXPECT_EQ(rows[1].margin_min_us, -3);
  EXPECT_EQ(rows[1].gap_max_us, 9u);
}

// A row's age runs from its own last totals, and the row goes when that age reaches exactly 5 s:
// "aoip:a", sampled at 0 s, goes at 5 s, and "aoip:b", sampled at 1 s, goes at 6 s.
TEST_F(SamplerTest, AnEndpointThatStopsReportingLeavesTheRowsFiveSecondsLater) {
  ev::NetTotals a, b;
  a.endpoint = "aoip:a";
  b.endpoint = "aoip:b";
  s.on_event(a, 1, 0);
  s.on_event(b, 1, 0);
  mono = 1'000'000'000;
  s.on_event(b, 1, 0);  // b's figures go on; a's stopped at 0 s
  const auto ids = [&] {
    std::vector<std::string> out;
    for (const auto& row : s.meter({}, false, 1, 0).net) out.push_back(row.id);
    return out;
  };
  mono = 4'999'999'999;
  EXPECT_EQ(ids(), (std::vector<std::string>{"aoip:a", "aoip:b"}));
  mono = 5'000'000'000;
  EXPECT_EQ(ids(), std::vector<std::string>{"aoip:b"});
  mono = 6'000'000'000;
  EXPECT_TRUE(ids().empty());
}

TEST_F(SamplerTest, ReportPieces) {
  auto m = s.meter({}, false, 1, 0);
  EXPECT_FALSE(m.engine);
  EXPECT_FALSE(m.lanes);
  EXPECT_FALSE(m.lowest);
  EXPECT_TRUE(m.cores.empty());

  sys = SystemMemory{1000, 100, 0, 1};
  prints = {{1, 50}, {30, 7}};
  const std::vector<std::pair<StripId, float>> loads{
      {StripId{1}, 0.3f}, {StripId{2}, 0.6f}, {StripId{3}, 0.6f}};
  // After this one pass the smoothed loads are 1, 2 and 2 %, which the lane and process
  // expectations below rest on.
  s.fold_loads(loads);
  s.on_event(ev::StripTrouble{0, 4, StripId{2}}, 1, 0);
  s.on_event(ev::StripTrouble{1, 4, StripId{2}}, 1, 0);  // only late chunks count here
  std::vector<ProcInfo> procs;
  for (std::uint32_t pid = 40; pid > 30; --pid) procs.push_back({pid, {StripId{1}}});
  procs.push_back({30, {StripId{1}, StripId{2}, StripId{3}}});
  procs.push_back({20, {}});  // hosts nothing: no row
  s.set_processes(procs);
  s.on_event(block(1000, 1200, {40, 50}), 1, 0);
  m = s.meter({}, true, 2, 0);
  ASSERT_TRUE(m.engine);
  EXPECT_NEAR(m.engine->max_pct, 22.5, 1e-4);
  ASSERT_TRUE(m.lanes);
  EXPECT_EQ(m.lanes->worst_strip, StripId{2});  // the first to reach the window's highest
  EXPECT_EQ(m.lanes->late_window, 4u);
  EXPECT_NEAR(m.lanes->window_worst_pct, 2.0, 1e-4);
  // Strip 1 sits in eleven processes but counts once, so strips 1, 2 and 3 make 3.
  EXPECT_EQ(m.lanes->sandboxed, 3);
  // Eleven processes host strips, yet the report carries only the eight heaviest.
  ASSERT_EQ(m.processes.size(), 8u);
  EXPECT_EQ(m.processes[0].pid, 30u);
  EXPECT_EQ(m.processes[0].strip, StripId{3});  // a later strip wins a tie
  EXPECT_EQ(m.processes[0].members, 3);
  EXPECT_EQ(m.processes[0].footprint, 7u);
  EXPECT_EQ(m.processes[1].pid, 31u);  // equal loads keep pid order
  EXPECT_EQ(m.cores, (std::vector<std::uint8_t>{40, 50}));
  ASSERT_TRUE(m.memory);
  EXPECT_EQ(m.memory->engine, 50u);
  EXPECT_EQ(m.memory->plugin_count, 12);
  EXPECT_TRUE(m.lowest);
  EXPECT_FALSE(s.meter({}, false, 2, 0).engine);  // no clock device: no engine figures
}

// The cursor moves on by 64 per report and wraps: pids 1 to 64 first, then 65 to 100 (36 reads)
// and 1 to 28 (28 reads). The exact 64 leaves no room for a read of the engine's own footprint.
TEST_F(SamplerTest, FootprintsAreReadInTurnAndForgotten) {
  std::vector<ProcInfo> procs;
  for (std::uint32_t pid = 1; pid <= 100; ++pid) {
    procs.push_back({pid, {StripId{pid}}});
    prints[pid] = pid * 10;
  }
  s.set_processes(procs);
  s.meter({}, false, 1, 0);
  EXPECT_EQ(reads.size(), 64u);
  EXPECT_EQ(reads.back(), 64u);
  reads.clear();
  prints.erase(70);  // a failed read keeps the stored figure
  s.meter({}, false, 1, 0);
  ASSERT_EQ(reads.size(), 64u);
  EXPECT_EQ(reads.front(), 65u);
  EXPECT_EQ(reads.back(), 28u);  // wrapped around
  s.set_processes({{70, {StripId{70}}}});
  const auto m = s.meter({}, false, 1, 0);
  ASSERT_EQ(m.processes.size(), 1u);
  EXPECT_EQ(m.processes[0].footprint, 0u);  // never read: 70 had no figure before
}

// The benchmark's figures of this moment: every listed host process read now.
TEST_F(SamplerTest, MemoryNowReadsEveryPluginProcess) {
  EXPECT_FALSE(memory_now(host(), {{10, {}}}));  // no system figures, no figures at all
  sys = SystemMemory{.total = 1000, .used = 400, .swap_used = 7, .pressure = 1};
  prints = {{1, 50}, {10, 300}, {11, 20}};
  // Pid 11 hosts no strip but its 20 still counts, so the sum is 300 + 20 = 320. Pid 12 adds
  // nothing to the sum but is one of the 3 counted.
  const ProcessList procs = {{10, {StripId{1}}}, {11, {}}, {12, {StripId{2}}}};
  const auto m = memory_now(host(), procs);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->total, 1000u);
  EXPECT_EQ(m->used, 400u);
  EXPECT_EQ(m->engine, 50u);
  EXPECT_EQ(m->plugins, 320u);  // 12 cannot be read and adds nothing
  EXPECT_EQ(m->plugin_count, 3u);
}

// NaN compares false with everything, so a plain `>` would treat it as equal to both 5 and 9 and
// give the sort no valid order. Pids 2 and 4 share 5 % and must keep their input order.
TEST(Heaviest, StableWithNaNLast) {
  std::vector<proto::ProcLoad> rows{{.pid = 1, .worst_pct = NAN},
                                    {.pid = 2, .worst_pct = 5},
                                    {.pid = 3, .worst_pct = 9},
                                    {.pid = 4, .worst_pct = 5}};
  heaviest(rows);
  EXPECT_EQ(rows[0].pid, 3u);
  EXPECT_EQ(rows[1].pid, 2u);
  EXPECT_EQ(rows[2].pid, 4u);
  EXPECT_EQ(rows[3].pid, 1u);
}

}  // namespace
}  // namespace engine::perf
