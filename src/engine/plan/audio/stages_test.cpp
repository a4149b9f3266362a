// The stock sections inside a strip node: the saturation, the EQ's listen filter and the
// section meters, through assembly, publishing and the block cycle.

#include "src/engine/plan/audio/stages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "src/engine/dsp/sat.hpp"
#include "src/engine/plan/testing/process.hpp"

namespace engine::plan {
namespace stages_test {

using test::Graph;
using test::Rig;
using test::sine;
namespace p = strip_dsp::params;

constexpr std::uint64_t kFrames = 64;

// One mono strip fed by input 0, its output on outputs 0/1; optionally its EQ listen signal
// tapped by a second edge.
struct Strip {
  Rig rig{1, 2};
  Graph g;
  std::uint64_t k = 0;  // input sample counter

  explicit Strip(bool listen_tap = false) {
    g.node(1);
    g.from_input(0, 1, {1, 1}, 1);
    g.to_output({1, 1}, 1, 0, 2, 2);
    if (listen_tap)
      g.to_output({1, 1}, 1, 0, 2, 3, tap_kind::kListen).key.tap_param =
          static_cast<std::uint8_t>(Stage::Eq);
    rig.start(g);
  }
  Node& node() { return rig.plan->nodes[0]; }
  StripRt& rt() { return *g.rts[1]; }
  void publish(const p::Section& s) { rt().shared.publish(designed(s, 48000, std::nullopt, 0)); }
  // Blocks of a sine; returns the input of the last one.
  std::vector<float> play(double hz, double amp, int blocks) {
    std::vector<float> in(kFrames);
    for (int b = 0; b < blocks; ++b) {
      for (std::uint64_t i = 0; i < kFrames; ++i) rig.ins[0][i] = in[i] = sine(hz, amp, k++);
      rig.block(kFrames);
    }
    return in;
  }
  // The newest `kFrames` samples of the EQ's listen ring.
  std::vector<float> listened() {
    const Ring& r = node().carried->listen_rings.at(0).second.at(0);
    std::vector<float> v(kFrames);
    for (std::uint64_t i = 0; i < kFrames; ++i) v[i] = r.at(r.pos - kFrames + i);
    return v;
  }
};

float peak(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::fmax(m, std::fabs(x));
  return m;
}

TEST(Stages, SaturationRunsInTheStripAsItsRuntimeDoes) {
  Strip s;
  p::Section sec;
  sec.sat.on = true;
  sec.sat.amount_pct = 100.0;
  sec.sat.low_cut = 80.0;
  s.publish(sec);
  const SectionCoefs c = designed(sec, 48000, std::nullopt, 0);
  dsp::SatState ref;
  dsp::adopt_sat(ref, c.sat, true);
  const float k = static_cast<float>(kFrames) / 960.0f;

  float largest_change = 0.0f;
  for (int b = 0; b < 30; ++b) {
    std::vector<float> in = s.play(997.0, 0.8, 1);
    std::vector<float> want = in;
    dsp::run_sat(ref, {std::span<float>(want), {}}, k, {});
    for (std::uint64_t i = 0; i < kFrames; ++i) {
      ASSERT_NEAR(s.node().output[0][i], want[i], 1e-6f) << "block " << b << " frame " << i;
      largest_change = std::fmax(largest_change, std::fabs(want[i] - in[i]));
    }
  }
  EXPECT_GT(largest_change, 0.01f);  // the shaper really acts

  // Switched off: once its on value has settled the strip passes its input again.
  sec.sat.on = false;
  s.publish(sec);
  s.play(997.0, 0.8, 200);
  const std::vector<float> in = s.play(997.0, 0.8, 1);
  for (std::uint64_t i = 0; i < kFrames; ++i) ASSERT_NEAR(s.node().output[0][i], in[i], 1e-6f);
}

TEST(Stages, TheEqListenSignalPassesTheListenFilter) {
  Strip s(true);
  ASSERT_EQ(s.node().carried->listen_rings.size(), 1u);
  // Listening to a 1 kHz low cut plays what the cut removes: a low-pass at 1 kHz.
  p::Section sec;
  sec.eq.low_cut.on = true;
  sec.eq.low_cut.hz = 1000.0;
  sec.eq.listen = p::kListenLowCut;
  s.publish(sec);
  s.play(100.0, 0.5, 1);
  ASSERT_TRUE(s.node().carried->listen_filter.has_value());
  const SectionCoefs c = designed(sec, 48000, std::nullopt, 0);
  for (std::size_t i = 0; i < c.listen.size(); ++i)
    EXPECT_EQ((*s.node().carried->listen_filter)[i], c.listen[i]) << i;

  struct Row {
    double hz;
    float low, high;  // bounds of the listened peak for an input of 0.5
  };
  for (const Row r : {Row{100.0, 0.45f, 0.55f}, Row{12000.0, 0.0f, 0.005f}}) {
    s.play(r.hz, 0.5, 40);
    const float pk = peak(s.listened());
    EXPECT_GE(pk, r.low) << r.hz;
    EXPECT_LE(pk, r.high) << r.hz;
    EXPECT_GT(
        peak(std::vector<float>(s.node().output[0].begin(), s.node().output[0].begin() + kFrames)),
        0.4f)
        << "the strip's own signal is not filtered, " << r.hz;
  }

  // Listening ends: the filter goes with it, and the listen signal is the dry input.
  sec.eq.listen.reset();
  s.publish(sec);
  const std::vector<float> in = s.play(12000.0, 0.5, 2);
  EXPECT_FALSE(s.node().carried->listen_filter.has_value());
  const std::vector<float> heard = s.listened();
  for (std::uint64_t i = 0; i < kFrames; ++i) ASSERT_EQ(heard[i], in[i]) << i;
}

// A side-chain key taken from another strip reads it where the key says: before the fader it
// hears what the source's EQ left (a 1 kHz low cut takes a 100 Hz tone away), after the fader
// it also follows the fader; and it reads it as many frames back as its delay.
TEST(Stages, AKeyHearsItsSourceWhereItIsTaken) {
  struct Row {
    const char* what;
    std::uint8_t mode;  // 0 before the source's fader, 1 after it
    bool cut;
    float fader;
    float low, high;  // bounds of the key's peak for a source tone of 0.5
  };
  const Row rows[] = {
      {"pre, no cut", 0, false, 1.0f, 0.45f, 0.55f},
      {"pre, cut", 0, true, 1.0f, 0.0f, 0.02f},
      {"pre, cut, fader down", 0, true, 0.0f, 0.0f, 0.02f},
      {"pre, fader down", 0, false, 0.0f, 0.45f, 0.55f},
      {"post, no cut", 1, false, 1.0f, 0.45f, 0.55f},
      {"post, cut", 1, true, 1.0f, 0.0f, 0.02f},
      {"post, fader down", 1, false, 0.0f, 0.0f, 0.001f},
  };
  for (const Row& r : rows) {
    Rig rig{1, 2};
    Graph g;
    g.node(1);
    g.from_input(0, 1, {1, 1}, 1);
    g.node(2).key_source = KeySource{1, r.mode, 0};
    g.to_output({2, 1}, 1, 0, 2, 2);
    rig.start(g);
    p::Section sec;
    sec.eq.on = r.cut;
    sec.eq.low_cut.on = r.cut;
    sec.eq.low_cut.hz = 1000.0;
    g.rts[1]->shared.publish(designed(sec, 48000, std::nullopt, 0));
    test::set_now(g.rts[1]->fader, r.fader);
    const Node* keyed = nullptr;
    for (const Node& n : rig.plan->nodes)
      if (n.key.strip == 2) keyed = &n;
    ASSERT_NE(keyed, nullptr) << r.what;
    float pk = 0.0f;
    std::uint64_t k = 0;
    for (int b = 0; b < 40; ++b) {
      for (std::uint64_t i = 0; i < kFrames; ++i) rig.ins[0][i] = sine(100.0, 0.5, k++);
      rig.block(kFrames);
      // The filters settle over the first blocks.
      if (b >= 20)
        pk = std::fmax(pk, peak(std::vector<float>(keyed->key_bufs[0].begin(),
                                                   keyed->key_bufs[0].begin() + kFrames)));
    }
    EXPECT_GE(pk, r.low) << r.what;
    EXPECT_LE(pk, r.high) << r.what;
  }

  // The key's delay: it reads the source that many frames back.
  Rig rig{1, 2};
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.node(2).key_source = KeySource{1, 0, 100};
  g.to_output({2, 1}, 1, 0, 2, 2);
  rig.start(g);
  std::uint64_t k = 0;
  for (int b = 0; b < 10; ++b) {
    for (std::uint64_t i = 0; i < kFrames; ++i) rig.ins[0][i] = sine(440.0, 0.5, k++);
    rig.block(kFrames);
  }
  const Node& keyed =
      rig.plan->nodes.back().key.strip == 2 ? rig.plan->nodes.back() : rig.plan->nodes.front();
  for (std::uint64_t i = 0; i < kFrames; ++i)
    ASSERT_NEAR(keyed.key_bufs[0][i], sine(440.0, 0.5, k - kFrames + i - 100), 1e-6) << i;
}

TEST(Stages, SectionsRaiseTheirMetersAndAGhostRaisesNone) {
  struct Row {
    std::string name;
    std::function<void(p::Section&)> set;
    double hz, amp;
    std::function<float(StripRt&)> take;
  };
  const std::vector<Row> rows{
      {"gate closing", [](p::Section& x) { x.gate.on = true, x.gate.threshold_db = -6.0; }, 1000.0,
       0.1, [](StripRt& r) { return r.gate_reduction.take(); }},
      {"gate key", [](p::Section& x) { x.gate.on = true; }, 1000.0, 0.5,
       [](StripRt& r) { return r.gate_key_peak.take(); }},
      {"compressor reducing",
       [](p::Section& x) { x.comp.on = true, x.comp.threshold_db = -30.0, x.comp.ratio = 4.0; },
       1000.0, 0.5, [](StripRt& r) { return r.comp_reduction.take(); }},
      {"compressor level", [](p::Section& x) { x.comp.on = true; }, 1000.0, 0.5,
       [](StripRt& r) { return r.comp_level.take(); }},
      {"de-esser", [](p::Section& x) { x.deess.on = true, x.deess.amount_pct = 100.0; }, 8000.0,
       0.7, [](StripRt& r) { return r.deess_reduction.take(); }},
      {"dynamic band gain",
       [](p::Section& x) {
         x.eq.on = true;
         auto& b = x.eq.bands[4];
         b.on = true, b.kind = p::BandKind::Bell, b.hz = 1000.0;
         b.dynamic.on = true, b.dynamic.threshold_db = -30.0;
       },
       1000.0, 0.5, [](StripRt& r) { return r.eq_band_gain[4].take(); }},
      {"dynamic band level",
       [](p::Section& x) {
         x.eq.on = true;
         auto& b = x.eq.bands[4];
         b.on = true, b.hz = 1000.0, b.dynamic.on = true;
       },
       1000.0, 0.5, [](StripRt& r) { return r.eq_band_level[4].take(); }},
  };
  for (const Row& r : rows) {
    Strip s;
    p::Section sec;
    r.set(sec);
    s.publish(sec);
    s.play(r.hz, r.amp, 40);
    EXPECT_GT(r.take(s.rt()), 0.0f) << r.name;
    // The same blocks on a ghost leave the meter at 0.
    s.node().quiet = true;
    s.play(r.hz, r.amp, 10);
    EXPECT_EQ(r.take(s.rt()), 0.0f) << r.name;
  }
}

}  // namespace stages_test
}  // namespace engine::plan
