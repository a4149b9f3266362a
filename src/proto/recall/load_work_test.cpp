/*
 * Tests Load in two parts. The first checks that keep, patch and sync ask for the expected
 * commands and leave the expected routes, using a judge from fake_arms that gathers what was
 * asked. The second opens marks on a fuller state, writes deltas with take and checks that rewind
 * restores the copy and the lists, that settle leaves writes open to an outer rewind, and that
 * change_since reports rewritten strips and routes. Both build on two_strips.
 */
#include "src/proto/recall/load_work.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/load_work_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using load_testing::fake_arms;

// New connections start at id 20, which the expected results below rely on; those made by hand use
// other ids.
MixerState two_strips() {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  s.next_id = 4;
  s.next_conn = 20;
  return s;
}

WantedRoute want(const Connection& c) {
  return WantedRoute{c, c.from, c.to};
}

template <class C>
std::size_t count_of(const std::vector<Command>& seen) {
  std::size_t n = 0;
  for (const auto& c : seen) n += std::holds_alternative<C>(c);
  return n;
}

TEST(LoadKeep, NothingRefusalAndDelta) {
  Load load{two_strips(), {}, {}, {}, {}};
  const MixerState before = load.state;
  // An Outcome that neither refuses nor carries a delta gives a null pointer and no notice.
  EXPECT_FALSE(load.keep(Outcome{}, "an input"));
  EXPECT_EQ(load.state, before);
  EXPECT_TRUE(load.deltas.empty());
  EXPECT_TRUE(load.notices.empty());

  EXPECT_FALSE(load.keep(refuse("no way"), "an output"));
  EXPECT_EQ(load.notices, std::vector<std::string>{"an output: no way"});
  EXPECT_EQ(load.state, before);

  // kept points into load.deltas, so it has to be read before anything else is kept.
  const auto kept = load.keep(Outcome(delta::Connected{route(7, 1, 2)}), "an output");
  ASSERT_TRUE(kept);
  ASSERT_EQ(load.deltas.size(), 1u);
  EXPECT_EQ(load.state.connections, Connections{route(7, 1, 2)});
  EXPECT_EQ(serde::to_json(load.batch()), serde::to_json(Delta(delta::Batch{{*kept}})));
}

TEST(LoadPatch, ConnectsThenSetsOnlyWhatDiffers) {
  std::vector<Command> seen;
  Load load{two_strips(), {}, {}, {}, fake_arms({}, &seen)};
  Connection c = route(0, 1, 2);
  load.patch(c, c.to, c.from, "an output");
  EXPECT_EQ(load.deltas.size(), 1u);  // Connect's defaults are already the wanted settings

  c.pan = -0.5f;
  c.slot = InputSlot::Secondary;
  // Connect makes route 21, as 20 went to the first call, and the changed pan and slot then need a
  // SetConnection: one delta plus two make three.
  load.patch(c, dest::Strip{StripId{3}}, c.from, "an output");
  ASSERT_EQ(load.deltas.size(), 3u);
  const auto& set = std::get<delta::Connected>(load.deltas[2]).connection;
  EXPECT_EQ(set.id, ConnId{21});
  EXPECT_EQ(set.pan, -0.5f);
  EXPECT_EQ(set.slot, InputSlot::Secondary);

  Load refused{
      two_strips(),
      {},
      {},
      {},
      fake_arms([](const MixerState&, const Command& command) -> std::optional<std::string> {
        if (std::holds_alternative<cmd::Connect>(command)) return "it would close a loop";
        return std::nullopt;
      })};
  // With Connect refused, keep returns null, and patch must leave without reading a connection id.
  refused.patch(c, c.to, c.from, "an input");
  EXPECT_TRUE(refused.deltas.empty());
  EXPECT_EQ(refused.notices, std::vector<std::string>{"an input: it would close a loop"});
}

// Pairing takes the first match in list order, which is why route 5 survives and 6 goes when the
// two share their ends.
TEST(LoadSync, MinimalChanges) {
  struct Case {
    const char* name;
    Connections have;
    std::vector<Connection> want;
    std::size_t disconnects, connects, sets;
    Connections after;  // the working connections afterwards
  };
  Connection panned = route(5, 1, 2);
  panned.pan = 0.25f;
  const Connection louder = route(5, 1, 2, send::Post{-6.0f});
  const std::vector<Case> cases = {
      {"same routes and settings",
       {route(5, 1, 2), from_port(6, port("in", 0), 1)},
       {route(0, 1, 2), from_port(0, port("in", 0), 1)},
       0,
       0,
       0,
       {route(5, 1, 2), from_port(6, port("in", 0), 1)}},
      {"only a pan differs", {route(5, 1, 2)}, {panned}, 0, 0, 1, {panned}},
      {"send level differs: paired by strip id", {route(5, 1, 2)}, {louder}, 0, 0, 1, {louder}},
      {"two of one route, one wanted",
       {route(5, 1, 2), route(6, 1, 2)},
       {route(0, 1, 2)},
       1,
       0,
       0,
       {route(5, 1, 2)}},
      {"one route wanted twice",
       {route(5, 1, 2)},
       {route(0, 1, 2), route(0, 1, 2)},
       0,
       1,
       0,
       {route(5, 1, 2), route(20, 1, 2)}},
  };
  for (const auto& k : cases) {
    std::vector<Command> seen;
    MixerState s = two_strips();
    s.connections = k.have;
    Load load{s, {}, {}, {}, fake_arms({}, &seen)};
    std::vector<WantedRoute> wanted;
    for (const auto& w : k.want) wanted.push_back(want(w));
    // sync gets the connections by value, so its own writes to load.state do not disturb the
    // pairing.
    load.sync(load.state.connections, wanted, "an output");
    EXPECT_EQ(count_of<cmd::Disconnect>(seen), k.disconnects) << k.name;
    EXPECT_EQ(count_of<cmd::SetConnection>(seen), k.sets) << k.name;
    EXPECT_EQ(load.state.connections, k.after) << k.name;
    EXPECT_TRUE(load.notices.empty()) << k.name;
    // A trial Connect is asked once more when it is made.
    EXPECT_EQ(count_of<cmd::Connect>(seen), 2 * k.connects) << k.name;
  }
}

// Route 5 finds no partner and is removed first. Then 1 to 9 is refused into later, 2 to 3 is made
// with id 20, and 1 to 3 pairs with route 6 and needs no command.
TEST(LoadSync, RemovalsComeFirstAndUnmadeRoutesWait) {
  std::vector<Command> seen;
  MixerState s = two_strips();
  s.connections = {route(5, 1, 2), route(6, 1, 3)};
  Load load{s,
            {},
            {},
            {},
            fake_arms(
                [](const MixerState&, const Command& c) -> std::optional<std::string> {
                  const auto* x = std::get_if<cmd::Connect>(&c);
                  if (x && std::get<dest::Strip>(x->to).id == StripId{9}) return "no such strip";
                  return std::nullopt;
                },
                &seen)};
  load.sync(load.state.connections,
            {want(route(0, 1, 9)), want(route(0, 2, 3)), want(route(0, 1, 3))}, "an output");
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cmd::Disconnect>(seen[0]));
  EXPECT_EQ(std::get<cmd::Disconnect>(seen[0]).conn, ConnId{5});
  for (std::size_t i = 1; i < seen.size(); ++i)
    EXPECT_FALSE(std::holds_alternative<cmd::Disconnect>(seen[i]));
  ASSERT_EQ(load.later.size(), 1u);
  EXPECT_EQ(load.later[0].to, Dest(dest::Strip{StripId{9}}));
  EXPECT_EQ(load.later[0].what, "an output");
  EXPECT_TRUE(load.notices.empty());
  EXPECT_EQ(load.state.connections, (Connections{route(6, 1, 3), route(20, 2, 3)}));
}

}  // namespace
}  // namespace proto

namespace proto {
namespace {

using namespace check_testing;

// A state where every kind of write an undo record follows has something to touch.
MixerState busy() {
  // The state has a soloed strip, a route between strips, one from a port, one to a port and a
  // saved preamp value, so a rewind that misses one of them shows up in the comparison.
  MixerState s = two_strips();
  s.strips[0].solo_to = {0};
  s.solos = {StripId{1}};
  s.connections = {route(10, 1, 2, pre(tap::PreFader{}, true)), from_port(11, port("in", 1), 1),
                   to_port(12, 2, port("out", 1))};
  s.connections[1].slot = InputSlot::Secondary;
  s.preamp_values = {{port("in", 1), SavedPreamp{}}};
  s.preamp_values[0].second.gain_db = 12.0f;
  // Starts as false so that a write which sets the flag shows as a difference.
  s.session.dirty = false;
  return s;
}

// Changing the tap also rewrites routes that follow it, here route 10, so one strip delta touches
// two places.
Strip tapped(Strip s) {
  s.send_tap = tap::Input{};
  s.fader_db = -3.0f;
  return s;
}

Strip listening(Strip s) {
  s.section.comp.listen = true;
  s.solo_to = {0};
  return s;
}

// Whatever was kept since a mark, rewinding gives back the very state, deltas and notices.
TEST(LoadMark, RewindRestoresEveryKindOfWrite) {
  const MixerState start = busy();
  // Reuses id 10 with destination 3 in place of 2, so taking it rewrites a route and does not add
  // one.
  Connection moved = route(10, 1, 3);
  struct Case {
    const char* name;
    std::vector<Delta> kept;
  };
  const std::vector<Case> cases = {
      {"a strip rewritten, its following taps too", {delta::Strip{tapped(start.strips[0])}}},
      {"a strip added", {delta::Strip{strip(9)}}},
      {"routes added, rewritten and removed",
       {delta::Connected{route(30, 2, 3)}, delta::Connected{moved}, delta::Disconnected{ConnId{11}},
        delta::Disconnected{ConnId{10}}}},
      {"a removed route that was never there", {delta::Disconnected{ConnId{99}}}},
      {"a listening strip", {delta::Strip{listening(start.strips[1])}}},
      {"a batch, then another kind",
       {delta::Batch{{delta::Strip{strip(9)}, delta::Connected{route(31, 9, 1)}}},
        delta::StripRemoved{StripId{2}}, delta::Tempo{90.0f}}},
  };
  for (const auto& c : cases) {
    // The load already holds a delta and a notice, so the mark saves lengths other than zero and
    // rewind must not empty those lists.
    Load load{start, {delta::Tempo{100.0f}}, {"earlier"}, {}, {}};
    const MixerState at_mark = load.state;
    LoadMark mark = load.mark();
    for (const auto& d : c.kept) load.take(d);
    load.notices.push_back("later");
    load.later.push_back(
        LaterRoute{route(0, 1, 2), source::Strip{StripId{1}}, dest::Strip{StripId{2}}, "x"});
    // Guards against a case that proves nothing; even removing the unknown route 99 is expected to
    // alter the copy.
    EXPECT_NE(load.state, at_mark) << c.name;
    load.rewind(std::move(mark));
    EXPECT_EQ(load.state, at_mark) << c.name << ": " << json(differing_fields(load.state, at_mark));
    EXPECT_EQ(load.deltas.size(), 1u) << c.name;
    EXPECT_EQ(load.notices, std::vector<std::string>{"earlier"}) << c.name;
    EXPECT_TRUE(load.later.empty()) << c.name;
    // The mark was opened with no steps stored, so none may remain.
    EXPECT_TRUE(load.steps.empty()) << c.name;
  }
}

TEST(LoadMark, SettledMarksKeepTheirWritesForAnOuterRewind) {
  Load load{busy(), {}, {}, {}, {}};
  const MixerState start = load.state;
  LoadMark outer = load.mark();
  load.take(delta::Connected{route(30, 2, 3)});
  // Opening the inner mark clears moved, so the true value below comes from the strip write and
  // not from route 30.
  LoadMark inner = load.mark();
  load.take(delta::Strip{tapped(load.state.strips[0])});
  EXPECT_TRUE(load.moved) << "a tap moved";
  load.settle(inner);
  const MixerState kept = load.state;
  // settle kept the inner steps, as the outer mark is still open. This third mark undoes only the
  // removal of route 12 and hands back the moved value it saved.
  LoadMark again = load.mark();
  load.take(delta::Disconnected{ConnId{12}});
  load.rewind(std::move(again));
  EXPECT_EQ(load.state, kept);
  EXPECT_TRUE(load.moved) << "the settled mark's moves still count";
  // Undoes route 30 and the strip write together, though the latter was settled.
  load.rewind(std::move(outer));
  EXPECT_EQ(load.state, start);
  EXPECT_TRUE(load.deltas.empty());
}

TEST(LoadMark, ChangeNamesTheRewrittenStripsAndRoutes) {
  Load load{busy(), {}, {}, {}, {}};
  LoadMark mark = load.mark();
  load.take(delta::Batch{
      {delta::Strip{tapped(load.state.strips[0])}, delta::Connected{route(30, 2, 3)}}});
  load.take(delta::Disconnected{ConnId{12}});
  const auto change = load.change_since(mark);
  ASSERT_TRUE(change);
  EXPECT_EQ(change->strips, std::vector<StripId>{StripId{1}});
  // Route 10 follows strip 1's tap, so it was rewritten with it.
  EXPECT_EQ(change->routes, (std::vector<ConnId>{ConnId{10}, ConnId{12}, ConnId{30}}));
  // Route 10 leads to strip 2 and route 30 to strip 3; route 12 ends at a port, so it feeds no
  // strip.
  EXPECT_EQ(change->fed, (std::vector<StripId>{StripId{2}, StripId{3}}));
  load.take(delta::Strip{strip(9)});
  EXPECT_FALSE(load.change_since(mark)) << "a strip added is more than a rewrite";
  load.settle(mark);
}

}  // namespace
}  // namespace proto
