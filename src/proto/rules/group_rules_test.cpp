/*
 * Covers the automix group rules from command to repaired state. Command results are compared
 * mostly as text through outcome, while removal and repair are checked on the changed state
 * itself. The expectations rely on limits of 8 groups, 32 name characters and weights within 15 dB
 * either way.
 */
#include "src/proto/rules/group_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

Strip member(std::uint32_t id, std::uint8_t group, float weight = 0.0f) {
  Strip s = channel(id);
  s.automix = Automix{group, weight};
  return s;
}

TEST(AutomixRules, SetAndRemoveGroups) {
  MixerState s;
  s.automix = {AutomixGroup{"A"}, AutomixGroup{"B"}, AutomixGroup{"C"}};

  // Nine groups are one over the limit; that check comes before the one against shrinking.
  EXPECT_EQ(outcome(rule_for(s, cmd::SetAutomixGroups{std::vector<AutomixGroup>(9)})),
            "refused: at most 8 automix groups");
  EXPECT_EQ(outcome(rule_for(s, cmd::SetAutomixGroups{{AutomixGroup{"A"}}})),
            "refused: remove an automix group with its ✕");
  EXPECT_EQ(outcome(rule_for(s, cmd::SetAutomixGroups{s.automix})), "nothing");
  auto sent = s.automix;
  sent.push_back(AutomixGroup{std::string(40, 'n'), false});
  const auto r = rule_for(s, cmd::SetAutomixGroups{sent});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(std::get<delta::AutomixGroups>(**r).groups.back().name, std::string(32, 'n'));
  // Sending the name already cut to 32 characters must give the same delta as the 40-character
  // one.
  sent.back().name.resize(32);
  EXPECT_EQ(outcome(rule_for(s, cmd::SetAutomixGroups{sent})), outcome(r));

  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveAutomixGroup{0})),
            "refused: Automix 1 can't be removed");
  // With three groups, 3 is the first number past the end, which is ignored and not refused.
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveAutomixGroup{3})), "nothing");
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveAutomixGroup{1})), R"({"AutomixGroupRemoved":1})");
}

TEST(AutomixRules, RemovalRenumbersMemberships) {
  MixerState s;
  s.automix = {AutomixGroup{"A"}, AutomixGroup{"B"}, AutomixGroup{"C"}};
  // One strip after the removed group, one in it, one before it and one with no membership, so
  // each path of the renumbering runs.
  s.strips = {member(1, 2), member(2, 1), member(3, 0), channel(4)};
  Template t;
  // The template's strip must be renumbered along with the console's, here from 2 to 1.
  t.file.strip = member(0, 2);
  s.templates = {t};

  apply_to(s, delta::AutomixGroupRemoved{1});
  EXPECT_EQ(s.automix, (std::vector<AutomixGroup>{AutomixGroup{"A"}, AutomixGroup{"C"}}));
  EXPECT_EQ(s.strips[0].automix, (Automix{1, 0.0f}));
  EXPECT_FALSE(s.strips[1].automix);
  EXPECT_EQ(s.strips[2].automix, (Automix{0, 0.0f}));
  EXPECT_EQ(s.templates[0].file.strip.automix, (Automix{1, 0.0f}));

  const MixerState before = s;
  // Two groups remain, so number 2 no longer names one and the whole state must stay equal.
  apply_to(s, delta::AutomixGroupRemoved{2});
  EXPECT_EQ(s, before);
}

TEST(AutomixRules, MembershipOfACommand) {
  MixerState s;
  s.automix = {AutomixGroup{}, AutomixGroup{}};
  // Folds the three results into one string: the error, "none" for no membership, or group@weight.
  const auto text = [&](const Strip& strip) -> std::string {
    const auto r = sane_automix(s, strip);
    if (!r) return r.error();
    return *r ? std::to_string(int{(*r)->group}) + "@" + std::to_string((*r)->weight_db) : "none";
  };
  // Group 0 exists and the weight is fine, so being a send is the only ground for refusal.
  Strip sent = member(3, 0, 0.0f);
  sent.send_of = StripId{1};
  EXPECT_EQ(text(sent), "a send strip joins no automix group: its channel does");
  EXPECT_EQ(text(member(1, 2)), "no such automix group");
  EXPECT_EQ(text(member(1, 1, std::numeric_limits<float>::quiet_NaN())),
            "automix weight is not a number");
  EXPECT_EQ(text(member(1, 1, 20.0f)), "1@15.000000");
  EXPECT_EQ(text(member(1, 0, -20.0f)), "0@-15.000000");
  EXPECT_EQ(text(channel(1)), "none");
}

TEST(AutomixRules, LoadRepair) {
  MixerState s;
  s.automix = std::vector<AutomixGroup>(10);
  s.automix[0].name = std::string(33, 'g');
  Strip sent = member(3, 0);
  sent.send_of = StripId{1};
  s.strips = {member(1, 9), member(2, 1, std::numeric_limits<float>::infinity()), sent,
              member(4, 7, -16.0f), member(5, 0, 3.0f)};

  // One repair each for the list cut from 10 to 8, the 33-character name, group 9 that the cut
  // took away, the infinite weight, the send's membership and the weight of -16. The last strip is
  // already valid and adds none.
  EXPECT_EQ(repair_automix(s), 6u);
  EXPECT_EQ(s.automix.size(), 8u);
  EXPECT_EQ(s.automix[0].name.size(), 32u);
  EXPECT_FALSE(s.strips[0].automix || s.strips[2].automix);
  EXPECT_EQ(s.strips[1].automix, (Automix{1, 0.0f}));
  EXPECT_EQ(s.strips[3].automix, (Automix{7, -15.0f}));
  EXPECT_EQ(s.strips[4].automix, (Automix{0, 3.0f}));
  // A second pass finds nothing, so repaired values must themselves pass each check.
  EXPECT_EQ(repair_automix(s), 0u);
}

}  // namespace
}  // namespace proto
