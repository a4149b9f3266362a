/*
 * Checks the index by running the same writes on two copies of a state, one through
 * `StateIndex::apply` and one through plain `apply`, and comparing the copies after each step.
 * `expect_answers` then works out the lookups by walking the state and holds the index to them.
 * One index lives through all the steps of a case, so a map left stale by one step shows up in the
 * answers after it or after a later one.
 */
#include "src/proto/apply/state_index.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "src/proto/apply/apply.hpp"
#include "src/proto/testing/check_testing.hpp"

namespace proto {
namespace {

using namespace check_testing;

// Strip 3 is a send of strip 2, and the routes include ones that begin or end at a port, so the
// link maps also meet routes with just one strip end. `next_id` and `next_conn` stand one past the
// highest ids used.
MixerState start() {
  MixerState s = fresh();
  s.strips = {strip(1), strip(2), strip(3)};
  s.strips[2].send_of = StripId{2};
  s.strips[0].solo_to = {0};
  s.next_id = 4;
  s.connections = {route(10, 1, 2, pre(tap::PreFader{}, true)), route(11, 2, 3),
                   to_port(12, 2, port("out", 1)), from_port(13, port("in", 1), 1)};
  s.connections[3].slot = InputSlot::Secondary;
  s.next_conn = 14;
  return s;
}

Strip listening(Strip s) {
  s.section.comp.listen = true;
  return s;
}

Strip send_of(Strip s, StripId of) {
  s.send_of = of;
  return s;
}

// Every answer of the index against a walk of the state, for every id there and one that is not.
void expect_answers(StateIndex& ix, const MixerState& s, const std::string& where) {
  SCOPED_TRACE(where);
  // Id 77 is on no strip in these cases, so the answers for a missing strip are compared as well;
  // 99 does the same for routes below.
  std::vector<StripId> ids{StripId{77}};
  for (const auto& x : s.strips) ids.push_back(x.id);
  for (const StripId id : ids) {
    const Strip* first = find_strip(s.strips, id);
    // Compares addresses: the index must point at the first matching strip in this very list, not
    // at an equal one.
    EXPECT_EQ(ix.strip(s, id), first) << id.value;
    std::size_t count = 0;
    std::vector<StripId> sends;
    for (const auto& x : s.strips) {
      count += x.id == id ? 1 : 0;
      if (x.send_of == id) sends.push_back(x.id);
    }
    EXPECT_EQ(ix.strip_count(s, id), std::min<std::size_t>(count, 2)) << id.value;
    EXPECT_EQ(ix.send_strips(s, id), sends) << id.value;
    std::vector<std::size_t> from;
    std::vector<std::size_t> to;
    for (std::size_t i = 0; i < s.connections.size(); ++i) {
      const auto* f = std::get_if<source::Strip>(&s.connections[i].from);
      const auto* t = std::get_if<dest::Strip>(&s.connections[i].to);
      if (f && f->id == id) from.push_back(i);
      if (t && t->id == id) to.push_back(i);
    }
    EXPECT_EQ(ix.routes_from(s, id), from) << id.value;
    EXPECT_EQ(ix.routes_to(s, id), to) << id.value;
  }
  std::vector<ConnId> routes{ConnId{99}};
  for (const auto& c : s.connections) routes.push_back(c.id);
  for (const ConnId id : routes) {
    std::optional<std::size_t> at;
    // Walks backwards so that the last assignment is the lowest position, which is the answer
    // wanted when two routes share an id.
    for (std::size_t i = s.connections.size(); i-- > 0;)
      if (s.connections[i].id == id) at = i;
    EXPECT_EQ(ix.route_at(s, id), at) << id.value;
  }
  EXPECT_EQ(ix.anyone_listens(s), std::any_of(s.strips.begin(), s.strips.end(), any_listen));
}

// Lookups between the steps leave the index built, so a strip or route write has to update the
// maps in place to pass; a rebuild would hide a missed update.
TEST(StateIndexTest, AnswersAsAWalkAfterEveryWriteAndWritesAsApply) {
  // Each step runs once through the index and once on a plain copy (no index): apply's own.
  using Step = std::function<void(MixerState&, StateIndex*)>;
  // The lambda holds its own copy of the delta, so one step can run on both states. A null index
  // selects plain `apply`.
  const auto write = [](Delta d) -> Step {
    return [d](MixerState& s, StateIndex* ix) {
      if (ix) {
        ix->apply(s, d);
      } else {
        apply(s, d);
      }
    };
  };
  const MixerState base = start();
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  // Some steps change the state directly. Those that alter a list's size are left for `ready` to
  // notice, and the last case adds a second strip 2 and a second route 11 so that the walks must
  // answer.
  const std::vector<Case> cases = {
      {"strips added, rewritten and removed, the later ones moving up",
       {write(delta::Strip{strip(9)}), write(delta::StripAt{strip(10), 0, 3}),
        write(delta::StripRemoved{StripId{1}}), write(delta::Strip{strip(2)}),
        write(delta::Strip{strip(11)}), write(delta::StripRemoved{StripId{9}})}},
      {"a send strip that changes its channel, then the channel goes",
       {write(delta::Strip{send_of(strip(9), StripId{1})}),
        write(delta::Strip{send_of(base.strips[2], StripId{1})}),
        write(delta::Strip{send_of(strip(9), StripId{2})}), write(delta::StripRemoved{StripId{2}})}},
      {"routes added, rewired and removed in the middle",
       {write(delta::Connected{route(30, 3, 1)}), write(delta::Connected{route(10, 3, 2)}),
        write(delta::Disconnected{ConnId{11}}), write(delta::Disconnected{ConnId{99}}),
        write(delta::Connected{route(11, 2, 1)}), write(delta::Disconnected{ConnId{10}})}},
      {"listen switches on, cleared by a repair, and off",
       {write(delta::Strip{listening(base.strips[0])}), write(delta::Connected{route(31, 2, 1)}),
        write(delta::Strip{listening(base.strips[1])}), write(delta::Strip{base.strips[1]}),
        write(delta::Strip{base.strips[0]})}},
      {"a batch, then a write it cannot follow",
       {write(delta::Batch{{delta::Strip{strip(9)}, delta::Connected{route(32, 9, 1)}}}),
        write(delta::LayerAdded{}), write(delta::Disconnected{ConnId{32}})}},
      {"strips and routes written behind its back",
       {[](MixerState& s, StateIndex*) { s.strips.push_back(strip(40)); },
        write(delta::Connected{route(33, 40, 1)}),
        [](MixerState& s, StateIndex* ix) {
          // A swap keeps the number of strips, which is all `ready` compares, so without `forget`
          // strips 1 and 2 would be reported in each other's places.
          std::swap(s.strips[0], s.strips[1]);
          if (ix) ix->forget();
        },
        [](MixerState& s, StateIndex*) { s.connections.erase(s.connections.begin()); },
        write(delta::Strip{strip(1)})}},
      {"two strips and two routes of one id",
       {[](MixerState& s, StateIndex*) {
          s.strips.push_back(strip(2));
          s.connections.push_back(route(11, 1, 3));
        },
        write(delta::Strip{strip(2)}), write(delta::Connected{route(11, 3, 1)}),
        write(delta::Disconnected{ConnId{11}})}},
  };
  for (const auto& c : cases) {
    // Both copies begin from the same base and the index is new for each case, so no case depends
    // on the one before it.
    MixerState s = base;
    MixerState plain = base;
    StateIndex ix;
    // Builds the index before the first step, so that step already meets filled maps.
    expect_answers(ix, s, c.name);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      c.steps[i](s, &ix);
      c.steps[i](plain, nullptr);
      const std::string where = std::string(c.name) + ", step " + std::to_string(i + 1);
      // Shows that the positions and the quiet flag passed on by the index change nothing in what
      // is written.
      EXPECT_EQ(s, plain) << where;
      expect_answers(ix, s, where);
    }
  }
}

}  // namespace
}  // namespace proto
