// The processing plan's own follower hooks: its links (as lay-out places them, at their first
// plan input and output) meet the clock callback's exchange steps.

#include <gtest/gtest.h>

#include "src/engine/audio/stream.hpp"

namespace engine::audio {
namespace {

using Tr = PlanTraits<plan::Plan>;
static_assert(kFollowers<Tr, plan::Plan>, "the plan drives its followers");

TEST(PlanLinks, ARingFollowerAndALinkFollowerExchangeAtTheirPlanChannels) {
  plan::Plan p;
  p.hw_bufs.first.assign(6, plan::Buf(64, 9.0F));
  p.hw_bufs.second.assign(6, plan::Buf(64, 0.0F));
  // A ring follower of two channels at plan channels 2-3; a link follower of one input
  // channel at plan input 4 and one output channel at plan output 5.
  auto ring = secondary::Link::make(48000, 48000, 2, 2);
  auto link = std::make_shared<secondary::Link>("link:3");
  link->handle = std::make_shared<secondary::Counted>(1, 256);
  link->handle->with_out(1, 256);
  p.links = {plan::PlanLink{ring, 2, 2, 0}, plan::PlanLink{link, 4, 5, 0}};

  constexpr std::uint64_t kFrames = 16;
  const std::uint64_t now = 1'000'000'000;
  // Exactly what finishes centring at once: the block plus the target (half a millisecond,
  // a producer block and a consumer block).
  ring->input->push_block(kFrames + 24 + 2 * kFrames, kFrames, now,
                          [](std::uint64_t f, std::uint64_t c) {
                            return static_cast<float>(f % 16) + (c == 0 ? 0.0F : 100.0F);
                          });
  for (std::uint64_t k = 0; k < kFrames; ++k) {
    const float v = 0.25F * static_cast<float>(k);
    link->handle->rx().write(k, &v, 1);
  }
  Tr::cycle_start(p, kFrames, now);
  ASSERT_EQ(p.links[0].flag, 1) << "the ring delivers this cycle";
  Tr::pop_links(p, p.hw_bufs.first, kFrames);
  const auto& ins = p.hw_bufs.first;
  EXPECT_EQ(ins[0][0], 9.0F) << "the clock device's own inputs stay";
  EXPECT_EQ(ins[3][0] - ins[2][0], 100.0F);
  EXPECT_EQ(ins[4][3], 0.75F);
  EXPECT_EQ(link->handle->rx().read(), kFrames);

  // The plan's outputs for the followers go back, at full gain outside a fade.
  auto& outs = p.hw_bufs.second;
  for (std::uint64_t j = 0; j < kFrames; ++j) {
    outs[2][j] = 1.0F;
    outs[3][j] = -1.0F;
    outs[5][j] = static_cast<float>(j);
  }
  Tr::block_output(p, outs, kFrames, now, 960.0F, 1.0F, 960.0F);
  EXPECT_EQ(ring->output->avail_frames(), kFrames);
  EXPECT_EQ(ring->output->pop(), 1.0F);
  EXPECT_EQ(ring->output->pop(), -1.0F);
  float v = 0.0F;
  ASSERT_TRUE(link->handle->tx()->read_frame(7, &v));
  EXPECT_EQ(v, 7.0F);
  EXPECT_EQ(link->handle->out_written.load(), kFrames);
}

}  // namespace
}  // namespace engine::audio
