/*
 * Checks `bench_refusal` and `rig_result` against hand-built states, with no audio device or real
 * clock behind them. `ready()` gives a state that passes, and the refusal cases spoil one thing in
 * it or in the `StartBlocks`. The result test keeps one state and changes it step by step, so its
 * later expectations rest on the earlier edits.
 */
#include "src/engine/benchmark/checks.hpp"

#include <gtest/gtest.h>

#include "src/proto/records/sessions/state.hpp"

namespace engine::benchmark {
namespace {

// The memory reading is empty and the clock stands at 0, so a `Runner` built on this host takes
// neither from the machine running the test.
perf::Host quiet_host() {
  perf::Host h;
  h.system = [] { return std::optional<perf::SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

proto::MixerState ready() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"virtual:desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 64};
  return s;
}

TEST(BenchRefusal, FirstMatch) {
  EXPECT_EQ(bench_refusal(ready(), {}, {}), std::nullopt);
  EXPECT_EQ(bench_refusal(proto::MixerState{}, {}, {}), "no audio device is open");
  EXPECT_EQ(bench_refusal(ready(), {}, {.plugins_loading = true}),
            "a session or the plugins are still loading");
  EXPECT_EQ(bench_refusal(ready(), {}, {.one_core = true}),
            "the engine is on one core after two stalls: restart it first");
  // A strip with a non-zero `edits` is what counts as a template open for editing.
  auto editing = ready();
  proto::Strip editor;
  editor.edits = 3;
  editing.strips.push_back(editor);
  EXPECT_EQ(bench_refusal(editing, {}, {}), "a template is open for editing: close it first");
  auto hot = ready();
  hot.thermal = proto::Thermal::Critical;
  EXPECT_EQ(bench_refusal(hot, {}, {}), "the computer is too hot to measure");
}

TEST(RigResult, DeviceAndNetworkClocks) {
  Runner r({}, 1, proto::Thermal::Fair, "studio", 5'000'000'000, quiet_host());
  auto s = ready();
  s.engine_threads_auto = 0;
  // The runner starts at 5 s and `now` is 65.5 s: 60.5 s, reported as 60 whole seconds. The 300
  // cores come back as 255, the field's ceiling.
  RigFacts facts{.p_cores = 300, .auto_workers = 4, .exe_mtime = 77, .now = 65'500'000'000};
  auto res = rig_result(r, s, facts, 1000);
  EXPECT_EQ(res.clock, "Desk");
  EXPECT_FALSE(res.network_clock);
  EXPECT_FALSE(res.receive_ms);
  EXPECT_EQ(res.workers, 4);
  EXPECT_EQ(res.p_cores, 255);
  EXPECT_EQ(res.secs, 60u);
  EXPECT_EQ(res.build, "0.1.0 (77)");
  EXPECT_EQ(res.rate, 48000u);
  EXPECT_EQ(res.block, 64u);
  EXPECT_EQ(res.thermal, std::make_pair(proto::Thermal::Fair, proto::Thermal::Unknown));
  EXPECT_FALSE(res.max_k);

  // A network endpoint at 48 kHz without a receive latency of its own clocks the console.
  proto::AoipConfig stage;
  stage.name = "stage";
  s.endpoints.push_back(stage);
  // The master is matched by the endpoint's `device_name()`, not its plain name. With the network
  // as clock, the automatic count of 4 workers drops to 3.
  s.acting_master = stage.device_name();
  res = rig_result(r, s, facts, 1000);
  EXPECT_TRUE(res.network_clock);
  EXPECT_EQ(res.receive_ms, 1.5f);
  EXPECT_EQ(res.workers, 3);
  s.endpoints[0].rate = 96000;
  EXPECT_EQ(rig_result(r, s, facts, 1000).receive_ms, 1.5f);
  s.endpoints[0].format = proto::AoipFormat::Native;
  EXPECT_EQ(rig_result(r, s, facts, 1000).receive_ms, 0.5f);
  // A worker count set by the user is reported as it is, without the network's deduction.
  s.engine_threads = 6;
  EXPECT_EQ(rig_result(r, s, facts, 1000).workers, 6);
}

}  // namespace
}  // namespace engine::benchmark
