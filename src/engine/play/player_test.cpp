/*
 * Checks the state of a new player and that tracks don't share ring cells.
 */
#include "src/engine/play/player.hpp"

#include <gtest/gtest.h>

namespace engine::play {
namespace {

TEST(Player, StartsStoppedSilentAndWithEveryTrackOn) {
  // The capacity of 0 is deliberate: it must come out as 1, which makes `ring(t)[0]` below a valid
  // element.
  Player p(44100, 3, 0, 1000);
  EXPECT_EQ(p.rate(), 44100u);
  EXPECT_EQ(p.capacity(), 1u);
  EXPECT_EQ(p.length.load(), 1000u);
  EXPECT_TRUE(p.paused.load());
  EXPECT_FALSE(p.flush.load());
  for (std::size_t t = 0; t < p.tracks(); ++t) {
    EXPECT_TRUE(p.on(t).load());
    EXPECT_EQ(p.gain(t).load(), 1.0f);
    EXPECT_EQ(p.meter(t).peek(), 0.0f);
    EXPECT_EQ(p.ring(t)[0], 0.0f);
  }
  // Tracks are separate rows of the ring.
  p.ring(1)[0] = 5.0f;
  EXPECT_EQ(p.ring(0)[0], 0.0f);
  EXPECT_EQ(p.ring(2)[0], 0.0f);
}

}  // namespace
}  // namespace engine::play
