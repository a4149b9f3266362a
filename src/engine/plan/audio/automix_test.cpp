/*
 * Checks how a group of strips shares gain by signal power, driving the automix functions directly
 * without building a plan. Group owns the members and the shared group record, and its blocks()
 * plays the audio thread: it computes gains, writes steady samples into the pre-fader rings, then
 * measures levels. The tests change a level, mute, group pointer or flag between runs and read
 * back the decibel value or the block's pair of gains. Expectations on settled values depend on
 * running enough 5 ms blocks first.
 */
#include "src/engine/plan/audio/automix.hpp"

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace engine::plan {
namespace {

constexpr std::uint32_t kFrames = 240;  // 5 ms at 48 kHz

BlockInfo block_info() {
  BlockInfo b;
  b.frames = kFrames;
  // One whole step: dt counts in units of 240 frames, as the edge tests pass 64 / 240 for blocks
  // of 64.
  b.dt = 1.0f;
  b.pole_150ms = static_cast<float>(std::exp(-1.0 / (48000.0 * 0.150)));
  b.pole_5ms = static_cast<float>(std::exp(-1.0 / (48000.0 * 0.005)));
  b.pole_50ms = static_cast<float>(std::exp(-1.0 / (48000.0 * 0.050)));
  return b;
}

struct Member {
  Node node;
  float level = 0.5f;  // pre-fader peak
  float open = 1.0f;
};

// A group of members with their own strips, each fed a steady signal.
struct Group {
  std::shared_ptr<AutomixGroupRt> rt = std::make_shared<AutomixGroupRt>();
  // Held by pointer so that a Member& from add() stays valid when a later add() grows the vector.
  std::vector<std::unique_ptr<Member>> members;
  BlockInfo info = block_info();

  Member& add(std::uint64_t channels = 1) {
    auto m = std::make_unique<Member>();
    m->node.strip = std::make_shared<StripRt>();
    m->node.automix = rt;
    m->node.channels = channels;
    for (std::uint64_t c = 0; c < channels; ++c) m->node.carried->prefader_rings.emplace_back(4096);
    // The node and the group share one strip record, so what is stored through the node is visible
    // to the group.
    rt->members.push_back(m->node.strip);
    members.push_back(std::move(m));
    return *members.back();
  }

  void blocks(int n) {
    std::vector<float> x(kFrames);
    for (int b = 0; b < n; ++b) {
      ++info.blocks;
      // All gains run before any level is measured, so no gain can depend on a level from its own
      // block, whatever the order of the members.
      for (auto& m : members) automix_gain(m->node, info);
      for (auto& m : members) {
        for (std::size_t c = 0; c < m->node.carried->prefader_rings.size(); ++c) {
          std::fill(x.begin(), x.end(), c == 0 ? m->level : m->level * 0.25f);
          m->node.carried->prefader_rings[c].write(x);
        }
        automix_level(m->node, info, 1.0f, m->open);
      }
    }
  }
  float db(std::size_t i) const { return members[i]->node.strip->automix_db.load(); }
};

TEST(Automix, SharingTable) {
  struct Case {
    const char* what;
    std::vector<float> levels;
    std::vector<float> want_db;
  };
  // A member's share is its power over the group's sum, in dB as 10 log10. For 0.5 and 0.25 the
  // powers are 0.25 and 0.0625, the shares 0.8 and 0.2, giving -0.97 and -6.99 dB.
  const Case cases[] = {
      {"a group of one stays at unity", {0.5f}, {0.0f}},
      {"two equal members: -3.01 dB each", {0.5f, 0.5f}, {-3.0103f, -3.0103f}},
      {"four equal members: -6.02 dB each",
       {0.3f, 0.3f, 0.3f, 0.3f},
       {-6.0206f, -6.0206f, -6.0206f, -6.0206f}},
      {"all silent: shared evenly", {0.0f, 0.0f}, {-3.0103f, -3.0103f}},
      {"a silent member falls to the floor", {0.5f, 0.0f}, {0.0f, -40.0f}},
      {"twice the amplitude, four times the power", {0.5f, 0.25f}, {-0.9691f, -6.9897f}},
  };
  for (const Case& c : cases) {
    Group g;
    for (const float l : c.levels) g.add().level = l;
    // 400 blocks are 2 s, over 13 time constants of the slowest pole (150 ms), so what remains of
    // the glide is far below the tolerance.
    g.blocks(400);
    for (std::size_t i = 0; i < c.levels.size(); ++i)
      EXPECT_NEAR(g.db(i), c.want_db[i], 0.002f) << c.what << " member " << i;
  }
}

TEST(Automix, MutedMemberFallsSlowlyWhileTheOtherRisesFast) {
  Group g;
  g.add();
  g.add();
  g.blocks(200);
  ASSERT_NEAR(g.db(0), -3.0103f, 0.002f);
  g.members[1]->open = 0.0f;  // muted: level 0
  g.blocks(2);                // the new level reaches the other member one block later
  const float rise_0 = g.db(0) - -3.0103f;
  const float fall_1 = -3.0103f - g.db(1);
  // One block of 5 ms: the 5 ms pole covers 1 - 1/e of the way, the 50 ms pole a tenth of that.
  EXPECT_NEAR(rise_0, 3.0103f * (1.0f - std::exp(-1.0f)), 0.05f);
  // About 3.52 dB of the 36.99 dB to go, against a rise of 1.90 dB: the slower pole still moves
  // more decibels here because its distance is longer.
  EXPECT_NEAR(fall_1, (40.0f - 3.0103f) * (1.0f - std::exp(-0.1f)), 0.2f);
  g.blocks(400);
  EXPECT_EQ(g.db(0), 0.0f);  // snapped to its target
  EXPECT_EQ(g.db(1), -40.0f);
  EXPECT_GT(g.members[1]->node.strip->automix_reduction.peek(), 39.9f);
}

TEST(Automix, GainRampsAndLeavingTheGroup) {
  Group g;
  Member& a = g.add();
  g.add();
  g.blocks(300);
  const float settled = std::pow(10.0f, -3.0103f / 20.0f);
  EXPECT_NEAR(a.node.automix_gain[0], settled, 1e-4f);
  EXPECT_NEAR(a.node.automix_gain[1], settled, 1e-4f);

  // Only the node's pointer is dropped; its strip is still listed in rt->members.
  a.node.automix.reset();  // leaves: glides back to unity, then lets go
  g.blocks(1);
  // The pair holds the gains at the start and end of the block, so a larger second value means the
  // gain is rising within it.
  EXPECT_GT(a.node.automix_gain[1], a.node.automix_gain[0]);
  g.blocks(300);
  EXPECT_EQ(a.node.automix_gain[0], 1.0f);
  EXPECT_EQ(a.node.automix_gain[1], 1.0f);
  EXPECT_FALSE(a.node.strip->automix_live.load());
}

TEST(Automix, GroupOffGlidesHomeAndQuietNodesHold) {
  Group g;
  g.add();
  Member& b = g.add();
  // 0.1 against 0.5 is 0.01 / 0.26 of the power, about -14.1 dB, well clear of unity so that a
  // hold can be told from a glide.
  b.level = 0.1f;
  g.blocks(300);
  const float held = g.db(1);
  ASSERT_LT(held, -10.0f);
  b.node.quiet = true;  // a ghost keeps its gain and measures nothing
  const std::array<float, 2> before = b.node.automix_gain;
  g.blocks(5);
  EXPECT_EQ(g.db(1), held);
  EXPECT_NEAR(b.node.automix_gain[1], std::pow(10.0f, held / 20.0f), 1e-5f);
  EXPECT_EQ(b.node.automix_gain, before);
  b.node.quiet = false;
  g.rt->on.store(false);
  g.blocks(300);
  EXPECT_EQ(g.db(0), 0.0f);
  EXPECT_EQ(g.db(1), 0.0f);
}

TEST(Automix, StereoMemberUsesItsLouderChannel) {
  Group mono, stereo;
  mono.add(1).level = 0.5f;
  mono.add(1).level = 0.5f;
  stereo.add(2).level = 0.5f;  // right channel at a quarter: the left decides
  stereo.add(1).level = 0.5f;
  mono.blocks(300);
  stereo.blocks(300);
  EXPECT_NEAR(stereo.db(0), mono.db(0), 1e-4f);
  // The louder channel alone gives 0.5; averaging 0.5 with the right channel's 0.125 would give
  // 0.3125.
  EXPECT_NEAR(stereo.members[0]->node.strip->automix_env.load(), 0.5f, 1e-6f);
}

TEST(Automix, FastFormulas) {
  const std::pair<float, float> gains[] = {
      {0.0f, 1.0f}, {-6.0206f, 0.5f}, {-40.0f, 0.01f}, {-3.0103f, 0.70710677f}};
  for (const auto& [d, g] : gains) EXPECT_NEAR(automix_gain_of(d), g, g * 2e-5f) << d;
  const std::pair<float, float> shares[] = {{1.0f, 0.0f},   {0.5f, -3.0103f}, {0.25f, -6.0206f},
                                            {0.0f, -40.0f}, {1e-9f, -40.0f},  {-1.0f, -40.0f}};
  // Shares below 0.0001 stop at the floor: 1e-9 would be -90 dB, and zero or a negative share has
  // no finite logarithm.
  for (const auto& [s, d] : shares) EXPECT_NEAR(automix_share_db(s), d, 1e-4f) << s;
}

}  // namespace
}  // namespace engine::plan
