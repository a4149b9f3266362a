// Stock sections at rest on silence are not run: held to a strip whose every block runs, bit
// for bit in its outputs and meters, through signal, long silence, a change of settings in the
// silence and signal again (which hears any state a skipped block would have left otherwise).

#include <gtest/gtest.h>

#include <bit>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/plan/audio/stages.hpp"
#include "src/engine/plan/testing/process.hpp"

namespace engine::plan {
namespace rest_test {

using test::Graph;
using test::Rig;
using test::sine;
namespace p = strip_dsp::params;

constexpr std::uint64_t kFrames = 64;

struct Strip {
  Rig rig{1, 2};
  Graph g;
  Strip() {
    g.node(1);
    g.from_input(0, 1, {1, 1}, 1);
    g.to_output({1, 1}, 1, 0, 2, 2);
    rig.start(g);
  }
  Node& node() { return rig.plan->nodes[0]; }
  StripRt& rt() { return *g.rts[1]; }
  void publish(const p::Section& s) { rt().shared.publish(designed(s, 48000, std::nullopt, 0)); }
};

TEST(Rest, RestingSectionsGiveTheBlocksOfSectionsThatAlwaysRun) {
  // As on the audio threads: without it the EQ's tail would linger in denormals, never at rest.
  struct Flush {
    ::rt::FpMode was = ::rt::set_flush_to_zero();
    ~Flush() { ::rt::restore_fp_mode(was); }
  } flush;
  p::Section sec;
  sec.gate.on = true;
  sec.gate.threshold_db = -30.0;
  sec.gate.release_ms = 5.0;
  sec.comp.on = true;
  sec.comp.threshold_db = -20.0;
  sec.comp.release_ms = 5.0;
  sec.deess.on = true;
  sec.sat.on = true;
  sec.sat.amount_pct = 60.0;
  sec.eq.on = true;
  sec.eq.bands[1].on = true;
  sec.eq.bands[1].gain_db = 6.0;
  sec.eq.bands[4].on = true;
  sec.eq.bands[4].dynamic.on = true;
  sec.eq.bands[4].dynamic.release_ms = 20.0;
  Strip resting, running;
  resting.publish(sec);
  running.publish(sec);

  std::uint64_t t = 0;
  std::uint64_t held[4] = {};  // blocks at rest: gate, compressor, de-esser, EQ
  const auto block = [&](double amp) {
    for (std::uint64_t i = 0; i < kFrames; ++i)
      resting.rig.ins[0][i] = running.rig.ins[0][i] =
          amp == 0.0 ? 0.0f : static_cast<float>(sine(1500.0, amp, t + i));
    t += kFrames;
    StripRun& r = *running.node().run;
    r.gate_rest.held = r.comp_rest.held = r.deess_rest.held = r.sat_rest.held = false;
    r.eq_rest.held = false;
    resting.rig.block(kFrames);
    running.rig.block(kFrames);
    const StripRun& a = *resting.node().run;
    held[0] += a.gate_rest.held;
    held[1] += a.comp_rest.held;
    held[2] += a.deess_rest.held;
    held[3] += a.eq_rest.held;
    for (std::uint64_t c = 0; c < 2; ++c)
      for (std::uint64_t i = 0; i < kFrames; ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(resting.rig.outs[c][i]),
                  std::bit_cast<std::uint32_t>(running.rig.outs[c][i]))
            << "block at " << t << " channel " << c << " frame " << i;
  };
  const auto meters_agree = [&] {
    StripRt& a = resting.rt();
    StripRt& b = running.rt();
    EXPECT_EQ(a.gate_reduction.take(), b.gate_reduction.take()) << t;
    EXPECT_EQ(a.gate_key_peak.take(), b.gate_key_peak.take()) << t;
    EXPECT_EQ(a.comp_reduction.take(), b.comp_reduction.take()) << t;
    EXPECT_EQ(a.comp_level.take(), b.comp_level.take()) << t;
    EXPECT_EQ(a.deess_reduction.take(), b.deess_reduction.take()) << t;
    for (std::size_t j = 0; j < a.eq_band_gain.size(); ++j) {
      EXPECT_EQ(a.eq_band_gain[j].take(), b.eq_band_gain[j].take()) << t << " band " << j;
      EXPECT_EQ(a.eq_band_level[j].take(), b.eq_band_level[j].take()) << t << " band " << j;
    }
  };
  for (int round = 0; round < 2; ++round) {
    for (int b = 0; b < 40; ++b) block(0.6);
    meters_agree();
    for (int b = 0; b < 3000; ++b) {
      block(0.0);
      if (b % 500 == 0) meters_agree();
    }
    meters_agree();
  }
  // The silence did come to rest (the saturation's DC estimate may settle off zero: it runs on).
  EXPECT_GT(held[0], 1000u);
  EXPECT_GT(held[1], 1000u);
  EXPECT_GT(held[2], 0u);
  EXPECT_GT(held[3], 1000u) << held[0] << " " << held[1] << " " << held[2];
  // New settings in the silence wake the sections; they come to rest again.
  const std::uint64_t before = held[1], eq_before = held[3];
  sec.comp.threshold_db = -40.0;
  sec.sat.amount_pct = 20.0;
  sec.eq.bands[1].gain_db = -3.0;
  resting.publish(sec);
  running.publish(sec);
  for (int b = 0; b < 3000; ++b) block(0.0);
  meters_agree();
  EXPECT_GT(held[1], before);
  EXPECT_GT(held[3], eq_before);
  for (int b = 0; b < 40; ++b) block(0.3);
  meters_agree();
}

}  // namespace rest_test
}  // namespace engine::plan
