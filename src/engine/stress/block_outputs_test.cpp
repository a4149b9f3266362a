// Whole blocks of large consoles, bit for bit: a hash of every output sample of every block
// against testdata/plan/block_outputs.txt (CV_UPDATE_GOLDEN=1 rewrites it). Every way of
// running the block (no pool, a pool of none, a pool of workers) gives the same outputs, and
// a change to how the block is spread over threads must not move one bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/stereo_console.hpp"
#include "src/engine/stress/graph.hpp"
#include "src/proto/testing/proto_testing.hpp"

namespace engine::stress {
namespace {

using plan::Buf;

struct Case {
  std::string name;
  proto::MixerState first;
  std::optional<proto::MixerState> second;  // rebuilt at block 60, back to `first` at 120
  std::uint32_t frames = 64;
};

struct Heard {
  std::uint64_t hash = 1469598103934665603u;
  float peak = 0.0f;
  bool operator==(const Heard&) const = default;
};

// FNV-1a over the bits of every output sample of 240 blocks, and the loudest sample; the
// inputs swell past full scale on some channels so that the limiters and the soft clipper work.
// `stage_above`, when given, replaces each plan's own (0: every level with staged nodes
// stages them). With a pool, every plan takes it, however small (`alone_below` 0).
Heard run(const Case& c, std::optional<std::size_t> workers,
          std::optional<std::uint64_t> stage_above = std::nullopt) {
  plan::Rt rt;
  std::unique_ptr<plan::Plan> p = rt.sync(c.first);
  if (!p) return {};
  const auto set = [&](plan::Plan& q) {
    if (stage_above) q.stage_above = *stage_above;
    if (workers) q.alone_below = 0;
  };
  set(*p);
  std::vector<Buf> ins(rt.layout().total_inputs, plan::buffer());
  std::vector<Buf> outs(rt.layout().total_outputs, plan::buffer());
  std::unique_ptr<pool::Pool> pool;
  if (workers) pool = std::make_unique<pool::Pool>(*workers, pool::Setup{}, pool::scratch_of<plan::Scratch>());
  Heard h;
  std::uint64_t t = 0;
  for (int block = 0; block < 240; ++block) {
    if (c.second && (block == 60 || block == 120)) {
      auto next = rt.sync(block == 60 ? *c.second : c.first);
      if (next) {
        set(*next);
        plan::adopt(*next, *p);
        std::swap(next, p);
      }
    }
    if (block == 180)
      if (auto clean = rt.expire_ghosts()) {
        set(*clean);
        plan::adopt(*clean, *p);
        std::swap(clean, p);
      }
    for (std::size_t k = 0; k < ins.size(); ++k)
      for (std::uint32_t i = 0; i < c.frames; ++i) {
        const float swell = k % 3 == 0 ? 0.01f * static_cast<float>(block % 200) : 0.4f;
        ins[k][i] = swell * std::sin(0.013f * static_cast<float>(t + i) * static_cast<float>(k + 1));
      }
    t += c.frames;
    plan::take_inputs(*p, ins, c.frames);
    plan::process_with(*p, pool.get(), ~std::uint64_t{0}, ins, outs, c.frames,
                       static_cast<float>(c.frames) / 240.0f);
    for (const Buf& o : outs)
      for (std::uint32_t i = 0; i < c.frames; ++i) {
        h.hash ^= std::bit_cast<std::uint32_t>(o[i]);
        h.hash *= 1099511628211u;
        h.peak = std::max(h.peak, std::fabs(o[i]));
      }
  }
  return h;
}

TEST(BlockOutputs, BitForBitAgainstTheGoldens) {
  std::vector<Case> cases;
  for (std::uint32_t frames : {64u, 32u, 17u})
    cases.push_back({"stereo12 rebuilds " + std::to_string(frames),
                     plan::test::stereo_console(12), plan::test::stereo_console(12, true), frames});
  // Twenty strips send to each bus: the buses stage their edges on the pool.
  cases.push_back({"stereo20 64", plan::test::stereo_console(20), std::nullopt, 64});
  {
    plan::Rt rt;
    const auto p = rt.sync(cases.back().first);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->edge_units.size(), 2u * 3u);  // two buses, 20 edges in units of 8
  }
  const std::vector<std::string> none;
  for (std::uint32_t frames : {64u, 32u})
    if (auto role = graph_console(24, frames, none))
      cases.push_back({"role24 " + std::to_string(frames), *role, std::nullopt, frames});
  ASSERT_EQ(cases.size(), 6u);

  std::string got;
  for (const Case& c : cases) {
    const Heard alone = run(c, std::nullopt);
    EXPECT_EQ(run(c, 0), alone) << c.name << " on a pool of none";
    EXPECT_EQ(run(c, 3), alone) << c.name << " on three workers";
    char line[96];
    std::snprintf(line, sizeof line, "%s %016llx peak %.6f\n", c.name.c_str(),
                  static_cast<unsigned long long>(alone.hash), static_cast<double>(alone.peak));
    got += line;
  }
  EXPECT_EQ(got, proto::test::golden("plan/block_outputs.txt", got));
}

// Staged shares summed by frames on the pool give the sums in place, at block lengths that cut
// the frames anywhere (parts of 16-frame lines, a short last part, a block of one part).
TEST(BlockOutputs, StagedSumsAreTheSumsInPlace) {
  const std::vector<std::string> none;
  std::vector<Case> cases;
  for (std::uint32_t frames : {17u, 1000u})
    cases.push_back({"stereo20 " + std::to_string(frames), plan::test::stereo_console(20),
                     std::nullopt, frames});
  for (std::uint32_t frames : {64u, 9u})
    if (auto role = graph_console(24, frames, none))
      cases.push_back({"role24 " + std::to_string(frames), *role, std::nullopt, frames});
  ASSERT_EQ(cases.size(), 4u);
  for (const Case& c : cases) {
    plan::Rt rt;
    const auto p = rt.sync(c.first);
    ASSERT_TRUE(p);
    ASSERT_FALSE(p->sum_units.empty()) << c.name;
    const Heard alone = run(c, std::nullopt);
    EXPECT_EQ(run(c, 3, 0), alone) << c.name << " staged on three workers";
    EXPECT_EQ(run(c, 0, 0), alone) << c.name << " staged on a pool of none";
  }
}

// Nodes at rest are skipped whole, on the pool as alone: signal, silence until the strips and
// buses rest, one sample on one input, silence, signal again; the buses' edges staged on three
// workers. Every output sample is that of the same console whose nodes all run every block.
TEST(BlockOutputs, NodesAtRestGiveTheOutputsOfNodesThatAlwaysRun) {
  struct Flush {  // as the device's thread and the workers run
    ::rt::FpMode was = ::rt::set_flush_to_zero();
    ~Flush() { ::rt::restore_fp_mode(was); }
  } flush;
  constexpr std::uint32_t kFrames = 32;
  // The saturation's DC estimate settles off zero in silence (it never rests), the EQ's cuts
  // and the dynamics' releases take seconds to fall silent: off and short here.
  proto::MixerState console = plan::test::stereo_console(20);
  for (proto::Strip& s : console.strips) {
    s.section.sat.on = s.section.eq.on = false;
    s.section.comp.release_ms = s.section.gate.release_ms = 5.0;
  }
  const auto play = [&](bool rest, std::optional<std::size_t> workers, std::uint64_t& skipped) {
    plan::Rt rt;
    std::unique_ptr<plan::Plan> p = rt.sync(console);
    if (!p) return Heard{};
    p->rest_nodes = rest;
    if (workers) p->alone_below = p->stage_above = 0;
    std::vector<Buf> ins(rt.layout().total_inputs, plan::buffer());
    std::vector<Buf> outs(rt.layout().total_outputs, plan::buffer());
    std::unique_ptr<pool::Pool> pool;
    if (workers)
      pool =
          std::make_unique<pool::Pool>(*workers, pool::Setup{}, pool::scratch_of<plan::Scratch>());
    Heard h;
    std::uint64_t t = 0;
    for (int block = 0; block < 6500; ++block) {
      const bool loud = block < 100 || block >= 6400;
      for (std::size_t k = 0; k < ins.size(); ++k)
        for (std::uint32_t i = 0; i < kFrames; ++i)
          ins[k][i] = loud ? 0.4f * std::sin(0.013f * static_cast<float>((t + i) * (k + 1))) : 0.0f;
      if (block == 6000) ins[4][9] = 0.5f;  // strip 3's left input
      t += kFrames;
      plan::take_inputs(*p, ins, kFrames);
      plan::process_with(*p, pool.get(), ~std::uint64_t{0}, ins, outs, kFrames,
                         static_cast<float>(kFrames) / 240.0f);
      for (const plan::Node& n : p->nodes) skipped += n.rest.at_rest;
      for (const Buf& o : outs)
        for (std::uint32_t i = 0; i < kFrames; ++i) {
          h.hash ^= std::bit_cast<std::uint32_t>(o[i]);
          h.hash *= 1099511628211u;
          h.peak = std::max(h.peak, std::fabs(o[i]));
        }
    }
    return h;
  };
  std::uint64_t none = 0, alone = 0, pooled = 0;
  const Heard always = play(false, std::nullopt, none);
  EXPECT_GT(always.peak, 0.1f);
  EXPECT_EQ(none, 0u);
  EXPECT_EQ(play(true, std::nullopt, alone), always) << "alone";
  EXPECT_EQ(play(true, 3, pooled), always) << "on three workers";
  // Every node came to rest (the 22 of them by block 5 750), and woke for the sample.
  EXPECT_GT(alone, 22u * 500);
  EXPECT_EQ(pooled, alone);
}

}  // namespace
}  // namespace engine::stress
