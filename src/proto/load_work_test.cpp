/*
 * Tests keep, patch and sync on a small state of three strips. A judge from fake_arms takes the
 * place of the real checks; the tests can give it a function that refuses chosen commands and a
 * list, seen, that gathers the commands asked. That list, the kept deltas, the notices and the
 * working copy are then compared with what each step should leave.
 */
#include "src/proto/load_work.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/check_testing.hpp"
#include "src/proto/load_work_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;
using load_testing::fake_arms;

// next_id is set past the three strips, and new connections count up from 20, clear of the ids 5
// to 7 that the tests assign by hand.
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
  // A default Outcome has neither a refusal nor a delta, so keep returns nothing and leaves no
  // trace.
  EXPECT_FALSE(load.keep(Outcome{}, "an input"));
  EXPECT_EQ(load.state, before);
  EXPECT_TRUE(load.deltas.empty());
  EXPECT_TRUE(load.notices.empty());

  EXPECT_FALSE(load.keep(refuse("no way"), "an output"));
  EXPECT_EQ(load.notices, std::vector<std::string>{"an output: no way"});
  EXPECT_EQ(load.state, before);

  // keep does no judging of its own: a ready delta is applied as given, id 7 included.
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
  // The new destination makes this a second route, and its pan and slot differ from the defaults,
  // so a SetConnection follows the Connect.
  load.patch(c, dest::Strip{StripId{3}}, c.from, "an output");
  ASSERT_EQ(load.deltas.size(), 3u);
  // Entries 0 and 1 are the two Connects, with ids 20 and 21; entry 2 carries the settings for the
  // second.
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
  // Only Connect is refused, so patch has to return before it asks for SetConnection: there is no
  // connection id to set.
  refused.patch(c, c.to, c.from, "an input");
  EXPECT_TRUE(refused.deltas.empty());
  EXPECT_EQ(refused.notices, std::vector<std::string>{"an input: it would close a loop"});
}

// Each case starts from have, asks for want and checks both the commands and the resulting routes.
// The id in a wanted route is not used: sync takes it from the paired route or from Connect.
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
  // Only the send differs, so same_source_end still pairs it with route 5, while the full
  // comparison in sync sees a change and asks for SetConnection.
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
    load.sync(load.state.connections, wanted, "an output");
    EXPECT_EQ(count_of<cmd::Disconnect>(seen), k.disconnects) << k.name;
    EXPECT_EQ(count_of<cmd::SetConnection>(seen), k.sets) << k.name;
    EXPECT_EQ(load.state.connections, k.after) << k.name;
    EXPECT_TRUE(load.notices.empty()) << k.name;
    // A trial Connect is asked once more when it is made.
    EXPECT_EQ(count_of<cmd::Connect>(seen), 2 * k.connects) << k.name;
  }
}

// Of the routes held, 5 (1 to 2) is unwanted and 6 (1 to 3) is kept. Of those wanted, 1 to 9 is
// refused and waits, and 2 to 3 is made with id 20.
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
  // The refusal came from the trial Connect, whose outcome does not go through keep.
  EXPECT_TRUE(load.notices.empty());
  EXPECT_EQ(load.state.connections, (Connections{route(6, 1, 3), route(20, 2, 3)}));
}

}  // namespace
}  // namespace proto
