/*
 * Exercises the solo rules on small hand-built states. Most checks ask rule_for and compare its
 * outcome as text: "nothing", "refused: ..." or the JSON of the change. Others pass the delta on
 * to apply_to and look at the state that results. The last test repairs an overfull loaded state
 * twice, and the second pass must find nothing left to do.
 */
#include "src/proto/rules/solo_rules.hpp"

#include <gtest/gtest.h>

#include <string>

#include "src/proto/testing/routing_testing.hpp"

namespace proto {
namespace {

using namespace routing_testing;
using Buses = std::vector<std::uint8_t>;

// Counting starts at 1 because the first bus is already in state.solo: a count of 4 adds B1, B2
// and B3. Counts above the maximum are allowed, to build states that need repair.
MixerState with_buses(std::size_t count) {
  MixerState s;
  for (std::size_t i = 1; i < count; ++i) s.solo_buses.push_back(SoloBus{"B" + std::to_string(i)});
  return s;
}

// Joins the first bus and the further ones into the single list that SetSoloBuses carries, so
// index 0 is state.solo.
std::vector<SoloBus> buses_of(const MixerState& s) {
  std::vector<SoloBus> out{s.solo};
  out.insert(out.end(), s.solo_buses.begin(), s.solo_buses.end());
  return out;
}

TEST(SoloRules, SaneSoloTo) {
  EXPECT_EQ(sane_solo_to(Buses{3, 0, 3, 1}, 2), (Buses{0, 1}));
  EXPECT_EQ(sane_solo_to(Buses{7, 6, 6}, 8), (Buses{6, 7}));
  EXPECT_EQ(sane_solo_to(Buses{}, 8), Buses{});
  EXPECT_EQ(sane_solo_to(Buses{5}, 1), Buses{});
  EXPECT_EQ(solo_bus_count(with_buses(9)), 8);  // a list too long counts its first 8
}

TEST(SoloRules, SetSoloBusesCounts) {
  struct Case {
    std::size_t now;
    std::size_t sent;
    std::string out;
  };
  const Case cases[] = {
      {8, 9, "refused: 1 to 8 solo buses"},
      {1, 0, "refused: 1 to 8 solo buses"},
      {3, 2, "refused: remove a solo bus with its ✕"},
      {3, 5, "refused: add one solo bus at a time"},
      {3, 3, "nothing"},
      {1, 1, "nothing"},
  };
  for (const auto& c : cases) {
    const MixerState s = with_buses(c.now);
    // The helpers can't make an empty list, since the first bus is always there, so a count of 0
    // is built as one bus and then cut.
    auto sent = buses_of(with_buses(std::max<std::size_t>(c.sent, 1)));
    sent.resize(c.sent);
    EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})), c.out) << c.now << " " << c.sent;
  }
  // From 3 buses this adds a fourth; from 8 it sends 8 again. The changed last name makes the full
  // list differ from the stored one, which shows that buses can still be edited at the maximum.
  for (const std::size_t now : {3u, 8u}) {
    const MixerState s = with_buses(now);
    auto sent = buses_of(with_buses(std::min<std::size_t>(now + 1, 8)));
    sent.back().name += "!";
    const auto r = rule_for(s, cmd::SetSoloBuses{sent});
    EXPECT_EQ(outcome(r), json(Delta{delta::SoloBuses{sent}})) << now;
  }
}

TEST(SoloRules, SetSoloBusesRepairsAndChecksFollow) {
  MixerState s = with_buses(2);
  s.strips = {channel(1), channel(2), channel(3)};
  // Bus 0 feeds strip 2 and strip 2 feeds strip 3, so strips 2 and 3 can't be followed while strip
  // 1 can.
  s.connections = {from_solo(1, 0, dest::Strip{StripId{2}}), route(2, 2, 3)};

  auto sent = buses_of(s);
  // The cut at 32 falls among the single-byte letters, so the two accented ones vanish whole.
  sent[1].name = std::string(38, 'a') + "éé";  // 40 characters
  sent[1].pfl_tap = tap::AfterInsert{7};
  sent[0].pfl_tap = tap::AfterStage{strip_dsp::params::Stage::Fader};
  sent[0].follow = StripId{1};
  const auto r = rule_for(s, cmd::SetSoloBuses{sent});
  ASSERT_TRUE(r && *r);
  apply_to(s, std::get<delta::SoloBuses>(**r));
  EXPECT_EQ(s.solo_buses[0].name, std::string(32, 'a'));
  EXPECT_EQ(s.solo_buses[0].pfl_tap, Tap{tap::AfterInsert{4}});
  EXPECT_EQ(s.solo.pfl_tap, Tap{tap::PreFader{}});
  EXPECT_EQ(s.solo.follow, StripId{1});
  // The list still carries the long name and the unusable taps, yet it equals the state once the
  // rule has mended its copy.
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})), "nothing");

  sent[1].follow = StripId{9};
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})), "refused: that strip no longer exists");
  sent[1].follow = StripId{3};  // fed by bus 0 through strip 2
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})),
            "refused: fed by Solo: Solo can't follow it");
  // The buses are checked in order, and the counts before any of them.
  sent[0].follow = StripId{9};
  // Bus 1 still follows strip 3, so this answer shows that the fault of bus 0 is reported first.
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})), "refused: that strip no longer exists");
  // Four buses against the two in use is one too many, and that hides both follow faults.
  sent.resize(4);
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloBuses{sent})), "refused: add one solo bus at a time");
}

TEST(SoloRules, RemovingABusRenumbers) {
  MixerState s = with_buses(4);
  Strip a = channel(1);
  a.solo_to = {0, 2, 3};
  s.strips = {a};
  Template t;
  t.file.strip.solo_to = {1, 3};
  t.file.inputs = {from_solo(9, 3, dest::Strip{StripId{0}})};
  s.templates = {t};
  s.connections = {from_solo(1, 2, dest::Hw{port("d", 0)}), from_solo(2, 3, dest::Hw{port("d", 1)}),
                   from_solo(3, 1, dest::Hw{port("d", 2)})};

  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveSoloBus{0})),
            "refused: the first solo bus can't be removed");
  // The state has buses 0 to 3, so 4 is the first number past the end.
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveSoloBus{4})), "nothing");
  EXPECT_EQ(outcome(rule_for(s, cmd::RemoveSoloBus{2})), json(Delta{delta::SoloBusRemoved{2}}));

  apply_to(s, delta::SoloBusRemoved{2});
  EXPECT_EQ(s.solo_buses.size(), 2u);
  // B2 was bus 2 and is gone; B3 moves from bus 3 into its place.
  EXPECT_EQ(s.solo_buses[1].name, "B3");
  EXPECT_EQ(s.strips[0].solo_to, (Buses{0, 2}));
  EXPECT_EQ(s.templates[0].file.strip.solo_to, (Buses{1, 2}));
  EXPECT_EQ(s.templates[0].file.inputs[0].from, Source{source::Solo{2}});
  // Connection 1 came from the removed bus and is dropped. Connection 2 moves from bus 3 to 2, and
  // connection 3 stays on bus 1.
  ASSERT_EQ(s.connections.size(), 2u);
  EXPECT_EQ(s.connections[0].id, ConnId{2});
  EXPECT_EQ(s.connections[0].from, Source{source::Solo{2}});
  EXPECT_EQ(s.connections[1].from, Source{source::Solo{1}});

  const MixerState before = s;
  // Three buses are left, so 3 is now out of range, and 0 is the first bus, which stays.
  apply_to(s, delta::SoloBusRemoved{3});
  apply_to(s, delta::SoloBusRemoved{0});
  EXPECT_EQ(s, before);
}

TEST(SoloRules, SoloAndExclusive) {
  MixerState s;
  Strip editor = channel(4);
  editor.edits = 1;
  Strip deaf = channel(6);
  deaf.solo_to.clear();
  s.strips = {channel(1), channel(2), channel(3), editor, control(5, Group{}), deaf, channel(7)};
  // Solo feeds strip 7 and also the control strip 5, so strip 5 has two reasons to be refused and
  // the case below fixes which one is given.
  s.connections = {from_solo(1, 0, dest::Strip{StripId{7}}),
                   from_solo(2, 0, dest::Strip{StripId{5}})};

  struct Case {
    std::uint32_t strip;
    bool on;
    std::string out;
  };
  s.solos = {StripId{1}};
  const Case cases[] = {
      {99, true, "nothing"},
      {1, true, "nothing"},
      {2, false, "nothing"},
      {4, true, "refused: a template has no signal to solo"},
      {5, true, "refused: a control strip has no signal to solo"},  // fed by Solo too
      {7, true, "refused: fed by Solo: soloing it would loop"},
      {6, true, "refused: sends to no solo bus: pick one in Edit › Input"},
      {2, true, R"({"Solos":[1,2]})"},
      {1, false, R"({"Solos":[]})"},
  };
  // No case applies its change, so every one is asked of the same state, with only strip 1 soloed.
  for (const auto& c : cases)
    EXPECT_EQ(outcome(rule_for(s, cmd::Solo{StripId{c.strip}, c.on})), c.out) << c.strip;

  s.solos = {StripId{1}, StripId{2}, StripId{3}};
  EXPECT_EQ(outcome(rule_for(s, cmd::SetSoloExclusive{false})), "nothing");
  const auto r = rule_for(s, cmd::SetSoloExclusive{true});
  ASSERT_TRUE(r && *r);
  apply_to(s, std::get<delta::SoloExclusive>(**r));
  // Strip 3 was last in the list and survives; soloing strip 2 afterwards replaces it instead of
  // joining it.
  EXPECT_EQ(s.solos, std::vector<StripId>{StripId{3}});
  EXPECT_EQ(outcome(rule_for(s, cmd::Solo{StripId{2}, true})), R"({"Solos":[2]})");
}

TEST(SoloRules, ClearSolos) {
  MixerState s;
  s.strips = {channel(1), channel(2), channel(3)};
  EXPECT_EQ(outcome(rule_for(s, cmd::ClearSolos{})), "nothing");

  s.solos = {StripId{1}};
  EXPECT_EQ(outcome(rule_for(s, cmd::ClearSolos{})), R"({"Solos":[]})");

  s.strips[1].section.eq.listen = 3;
  // Two listens on one strip still make one strip delta, so the batch holds strips 2 and 3 and
  // then the cleared solos.
  s.strips[2].section.gate.key_listen = true;
  s.strips[2].section.deess.listen = true;
  const auto r = rule_for(s, cmd::ClearSolos{});
  ASSERT_TRUE(r && *r);
  const auto& batch = std::get<delta::Batch>(**r).list;
  ASSERT_EQ(batch.size(), 3u);
  const Strip& two = std::get<delta::Strip>(batch[0]).strip;
  const Strip& three = std::get<delta::Strip>(batch[1]).strip;
  EXPECT_EQ(two.id, StripId{2});
  EXPECT_FALSE(any_listen(two) || any_listen(three));
  EXPECT_EQ(json(batch[2]), R"({"Solos":[]})");

  // With strip 2 the only one left listening, the change is a bare strip delta; the get would
  // throw on a batch.
  s.solos.clear();
  s.strips[2].section = {};
  EXPECT_EQ(std::get<delta::Strip>(**rule_for(s, cmd::ClearSolos{})).strip.id, StripId{2});
}

TEST(SoloRules, LoadRepair) {
  MixerState s = with_buses(10);
  s.strips = {channel(1), channel(2)};
  s.strips[0].solo_to = {9, 3, 0, 3};
  s.connections = {from_solo(1, 0, dest::Strip{StripId{2}})};
  s.solo.name = std::string(33, 'x');
  s.solo.follow = StripId{2};  // fed by a bus
  s.solo_buses[0].follow = StripId{7};
  s.solo_buses[1].pfl_tap = tap::AfterStage{strip_dsp::params::Stage::Inserts};

  // The six are the list cut from 9 further buses to 7, the first bus's name, its follow, the
  // missing strip followed by the next bus, the tap of the one after, and strip 1's solo_to.
  EXPECT_EQ(repair_solo(s), 6u);
  EXPECT_EQ(s.solo_buses.size(), 7u);
  EXPECT_EQ(s.solo.name.size(), 32u);
  EXPECT_FALSE(s.solo.follow || s.solo_buses[0].follow);
  EXPECT_EQ(s.solo_buses[1].pfl_tap, Tap{tap::PreFader{}});
  EXPECT_EQ(s.strips[0].solo_to, (Buses{0, 3}));
  EXPECT_EQ(repair_solo(s), 0u);
}

}  // namespace
}  // namespace proto
