// Random consoles, each changed step by step and rebuilt after every change: whatever the
// state, the plan's indexes stay in range, every ring is long enough for its delay, units
// and levels cover the nodes exactly, nothing reads a node that runs later, and the hints
// into the previous plan name what they claim to.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <string>

#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/testing/plan.hpp"
#include "src/proto/testing/routing_testing.hpp"

namespace engine::plan {
namespace {

using namespace proto::routing_testing;
using proto::MixerState;
using proto::Strip;
using strip_dsp::params::Stage;

// Draws consoles and changes from one random engine, so a seed repeats a run only while the draws
// keep their number and order; a draw added anywhere shifts all that follow. The id counters only
// grow, across rounds too, so an erased strip's number is not given to a new one.
struct Gen {
  std::mt19937 rng;
  std::uint32_t next_route = 1;
  std::uint32_t next_strip = 1;
  // Two hosts, so that a redrawn handle can move a strip from one to the other as well as change
  // its numbers on the same one.
  std::vector<std::shared_ptr<sandbox::SandboxRt>> hosts{std::make_shared<sandbox::SandboxRt>(),
                                                         std::make_shared<sandbox::SandboxRt>()};

  // Needs n above zero, since the remainder by zero is undefined; callers that pass a list's size
  // make sure first that the list has something in it.
  std::uint32_t pick(std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); }
  bool one_in(std::uint32_t n) { return pick(n) == 0; }

  Order order() {
    using S = Stage;
    // The spelled-out orders put the fader last, next to last or third, and the inserts on either
    // side of it, so taps and keys meet different stages before and after the fader.
    const Order orders[] = {strip_dsp::params::kDefaultOrder,
                            {S::Gate, S::Comp, S::Eq, S::DeEsser, S::Sat, S::Inserts, S::Fader},
                            {S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Fader, S::Inserts},
                            {S::Inserts, S::Gate, S::Eq, S::Comp, S::DeEsser, S::Sat, S::Fader},
                            {S::Gate, S::Eq, S::Fader, S::Comp, S::Inserts, S::DeEsser, S::Sat}};
    return orders[pick(5)];
  }

  proto::StripId any(const MixerState& s) {
    // With no strips left, a fixed id stands in, so that routes and keys can still be drawn and
    // the plan is built from references that may lead nowhere.
    if (s.strips.empty()) return proto::StripId{99};
    return s.strips[pick(s.strips.size())].id;
  }

  // Also used to redraw a strip in place: width, inserts, order, delay and keys may all change
  // while the id stays, which is what makes the next plan carry state between nodes of different
  // shapes.
  Strip strip(const MixerState& s, std::uint32_t id) {
    Strip x = channel(id);
    if (one_in(3)) x.width = proto::Width::Stereo;
    for (std::uint32_t k = pick(3); k > 0; --k)
      x.inserts.push_back(proto::InsertKind{proto::insert::TestDelay{pick(400)}});
    if (one_in(6)) x.late = proto::late::Ms{static_cast<float>(pick(4))};
    // Side chains from other strips: the console refuses a strip keying itself.
    if (one_in(5)) x.key = proto::Key{any(s), pick(2) == 0};
    if (one_in(6)) x.comp_key = proto::Key{any(s), pick(2) == 0};
    // A new strip is not in the state yet and cannot draw itself, but one redrawn by change() is
    // already there, so any() may return its own id.
    if (x.key && x.key->strip == x.id) x.key.reset();
    if (x.comp_key && x.comp_key->strip == x.id) x.comp_key.reset();
    if (one_in(3)) x.order = order();
    if (one_in(4)) x.delay = proto::delay::Samples{pick(30000)};
    // Solo buses 0 and 1 are named without looking at how many there are; state() makes none, one
    // or two.
    x.solo_to = one_in(3) ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>{0, 1};
    x.section.deess.listen = one_in(6);
    if (one_in(6)) x.section.eq.listen = static_cast<std::uint8_t>(pick(11));
    if (one_in(5) && !s.automix.empty()) x.automix = proto::Automix{0, 0.0f};
    return x;
  }

  proto::Tap tap() {
    switch (pick(5)) {
      case 0:
        return proto::tap::Input{};
      case 1:
        // The insert index is drawn without knowing the strip, which has at most two inserts and
        // may have none, so the tap can name one that is not there.
        return proto::tap::AfterInsert{static_cast<std::uint8_t>(pick(3))};
      case 2:
        return proto::tap::AfterStage{static_cast<Stage>(pick(7))};
      case 3:
        return proto::tap::AfterAutomix{};
      default:
        return proto::tap::PreFader{};
    }
  }

  // Three draws in seven give a strip-to-strip route. Both ends are drawn independently, so a
  // strip may feed itself and several routes may close a loop.
  proto::Connection route(const MixerState& s) {
    const std::uint32_t id = next_route++;
    const auto hw = [&](bool pair) {
      // Device and port are drawn without asking whether the device is in the state or has that
      // many channels, so some routes end at ports that do not exist.
      return port(pick(3) ? "C" : "A", static_cast<std::uint16_t>(pick(5)),
                  pair ? proto::Width::Stereo : proto::Width::Mono);
    };
    proto::Send send = proto::send::Post{};
    // The later draw wins: a quarter of the sends are groups, and the rest split evenly, three
    // eighths pre and three eighths post.
    if (one_in(2)) send = pre(tap(), 0.0f);
    if (one_in(4)) send = proto::send::Group{};
    const std::uint32_t from = any(s).value;
    switch (pick(7)) {
      case 0:
        return to_port(id, from, hw(one_in(2)), send);
      case 1:
        return from_port(id, hw(one_in(2)), any(s).value);
      case 2: {
        const auto bus = static_cast<std::uint8_t>(pick(3));
        if (one_in(2)) return from_solo(id, bus, proto::dest::Strip{any(s)});
        return from_solo(id, bus, proto::dest::Hw{hw(true)});
      }
      case 3:
        return from_osc(id, static_cast<std::uint8_t>(pick(3)), proto::dest::Strip{any(s)});
      default:
        return proto::routing_testing::route(id, from, any(s).value, send);
    }
  }

  MixerState state() {
    MixerState s;
    s.budget = proto::BudgetMs{static_cast<float>(2 + pick(8))};
    if (one_in(2)) {
      proto::DelayGroup g{
          "G", proto::BudgetMs{static_cast<float>(1 + pick(10))}, {{"C", 0}, {"C", 1}}, {}};
      g.limiter.look_ms = static_cast<float>(pick(30));
      s.groups.push_back(g);
    }
    // One console in five starts without this clock. Otherwise the last argument is 32, 64 or 128,
    // and a quarter of the clocks run at 44100.
    if (!one_in(5)) test::open_clock(s, "C", 4, 4, one_in(4) ? 44100 : 48000, 32u << pick(3));
    if (one_in(2)) test::follower(s, "A", !one_in(3), 2, 2);
    s.solo_buses.resize(pick(3));
    s.solo.mode = one_in(2) ? proto::SoloMode::Afl : proto::SoloMode::Pfl;
    for (std::uint32_t k = pick(3); k > 0; --k) s.oscs.push_back(proto::Osc{k, true});
    // Has to come before the strips: strip() joins a strip to automix only if the state already
    // has a group.
    if (one_in(2)) s.automix.push_back(proto::AutomixGroup{"M", true});
    for (std::uint32_t k = 2 + pick(9); k > 0; --k) s.strips.push_back(strip(s, next_strip++));
    if (one_in(3)) s.solo.follow = any(s);
    for (std::uint32_t k = pick(3 * s.strips.size()); k > 0; --k) s.connections.push_back(route(s));
    return s;
  }

  // Makes one change to the state or to the pipeline's records. A case that finds its list empty
  // does nothing, so the plan is then rebuilt from an unchanged state, which has to hold as well.
  void change(MixerState& s, test::Pipeline& p) {
    switch (pick(9)) {
      case 0:
        if (!s.strips.empty()) {
          Strip& x = s.strips[pick(s.strips.size())];
          x = strip(s, x.id.value);
        }
        break;
      case 1:
        s.strips.push_back(strip(s, next_strip++));
        break;
      case 2:
        // Only the strip goes. Routes, keys and the solo follow that name it stay in the state, so
        // the next plan is built with references to a strip that is gone.
        if (!s.strips.empty()) s.strips.erase(s.strips.begin() + pick(s.strips.size()));
        break;
      case 3:
        if (!s.connections.empty())
          s.connections.erase(s.connections.begin() + pick(s.connections.size()));
        break;
      case 4:
        if (!s.connections.empty()) {
          auto& c = s.connections[pick(s.connections.size())];
          // The route gets new ends and a new send under its old id, so the rebuild sees a known
          // connection that has moved and not one removed and another added.
          const auto id = c.id;
          c = route(s);
          c.id = id;
        }
        break;
      case 5:
        s.budget = proto::BudgetMs{static_cast<float>(1 + pick(10))};
        break;
      case 6:
        if (one_in(4)) test::open_clock(s, "C", 4, 4, one_in(2) ? 44100 : 48000, 64);
        if (!s.strips.empty()) {
          // The list is not empty here, so any() returns a strip that exists and the lookup finds
          // it. The handle's channel count follows the strip's width at this moment; a later
          // redraw can change the width without touching the handle.
          const auto id = any(s);
          auto* x = proto::find_strip(s.strips, id);
          sandbox::Handle h{hosts[pick(2)],
                            pick(3),
                            pick(3),
                            static_cast<std::uint8_t>(pick(2)),
                            x->width == proto::Width::Stereo ? 2u : 1u,
                            pick(3)};
          p.records.handles[id] = h;
        }
        break;
      case 7:
        if (one_in(2)) {
          RecWant w;
          w.rate = 48000;
          // Up to two wanted strips, possibly the same one twice.
          for (std::uint32_t k = pick(3); k > 0; --k) w.strips.emplace_back(any(s), 1 + pick(2));
          w.inputs = {hw_key("C", 1)};
          p.records.recorder = w;
        } else {
          p.records.recorder.reset();
        }
        break;
      default:
        s.connections.push_back(route(s));
        break;
    }
  }
};

bool pow2(std::uint64_t n) {
  // Zero needs its own test because 0 & anything is 0. For the rest, 8 & 7 is 0 and passes, while
  // 6 & 5 is 4 and fails.
  return n != 0 && (n & (n - 1)) == 0;
}

// Every invariant; the first failures are reported with the round and step.
void check(const Plan& p, const std::string& where) {
  const std::uint64_t N = p.nodes.size();
  const std::uint64_t R = p.ring_len;
  SCOPED_TRACE(where);
  ASSERT_TRUE(pow2(R));
  ASSERT_TRUE(pow2(p.node_ring_len));
  // Units partition the nodes, each one strip; levels partition the units.
  std::vector<std::uint64_t> level_of(N, 0);
  if (!p.units.empty()) {
    ASSERT_FALSE(p.levels.empty());
    // The cursor proves the partition: each range starts where the last one ended, holds at least
    // one node, and the last ends at N. Five nodes may be split as 0 to 2 and 2 to 5, but a gap or
    // an overlap fails at once. The levels below go through the same test over units.
    std::uint64_t next = 0;
    for (const auto& [a, b] : p.units) {
      ASSERT_EQ(a, next);
      ASSERT_LT(a, b);
      for (std::uint64_t i = a; i < b; ++i) ASSERT_EQ(p.nodes[i].key.strip, p.nodes[a].key.strip);
      next = b;
    }
    ASSERT_EQ(next, N);
    next = 0;
    for (std::uint64_t l = 0; l < p.levels.size(); ++l) {
      const auto [a, b] = p.levels[l];
      ASSERT_EQ(a, next);
      ASSERT_LT(a, b);
      for (std::uint64_t u = a; u < b; ++u)
        for (std::uint64_t i = p.units[u].first; i < p.units[u].second; ++i) level_of[i] = l;
      next = b;
    }
    ASSERT_EQ(next, p.units.size());
    // A strip sits in one unit only.
    for (std::uint64_t u = 1; u < p.units.size(); ++u)
      for (std::uint64_t v = 0; v < u; ++v)
        ASSERT_NE(p.nodes[p.units[u].first].key.strip, p.nodes[p.units[v].first].key.strip);
  } else {
    ASSERT_TRUE(p.levels.empty());
  }
  ASSERT_EQ(p.level_ns.size(), p.levels.size());
  const bool levels = !p.levels.empty();
  const auto earlier = [&](std::uint64_t src, std::uint64_t node) {
    // Nodes of one level may run at the same time, so a source has to sit in a strictly lower
    // level; the same level is not enough. Without levels the nodes run in index order and a lower
    // index will do.
    return levels ? level_of[src] < level_of[node] : src < node;
  };
  const auto check_edge = [&](const PEdge& e, std::optional<std::uint64_t> node) {
    // Widened before the addition so that a delay near the top of a narrower type cannot wrap to a
    // small sum. A delay of 1500 needs 2524 samples, which as a power of two means a ring of 4096.
    ASSERT_LE(std::uint64_t{e.key.delay} + 1024, R);
    // Every ring an edge reads holds its delay and a block.
    if (e.from_node && e.src < N) {
      // Which rings are read depends on the tap, so each is measured and not just the plan's
      // common length. A source index out of range skips this and fails at the range check further
      // down.
      for (const Ring& r : tap_rings(p.nodes[e.src], e.tap_kind, e.tap_point)) {
        ASSERT_GE(r.length(), std::uint64_t{e.key.delay} + 1024);
      }
    }
    if (!e.from_node && e.src_end < p.hw_ins.size()) {
      ASSERT_GE(p.hw_ins[e.src].ring.length(), std::uint64_t{e.key.delay} + 1024);
      ASSERT_GE(p.hw_ins[e.src_end].ring.length(), std::uint64_t{e.key.delay} + 1024);
    }
    if (e.from_node) {
      ASSERT_LT(e.src, N);
      if (node) {
        ASSERT_TRUE(earlier(e.src, *node)) << e.src << " -> " << *node;
      }
    } else {
      ASSERT_LE(e.src, e.src_end);
      ASSERT_LT(e.src_end, p.hw_ins.size());
    }
    // The edge fills consecutive channels from dest on, so the whole run has to fit: dest 6 with
    // two channels needs eight buffers. A key that names no hardware output must lead to the
    // recorder's taps instead.
    if (!node && e.dest != kNone) {
      if (std::holds_alternative<edge_end::HwOut>(e.key.to))
        ASSERT_LE(e.dest + std::get<edge_end::HwOut>(e.key.to).channels, p.hw_bufs.second.size());
      else
        ASSERT_TRUE(p.rec && e.dest + e.key.channels <= p.rec->taps.size());
    }
    if (node) {
      ASSERT_EQ(e.dest, kNone);
    }
    ASSERT_LE(e.fade, 2);
  };
  for (std::uint64_t i = 0; i < N; ++i) {
    const Node& n = p.nodes[i];
    for (const auto& t : {n.live_twin, n.twin_a, n.twin_b})
      if (t) {
        ASSERT_LT(*t, N);
      }
    // At 255 the key is not in use and its node index means nothing. Otherwise the key obeys the
    // same rules as an edge: its source runs earlier, and the rings read hold its delay and a
    // block.
    if (n.key1_kind != 255) {
      ASSERT_LT(n.key1_node, N);
      ASSERT_TRUE(earlier(n.key1_node, i));
      ASSERT_LE(std::uint64_t{n.key1_value} + 1024, R);
      for (const Ring& r : tap_rings(p.nodes[n.key1_node], n.key1_kind, 0))
        ASSERT_GE(r.length(), std::uint64_t{n.key1_value} + 1024);
    }
    if (n.key2_kind != 255) {
      ASSERT_LT(n.key2_node, N);
      ASSERT_TRUE(earlier(n.key2_node, i));
      ASSERT_LE(std::uint64_t{n.key2_value} + 1024, R);
      for (const Ring& r : tap_rings(p.nodes[n.key2_node], n.key2_kind, 0))
        ASSERT_GE(r.length(), std::uint64_t{n.key2_value} + 1024);
    }
    ASSERT_LE(std::uint64_t{n.latency} + 1024, R);
    // The strip's own delay has a limit apart from the tap rings. A delay of 24000 samples needs
    // 25024, so its rings are at least 32768 long and node_ring_len no less.
    ASSERT_LE(std::uint64_t{n.carried->delay} + 1024, p.node_ring_len);
    ASSERT_EQ(n.carried->delay_rings.size(), n.channels);
    for (const auto& r : n.carried->delay_rings) {
      ASSERT_TRUE(pow2(r.length()));
      ASSERT_LE(r.length(), p.node_ring_len);
      ASSERT_GE(r.length(), std::uint64_t{n.carried->delay} + 1024);
    }
    for (const auto& r : n.carried->latency_rings)
      ASSERT_GE(r.length(), std::uint64_t{n.latency} + 1024);
    // Gathers the rings that are bounded by the plan's common length; the delay rings are left out
    // because they answer to node_ring_len. How long each must be at least depends on who reads
    // it, which the edge and key checks cover.
    std::vector<const Ring*> taps;
    for (const auto* set :
         {&n.carried->input_rings, &n.carried->latency_rings, &n.carried->prefader_rings,
          &n.carried->post_rings, &n.carried->automix_rings})
      for (const auto& r : *set) taps.push_back(&r);
    for (const auto& t : n.after_taps)
      for (const auto& r : t.rings) taps.push_back(&r);
    for (const auto& [s, rs] : n.carried->stage_rings)
      for (const auto& r : rs) taps.push_back(&r);
    for (const auto& [s, rs] : n.carried->listen_rings)
      for (const auto& r : rs) taps.push_back(&r);
    for (const Ring* r : taps) {
      ASSERT_TRUE(pow2(r->length()));
      ASSERT_LE(r->length(), R);
    }
    if (n.split) {
      ASSERT_TRUE(pow2(n.split->ring.length()));
    }
    for (const auto& e : n.in_edges) check_edge(e, i);
  }
  // No node is passed, so the run-order check is left out and the destination is checked in its
  // place.
  for (const auto& e : p.out_edges) check_edge(e, std::nullopt);
  for (const auto& h : p.hw_ins) {
    ASSERT_TRUE(pow2(h.ring.length()));
    ASSERT_LE(h.ring.length(), R);
    if (h.osc) {
      ASSERT_LT(*h.osc, p.osc_taps.size());
    }
    if (h.flat != kNone) {
      ASSERT_LT(h.flat, p.hw_bufs.first.size());
    }
  }
  for (const auto& l : p.out_limits) {
    if (l.partner != kNone) {
      ASSERT_LT(l.partner, p.out_limits.size());
    }
    ASSERT_LT(l.limiter_index, p.limiters.size());
  }
  if (p.rec)
    for (const auto i : p.rec->inputs)
      if (i != kNone) {
        ASSERT_LT(i, p.hw_bufs.first.size());
      }
  // Every output group joins exactly one level's run (or the one after the last), and only
  // one after the levels of every node its edges read; without levels, the one after all.
  ASSERT_EQ(p.level_groups.size(), p.levels.size() + 1);
  ASSERT_EQ(p.out_group_order.size(), p.out_groups.size());
  // Equal sizes alone would let one group appear twice and another not at all; counting each
  // appearance and asking for exactly one at the end rules that out.
  std::vector<int> joined(p.out_groups.size(), 0);
  std::uint32_t next_group = 0;
  for (std::uint64_t L = 0; L < p.level_groups.size(); ++L) {
    const auto [a, b] = p.level_groups[L];
    ASSERT_EQ(a, next_group);
    // A run may be empty here, unlike a unit or a level, since a level need not take any output
    // group.
    ASSERT_LE(a, b);
    next_group = b;
    for (std::uint32_t k = a; k < b; ++k) {
      const std::uint32_t g = p.out_group_order[k];
      ASSERT_LT(g, p.out_groups.size());
      ++joined[g];
      if (!levels) {
        ASSERT_EQ(L, 0u);
      }
      // A level that would run on the caller takes none (it would wake the pool for them).
      if (L < p.levels.size()) {
        ASSERT_GT(p.levels[L].second - p.levels[L].first, 1u) << "group " << g;
        ASSERT_GT(p.level_cost[L], kInlineCost) << "group " << g;
      }
      // Two steps of indirection: the group names a range of out_group_items, and each item is an
      // index into out_edges. A group that reads a node of level 2 can join the run of level 3 at
      // the earliest.
      for (std::uint32_t x = p.out_groups[g].edges; x < p.out_groups[g].edges_end; ++x) {
        const PEdge& e = p.out_edges[p.out_group_items[x]];
        if (levels && e.from_node) {
          ASSERT_LT(level_of[e.src], L) << "group " << g;
        }
      }
    }
  }
  ASSERT_EQ(next_group, p.out_group_order.size());
  // Each pool run's summed costs: one entry before each of its units (nodes, then groups) and
  // one after the last, never falling.
  ASSERT_EQ(p.stage_cost_at.size(), p.level_groups.size());
  for (std::uint64_t L = 0; L < p.stage_cost_at.size(); ++L) {
    // The entry after the last level has groups only. A level of 3 units with 2 groups counts 5,
    // so it owns 6 summed costs and the next run's begin 6 further on.
    const std::uint64_t units = (L < p.levels.size() ? p.levels[L].second - p.levels[L].first : 0) +
                                p.level_groups[L].second - p.level_groups[L].first;
    const std::uint64_t at = p.stage_cost_at[L];
    ASSERT_EQ(L + 1 < p.stage_cost_at.size() ? p.stage_cost_at[L + 1] : p.stage_cost.size(),
              at + units + 1);
    for (std::uint64_t k = 0; k < units; ++k) ASSERT_LE(p.stage_cost[at + k], p.stage_cost[at + k + 1]);
    // Staged, a run costs no more than in place, never falling either.
    ASSERT_EQ(p.stage_cost_staged.size(), p.stage_cost.size());
    for (std::uint64_t k = 0; k < units; ++k) {
      ASSERT_LE(p.stage_cost_staged[at + k], p.stage_cost_staged[at + k + 1]);
      // Both sides are measured from the run's first entry, so the comparison holds whatever value
      // each run's sums start from.
      ASSERT_LE(p.stage_cost_staged[at + k + 1] - p.stage_cost_staged[at],
                p.stage_cost[at + k + 1] - p.stage_cost[at]);
    }
  }
  // Every staged node of a level is summed by kSumParts units per channel (at most two) in its
  // level's range, and only those.
  ASSERT_EQ(p.sum_levels.size(), p.levels.size());
  ASSERT_EQ(p.level_heaviest.size(), p.levels.size());
  ASSERT_EQ(p.sum_cost.size(), p.sum_units.size() + 1);
  for (std::uint64_t L = 0; L < p.levels.size(); ++L) {
    std::map<std::uint64_t, std::uint64_t> parts;
    for (std::uint64_t k = p.sum_levels[L].first; k < p.sum_levels[L].second; ++k) {
      const SumUnit& su = p.sum_units[k];
      ASSERT_LT(su.node, p.nodes.size());
      ASSERT_EQ(level_of[su.node], L);
      ASSERT_LT(su.channel, std::min<std::uint64_t>(p.nodes[su.node].channels, 2));
      ++parts[su.node];
    }
    for (std::uint64_t u = p.levels[L].first; u < p.levels[L].second; ++u)
      for (std::uint64_t i = p.units[u].first; i < p.units[u].second; ++i) {
        // A mono node wants kSumParts units, a wider one twice that however many channels it has.
        // The map gives 0 for a node without units, so an unstaged node passes only if no unit
        // names it.
        const std::uint64_t want =
            p.nodes[i].staged.empty() ? 0 : kSumParts * std::min<std::uint64_t>(p.nodes[i].channels, 2);
        ASSERT_EQ(parts[i], want) << "node " << i;
      }
  }
  for (const int j : joined) ASSERT_EQ(j, 1);
}

// The hints into the previous plan name the same node, edge and output there.
void check_hints(const Plan& p, const Plan* prev) {
  for (const auto& n : p.nodes) {
    if (!n.old_index) continue;
    // The first plan of a round has no predecessor, so a hint in it is a failure by itself.
    ASSERT_TRUE(prev);
    ASSERT_LT(*n.old_index, prev->nodes.size());
    ASSERT_EQ(prev->nodes[*n.old_index].key, n.key);
  }
  // Resolves a hint as the pairing does: kNone first means the out edges, otherwise it is a node
  // index and a place among that node's in edges. Out of range gives null, which fails the
  // caller's assertion. It reads prev, so the caller checks that before.
  const auto edge_at = [&](std::pair<std::uint64_t, std::uint64_t> at) -> const PEdge* {
    if (at.first == kNone)
      return at.second < prev->out_edges.size() ? &prev->out_edges[at.second] : nullptr;
    if (at.first >= prev->nodes.size()) return nullptr;
    const auto& in = prev->nodes[at.first].in_edges;
    return at.second < in.size() ? &in[at.second] : nullptr;
  };
  const auto check_edge = [&](const PEdge& e) {
    if (!e.old_at) return;
    ASSERT_TRUE(prev);
    const PEdge* was = edge_at(*e.old_at);
    ASSERT_TRUE(was);
    ASSERT_EQ(was->key, e.key);
  };
  for (const auto& n : p.nodes)
    for (const auto& e : n.in_edges) check_edge(e);
  for (const auto& e : p.out_edges) check_edge(e);
  for (const auto& l : p.out_limits) {
    if (!l.old_index) continue;
    ASSERT_TRUE(prev);
    ASSERT_LT(*l.old_index, prev->out_limits.size());
    ASSERT_EQ(prev->out_limits[*l.old_index].key, l.key);
  }
}

TEST(PlanProperty, RandomStatesThroughTwentyChanges) {
  std::uint32_t seed = std::random_device{}();
  if (const char* s = std::getenv("CV_PLAN_SEED"))
    seed = static_cast<std::uint32_t>(std::strtoul(s, nullptr, 10));
  std::cout << "plan property seed " << seed << " (CV_PLAN_SEED repeats it)\n";
  RecordProperty("seed", std::to_string(seed));
  Gen gen{std::mt19937(seed)};
  // Only a plan with nodes and no levels counts as without. An empty plan has no levels either,
  // yet it is counted with the others.
  std::size_t with_levels = 0, without = 0, ghosts = 0;
  for (int round = 0; round < 200; ++round) {
    test::Pipeline pipeline;
    MixerState s = gen.state();
    std::unique_ptr<Plan> prev;
    // Step 0 checks the starting console and twenty changes follow, so the 200 rounds build 4200
    // plans. The pipeline lives for one round and carries its records from step to step.
    for (int step = 0; step <= 20; ++step) {
      if (step > 0) gen.change(s, pipeline);
      auto plan = pipeline.step(s);
      const std::string at = "seed " + std::to_string(seed) + " round " + std::to_string(round) +
                             " step " + std::to_string(step);
      check(*plan, at);
      // A failed ASSERT leaves only the function it is in, so the test has to stop by itself;
      // otherwise later steps would bury the first failure.
      if (HasFatalFailure()) return;
      {
        SCOPED_TRACE(at);
        check_hints(*plan, prev.get());
      }
      if (HasFatalFailure()) return;
      (plan->levels.empty() && !plan->nodes.empty() ? without : with_levels) += 1;
      ghosts += plan->has_ghosts;
      // Kept only after the hints were checked, because they refer to the plan of the step before.
      prev = std::move(plan);
    }
  }
  // The states reach both kinds of plan and leave ghosts behind.
  EXPECT_GT(with_levels, 100u);
  EXPECT_GT(without, 10u);
  EXPECT_GT(ghosts, 100u);
}

}  // namespace
}  // namespace engine::plan
