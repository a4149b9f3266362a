// The clock output callback's exchange with followers, with a scripted plan that carries
// links: the cycle start opens the input rings, each block pops them into the plan inputs
// and pushes the plan's follower outputs, faded like the device output.

#include <gtest/gtest.h>

#include "src/engine/audio/testing/audio.hpp"
#include "src/engine/secondary/ring.hpp"

namespace engine::audio {
namespace {

using test::ScriptedPlan;
using Entries = std::vector<secondary::LinkEntry>;
constexpr std::uint64_t kMs = 1'000'000;

void wire(ScriptedPlan& p, Entries& e) {
  p.links = &e;
  p.cycle_start = [](void* l, std::uint64_t f, std::uint64_t tc) {
    secondary::cycle_start(*static_cast<Entries*>(l), f, tc);
  };
  p.pop_links = [](void* l, std::vector<std::vector<float>>& ins, std::uint64_t s) {
    secondary::pop_links<std::vector<float>>(*static_cast<Entries*>(l), ins, s);
  };
  p.block_output = [](void* l, const std::vector<std::vector<float>>& outs, std::uint64_t s,
                      std::uint64_t tc, float g0, float step, float len) {
    secondary::block_output<std::vector<float>>(*static_cast<Entries*>(l), outs, s, tc, g0, step,
                                                len);
  };
}

TEST(ExchangeTest, TheClockCallbackCarriesFollowerAudioBothWays) {
  rt::ManualClock clock{1'000 * kMs};
  auto shared = std::make_shared<BasicShared<ScriptedPlan>>(64, Time{&clock, 0}, &test::free_scripted);
  OutputCore<ScriptedPlan> core(shared, nullptr, 0, 2, 48000, nullptr, &test::free_scripted);
  // Plan inputs 0-1 come from the follower; plan output k copies plan input k (the scripted
  // plan), and outputs 0-1 go back to the follower.
  auto link = secondary::Link::make(48000, 48000, 2, 2);
  Entries entries{{link, 0, 0, false}};
  auto* plan = new ScriptedPlan(1, 2, 2);
  wire(*plan, entries);
  shared->plans.push_plan(plan);
  auto feed = [&](std::uint64_t frames) {
    link->input->push_block(frames, 256, clock.now_ns(),
                            [](std::uint64_t, std::uint64_t c) { return c == 0 ? 0.5F : -0.25F; });
  };
  feed(536);
  std::vector<float> out(2 * 256);
  std::uint64_t play = 5'000 * kMs;
  for (int i = 0; i < 8; ++i) {
    feed(256);
    core.run<SampleFormat::F32>(std::as_writable_bytes(std::span(out)), play);
    play += 5'333'333;
    clock.advance(5'333'333);
  }
  EXPECT_EQ(link->input->consumer_block.load(), 256U);
  EXPECT_EQ(link->output->producer_block.load(), 256U);
  EXPECT_TRUE(entries[0].ready);
  EXPECT_EQ(link->input->recentres.load(), 1U);
  // The device output carries the follower's input once the first plan has faded in.
  EXPECT_FLOAT_EQ(out[2 * 255], 0.5F);
  EXPECT_FLOAT_EQ(out[2 * 255 + 1], -0.25F);
  // And so does the follower's output ring, faded in by the same ramp: its first frame at gain
  // 0, the 960th at full level.
  EXPECT_EQ(link->output->pushed.load(), 8U * 256U);
  EXPECT_EQ(link->output->pop(), 0.0F);
  for (int i = 1; i < 2 * 959; ++i) link->output->pop();
  const float late = link->output->pop();
  EXPECT_NEAR(late, 0.5F * 959.0F / 960.0F, 1e-6);
}

}  // namespace
}  // namespace engine::audio
