/*
 * Drives `protect_outputs` over small plans and checks the samples, the limiter flags, the clip
 * count and the reduction meter. `plan_with` builds the plan with settled ramps, a test writes the
 * input into the output buffers, and `protect` processes one block in place. Unless a test refills
 * a buffer, the next block therefore takes the previous result as its input.
 */
#include "src/engine/plan/audio/protect.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {

constexpr std::uint32_t kFrames = 256;

// Setting target and current alike leaves nothing to ramp, so the value holds from the first block
// on.
void set(Ramp& r, float v) {
  r.target.store(v);
  r.current.store(v);
}

// A plan with `outputs` hardware outputs; the first `limited` share one limiter, linked in
// pairs (0, 1), (2, 3), ... when `pairs`.
std::unique_ptr<Plan> plan_with(std::size_t outputs, std::size_t limited, bool pairs,
                                std::uint32_t look = 0) {
  auto p = std::make_unique<Plan>();
  p->clips = std::make_shared<std::atomic<std::uint32_t>>(0);
  for (std::size_t j = 0; j < outputs; ++j) p->hw_bufs.second.push_back(buffer());
  auto rt = std::make_shared<LimiterRt>();
  set(rt->on, 1.0f);
  set(rt->ceiling, 0.5f);
  set(rt->pairs, pairs ? 1.0f : 0.0f);
  rt->release_coef.store(0.001f);
  p->limiters.push_back(rt);
  p->limiter_state.resize(1);
  for (std::size_t j = 0; j < limited; ++j) {
    OutLimit l;
    l.limiter_index = 0;
    // Flipping the lowest bit links 0 with 1 and 2 with 3. An odd `limited` would leave the last
    // output naming a partner without an `OutLimit`, which counts as unpaired.
    l.partner = pairs ? (j ^ 1) : kNone;
    l.look = look;
    // The look-ahead goes into both the `OutLimit` and its limiter, as the bypass test in
    // `protect_each` asks both.
    l.limiter->set_look(look, 1.0f);
    p->out_limits.push_back(std::move(l));
  }
  return p;
}

void fill(Plan& p, std::size_t j, float v) {
  std::fill_n(p.hw_bufs.second[j].begin(), kFrames, v);
}

void protect(Plan& p) {
  protect_outputs(p, p.hw_bufs.second, kFrames, 256.0f / 240.0f);
}

TEST(Protect, SoftClipperOnOutputsWithoutAnEngagedLimiter) {
  // Output 0 has a limiter that is off and outputs 1 and 2 have none, so all three reach the soft
  // clipper.
  auto p = plan_with(3, 1, false);
  set(p->limiters[0]->on, 0.0f);  // the one limited output is not engaged either
  fill(*p, 0, 1.5f);
  fill(*p, 1, 0.95f);
  fill(*p, 2, 0.5f);
  protect(*p);
  EXPECT_NEAR(p->hw_bufs.second[0][0], 0.988551f, 2e-6f);
  EXPECT_NEAR(p->hw_bufs.second[1][0], 0.941879f, 2e-6f);
  // Below the knee the clipper leaves samples exactly as they were.
  EXPECT_EQ(p->hw_bufs.second[2][0], 0.5f);
  EXPECT_EQ(p->clips->load(), 1u);  // once per block, however many samples
  protect(*p);                      // the clipped samples still lie above the knee
  EXPECT_EQ(p->clips->load(), 2u);
  fill(*p, 0, 0.2f);
  fill(*p, 1, 0.2f);
  protect(*p);
  EXPECT_EQ(p->clips->load(), 2u);
}

TEST(Protect, EngagedLimiterHoldsTheCeilingAndMeters) {
  auto p = plan_with(1, 1, false, 64);
  for (int b = 0; b < 8; ++b) {
    // The phase runs on across blocks, so the sine has no jump at a block border.
    for (std::uint32_t i = 0; i < kFrames; ++i)
      p->hw_bufs.second[0][i] = 2.0f * std::sin(0.05f * static_cast<float>(b * kFrames + i));
    protect(*p);
    for (std::uint32_t i = 0; i < kFrames; ++i) ASSERT_LE(std::fabs(p->hw_bufs.second[0][i]), 0.5f);
  }
  EXPECT_TRUE(p->out_limits[0].engaged);
  EXPECT_TRUE(p->out_limits[0].running);
  // The clipper skips an engaged output, so nothing is counted although the input peaks at 2.
  EXPECT_EQ(p->clips->load(), 0u);
  // Bringing 2.0 down to 0.5 takes a gain of 0.25, a reduction of 1 - 0.25 = 0.75.
  EXPECT_NEAR(p->limiters[0]->reduction.take(), 0.75f, 0.01f);
  // On, ceiling and pairs each appear twice, before and after the advance; settled ramps make the
  // two equal.
  const std::array<float, 7> want{1.0f, 1.0f, 0.5f, 0.5f, 0.0f, 0.0f, 0.001f};
  EXPECT_EQ(p->limiter_state[0], want);
}

TEST(Protect, LinkedPairTable) {
  struct Case {
    float pairs;
    float right;  // the quiet right output after the loud left one was limited
  };
  const float need = 0.25f * 0.99999899f;  // 2.0 down to 0.5
  // Fully linked, the quiet side takes the loud side's gain: 0.1 becomes about 0.025. Unlinked it
  // stays 0.1. Half linked, the gain is 0.5 * (0.25 - 1) + 1 = 0.625, giving about 0.0625.
  const Case cases[] = {
      {1.0f, 0.1f * need}, {0.0f, 0.1f}, {0.5f, 0.1f * (0.5f * (need - 1.0f) + 1.0f)}};
  for (const Case& c : cases) {
    auto p = plan_with(2, 2, true);
    set(p->limiters[0]->pairs, c.pairs);
    p->limiters[0]->release_coef.store(0.0f);
    fill(*p, 0, 2.0f);
    fill(*p, 1, 0.1f);
    protect(*p);
    EXPECT_NEAR(p->hw_bufs.second[0][kFrames - 1], 0.5f * 0.99999899f, 1e-6f) << c.pairs;
    EXPECT_NEAR(p->hw_bufs.second[1][kFrames - 1], c.right, 1e-6f) << c.pairs;
    // Output 1 is processed during output 0's turn, which has to set these flags for it.
    EXPECT_TRUE(p->out_limits[1].engaged);
    EXPECT_TRUE(p->out_limits[1].running);
  }
}

TEST(Protect, TurnedOffWithoutLookAheadResetsAndKeepsTheHistory) {
  auto p = plan_with(1, 1, false);
  fill(*p, 0, 2.0f);
  protect(*p);
  OutLimit& l = p->out_limits[0];
  ASSERT_TRUE(l.running);
  // The gain must have dropped first, or the check for 1.0 after the reset would prove nothing.
  ASSERT_LT(l.limiter->gain, 1.0);
  set(p->limiters[0]->on, 0.0f);
  fill(*p, 0, 0.3f);
  const std::uint64_t count = l.limiter->count;
  protect(*p);
  EXPECT_FALSE(l.running);
  EXPECT_FALSE(l.engaged);
  EXPECT_EQ(l.limiter->gain, 1.0);
  EXPECT_EQ(l.limiter->count, count + kFrames);  // the history stays current while off
  // `pos` is one past the newest sample; the mask wraps the index in the 1024-entry ring, so
  // position 0 looks back to 1023.
  EXPECT_EQ(l.limiter->history[(l.limiter->pos - 1) & 1023], 0.3f);
  EXPECT_EQ(p->hw_bufs.second[0][0], 0.3f);
}

TEST(Protect, OffWithLookAheadStillDelays) {
  auto p = plan_with(1, 1, false, 100);
  set(p->limiters[0]->on, 0.0f);
  std::vector<float> in(kFrames);
  // A rising ramp makes each sample distinct, so the delay can be read from where the first one
  // lands.
  for (std::uint32_t i = 0; i < kFrames; ++i) in[i] = 0.001f * static_cast<float>(i + 1);
  std::copy(in.begin(), in.end(), p->hw_bufs.second[0].begin());
  protect(*p);
  EXPECT_TRUE(p->out_limits[0].running);
  EXPECT_FALSE(p->out_limits[0].engaged);
  // With a look-ahead of 100, indexes 0 to 99 hold the silence from before the stream and `in[0]`
  // comes out at 100.
  EXPECT_EQ(p->hw_bufs.second[0][99], 0.0f);
  EXPECT_FLOAT_EQ(p->hw_bufs.second[0][100], in[0]);
}

TEST(Protect, NonFiniteBlocksLeaveFiniteOutputs) {
  // Outputs 0 and 1 are a limited pair, while 2 and 3 have only the soft clipper, so both paths
  // meet bad input.
  auto p = plan_with(4, 2, true, 32);
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};
  // Several blocks are run so that a bad value kept in limiter state would show in a later block.
  for (int b = 0; b < 4; ++b) {
    for (std::size_t j = 0; j < 4; ++j) fill(*p, j, 0.7f);
    // Even blocks put a NaN here and odd ones infinity, while the partner gets minus infinity in
    // each block.
    p->hw_bufs.second[0][7] = bad[b % 2];
    p->hw_bufs.second[1][9] = -bad[1];
    p->hw_bufs.second[2][3] = bad[1];
    protect(*p);
    for (std::size_t j = 0; j < 4; ++j)
      for (std::uint32_t i = 0; i < kFrames; ++i)
        ASSERT_TRUE(std::isfinite(p->hw_bufs.second[j][i])) << j << " " << i;
  }
}

}  // namespace
}  // namespace engine::plan
