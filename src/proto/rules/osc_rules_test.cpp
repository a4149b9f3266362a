/*
 * Checks the oscillator rules on small hand-built states. The `rule_for` calls take a const state
 * and only return an outcome, so one state can serve several requests in a row, while `apply_to`
 * and `repair_oscs` change the state in place. Outcomes are compared as text through `outcome`, or
 * the list is taken out of the delta when its contents matter.
 */
#include "src/proto/rules/osc_rules.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();

Osc osc(std::uint32_t id) {
  Osc o;
  o.id = id;
  return o;
}

std::vector<std::uint32_t> ids(const std::vector<Osc>& oscs) {
  std::vector<std::uint32_t> out;
  for (const auto& o : oscs) out.push_back(o.id);
  return out;
}

TEST(OscRules, AddOsc) {
  MixerState s;
  // The ids are out of order to show that the new id follows the largest one: 4 + 1 = 5, not 2 + 1
  // from the last entry.
  s.oscs = {osc(0), osc(4), osc(2)};
  auto r = rule_for(s, cmd::AddOsc{});
  ASSERT_TRUE(r && *r);
  const auto& added = std::get<delta::Oscs>(**r).oscs;
  EXPECT_EQ(ids(added), (std::vector<std::uint32_t>{0, 4, 2, 5}));
  EXPECT_EQ(added.back(), osc(5));  // off, pink, 1000 Hz, 4 s, -20 dB

  // The next id saturates, so a list that already holds kTop gets a second kTop. Ids can therefore
  // repeat at the top of the range.
  s.oscs = {osc(kTop), osc(1)};
  r = rule_for(s, cmd::AddOsc{});
  EXPECT_EQ(std::get<delta::Oscs>(**r).oscs.back().id, kTop);
  EXPECT_EQ(next_osc_id({}), 0u);

  s.oscs = std::vector<Osc>(8);
  EXPECT_EQ(outcome(rule_for(s, cmd::AddOsc{})), "refused: at most 8 oscillators");
}

TEST(OscRules, SetOsc) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  MixerState s;
  s.oscs = {osc(0), osc(kTop), osc(kTop)};
  s.oscs[0].hz = 20.0f;
  struct Case {
    std::uint32_t id;
    OscEdit edit;
    std::string out;
  };
  // Infinity and NaN are refused, not clamped. A finite value is clamped before it is compared
  // with the stored one, and an unknown id such as 7 gives no change.
  const Case cases[] = {
      {7, osc_edit::On{true}, "nothing"},
      {0, osc_edit::Hz{std::numeric_limits<float>::infinity()},
       "refused: the frequency is not a number"},
      {0, osc_edit::Level{kNaN}, "refused: the level is not a number"},
      {0, osc_edit::Secs{kNaN}, "refused: the sweep length is not a number"},
      {0, osc_edit::Hz{5.0f}, "nothing"},  // clamps to the 20 Hz it has
      {0, osc_edit::Signal{OscSignal::Pink}, "nothing"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(rule_for(s, cmd::SetOsc{c.id, c.edit})), c.out) << serde::to_debug(c.edit);

  // The list in the delta carries the clamped value, 0 dB for a request of 6, and `s` itself keeps
  // its old level.
  auto r = rule_for(s, cmd::SetOsc{0, osc_edit::Level{6.0f}});
  EXPECT_EQ(std::get<delta::Oscs>(**r).oscs[0].level_db, 0.0f);
  r = rule_for(s, cmd::SetOsc{0, osc_edit::Secs{60.0f}});
  EXPECT_EQ(std::get<delta::Oscs>(**r).oscs[0].secs, 30.0f);

  // With repeated ids at the top of the range the first one is edited.
  r = rule_for(s, cmd::SetOsc{kTop, osc_edit::On{true}});
  const auto& oscs = std::get<delta::Oscs>(**r).oscs;
  EXPECT_TRUE(oscs[1].on);
  EXPECT_FALSE(oscs[2].on);
}

TEST(OscRules, RemoveOscRenumbersRoutes) {
  MixerState s;
  s.oscs = {osc(0), osc(1), osc(2)};
  s.connections = {from_osc(1, 1, dest::Strip{StripId{1}}), from_osc(2, 2, dest::Strip{StripId{2}}),
                   from_osc(3, 0, dest::Strip{StripId{3}})};
  // The message counts from 1, so position 0 is called Osc 1.
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveOsc{0})), "refused: Osc 1 can't be removed");
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveOsc{3})), "nothing");
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveOsc{1})), R"({"OscRemoved":1})");

  apply_to(s, delta::OscRemoved{1});
  EXPECT_EQ(ids(s.oscs), (std::vector<std::uint32_t>{0, 2}));
  ASSERT_EQ(s.connections.size(), 2u);
  // Route 1 went with its oscillator. Route 2 now names position 1, where the oscillator with id 2
  // has moved, and route 3 keeps position 0.
  EXPECT_EQ(s.connections[0].id, ConnId{2});
  EXPECT_EQ(s.connections[0].from, Source{source::Osc{1}});
  EXPECT_EQ(s.connections[1].from, Source{source::Osc{0}});

  // Removal goes by position, not id: two oscillators are left, so 2 is past the end although one
  // of them has id 2.
  const MixerState before = s;
  apply_to(s, delta::OscRemoved{0});
  apply_to(s, delta::OscRemoved{2});
  EXPECT_EQ(s, before);
}

TEST(OscRules, LoadRepair) {
  MixerState s;
  s.oscs = std::vector<Osc>(9);
  for (std::uint32_t i = 0; i < 9; ++i) s.oscs[i].id = 10 + i;
  s.oscs[0].hz = std::numeric_limits<float>::quiet_NaN();
  s.oscs[1].secs = 0.1f;
  s.oscs[2].level_db = -std::numeric_limits<float>::infinity();
  // The four repairs are the cut from nine oscillators to eight and one bad value in each of the
  // first three. Non-finite values fall back to 1000 Hz and -20 dB, while the finite 0.1 s is
  // raised to the 0.5 s minimum.
  EXPECT_EQ(repair_oscs(s), 4u);
  EXPECT_EQ(s.oscs.size(), 8u);
  EXPECT_EQ(s.oscs[0].hz, 1000.0f);
  EXPECT_EQ(s.oscs[1].secs, 0.5f);
  EXPECT_EQ(s.oscs[2].level_db, -20.0f);

  // The first holder of an id keeps it and a later one gets the next after the largest, here 3 + 1
  // = 4.
  s.oscs = {osc(3), osc(3), osc(1)};
  EXPECT_EQ(repair_oscs(s), 1u);
  EXPECT_EQ(ids(s.oscs), (std::vector<std::uint32_t>{3, 4, 1}));
  s.oscs = {osc(5), osc(5), osc(5)};
  repair_oscs(s);
  EXPECT_EQ(ids(s.oscs), (std::vector<std::uint32_t>{5, 6, 7}));
  s.oscs = {osc(kTop), osc(kTop)};
  EXPECT_EQ(repair_oscs(s), 0u);  // no id left to give
}

}  // namespace
}  // namespace proto
