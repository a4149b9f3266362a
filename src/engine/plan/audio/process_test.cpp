#include "src/engine/plan/audio/process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "platform/rt/testing/alloc_guard.hpp"
#include "src/engine/plan/audio/queue.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/exchange.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/engine/plan/testing/process.hpp"
#include "src/engine/plan/testing/stereo_console.hpp"
#include "src/engine/record/slab.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using test::Graph;
using test::Rig;
using test::set_now;
using test::sine;

constexpr float kMinus6 = 0.50118723f;  // -6 dB

// Input 0 -> mono strip 1 (fader -6 dB) -> outputs 0 and 1 at pan 0.3.
Graph mono_strip() {
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  set_now(g.rts[1]->fader, kMinus6);
  set_now(g.edge_rt(2)->pan, 0.3f);
  return g;
}

TEST(BlockCycle, MonoStripReachesThePairByEachPanLaw) {
  for (std::uint8_t law = 0; law < 4; ++law) {
    SCOPED_TRACE(int(law));
    Rig rig(1, 2);
    rig.records.pan_law->store(law);
    rig.records.limiters.push_back(std::make_shared<LimiterRt>());  // off, look-ahead 0
    Graph g = mono_strip();
    rig.start(g);
    const auto [lg, rg] = pan_gains(law, 0.3f);
    std::uint64_t k = 0;
    for (int b = 0; b < 60; ++b) {
      const bool bad = b == 40 || b == 45;
      for (std::uint64_t i = 0; i < 64; ++i) rig.ins[0][i] = sine(997, 0.5, k + i);
      if (bad) rig.ins[0][17] = b % 2 ? std::numeric_limits<float>::infinity() : NAN;
      ASSERT_TRUE(rig.block(64));
      for (std::uint64_t i = 0; i < 64; ++i) {
        ASSERT_TRUE(std::isfinite(rig.outs[0][i]) && std::isfinite(rig.outs[1][i]));
        // The edge to the outputs fades in over 960 frames.
        if (b < 16 || bad) continue;
        const double x = static_cast<double>(sine(997, 0.5, k + i)) * kMinus6;
        ASSERT_NEAR(rig.outs[0][i], x * lg, 1e-6) << b << " " << i;
        ASSERT_NEAR(rig.outs[1][i], x * rg, 1e-6) << b << " " << i;
      }
      k += 64;
    }
  }
}

TEST(BlockCycle, ANonNumberDoesNotDisturbARunningLimiter) {
  Rig rig(1, 2);
  rig.records.pan_law->store(1);
  auto l = std::make_shared<LimiterRt>();
  set_now(l->on, 1.0f);
  rig.records.limiters.push_back(l);
  Graph g = mono_strip();
  rig.start(g);
  const auto [lg, rg] = pan_gains(1, 0.3f);
  std::uint64_t k = 0;
  for (int b = 0; b < 40; ++b) {
    for (std::uint64_t i = 0; i < 64; ++i) rig.ins[0][i] = sine(997, 0.5, k + i);
    if (b == 25) rig.ins[0][9] = NAN;
    ASSERT_TRUE(rig.block(64));
    ASSERT_TRUE(rig.plan->out_limits[0].engaged);
    for (std::uint64_t i = 0; b > 25 && i < 64; ++i) {
      const double x = static_cast<double>(sine(997, 0.5, k + i)) * kMinus6;
      ASSERT_NEAR(rig.outs[0][i], x * lg, 1e-6) << b << " " << i;
      ASSERT_NEAR(rig.outs[1][i], x * rg, 1e-6) << b << " " << i;
    }
    k += 64;
  }
}

TEST(BlockCycle, PanLawGainsAtCentre) {
  const float want[4] = {1.0f, 0.70710677f, 0.5946036f, 0.5f};
  for (std::uint8_t law = 0; law < 4; ++law) {
    const auto [l, r] = pan_gains(law, 0.0f);
    EXPECT_NEAR(l, want[law], 2e-6) << int(law);
    EXPECT_NEAR(r, want[law], 2e-6) << int(law);
  }
  EXPECT_EQ(pan_gains(0, 1.0f), (std::pair<float, float>{0.0f, 1.0f}));
  EXPECT_EQ(pan_gains(3, -1.0f), (std::pair<float, float>{1.0f, 0.0f}));
}

// ----- continuity across plan changes -----

// Input 0 -> mono strip 1 at fader 0.5 -> outputs 0-1 (ZeroDb, pan 0), with a strip delay.
Graph steady(std::uint32_t delay) {
  Graph g;
  g.node(1);
  g.from_input(0, 1, {1, 1}, 1);
  g.to_output({1, 1}, 1, 0, 2, 2);
  set_now(g.rts[1]->fader, 0.5f);
  g.rts[1]->delay.store(delay);
  return g;
}

// The largest |difference| between neighbouring samples of output 0 over the blocks played.
struct Steps {
  float last = 0.0f;
  bool have = false;
  float largest = 0.0f;
  void feed(const Buf& out, std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
      if (have) largest = std::max(largest, std::fabs(out[i] - last));
      last = out[i];
      have = true;
    }
  }
};

struct Change {
  const char* name;
  std::uint32_t delay;   // the strip's delay from the start
  float fade;            // the fade length of the change, frames
  void (*before)(Rig&);  // on the rig before the first plan
  void (*apply)(Graph&, Rig&);
  bool rebuild;
};

// Plays 100 Hz at 0.5 through the steady graph, makes the change after block 40, and returns
// (the steady largest step, the largest step from block 30 on).
std::pair<float, float> play_change(const Change& c, bool carry) {
  Rig rig(1, 2);
  rig.records.pan_law->store(0);
  if (c.before) c.before(rig);
  Graph g = steady(c.delay);
  rig.start(g);
  Steps own, across;
  std::uint64_t k = 0;
  std::vector<std::unique_ptr<Plan>> retired;
  for (int b = 0; b < 120; ++b) {
    if (b == 40) {
      c.apply(g, rig);
      if (c.rebuild) retired.push_back(rig.change(g, carry));
    }
    for (std::uint64_t i = 0; i < 64; ++i) rig.ins[0][i] = sine(100, 0.5, k + i);
    k += 64;
    EXPECT_TRUE(rig.block(64));
    if (b >= 30 && b < 40) own.feed(rig.outs[0], 64);
    if (b >= 30) across.feed(rig.outs[0], 64);
  }
  return {own.largest, across.largest};
}

const Change kChanges[] = {
    {"ghost fade-out", 240, 960, nullptr,
     [](Graph& g, Rig&) {
       g.ghosts.edges.push_back(g.live.edges.back());
       g.live.edges.pop_back();
     },
     true},
    {"delay 0 -> 480", 0, 960, nullptr, [](Graph& g, Rig&) { g.rts[1]->delay.store(480); }, true},
    {"EQ <-> Comp", 240, 960, nullptr,
     [](Graph& g, Rig&) { std::swap(g.live.nodes[0].order[1], g.live.nodes[0].order[2]); }, true},
    {"fader across the inserts", 240, 960, nullptr,
     [](Graph& g, Rig&) { std::swap(g.live.nodes[0].order[5], g.live.nodes[0].order[6]); }, true},
    {"look-ahead 5 -> 10 ms", 240, 48,
     [](Rig& rig) {
       auto l = std::make_shared<LimiterRt>();
       set_now(l->on, 1.0f);
       rig.records.limiters.push_back(l);
       for (auto& o : rig.layout.output_limits) o.look = 240;
     },
     [](Graph&, Rig& rig) {
       for (auto& o : rig.layout.output_limits) o.look = 480;
     },
     true},
};

TEST(Continuity, ChangesWithAdoptionStayUnderTheDetector) {
  const float amplitude = 0.25f;
  for (const Change& c : kChanges) {
    const auto [own, across] = play_change(c, true);
    EXPECT_GT(own, 0.003f) << c.name;
    EXPECT_LE(across, own + amplitude / c.fade + 1e-6f) << c.name;
  }
}

TEST(Continuity, TheSameChangesWithoutAdoptionTripIt) {
  const float amplitude = 0.25f;
  for (const Change& c : kChanges) {
    const auto [own, across] = play_change(c, false);
    EXPECT_GT(across, own + amplitude / c.fade + 1e-6f) << c.name;
  }
}

// ----- rebuilds, workers, allocation -----

// Inputs 0 and 1 into four strips that run side by side; each to the output pair at its own
// pan, strip 1 delayed; outputs limited with a 5 ms look-ahead.
Graph busy() {
  Graph g;
  for (std::uint32_t s = 1; s <= 4; ++s) {
    g.node(s);
    g.from_input(s % 2, 1, {s, 1}, s);
    g.to_output({s, 1}, 1, 0, 2, 10 + s);
    set_now(g.edge_rt(10 + s)->pan, -0.6f + 0.3f * static_cast<float>(s));
    set_now(g.rts[s]->fader, 0.3f);
  }
  g.rts[1]->delay.store(100);
  return g;
}

void limit(Rig& rig) {
  auto l = std::make_shared<LimiterRt>();
  set_now(l->on, 1.0f);
  set_now(l->ceiling, 0.5f);
  rig.records.limiters.push_back(l);
  for (auto& o : rig.layout.output_limits) o.look = 240;
}

std::unique_ptr<pool::Pool> make_pool(std::size_t workers) {
  if (workers == 0) return nullptr;
  return std::make_unique<pool::Pool>(
      workers, [](std::size_t) { return std::shared_ptr<void>(); }, pool::scratch_of<Scratch>());
}

void fill_inputs(Rig& rig, std::uint64_t k) {
  for (std::uint64_t i = 0; i < 64; ++i) {
    rig.ins[0][i] = sine(997, 0.6, k + i);
    rig.ins[1][i] = sine(211, 0.9, k + i);
  }
}

// Output 0 and 1 over 200 blocks; with `rebuild`, strip 9 (input 1, no output) is added at
// block 50, while strip 1's delay change from block 45 is still fading.
std::vector<float> play_busy(bool rebuild, std::size_t workers) {
  Rig rig(2, 2);
  limit(rig);
  Graph g = busy();
  rig.start(g);
  auto pool = make_pool(workers);  // dropped before the plans
  rig.pool = pool.get();
  std::vector<float> out;
  std::vector<std::unique_ptr<Plan>> retired;
  for (std::uint64_t b = 0; b < 200; ++b) {
    if (b == 45) g.rts[1]->delay.store(700);
    if (b == 50 && rebuild) {
      g.node(9);
      g.from_input(1, 1, {9, 1}, 9);
      retired.push_back(rig.change(g));
    }
    fill_inputs(rig, b * 64);
    EXPECT_TRUE(rig.block(64));
    out.insert(out.end(), rig.outs[0].begin(), rig.outs[0].begin() + 64);
    out.insert(out.end(), rig.outs[1].begin(), rig.outs[1].begin() + 64);
  }
  return out;
}

TEST(Rebuild, AnUnrelatedStripLeavesTheOutputBitIdentical) {
  const auto reference = play_busy(false, 0);
  EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.1f);
  for (const std::size_t workers : {0u, 4u}) {
    const auto out = play_busy(true, workers);
    ASSERT_EQ(out.size(), reference.size());
    std::size_t differ = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      differ += std::bit_cast<std::uint32_t>(out[i]) != std::bit_cast<std::uint32_t>(reference[i]);
    EXPECT_EQ(differ, 0u) << workers << " workers";
  }
}

// The same from console states through description and assembly: input C:0 -> strip 1 ->
// outputs C:0-1; the change adds strip 5 fed by C:1.
std::vector<float> play_states(bool change) {
  using namespace proto::routing_testing;
  const auto make = [](bool extra) {
    proto::MixerState s;
    test::open_clock(s, "C", 2, 2);
    s.strips = {channel(1)};
    s.connections = {from_port(1, port("C", 0), 1),
                     to_port(2, 1, port("C", 0, proto::Width::Stereo))};
    if (extra) {
      s.strips.push_back(channel(5));
      s.connections.push_back(from_port(3, port("C", 1), 5));
    }
    return s;
  };
  test::Pipeline pipe;
  proto::MixerState s = make(false);
  ensure_records(pipe.records, s);
  auto plan = pipe.step(s);
  std::vector<std::unique_ptr<Plan>> retired;
  std::vector<float> out;
  for (std::uint64_t b = 0; b < 100; ++b) {
    if (b == 40 && change) {
      s = make(true);
      ensure_records(pipe.records, s);
      auto next = pipe.step(s);
      adopt(*next, *plan);
      std::swap(next, plan);
      retired.push_back(std::move(next));
    }
    auto& [ins, outs] = plan->hw_bufs;
    for (std::uint64_t i = 0; i < 64; ++i) {
      ins[0][i] = sine(440, 0.5, b * 64 + i);
      ins[1][i] = sine(1000, 0.5, b * 64 + i);
    }
    take_inputs(*plan, ins, 64);
    EXPECT_TRUE(process_with(*plan, nullptr, ~0ull, ins, outs, 64, 64.0f / 240.0f));
    for (const Buf& o : outs) out.insert(out.end(), o.begin(), o.begin() + 64);
  }
  return out;
}

TEST(Rebuild, FromConsoleStatesAnUnrelatedStripChangesNothing) {
  const auto reference = play_states(false);
  EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.1f);
  EXPECT_EQ(play_states(true), reference);
}

TEST(Rebuild, FourWorkersPlayWhatOneThreadPlays) {
  Rig one(2, 2), four(2, 2);
  limit(one), limit(four);
  one.start(busy());
  four.start(busy());
  ASSERT_EQ(four.plan->levels.size(), 1u);
  ASSERT_EQ(four.plan->units.size(), 4u);
  auto pool = make_pool(4);
  four.pool = pool.get();
  for (std::uint64_t b = 0; b < 50; ++b) {
    fill_inputs(one, b * 64);
    fill_inputs(four, b * 64);
    ASSERT_TRUE(one.block(64));
    ASSERT_TRUE(four.block(64));
    for (int c = 0; c < 2; ++c)
      ASSERT_TRUE(std::equal(one.outs[c].begin(), one.outs[c].end(), four.outs[c].begin())) << b;
  }
}

TEST(Allocation, TwoThousandBlocksWithAdoptionsAllocateNothing) {
  for (const std::size_t workers : {0u, 4u}) {
    Rig rig(2, 2);
    limit(rig);
    Graph a = busy();
    Graph b = busy();
    b.node(9);
    b.from_input(1, 1, {9, 1}, 9);
    b.to_output({9, 1}, 1, 0, 2, 19);
    std::swap(b.live.nodes[0].order[1], b.live.nodes[0].order[2]);  // an order cross-fade
    rig.start(a);
    std::vector<std::unique_ptr<Plan>> next;
    for (int k = 0; k < 20; ++k) next.push_back(rig.build(k % 2 ? a : b));
    std::vector<std::unique_ptr<Plan>> retired;
    retired.reserve(next.size());
    auto pool = make_pool(workers);
    rig.pool = pool.get();
    long news = 0;
    {
      // The block's caller and the pool's workers.
      const rt::testing::AllocGuard caller, pooled(rt::Role::PoolWorker);
      for (std::uint64_t blk = 0; blk < 2000; ++blk) {
        if (blk % 100 == 50) {
          auto& p = next[blk / 100];
          adopt(*p, *rig.plan);
          std::swap(p, rig.plan);
          retired.push_back(std::move(p));
        }
        fill_inputs(rig, blk * 64);
        rig.block(64);
      }
      news = caller.count() + pooled.count();
    }
    pool.reset();
    EXPECT_EQ(news, 0) << workers << " workers";
  }
}

// The swap as the device callback makes it (take the handed plan, adopt, hand the old one
// back) on a console of 256 stereo strips with full processing: nothing is allocated or freed
// on the audio thread, and every strip's run states, carried state and output limiter reach
// the new plan by pointer.
TEST(Allocation, ASwapAtTwoHundredFiftySixStripsAllocatesNothing) {
  Rt rt;
  std::unique_ptr<Plan> first = rt.sync(test::stereo_console(256));
  std::unique_ptr<Plan> next = rt.sync(test::stereo_console(256, true));  // one strip more
  ASSERT_TRUE(first && next);
  ASSERT_EQ(next->nodes.size(), first->nodes.size() + 1);
  PlanQueue queue([](Plan* p) { delete p; });
  const auto play = [](Plan& plan, std::uint64_t from) {
    auto& [ins, outs] = plan.hw_bufs;
    for (std::uint64_t b = from; b < from + 4; ++b) {
      for (std::size_t c = 0; c < ins.size(); ++c)
        for (std::uint64_t i = 0; i < 64; ++i) ins[c][i] = sine(200.0 + 7.0 * c, 0.5, b * 64 + i);
      take_inputs(plan, ins, 64);
      ASSERT_TRUE(process_with(plan, nullptr, ~0ull, ins, outs, 64, 64.0f / 240.0f));
    }
  };
  Plan* current = first.release();
  play(*current, 0);
  std::vector<const StripRun*> runs;
  std::vector<const NodeRun*> states;
  for (const Node& n : current->nodes)
    runs.push_back(n.run.get()), states.push_back(n.carried.get());
  std::vector<const dsp::Limiter*> limiters;
  for (const OutLimit& l : current->out_limits) limiters.push_back(l.limiter.get());
  queue.push_plan(std::move(next));

  long counted = 0;
  {
    const rt::testing::AllocGuard audio;
    Plan* p = queue.pop_plan();
    adopt(*p, *current);
    queue.retire(current);
    current = p;
    play(*current, 4);
    counted = audio.count();
  }
  EXPECT_EQ(counted, 0);

  std::size_t carried = 0, whole = 0, limited = 0;
  for (const Node& n : current->nodes)
    if (n.old_index && *n.old_index < runs.size()) {
      carried += n.run.get() == runs[*n.old_index];
      whole += n.carried.get() == states[*n.old_index];
    }
  for (const OutLimit& l : current->out_limits)
    limited +=
        l.old_index && *l.old_index < limiters.size() && l.limiter.get() == limiters[*l.old_index];
  EXPECT_EQ(carried, runs.size());
  EXPECT_EQ(whole, runs.size());
  EXPECT_EQ(limited, limiters.size());
  EXPECT_EQ(queue.drain_retired(), 1u);
  delete current;
}

TEST(Allocation, TwoThousandBlocksThroughAHostMemberAllocateNothing) {
  for (const bool defer : {false, true}) {
    test::Member m(2, 64);
    m.rt->defer_wake = defer;
    Rig rig(2, 2);
    Graph g;
    NodeDesc& n = g.node(1);
    n.sandbox = m.rt;
    n.lane_a = 7;
    n.host_latency = 3 * 64;
    n.latency = 3 * 64;
    g.from_input(0, 1, {1, 1}, 1);
    g.to_output({1, 1}, 1, 0, 2, 11);
    rig.start(g);
    ASSERT_EQ(rig.plan->nodes.size(), 1u);
    test::HostStandIn host;
    host.epoch = 7;
    host.latency = 0;
    std::uint64_t returned = 0;
    block_tick().store(0);  // the first block (tick 1) starts the member at slot 1 of 2
    long news = 0;
    {
      const rt::testing::AllocGuard caller;
      for (std::uint64_t blk = 0; blk < 2000; ++blk) {
        fill_inputs(rig, blk * 64);
        ASSERT_TRUE(rig.block(64));
        host.serve(m);
        returned += rig.plan->nodes[0].returned_ok ? 1 : 0;
      }
      news = caller.count();
    }
    EXPECT_EQ(news, 0) << "defer " << defer;
    EXPECT_EQ(returned, 2000u - 2u) << "defer " << defer;
    EXPECT_EQ(m.wakes(), 1000u) << "defer " << defer;
    EXPECT_FALSE(m.rt->wake_due.load());
    float peak = 0.0f;
    for (int i = 0; i < 64; ++i) peak = std::max(peak, std::fabs(rig.outs[0][i]));
    EXPECT_GT(peak, 0.05f);
  }
}

// A pool clock for one worker: in the generation `arm()` names, the worker stops at its first
// read after it claimed the front of its own slice (seen as that slice's front moving) until
// `open()`, and the caller waits for it there and from then on reads past every deadline.
// Until armed it reads 0. The worker's gate is a relaxed word, so nothing orders what the
// caller does after the stall before what the held unit then does: a sanitizer sees any
// shared touch.
class HoldingClock final : public rt::Clock {
 public:
  static constexpr std::uint64_t kPast = 1'000'001;
  void bind(pool::Shared& s) { shared_ = &s; }
  // The block's `level`th pool run from now (1: the next).
  void arm(std::uint32_t level = 1) { target_.store(shared_->generation.load() + level); }
  void open() { open_.store(true, std::memory_order_relaxed); }
  std::uint64_t now_ns() const override {
    const std::uint32_t t = target_.load(std::memory_order_relaxed);
    if (t == 0 || shared_->generation.load(std::memory_order_relaxed) != t) return 0;
    if (std::this_thread::get_id() == caller_) {
      while (!held_.load(std::memory_order_acquire)) pool::spin_hint();
      return kPast;
    }
    const std::uint64_t front = shared_->lanes[1].word.load() & pool::kIndexMask;
    if (front_ == ~std::uint64_t{0}) front_ = front;  // read before any claim of it
    if (front != front_ && !held_.load(std::memory_order_relaxed)) {
      held_.store(true, std::memory_order_release);
      while (!open_.load(std::memory_order_relaxed)) pool::spin_hint();
    }
    return 0;
  }

 private:
  const std::thread::id caller_ = std::this_thread::get_id();
  pool::Shared* shared_ = nullptr;
  std::atomic<std::uint32_t> target_{0};
  std::atomic<bool> open_{false};
  mutable std::atomic<bool> held_{false};
  mutable std::uint64_t front_ = ~std::uint64_t{0};  // the one worker's own
};

// A level misses its deadline while a worker still holds one of its units (a strip with a
// deferred-wake host member). The block's tail runs beside it: the recorder gets the block
// whole as silence, the members whose nodes ran are woken, and the held one, committing only
// after the tail, keeps its wake due; nothing of the tail is in what the held unit touches.
TEST(Stall, TheTailBesideAnAbandonedUnitPublishesSilenceAndWakesOnlyWhatRan) {
  Rig rig(2, 2);
  limit(rig);
  Graph g = busy();
  std::vector<std::unique_ptr<test::Member>> members;
  for (NodeDesc& n : g.live.nodes) {
    auto& m = members.emplace_back(std::make_unique<test::Member>(1, 64));
    m->rt->defer_wake = true;
    n.sandbox = m->rt;
    n.lane_a = 7;
  }
  rig.start(g);
  ASSERT_EQ(rig.plan->levels.size(), 1u);
  ASSERT_EQ(rig.plan->units.size(), 4u);
  rig.plan->level_cost[0] = kInlineCost + 1;  // priced up: the level goes to the pool
  rig.plan->alone_below = 0;
  const auto slab = std::make_shared<record::Slab>(3, 4096);
  RecTap rec;
  rec.inputs = {0};
  rec.outputs = {0, 1};
  rec.slabs.a = slab;
  rig.plan->rec = std::move(rec);
  HoldingClock clock;
  pool::Pool pool(1, {}, pool::scratch_of<Scratch>(), clock);
  clock.bind(pool.shared());
  struct Opener {  // a failed assertion must not leave the pool's drop waiting on the unit
    HoldingClock& clock;
    ~Opener() { clock.open(); }
  } opener{clock};
  const auto block = [&](std::uint64_t b) {
    fill_inputs(rig, b * 64);
    take_inputs(*rig.plan, rig.ins, 64);
    return process_with(*rig.plan, &pool, 1'000'000, rig.ins, rig.outs, 64, 64.0f / 240.0f);
  };
  const auto woken = [&](std::uint32_t times) {
    std::size_t k = 0;
    for (const auto& m : members) k += m->wakes() == times;
    return k;
  };
  constexpr std::uint32_t kRan = 8;  // past the limiters' look-ahead and the dry fade-in
  constexpr std::size_t kAt = kRan * 64;
  // The limiter's ceiling glides: every block that runs moves it.
  LimiterRt& limiter = *rig.records.limiters[0];
  limiter.ceiling.glide_linear(1.0f, 1000.0f);
  for (std::uint64_t b = 0; b < kRan; ++b) ASSERT_TRUE(block(b));
  const float ceiling = limiter.ceiling.value();
  ASSERT_GT(ceiling, 0.5f);
  ASSERT_LT(ceiling, 1.0f);
  ASSERT_EQ(woken(kRan), 4u);
  ASSERT_EQ(slab->written.load(), kAt);
  float heard = 0.0f;
  for (std::size_t i = kAt - 64; i < kAt; ++i)
    heard = std::max(heard, std::fabs(slab->track(1)[i]));
  ASSERT_GT(heard, 0.01f);

  clock.arm();
  EXPECT_FALSE(block(kRan));
  EXPECT_EQ(pool.shared().pending.load(), 1u);  // the held unit is still out
  EXPECT_EQ(rig.plan->late_level, 0u);
  EXPECT_EQ(slab->written.load(), kAt + 64);
  for (std::size_t t = 1; t < 3; ++t)
    for (std::size_t i = kAt; i < kAt + 64; ++i)
      ASSERT_EQ(slab->track(t)[i], 0.0f) << t << " " << i;
  EXPECT_EQ(slab->track(0)[kAt + 8], rig.ins[0][8]);  // its input side stays as taken
  EXPECT_EQ(limiter.ceiling.value(), ceiling) << "a block that protected nothing moved a ramp";
  EXPECT_EQ(woken(kRan + 1), 3u);
  EXPECT_EQ(woken(kRan), 1u);

  clock.open();
  while (pool.shared().pending.load(std::memory_order_acquire) != 0) pool::spin_hint();
  std::size_t due = 0;
  for (const auto& m : members) due += m->rt->wake_due.load() && m->wakes() == kRan;
  EXPECT_EQ(due, 1u);
  EXPECT_EQ(slab->written.load(), kAt + 64);
}

// The same beside a held output group: the block's last pool run (two output groups, each
// with its own outputs, protection and meters) misses its deadline while the worker still
// holds one group, which writes outputs the recorder records; the tail publishes the block as
// silence without reading them, and neither the limiter's ramps nor any meter moves.
TEST(Stall, TheTailBesideAHeldOutputGroupReadsNoOutput) {
  Rig rig(2, 4);
  limit(rig);
  Graph g;
  for (std::uint32_t s = 1; s <= 4; ++s) {
    g.node(s);
    g.from_input(s % 2, 1, {s, 1}, s);
    g.to_output({s, 1}, 1, s <= 2 ? 0 : 2, 2, 10 + s);
  }
  rig.start(g);
  Plan& p = *rig.plan;
  ASSERT_EQ(p.levels.size(), 1u);
  ASSERT_EQ(p.out_groups.size(), 2u);
  ASSERT_EQ(p.level_groups.size(), 2u);
  ASSERT_EQ(p.level_groups[1].second - p.level_groups[1].first, 2u);  // both after the level
  // Priced up: the level and the output stage go to the pool.
  p.level_cost[0] = kInlineCost + 1;
  p.out_cost = kInlineCost + 1;
  p.level_group_cost[1] = kInlineCost + 1;
  p.alone_below = 0;
  const auto slab = std::make_shared<record::Slab>(5, 4096);
  RecTap rec;
  rec.inputs = {0};
  rec.outputs = {0, 1, 2, 3};
  rec.slabs.a = slab;
  p.rec = std::move(rec);
  HoldingClock clock;
  pool::Pool pool(1, {}, pool::scratch_of<Scratch>(), clock);
  clock.bind(pool.shared());
  struct Opener {
    HoldingClock& clock;
    ~Opener() { clock.open(); }
  } opener{clock};
  const auto block = [&](std::uint64_t b) {
    fill_inputs(rig, b * 64);
    take_inputs(p, rig.ins, 64);
    return process_with(p, &pool, 1'000'000, rig.ins, rig.outs, 64, 64.0f / 240.0f);
  };
  constexpr std::uint32_t kRan = 8;
  constexpr std::size_t kAt = kRan * 64;
  LimiterRt& limiter = *rig.records.limiters[0];
  limiter.ceiling.glide_linear(1.0f, 1000.0f);
  p.out_meters.window->store(1);
  for (std::uint64_t b = 0; b < kRan; ++b) ASSERT_TRUE(block(b));
  const float ceiling = limiter.ceiling.value();
  ASSERT_GT(ceiling, 0.5f);
  // Completed blocks meter the outputs and the limiter; the meters are taken here.
  float metered = 0.0f;
  for (std::size_t j = 0; j < 4; ++j) metered = std::max(metered, (*p.out_meters.peaks)[j].take());
  ASSERT_GT(metered, 0.01f);
  ASSERT_GT(limiter.reduction.take(), 0.0f);
  float heard = 0.0f;
  for (std::size_t t = 1; t < 5; ++t)
    for (std::size_t i = kAt - 64; i < kAt; ++i)
      heard = std::max(heard, std::fabs(slab->track(t)[i]));
  ASSERT_GT(heard, 0.01f);

  clock.arm(2);  // the level, then the output stage
  EXPECT_FALSE(block(kRan));
  EXPECT_EQ(pool.shared().pending.load(), 1u);
  EXPECT_EQ(p.late_level, p.levels.size());
  EXPECT_EQ(limiter.ceiling.value(), ceiling);
  // The group that finished beside the held one metered nothing of a block that never played.
  for (std::size_t j = 0; j < 4; ++j) EXPECT_EQ((*p.out_meters.peaks)[j].peek(), 0.0f) << j;
  EXPECT_EQ(limiter.reduction.peek(), 0.0f);
  EXPECT_EQ(slab->written.load(), kAt + 64);
  for (std::size_t t = 1; t < 5; ++t)
    for (std::size_t i = kAt; i < kAt + 64; ++i)
      ASSERT_EQ(slab->track(t)[i], 0.0f) << t << " " << i;
  clock.open();
  while (pool.shared().pending.load(std::memory_order_acquire) != 0) pool::spin_hint();
  EXPECT_EQ(slab->written.load(), kAt + 64);
}

}  // namespace
}  // namespace engine::plan
