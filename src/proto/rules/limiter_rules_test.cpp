/*
 * Checks limiter rules from command to delta to state, then the repair of loaded values and the
 * look-ahead count.
 */
#include "src/proto/rules/limiter_rules.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

TEST(LimiterRules, SetLimiter) {
  MixerState s;
  s.groups = std::vector<DelayGroup>(2);
  Limiter l;
  l.on = true;
  l.ceiling_db = 0.0f;
  // With two groups, 3 is the first number without a limiter.
  EXPECT_EQ(outcome(rule_for(s, cmd::SetLimiter{3, l})), "refused: no such delay group");
  EXPECT_EQ(outcome(rule_for(s, cmd::SetLimiter{0, s.limiter})), "nothing");
  // Capped into what it is already: no change.
  Limiter wild = s.limiter;
  // NaN never equals itself, so "nothing" here shows that capping replaces it before the
  // comparison.
  wild.release_ms = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(outcome(rule_for(s, cmd::SetLimiter{0, wild})), "nothing");

  const auto r = rule_for(s, cmd::SetLimiter{2, l});
  // Both layers must hold a value before the delta can be read through them.
  ASSERT_TRUE(r && *r);
  const auto& d = std::get<delta::Limiter>(**r);
  EXPECT_EQ(d.number, 2);
  // The requested ceiling of 0 is capped to -0.1, and the delta carries the capped value.
  EXPECT_EQ(d.limiter.ceiling_db, -0.1f);
  apply_to(s, d);
  EXPECT_EQ(s.groups[1].limiter, d.limiter);
  EXPECT_EQ(s.groups[0].limiter, Limiter{});
  apply_to(s, delta::Limiter{0, d.limiter});
  EXPECT_EQ(s.limiter, d.limiter);

  const MixerState before = s;
  apply_to(s, delta::Limiter{3, Limiter{}});
  EXPECT_EQ(s, before);
}

TEST(LimiterRules, LoadRepairAndLookAhead) {
  MixerState s;
  s.groups = std::vector<DelayGroup>(2);
  s.limiter.look_ms = 25.0f;
  s.groups[1].limiter.ceiling_db = -60.0f;
  EXPECT_EQ(repair_limiters(s), 2u);
  EXPECT_EQ(s.limiter.look_ms, 10.0f);
  EXPECT_EQ(s.groups[1].limiter.ceiling_db, -40.0f);
  // A second pass finds nothing, so repaired values are stable under capping.
  EXPECT_EQ(repair_limiters(s), 0u);

  Limiter l;
  l.look_ms = 10.0f;
  EXPECT_EQ(look_ahead_samples(l, 96000), 960u);
  // 10 ms at 192000 is 1920 samples, cut to 1023.
  EXPECT_EQ(look_ahead_samples(l, 192000), 1023u);
  l.look_ms = 0.03125f;  // 1.5 samples at 48 kHz: halves go away from zero
  EXPECT_EQ(look_ahead_samples(l, 48000), 2u);
}

}  // namespace
}  // namespace proto
