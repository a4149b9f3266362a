// Stock sections at rest on silence are not run: held to a strip whose every block runs, bit
// for bit in its outputs and meters, through signal, long silence, a change of settings in the
// silence and signal again (which hears any state a skipped block would have left otherwise).

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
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
  std::uint64_t held[5] = {};  // blocks at rest: gate, compressor, de-esser, EQ, saturation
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
    held[4] += a.sat_rest.held;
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
  // The silence did come to rest, the saturation too: flushing to zero once held its DC
  // estimate a little above zero for good, a tiny output that never ended.
  EXPECT_GT(held[0], 1000u);
  EXPECT_GT(held[1], 1000u);
  EXPECT_GT(held[2], 0u);
  EXPECT_GT(held[3], 1000u) << held[0] << " " << held[1] << " " << held[2];
  EXPECT_GT(held[4], 1000u) << held[4];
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

// Strip 1 (stereo, every section on, an alignment delay) and strip 2 (mono, plain, fed by a
// delayed edge) into bus 3 (stereo, gate and de-esser), strip 2 by a delayed edge; bus 3 to
// outputs 0-1, strip 2's post tap to output 2. Delays make the rings hold signal after the
// inputs fall silent, which a node skipped too early would lose.
struct Console {
  Rig rig{2, 3};
  Graph g;
  explicit Console(bool rest) {
    g.node(1, 2).delay = 300;
    g.rts[1]->delay.store(300);
    g.node(2, 1);
    g.node(3, 2);
    g.from_input(0, 1, {1, 1}, 1);
    g.from_input(1, 1, {2, 1}, 2).key.delay = 200;
    g.between({1, 1}, {3, 1}, 2, 3);
    g.between({2, 1}, {3, 1}, 1, 4).key.delay = 500;
    g.to_output({3, 1}, 2, 0, 2, 5);
    g.to_output({2, 1}, 1, 2, 1, 6);
    rig.rest_nodes = rest;
    rig.start(g);
  }
  void publish(std::uint32_t strip, const p::Section& s) {
    g.rts[strip]->shared.publish(designed(s, 48000, std::nullopt, 0));
  }
  Node& node(std::uint32_t strip) {
    for (Node& n : rig.plan->nodes)
      if (n.key.strip == strip) return n;
    return rig.plan->nodes.front();
  }
  bool all_at_rest() {
    for (const Node& n : rig.plan->nodes)
      if (!n.rest.at_rest) return false;
    return true;
  }
};

void rings_agree(const std::vector<Ring>& a, const std::vector<Ring>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].pos, b[i].pos) << what << " " << i;
    ASSERT_EQ(a[i].buf.size(), b[i].buf.size()) << what << " " << i;
    for (std::size_t j = 0; j < a[i].buf.size(); ++j)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(a[i].buf[j]),
                std::bit_cast<std::uint32_t>(b[i].buf[j]))
          << what << " " << i << " at " << j;
  }
}

// Every ring, position and counter of node `a` is node `b`'s.
void nodes_agree(const Node& a, const Node& b) {
  const NodeRun& x = *a.carried;
  const NodeRun& y = *b.carried;
  rings_agree(x.delay_rings, y.delay_rings, "delay");
  rings_agree(x.input_rings, y.input_rings, "input");
  rings_agree(x.latency_rings, y.latency_rings, "latency");
  rings_agree(x.prefader_rings, y.prefader_rings, "prefader");
  rings_agree(x.post_rings, y.post_rings, "post");
  rings_agree(x.automix_rings, y.automix_rings, "automix");
  ASSERT_EQ(x.stage_rings.size(), y.stage_rings.size());
  for (std::size_t i = 0; i < x.stage_rings.size(); ++i)
    rings_agree(x.stage_rings[i].second, y.stage_rings[i].second, "stage");
  EXPECT_EQ(x.age, y.age);
  EXPECT_EQ(x.delay_age, y.delay_age);
  EXPECT_EQ(x.since_delay_change, y.since_delay_change);
  EXPECT_EQ(x.delay, y.delay);
}

TEST(Rest, NodesAtRestGiveTheBlocksOfNodesThatAlwaysRun) {
  struct Flush {
    ::rt::FpMode was = ::rt::set_flush_to_zero();
    ~Flush() { ::rt::restore_fp_mode(was); }
  } flush;
  p::Section strip;
  strip.gate.on = true;
  strip.gate.threshold_db = -30.0;
  strip.gate.release_ms = 5.0;
  strip.comp.on = true;
  strip.comp.threshold_db = -20.0;
  strip.comp.release_ms = 5.0;
  strip.deess.on = true;
  strip.eq.on = true;
  strip.eq.bands[1].on = true;
  strip.eq.bands[1].gain_db = 6.0;
  p::Section bus;
  bus.gate.on = true;
  bus.gate.threshold_db = -50.0;
  bus.gate.release_ms = 5.0;
  bus.deess.on = true;
  Console resting(true), running(false);
  for (Console* c : {&resting, &running}) {
    c->publish(1, strip);
    c->publish(3, bus);
  }
  std::uint64_t t = 0, skipped = 0;
  float heard = 0.0f;  // the largest output sample since it was last cleared
  // One block of both consoles: a sine of `amp` on both inputs (or one sample of `click` at
  // frame 17 of input `at`), every output sample the same bits.
  const auto block = [&](double amp, float click = 0.0f, int at = 0) {
    for (std::uint64_t i = 0; i < kFrames; ++i)
      for (int in = 0; in < 2; ++in)
        resting.rig.ins[in][i] = running.rig.ins[in][i] =
            amp == 0.0 ? 0.0f : sine(in == 0 ? 1500.0 : 400.0, amp, t + i);
    if (click != 0.0f) resting.rig.ins[at][17] = running.rig.ins[at][17] = click;
    t += kFrames;
    resting.rig.block(kFrames);
    running.rig.block(kFrames);
    for (const Node& n : resting.rig.plan->nodes) skipped += n.rest.at_rest;
    for (std::uint64_t c = 0; c < 3; ++c)
      for (std::uint64_t i = 0; i < kFrames; ++i) {
        heard = std::max(heard, std::fabs(running.rig.outs[c][i]));
        ASSERT_EQ(std::bit_cast<std::uint32_t>(resting.rig.outs[c][i]),
                  std::bit_cast<std::uint32_t>(running.rig.outs[c][i]))
            << "block at " << t << " output " << c << " frame " << i;
      }
  };
  const auto agree = [&] {
    for (std::uint32_t s : {1u, 2u, 3u}) {
      nodes_agree(resting.node(s), running.node(s));
      StripRt& a = *resting.g.rts[s];
      StripRt& b = *running.g.rts[s];
      EXPECT_EQ(a.gate_reduction.take(), b.gate_reduction.take()) << t << " strip " << s;
      EXPECT_EQ(a.gate_key_peak.take(), b.gate_key_peak.take()) << t << " strip " << s;
      EXPECT_EQ(a.comp_reduction.take(), b.comp_reduction.take()) << t << " strip " << s;
      EXPECT_EQ(a.comp_level.take(), b.comp_level.take()) << t << " strip " << s;
      EXPECT_EQ(a.deess_reduction.take(), b.deess_reduction.take()) << t << " strip " << s;
      EXPECT_EQ(a.eq_band_gain[2].take(), b.eq_band_gain[2].take()) << t << " strip " << s;
      for (int c = 0; c < 2; ++c)
        EXPECT_EQ(a.out_peaks[c].take(), b.out_peaks[c].take()) << t << " strip " << s;
    }
    for (std::uint32_t e = 1; e <= 6; ++e)
      EXPECT_EQ(resting.g.edge_rts[e]->peaks[0].take(), running.g.edge_rts[e]->peaks[0].take())
          << t << " edge " << e;
  };
  // Silence until every node of the resting console is at rest, and a little more.
  const auto rest = [&](const char* after) {
    int b = 0;
    for (; b < 4000 && !resting.all_at_rest(); ++b) block(0.0);
    ASSERT_TRUE(resting.all_at_rest()) << "no rest after " << after;
    for (int k = 0; k < 20; ++k) block(0.0);
    ASSERT_TRUE(resting.all_at_rest()) << after;
    agree();
  };
  const auto signal = [&](int blocks) {
    heard = 0.0f;
    for (int b = 0; b < blocks; ++b) block(0.5);
    EXPECT_GT(heard, 0.01f) << t;
    agree();
  };
  signal(40);
  rest("signal");
  // One sample on either input wakes what it reaches, through the delays.
  for (int at : {0, 1}) {
    const std::uint64_t was = skipped;
    heard = 0.0f;
    block(0.0, 0.25f, at);
    for (int b = 0; b < 30; ++b) block(0.0);
    EXPECT_GT(heard, 0.0f) << "input " << at;
    agree();
    rest("one sample");
    EXPECT_GT(skipped, was);
  }
  // A change in the silence moves nothing audible until the signal comes back, which hears
  // any ramp, fade or state a skipped node did not move.
  const auto change = [&](const char* what, auto&& f) {
    f(resting);
    f(running);
    for (int b = 0; b < 3; ++b) block(0.0);
    signal(20);
    rest(what);
  };
  change("a fader", [](Console& c) { c.g.rts[1]->fader.set(0.5f); });
  change("a mute", [](Console& c) { c.g.rts[3]->open.set(0.0f); });
  change("an edge's gain", [](Console& c) { c.g.edge_rts[4]->gain.set(0.25f); });
  change("a pan", [](Console& c) { c.g.edge_rts[3]->pan.set(0.5f); });
  change("a delay", [](Console& c) { c.g.rts[1]->delay.store(100); });
  change("new sections", [&](Console& c) {
    p::Section s = strip;
    s.eq.bands[1].gain_db = -6.0;
    s.comp.threshold_db = -35.0;
    c.publish(1, s);
  });
  // A rebuild at rest (a new strip on input 0): the new plan's nodes take the running state and
  // come to rest again.
  change("a rebuild", [](Console& c) {
    c.g.node(4);
    c.g.from_input(0, 1, {4, 1}, 7);
    c.rig.change(c.g);
  });
  EXPECT_GT(skipped, 3000u);
  // The running console never rests.
  for (const Node& n : running.rig.plan->nodes) EXPECT_FALSE(n.rest.at_rest);
}

}  // namespace rest_test
}  // namespace engine::plan
