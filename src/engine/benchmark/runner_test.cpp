/*
 * Checks two things a benchmark run rests on: that cap_bench_kinds brings a set-up into range, and
 * that a Runner's wire record follows its phase, ladder and soak. The host given to the runner
 * reports no memory and a clock that stays at 0, and the test sets the runner's state by hand.
 */
#include "src/engine/benchmark/runner.hpp"

#include <gtest/gtest.h>

namespace engine::benchmark {
namespace {

perf::Host quiet_host() {
  perf::Host h;
  h.system = [] { return std::optional<perf::SystemMemory>{}; };
  h.mono_ns = [] { return std::uint64_t{0}; };
  return h;
}

TEST(CapBenchKinds, BringsASetUpIntoRange) {
  struct Case {
    std::uint16_t soak_k, want_k;
    std::uint32_t secs, want_secs;
  };
  // Sizes come down to an allowed step, 100 to 96 and 7 to 0, while seconds are held between 60
  // and 43200.
  for (const Case c : {Case{7, 0, 0, 60}, Case{1000, 512, 100000, 43200}, Case{100, 96, 60, 60},
                       Case{512, 512, 43200, 43200}}) {
    proto::BenchSpec s;
    s.soak_k = c.soak_k;
    s.soak_secs = c.secs;
    cap_bench_kinds(s);
    EXPECT_EQ(s.soak_k, c.want_k);
    EXPECT_EQ(s.soak_secs, c.want_secs);
  }
  proto::BenchSpec s;
  s.plugins.resize(3);
  s.plugins[0].count = 0;
  // A count out of range is clamped, but a block size out of range is dropped: 8 and 1025 are
  // cleared, 1024 stays.
  s.plugins[0].plugin_block = 8;
  s.plugins[1].count = 65;
  s.plugins[1].plugin_block = 1024;
  s.plugins[2].count = 5;
  s.plugins[2].plugin_block = 1025;
  cap_bench_kinds(s);
  EXPECT_EQ(s.plugins[0].count, 1);
  EXPECT_FALSE(s.plugins[0].plugin_block);  // runs at the session's own block
  EXPECT_EQ(s.plugins[1].count, 64);
  EXPECT_EQ(s.plugins[1].plugin_block, 1024u);
  EXPECT_FALSE(s.plugins[2].plugin_block);
  EXPECT_EQ(proto::bench_rows_refusal(s), std::nullopt);
}

TEST(Runner, ProgressRecord) {
  proto::BenchSpec spec;
  Runner r(spec, 1234, proto::Thermal::Fair, "studio", 0, quiet_host());
  auto w = r.wire();
  EXPECT_EQ(w.phase, proto::BenchPhase::Preparing);
  EXPECT_EQ(w.k, 128);
  EXPECT_EQ(w.started, 1234u);
  proto::BenchStats s;
  s.spare_pct = 50;
  s.thermal = proto::Thermal::Fair;
  // The passed rung moves the ladder from 128 to 256 and makes 128 the best so far.
  r.ladder.after(Pass{}, s);
  r.phase = proto::BenchPhase::Loading;
  w = r.wire();
  EXPECT_EQ(w.k, 256);  // the rung being loaded
  EXPECT_EQ(w.best, 128);
  ASSERT_EQ(w.tried.size(), 1u);
  EXPECT_EQ(w.tried[0], (proto::BenchTried{128, true, proto::Thermal::Fair}));
  r.ladder.rung = rung::NoneHeld{proto::bench_limit::Engine{}};
  EXPECT_EQ(r.wire().k, 0);
  // A soak shows its own size and its running record.
  spec.mode = proto::BenchMode::Soak;
  spec.soak_k = 64;
  Runner soak(spec, 1, proto::Thermal::Unknown, "studio", 0, quiet_host());
  // The soak is put in place directly, so wire can be read without starting a run.
  soak.soak.emplace(64, std::nullopt, 3600, 1, proto::Thermal::Unknown);
  EXPECT_EQ(soak.wire().k, 64);
  ASSERT_TRUE(soak.wire().soak);
  EXPECT_EQ(soak.wire().soak->k, 64);
  // The first failure text wins.
  soak.fail("cancelled");
  soak.fail("the audio device went away");
  EXPECT_EQ(std::get<std::string>(*soak.outcome), "cancelled");
}

}  // namespace
}  // namespace engine::benchmark
