/*
 * Checks route planning on hand-built states and route making through a Load with a fake judge.
 * The planning tests compare returned pairs and moves directly, in order. The tests that make
 * routes either look into the Load's state or apply the returned batch to a copy of the start
 * state, which also shows that the batch is complete on its own. Ids are set by hand where a test
 * later expects a given strip or connection.
 */
#include "src/proto/recall/template_routes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/load_work_testing.hpp"

namespace proto {
namespace template_routes_test {

using namespace check_testing;
using load_testing::fake_arms;

// auto_to lists the templates whose strips should get a route, shared_to those reached through one
// shared send strip. The two are independent, so a test can set either alone.
Template tmpl(std::uint32_t id, std::vector<std::uint32_t> auto_to,
              std::vector<std::uint32_t> shared_to = {}) {
  Template t;
  t.id = id;
  t.name = "T" + std::to_string(id);
  t.auto_to = std::move(auto_to);
  t.shared_to = std::move(shared_to);
  return t;
}

Strip of(std::uint32_t id, std::string name, std::optional<std::uint32_t> t) {
  Strip s = strip(id, std::move(name));
  s.template_ = t;
  return s;
}

AutoRoute r(std::uint32_t a, std::uint32_t b) {
  return {StripId{a}, StripId{b}};
}

TEST(AutoRoutesFor, WhichStripsAndWhichWay) {
  MixerState s = fresh();
  // Templates 1 and 2 name each other, so every eligible strip of template 2 gives a route each
  // way.
  s.templates = {tmpl(1, {2}), tmpl(2, {1})};
  Strip send = of(5, "Send", 2);
  // The send strip, the editor and the control strip all carry template 2, so what keeps them out
  // of the result is not being ordinary.
  send.send_of = StripId{3};
  Strip editor = of(6, "Editor", 2);
  editor.edits = 2;
  Strip control = of(7, "Control", 2);
  control.group = Group{};
  s.strips = {of(1, "A", 1), of(2, "S", 2), of(3, "Plain", std::nullopt), send, editor,
              control,       of(8, "U", 2)};
  // The order is part of the expectation: strips in state order, and for each the route out of
  // strip 1 before the route into it.
  EXPECT_EQ(auto_routes_for(s, StripId{1}),
            (std::vector<AutoRoute>{r(1, 2), r(2, 1), r(1, 8), r(8, 1)}));
  // Strip 3 exists but has no template, and strip 99 does not exist; both give an empty list.
  EXPECT_TRUE(auto_routes_for(s, StripId{3}).empty());
  EXPECT_TRUE(auto_routes_for(s, StripId{99}).empty());

  // A route from a send strip of strip 1 into strip 2 links them both ways.
  Strip own_send = strip(9);
  own_send.send_of = StripId{1};
  s.strips.push_back(own_send);
  s.connections = {route(1, 1, 9), route(2, 9, 2)};
  EXPECT_EQ(auto_routes_for(s, StripId{1}), (std::vector<AutoRoute>{r(1, 8), r(8, 1)}));
}

TEST(RunRoute, TheDestinationChoosesTheSend) {
  MixerState s = fresh();
  Strip from = strip(1, "Src");
  // Differs from the pre-fader fallback, so the Pre expectation below shows that the tap really
  // comes from the source strip.
  from.send_tap = tap::Input{};
  Strip post = strip(2, "Post");
  post.takes = SendKind::Post;
  Strip pre = strip(3, "Pre");
  pre.takes = SendKind::Pre;
  s.strips = {from, post, pre, strip(4, "Group")};
  s.next_conn = 1;
  Load load{s, {}, {}, {}, fake_arms()};
  run_route(load, StripId{1}, StripId{2});
  run_route(load, StripId{1}, StripId{3});
  run_route(load, StripId{1}, StripId{4});
  // Strip 9 does not exist; the fake judge lets the route through, which reaches the fallback tap.
  run_route(load, StripId{9}, StripId{3});
  ASSERT_EQ(load.state.connections.size(), 4u);
  const auto send_of = [&](std::size_t i) {
    return std::get<source::Strip>(load.state.connections[i].from).send;
  };
  EXPECT_EQ(send_of(0), Send(send::Post{-90.0f}));
  EXPECT_EQ(send_of(1), Send(send::Pre{tap::Input{}, -90.0f, true, true}));
  EXPECT_EQ(send_of(2), Send(send::Group{}));
  EXPECT_EQ(send_of(3), Send(send::Pre{tap::PreFader{}, -90.0f, true, true}));

  Load refused{
      s, {}, {}, {}, fake_arms([](const MixerState&, const Command&) -> std::optional<std::string> {
        return "it would close a loop";
      })};
  // Strip 7 is missing, so its name reads "?" in the notice, and a refused command must leave no
  // delta behind.
  run_route(refused, StripId{1}, StripId{7});
  EXPECT_EQ(refused.notices, std::vector<std::string>{"the route Src → ?: it would close a loop"});
  EXPECT_TRUE(refused.deltas.empty());
}

TEST(ApplyRoutes, LaterStripsSeeEarlierRoutes) {
  MixerState s = fresh();
  // The template names itself, so A and B each ask for a route to the other.
  s.templates = {tmpl(1, {1})};
  s.strips = {of(1, "A", 1), of(2, "B", 1)};
  s.next_conn = 1;
  const StripId both[] = {StripId{1}, StripId{2}};
  const auto result = apply_routes(s, both, fake_arms());
  MixerState out = s;
  apply(out, result.batch);
  // A → B and B → A once each: B's own pass finds both already linked.
  EXPECT_EQ(out.connections.size(), 2u);
  EXPECT_TRUE(result.refusals.empty());

  // An unknown strip is not an error: the result still holds a Batch, with an empty list.
  const auto empty = auto_routes(s, StripId{99}, fake_arms());
  EXPECT_TRUE(std::get<delta::Batch>(empty.batch).list.empty());
}

TEST(SharedMoves, OneTapPointPerSharedSendStrip) {
  MixerState s = fresh();
  s.templates = {tmpl(1, {}, {2}), tmpl(2, {})};
  s.strips = {of(1, "G", 1), of(2, "H1", 2), of(3, "H2", 2), of(4, "H3", 2)};
  // No send strip exists yet, so route 10 sets the reference. Route 12 has the same Pre send and
  // joins it; route 11 is Post and stays out.
  s.connections = {route(10, 1, 2, pre(tap::PreFader{})), route(11, 1, 3, send::Post{-6.0f}),
                   route(12, 1, 4, pre(tap::PreFader{}))};
  const StripId g[] = {StripId{1}};
  EXPECT_EQ(shared_moves(s, g, true),
            (std::vector<SharedMove>{{ConnId{10}, StripId{1}, 2}, {ConnId{12}, StripId{1}, 2}}));

  // Post and Group count as one kind, so both routes move although their sends differ.
  s.connections = {route(10, 1, 2, send::Post{-6.0f}), route(11, 1, 3, send::Group{})};
  EXPECT_EQ(shared_moves(s, g, true).size(), 2u);
  // Strip 3 is a destination only: with from_only set nothing is found, without it route 11 is.
  // Route 10 touches no listed strip and is skipped before it can become the reference.
  const StripId h[] = {StripId{3}};
  EXPECT_TRUE(shared_moves(s, h, true).empty());
  EXPECT_EQ(shared_moves(s, h, false), (std::vector<SharedMove>{{ConnId{11}, StripId{1}, 2}}));
}

TEST(SharedRoutes, SecondRouteFindsTheSendStripOfTheFirst) {
  MixerState s = fresh();
  // Template 2 asks for nothing, so just the two routes out of strip 1 are made, and both fall
  // under shared_to.
  s.templates = {tmpl(1, {2}, {2}), tmpl(2, {})};
  s.strips = {of(1, "G", 1), of(2, "H1", 2), of(3, "H2", 2)};
  // The next strip made gets id 10, which the last expectation relies on.
  s.next_id = 10;
  s.next_conn = 1;
  std::vector<Command> seen;
  const auto result = auto_routes(s, StripId{1}, fake_arms({}, &seen));
  EXPECT_TRUE(result.refusals.empty());
  std::size_t added = 0, moved = 0;
  for (const auto& c : seen) {
    added += std::holds_alternative<cmd::AddSendStrip>(c);
    moved += std::holds_alternative<cmd::MoveSend>(c);
  }
  // Route one finds no send strip and adds one; route two finds it and is moved there.
  EXPECT_EQ(added, 1u);
  EXPECT_EQ(moved, 1u);
  MixerState out = s;
  apply(out, result.batch);
  EXPECT_EQ(shared_strip(out, StripId{1}, 2), StripId{10});
}

}  // namespace template_routes_test
}  // namespace proto
