// The runtimes on the audio thread allocate nothing: each runs under the allocation guard over
// blocks that reach all its paths.

#include <vector>

#include <gtest/gtest.h>

#include "platform/rt/testing/alloc_guard.hpp"
#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/limiter.hpp"
#include "src/engine/dsp/sat.hpp"

namespace engine::dsp {
namespace {

TEST(NoAllocation, EveryRuntimeOverManyBlocks) {
  std::vector<float> l(1024), r(1024), key(1024), s0(1024), s1(1024);
  for (std::size_t i = 0; i < l.size(); ++i) {
    // Values run from -0.7 to about 0.8. The first is already over the limiter's ceiling of 0.5,
    // so the limiter starts on its per-sample path.
    l[i] = 1.5f * static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.7f;
    r[i] = -l[i] * 0.5f;
    key[i] = l[(i + 17) % l.size()];
  }
  Limiter lim;
  lim.set_look(480, 0.5f);
  GateRun gate;
  CompRun comp;
  DeessRun deess;
  strip_dsp::run::EqRun eq;
  strip_dsp::design::DynBand band;
  band.g = 0.07f;
  band.threshold_db = -30.0f;
  band.slope = 0.5f;
  band.range_db = 12.0f;
  band.attack = 0.9f;
  band.release = 0.99f;
  eq.new_.dynamic[0] = band;
  eq.new_.active[strip_dsp::design::kBandSlot] = true;
  eq.new_.mix = 0.5f;
  SatState sat;
  SatCoefs sc;
  sc.active = true;
  sc.drive = 4.0f;
  sc.blend = 1.0f;
  sc.bias = 0.3f;
  sc.cut_hp = strip_dsp::svf::SvfCoefs{};
  adopt_sat(sat, sc, false);
  // Copying the run's own coefficients first means that the on switch is the one value changed.
  GateCoefs gc = gate.coefs;
  gc.on = true;
  adopt_gate(gate, gc, true, false);
  CompCoefs cc = comp.current;
  cc.on = true;
  adopt_comp(comp, cc, false, false);
  DeessDesign dd;
  dd.filter = deess.filter;
  dd.on = true;
  adopt_deess(deess, dd, false, false);
  ListenFilter lf{};
  std::array<float, 8> ls{};

  // Placed after the buffers, the limiter and the adoptions are set up, since the vectors allocate
  // when they are built.
  const rt::testing::AllocGuard guard;
  for (std::size_t b = 0; b < 200; ++b) {
    // 37 shares no factor with 1024, so the 200 blocks have 200 different lengths, from 1 up to at
    // most the buffer size.
    const std::size_t n = 1 + (b * 37) % 1024;
    const Channels io{{l.data(), n}, {r.data(), n}};
    // Block 50 is 1 + 1850 % 1024 = 827 samples long, enough for the whole 48-step fade, so
    // set_look runs inside process under the guard and refills the box filter in its existing
    // storage.
    if (b == 50) lim.pending = Limiter::Pending{64, 0.5f};
    lim.process({l.data(), n}, {r.data(), n}, 0.5f, 0.5f, 1.0f, 1.0f, 1.0f, 1.0f, 0.01f);
    run_gate(gate, io, 0.5f, {key.data(), n}, {s0.data(), n});
    run_comp(comp, io, 0.5f, {}, {s0.data(), n});
    run_deess(deess, io, 0.5f, {s0.data(), n});
    run_eq(eq, io, 0.5f, {s0.data(), n}, {s1.data(), n}, true, &lf, ls);
    run_sat(sat, io, 0.5f, {s0.data(), n});
    soft_clip({l.data(), n});
  }
  EXPECT_EQ(guard.allocations(), 0);
}

}  // namespace
}  // namespace engine::dsp
