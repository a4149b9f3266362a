#include "src/engine/benchmark/test_session.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/make/rt.hpp"

namespace engine::benchmark {
namespace {

proto::MixerState kept() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"virtual:desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  s.session.name = "Show";
  proto::Strip mine;
  mine.id = proto::StripId{900};
  mine.name = "Lead vocal";
  s.strips.push_back(mine);
  s.next_id = 901;
  return s;
}

TEST(TestSession, KChannelsOnTheUsersDevice) {
  proto::BenchSpec spec;
  proto::BenchPlugin row;
  row.kind = proto::InsertKind{proto::insert::Vst3{"/v.vst3", "Verb"}};
  row.count = 2;
  row.width = proto::Width::Stereo;
  spec.plugins.push_back(row);
  const auto s = test_session(128, kept(), spec);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->session.name, "Benchmark");
  EXPECT_EQ(s->device, kept().device);
  // Master, 8 matrices, 2 plug-in strips, 8 groups (128 / 16), 4 FX, 16 auxes, 128 inputs.
  EXPECT_EQ(s->strips.size(), 1u + 8 + 2 + 8 + 4 + 16 + 128);
  for (const auto& st : s->strips) {
    EXPECT_NE(st.name, "Lead vocal");
    EXPECT_TRUE(st.section.comp.on);
    EXPECT_TRUE(st.section.eq.on);
    EXPECT_TRUE(st.section.sat.on);
  }
  // Two device outputs: everything wraps onto them.
  for (const auto& c : s->connections)
    if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to)) {
      EXPECT_LT(hw->port.channel, 2);
    }
  EXPECT_EQ(test_session(16, kept(), {})->strips.size(), 1u + 8 + 2 + 4 + 16 + 16);
  EXPECT_EQ(test_session(0, kept(), {})->strips.size(), 1u + 8 + 2 + 4 + 16);
}

TEST(TestSession, NoOutputsIsTheBuildersError) {
  auto k = kept();
  k.device_state = proto::device_state::Open{48000, 2, 1, 64};
  EXPECT_EQ(test_session(8, k, {}).error(), "more outputs than the device's 1");
}

// The ladder's steps follow each other: the console of 0 channels after a step of 32 keeps its
// strips' states, loud ones. In silence every node must come to rest, as the same console
// opened fresh does, or the empty console's block costs its every section. Flushing to zero
// once held the saturation's DC estimate and some EQ states a little above zero for good.
TEST(TestSession, AfterALoudStepTheEmptyConsoleComesToRest) {
  struct Flush {
    ::rt::FpMode was = ::rt::set_flush_to_zero();
    ~Flush() { ::rt::restore_fp_mode(was); }
  } flush;
  constexpr std::uint32_t kBlock = 32;
  proto::MixerState k;
  k.device = proto::DeviceInfo{"bench", "Bench"};
  k.device_state = proto::device_state::Open{48000, 8, 8, kBlock};
  k.block_size = kBlock;
  auto loud = test_session(32, k, {});
  auto empty = test_session(0, k, {});
  ASSERT_TRUE(loud && empty);
  for (proto::MixerState* s : {&*loud, &*empty}) {  // opened on the device, as the engine does
    s->device_state = k.device_state;
    s->block_size = kBlock;
  }
  plan::Rt rt;
  std::vector<std::unique_ptr<plan::Plan>> plans;  // retired ones stay until the end
  std::vector<std::vector<plan::Buf>> bufs;
  const auto take = [&](std::unique_ptr<plan::Plan> next) {
    ASSERT_TRUE(next);
    auto [ins, outs] = std::move(next->hw_bufs);
    for (std::size_t c = 0; c < ins.size(); ++c)
      for (std::size_t i = 0; i < ins[c].size(); ++i)
        ins[c][i] = 0.3f * std::sin(0.05f * static_cast<float>(7 * c + i));
    if (!plans.empty()) plan::adopt(*next, *plans.back());
    plans.push_back(std::move(next));
    bufs.push_back(std::move(ins));
    bufs.push_back(std::move(outs));
  };
  const auto blocks = [&](int n) {
    plan::Plan& p = *plans.back();
    auto& ins = bufs[bufs.size() - 2];
    auto& outs = bufs.back();
    for (int i = 0; i < n; ++i) {
      plan::take_inputs(p, ins, kBlock);
      ASSERT_TRUE(plan::process_with(p, nullptr, ~std::uint64_t{0}, ins, outs, kBlock,
                                     static_cast<float>(kBlock) / 240.0f));
    }
  };
  const auto resting = [&] {
    std::size_t n = 0;
    for (const plan::Node& node : plans.back()->nodes) n += node.rest.at_rest;
    return n;
  };
  take(rt.sync(*loud));
  blocks(3000);  // two seconds of the inputs' tone through every strip
  take(rt.sync(*empty));
  blocks(1500);  // the 32 channels fade out as ghosts
  take(rt.expire_ghosts());
  const std::size_t nodes = plans.back()->nodes.size();
  ASSERT_EQ(nodes, 31u);
  int seconds = 0;
  for (; seconds < 30 && resting() < nodes; ++seconds) blocks(1500);
  EXPECT_EQ(resting(), nodes) << "after " << seconds << " s of silence";
}

}  // namespace
}  // namespace engine::benchmark
