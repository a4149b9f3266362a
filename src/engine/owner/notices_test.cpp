/*
 * Checks the message texts and both throttles at their time limits, passing in made-up times so
 * that nothing waits.
 */
#include "src/engine/owner/notices.hpp"

#include <gtest/gtest.h>

namespace engine {
namespace {

using namespace std::chrono_literals;
const SteadyTime t0 = SteadyTime{} + 1h;

TEST(Notices, OfferTextLosesTheSettingsHint) {
  EXPECT_EQ(offer_text("too late: raise it in Settings: raise it in Settings", false), "too late.");
  EXPECT_EQ(offer_text("too late: raise it in Settings", true), "too late. Raise and load again.");
  EXPECT_EQ(offer_text("too late", false), "too late.");
}

TEST(Notices, OnceASecondPerKey) {
  OneSecond table;
  EXPECT_TRUE(table.first("link lost", t0));
  EXPECT_FALSE(table.first("link lost", t0 + 400ms));
  EXPECT_TRUE(table.first("other", t0 + 400ms));
  // At 999 ms the key still blocks; at exactly 1 s it goes. "other" is then only 600 ms old and
  // stays, which with the key added again makes the final size 2.
  table.expire(t0 + 999ms);
  EXPECT_FALSE(table.first("link lost", t0 + 999ms));
  table.expire(t0 + 1s);
  EXPECT_TRUE(table.first("link lost", t0 + 1s));
  EXPECT_EQ(table.size(), 2u);
}

TEST(Notices, LeftOutIsShortWithTheRestInTheLog) {
  EXPECT_EQ(left_out({"Kick"}), "Kick");
  EXPECT_EQ(left_out({"Kick", "Snare", "Hat"}), "Kick, and 2 more (in the engine log)");
}

TEST(Notices, RefusalsAreRateLimited) {
  struct Step {
    std::string text;
    std::chrono::milliseconds at;
    bool shown;
  };
  // Times count from the start of each run. In the last one, "already connected" leaves no trace,
  // so the next text passes after 10 ms despite the 100 ms gap.
  const std::vector<std::vector<Step>> runs = {
      {{"no such strip", 0ms, true}, {"no such layer", 50ms, false}},
      {{"no such strip", 0ms, true}, {"no such strip", 500ms, false}},
      {{"no such strip", 0ms, true}, {"no such strip", 1500ms, true}},
      {{"no such strip", 0ms, true}, {"no such layer", 150ms, true}},
      {{"already connected", 0ms, false}, {"no such strip", 10ms, true}},
  };
  for (const auto& run : runs) {
    // A new gate per run, so no earlier text counts.
    RefusalGate gate;
    for (const auto& s : run) EXPECT_EQ(gate.show(s.text, t0 + s.at), s.shown) << s.text;
  }
}

}  // namespace
}  // namespace engine
