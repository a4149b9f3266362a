/*
 * Turns the description of the wanted audio graph, together with the leftovers of the previous
 * one, called ghosts, into a Plan. carry_ghosts() first decides which old nodes and edges live on;
 * assemble() then orders live and ghost nodes, groups them into units and levels, builds nodes,
 * edges and taps, and fills in the shared records. The Assembly passed in carries the generation
 * and the node, edge and limiter positions from one call to the next, so each new plan can point
 * at its predecessor's entries. Those indexes must be read before they are replaced, which fixes
 * the order of several steps.
 */
#include "src/engine/plan/assemble.hpp"
#include "src/engine/plan/protect.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>
#include <unordered_set>

#include <spdlog/spdlog.h>

#include "src/engine/dsp/convert.hpp"
#include "src/engine/plan/log.hpp"
#include "src/engine/play/player.hpp"

namespace engine::plan {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Caps at 4294967295 instead of wrapping, so an overlong delay stays overlong: 4294967290 + 10
// through sat_add() gives 4294967295, where plain 32-bit addition would give 4.
std::uint32_t sat32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kU32Max));
}
std::uint32_t sat_add(std::uint64_t a, std::uint64_t b) {
  return sat32(a + b);
}

std::vector<Ring> rings(std::uint64_t count, std::uint64_t length) {
  std::vector<Ring> out;
  out.reserve(count);
  for (std::uint64_t c = 0; c < count; ++c) out.emplace_back(length);
  return out;
}

// Entries borrow their descriptions from `desc` and the ghosts, so both must outlive the lists
// built from them. The flag is the one thing that tells a ghost from a live entry once they share
// a list.
struct NodeEntry {
  const NodeDesc* d;
  bool ghost;
};
struct EdgeEntry {
  const EdgeDesc* d;
  bool ghost;
};

using KeyIndex = std::unordered_map<NodeKey, std::size_t, NodeKeyHash>;

// Positions are valid just for the list as it stands: after a sort or a removal the index has to
// be built again. If a key occurs twice, the first position wins.
KeyIndex index_of(const std::vector<NodeEntry>& nodes) {
  KeyIndex ix;
  for (std::size_t i = 0; i < nodes.size(); ++i) ix.emplace(nodes[i].d->key, i);
  return ix;
}

bool node_to_node(const EdgeEntry& e) {
  return e.d->key.from_node && e.d->key.to_key() != nullptr;
}

// For callers that know both ends of an edge are in the list. Once nodes may have been left out,
// the code looks them up with a plain find and skips the edge instead.
std::size_t must_find(const KeyIndex& ix, const NodeKey& k) {
  const auto it = ix.find(k);
  if (it == ix.end()) throw std::logic_error("edge between known nodes");
  return it->second;
}

// Key dependencies: (key-source node, keyed node) as list indexes.
std::vector<std::pair<std::size_t, std::size_t>> key_deps(const std::vector<NodeEntry>& nodes) {
  // A key source names a strip, not a node, so it resolves to that strip's live node, the last one
  // if there are several. A ghost is not used as a source, but a ghost that is keyed still gets
  // its dependency.
  std::unordered_map<std::uint32_t, std::size_t> live;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i].ghost) live[nodes[i].d->key.strip] = i;
  std::vector<std::pair<std::size_t, std::size_t>> deps;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (const KeySource* k : {&nodes[i].d->key_source, &nodes[i].d->comp_key_source}) {
      // A node keyed from its own strip would wait for itself and could not be ordered.
      if (!k->present() || k->strip == nodes[i].d->key.strip) continue;
      if (const auto it = live.find(k->strip); it != live.end()) deps.emplace_back(it->second, i);
    }
  return deps;
}

// Kahn's walk over the node list; the order of list indexes (possibly short of all).
std::vector<std::size_t> topo_order(const std::vector<NodeEntry>& nodes,
                                    const std::vector<EdgeEntry>& edges) {
  // `count` holds the number of inputs still unplaced per node. Two edges between the same nodes
  // are counted twice and also released twice, so duplicates do no harm. A node on a cycle, or fed
  // by one, does not reach 0 and is missing from the result; the caller recognises a cycle by the
  // shorter list.
  const KeyIndex ix = index_of(nodes);
  const auto deps = key_deps(nodes);
  std::vector<std::uint32_t> count(nodes.size(), 0);
  std::vector<std::vector<std::size_t>> succ(nodes.size());
  std::vector<std::pair<std::size_t, std::size_t>> links;
  for (const auto& e : edges)
    if (node_to_node(e))
      links.emplace_back(must_find(ix, *e.d->key.from_key()), must_find(ix, *e.d->key.to_key()));
  for (const auto& [a, b] : deps) ++count[b], succ[a].push_back(b);
  for (const auto& [a, b] : links) ++count[b], succ[a].push_back(b);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (count[i] == 0) stack.push_back(i);
  std::vector<std::size_t> order;
  while (!stack.empty()) {
    const std::size_t n = stack.back();
    stack.pop_back();
    order.push_back(n);
    for (const std::size_t s : succ[n])
      if (--count[s] == 0) stack.push_back(s);
  }
  return order;
}

}  // namespace

// Leaves 1024 frames beyond the longest delay `m` that will be read from the ring.
std::uint64_t tap_ring_len(std::uint64_t m) {
  return ring_length_for(m + 1024);
}

// The largest latency budget, in frames, of the console and its groups. At 48000 Hz, a console
// budget of 10 ms and a group budget of 20 ms give 480 and 960, so the result is 960.
std::uint32_t budget_max(const proto::MixerState& state, std::uint32_t rate) {
  const auto frames = [&](float ms) {
    return dsp::saturating_round<std::uint32_t>(double(rate) * double(ms) / 1000.0);
  };
  std::uint32_t m = frames(state.budget.ms);
  for (const auto& g : state.groups) m = std::max(m, frames(g.budget.ms));
  return m;
}

// Updates the ghosts in place for a change from `previous` to `next`. Whatever `next` no longer
// has becomes a ghost, unless it already is one; whatever `next` has again stops being one.
// Matching is by key, so a node whose key changed leaves its old self behind as a ghost.
void carry_ghosts(Desc& ghosts, const Desc& previous, const Desc& next) {
  const DescKeys n = next.keys();
  DescKeys g = ghosts.keys();
  for (const auto& node : previous.nodes)
    if (!n.nodes.contains(node.key) && g.nodes.insert(node.key).second)
      ghosts.nodes.push_back(node);
  for (const auto& edge : previous.edges)
    if (!n.edges.contains(edge.key) && g.edges.insert(edge.key).second)
      ghosts.edges.push_back(edge);
  std::erase_if(ghosts.edges, [&](const EdgeDesc& e) { return n.edges.contains(e.key); });
  std::erase_if(ghosts.nodes, [&](const NodeDesc& d) { return n.nodes.contains(d.key); });
  // A ghost node is worth keeping just while a ghost edge starts or ends at it. This has to come
  // after the edges are pruned, or nodes would be held by edges that are already gone.
  std::unordered_set<NodeKey, NodeKeyHash> ends;
  for (const auto& e : ghosts.edges) {
    if (const auto* k = e.key.from_key()) ends.insert(*k);
    if (const auto* k = e.key.to_key()) ends.insert(*k);
  }
  std::erase_if(ghosts.nodes, [&](const NodeDesc& d) { return !ends.contains(d.key); });
}

std::unique_ptr<Plan> assemble(Assembly& assembly, const AssemblyInput& in, const Desc& desc,
                               const Desc& old) {
  const std::uint32_t generation = ++assembly.generation;
  const Records& records = in.records;
  const Layout& layout = in.layout;
  const std::uint32_t rate = in.rate;

  // ----- order and units -----

  // 1. Lists.
  std::vector<NodeEntry> nodes;
  for (const auto& n : desc.nodes) nodes.push_back({&n, false});
  for (const auto& n : in.ghosts.nodes) nodes.push_back({&n, true});
  std::vector<EdgeEntry> edges;
  for (const auto& e : desc.edges) edges.push_back({&e, false});
  for (const auto& e : in.ghosts.edges) edges.push_back({&e, true});

  // 3. Topological order; cycles are broken by ghost edges first, then by leaving nodes out.
  std::vector<std::size_t> order;
  for (;;) {
    // Each pass starts from the full node list. A pass that repeats has removed at least one edge,
    // so the loop ends.
    order = topo_order(nodes, edges);
    if (order.size() == nodes.size()) break;
    std::vector<bool> placed(nodes.size(), false);
    for (const std::size_t i : order) placed[i] = true;
    const KeyIndex ix = index_of(nodes);
    const std::size_t before = edges.size();
    // Unplaced nodes are on a cycle or fed by one. Giving up fading edges among them spares the
    // live connections, and may be enough to break the cycle.
    std::erase_if(edges, [&](const EdgeEntry& e) {
      return e.ghost && node_to_node(e) && !placed[must_find(ix, *e.d->key.from_key())] &&
             !placed[must_find(ix, *e.d->key.to_key())];
    });
    if (edges.size() != before) continue;
    // No ghost edge is left to give up, so the unplaced nodes go. `order` still holds positions in
    // the old list and is translated: with node 1 of 0 to 3 left out, 2 becomes 1 and 3 becomes 2.
    // Edges to the missing nodes stay in `edges` and are skipped when the edges are built.
    std::vector<NodeEntry> kept;
    std::vector<std::size_t> new_at(nodes.size(), kNone);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (placed[i]) new_at[i] = kept.size(), kept.push_back(nodes[i]);
    for (std::size_t& i : order) i = new_at[i];
    nodes = std::move(kept);
    break;
  }
  // The inverse of `order`: position by node instead of node by position. An order of {2, 0, 1}
  // gives {1, 2, 0}.
  std::vector<std::size_t> topo(nodes.size());
  for (std::size_t p = 0; p < order.size(); ++p) topo[order[p]] = p;

  // 4. Strip levels.
  std::unordered_map<std::uint32_t, std::uint32_t> level;
  bool has_levels = true;
  {
    std::unordered_map<std::uint32_t, std::uint32_t> count;
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
    for (const auto& n : nodes) count.emplace(n.d->key.strip, 0);
    // Strips can form a cycle where nodes do not: a ghost of strip A feeds B, and B feeds the live
    // node of A. An edge between two nodes of one strip has the same effect, as the strip then
    // waits for itself.
    const auto dep = [&](std::uint32_t from, std::uint32_t to) {
      if (!count.contains(from) || !count.contains(to)) return;
      out[from].push_back(to);
      ++count[to];
    };
    for (const auto& e : edges)
      if (node_to_node(e)) dep(e.d->key.from_key()->strip, e.d->key.to_key()->strip);
    for (const auto& n : nodes)
      for (const KeySource* k : {&n.d->key_source, &n.d->comp_key_source})
        if (k->present() && k->strip != n.d->key.strip) dep(k->strip, n.d->key.strip);
    std::vector<std::uint32_t> stack;
    for (const auto& [s, c] : count) {
      level[s] = 0;
      if (c == 0) stack.push_back(s);
    }
    std::sort(stack.begin(), stack.end());
    std::size_t taken = 0;
    while (!stack.empty()) {
      const std::uint32_t s = stack.back();
      stack.pop_back();
      ++taken;
      for (const std::uint32_t t : out[s]) {
        // Takes the longest path to a strip. With A into B, B into C and A into C, C gets level 2
        // rather than 1, so it comes after B as well.
        level[t] = std::max(level[t], level[s] + 1);
        if (--count[t] == 0) stack.push_back(t);
      }
    }
    // A strip left over means a cycle between strips. The plan then has a plain node order, with
    // no units and no levels.
    has_levels = taken == count.size();
  }

  // 5. Sort.
  std::vector<std::size_t> sorted(nodes.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  if (has_levels) {
    std::unordered_map<std::uint32_t, std::uint64_t> incoming;
    std::unordered_map<std::uint32_t, std::size_t> first_topo;
    for (const auto& e : edges)
      if (const auto* to = e.d->key.to_key()) ++incoming[to->strip];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto s = nodes[i].d->key.strip;
      const auto it = first_topo.find(s);
      if (it == first_topo.end() || topo[i] < it->second) first_topo[s] = topo[i];
    }
    // Sorts by level first, so sources precede their readers. Inverting the bits puts strips with
    // more incoming edges first within a level. The first topological position differs between
    // strips and so keeps each strip's nodes next to each other, which the units below depend on;
    // within a strip, live nodes come before ghosts.
    const auto key = [&](std::size_t i) {
      const auto s = nodes[i].d->key.strip;
      return std::make_tuple(level[s], ~incoming[s], first_topo[s], nodes[i].ghost, topo[i]);
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  } else {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return topo[a] < topo[b]; });
  }
  {
    std::vector<NodeEntry> s;
    for (const std::size_t i : sorted) s.push_back(nodes[i]);
    nodes = std::move(s);
  }

  auto plan = std::make_unique<Plan>();
  Plan& p = *plan;

  // 6. Units and levels.
  if (has_levels && !nodes.empty()) {
    // Units are half-open ranges of nodes, one per strip, and levels are half-open ranges of
    // units. For nodes of strips 5, 5 and 8, all at level 0, the units are {0, 2} and {2, 3} and
    // the single level is {0, 2}.
    p.units.push_back({0, 1});
    p.levels.push_back({0, 1});
    for (std::size_t i = 1; i < nodes.size(); ++i) {
      const auto s = nodes[i].d->key.strip;
      const auto prev = nodes[i - 1].d->key.strip;
      if (s == prev) {
        p.units.back().second = i + 1;
        continue;
      }
      p.units.push_back({i, i + 1});
      if (level[s] == level[prev])
        p.levels.back().second = p.units.size();
      else
        p.levels.push_back({p.units.size() - 1, p.units.size()});
    }
  }
  p.level_ns.assign(p.levels.size(), 0);

  // 7. Order map.
  const KeyIndex at = index_of(nodes);

  // ----- nodes -----

  const DescKeys old_keys = old.keys();
  const DescKeys ghost_keys = in.ghosts.keys();
  // The shared ring length must cover the longest look-back in the plan, so it takes the largest
  // of the budget, node latencies, key delays and edge delays, ghosts included. A delay kept out
  // of this maximum could reach past the end of a ring.
  std::uint64_t m = in.budget_max;
  for (const auto& n : nodes) {
    m = std::max<std::uint64_t>(m, n.d->latency);
    for (const KeySource* k : {&n.d->key_source, &n.d->comp_key_source})
      if (k->present()) m = std::max<std::uint64_t>(m, k->delay);
  }
  for (const auto& e : edges) m = std::max<std::uint64_t>(m, e.d->key.delay);
  const std::uint64_t R = tap_ring_len(m);
  p.ring_len = R;
  // Half a second, rounded up, plus 1024 frames: at 48000 Hz the request is 25024. The fade and
  // ramp lengths are 20 ms and 50 ms, so 960 and 2400 frames there, and at least 1 at very low
  // rates.
  p.node_ring_len = ring_length_for((std::uint64_t{rate} + 1) / 2 + 1024);
  p.fade_frames =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{rate} * 20 / 1000));
  p.ramp_frames =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::uint64_t{rate} * 50 / 1000));

  // Collects which extra taps the edges read, so a node gets rings just for those. Insert points
  // may repeat here and are made unique when the node is built; stages are made unique on entry.
  std::unordered_map<NodeKey, std::vector<std::uint8_t>, NodeKeyHash> after_insert;
  std::unordered_map<NodeKey, std::vector<Stage>, NodeKeyHash> after_stage, listen;
  std::unordered_set<NodeKey, NodeKeyHash> after_automix;
  const auto add_stage = [](std::vector<Stage>& v, Stage s) {
    if (std::find(v.begin(), v.end(), s) == v.end()) v.push_back(s);
  };
  for (const auto& e : edges) {
    const EdgeKey& k = e.d->key;
    const NodeKey* from = k.from_key();
    if (!k.from_node || !from) continue;
    switch (k.tap) {
      case tap_kind::kAfterInsert:
        after_insert[*from].push_back(k.tap_param);
        break;
      case tap_kind::kAfterStage:
        add_stage(after_stage[*from], static_cast<Stage>(k.tap_param));
        break;
      case tap_kind::kListen:
        add_stage(listen[*from], static_cast<Stage>(k.tap_param));
        break;
      case tap_kind::kAfterAutomix:
        after_automix.insert(*from);
        break;
      default:
        break;
    }
  }
  std::unordered_map<NodeKey, Order, NodeKeyHash> old_orders;
  for (const auto& n : old.nodes) old_orders.emplace(n.key, n.order);
  // If a strip has several live nodes, `live_index` ends at the last and `first_live` stays at the
  // first. Key sources and edge latencies use the former, while sandbox matching and `live_twin`
  // use the latter.
  std::unordered_map<std::uint32_t, std::size_t> live_index;
  std::unordered_map<std::uint32_t, std::size_t> first_live;
  std::unordered_set<std::uint32_t> has_ghost;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto s = nodes[i].d->key.strip;
    if (nodes[i].ghost) {
      has_ghost.insert(s);
    } else {
      live_index[s] = i;
      first_live.emplace(s, i);
    }
  }
  const auto is_new = [&](const NodeKey& k) {
    return !old_keys.nodes.contains(k) && !ghost_keys.nodes.contains(k);
  };

  // Replace pairs.
  const std::size_t count = nodes.size();
  // Pairs each new live node with the ghost it replaces: same strip, same strip record, same
  // channel count. twin_b is the newest such ghost; twin_a must also have the same arrival. With
  // equal versions the later list position wins.
  std::vector<std::optional<std::uint64_t>> twin_a(count), twin_b(count);
  for (std::size_t i = 0; i < count; ++i) {
    const NodeDesc& d = *nodes[i].d;
    if (nodes[i].ghost || !is_new(d.key)) continue;
    for (std::size_t j = 0; j < count; ++j) {
      const NodeDesc& g = *nodes[j].d;
      if (!nodes[j].ghost || g.key.strip != d.key.strip || g.strip_rt != d.strip_rt ||
          g.channels != d.channels)
        continue;
      if (!twin_b[i] || g.key.version >= nodes[*twin_b[i]].d->key.version) twin_b[i] = j;
      if (g.arrival == d.arrival &&
          (!twin_a[i] || g.key.version >= nodes[*twin_a[i]].d->key.version))
        twin_a[i] = j;
    }
  }

  // Start delays.
  std::vector<std::uint32_t> start(count, 0);
  // Relies on the list order: a source stands before its readers, so its start delay is final when
  // read here. Nodes carried over and ghosts keep 0. A new node takes its own delay, or 0 with a
  // twin_a, and adds the largest upstream start if its strip has a ghost. For example, a delay of
  // 100 behind a source starting at 50 gives 150.
  for (std::size_t i = 0; i < count; ++i) {
    const NodeDesc& d = *nodes[i].d;
    if (nodes[i].ghost || !is_new(d.key)) continue;
    std::uint32_t upstream = 0;
    for (const auto& e : edges) {
      if (e.ghost || !node_to_node(e) || !(*e.d->key.to_key() == d.key)) continue;
      if (const auto it = at.find(*e.d->key.from_key()); it != at.end())
        upstream = std::max(upstream, start[it->second]);
    }
    start[i] = twin_a[i] ? 0 : d.delay;
    if (has_ghost.contains(d.key.strip)) start[i] = sat_add(start[i], upstream);
  }

  // Sandbox modes.
  const auto match = [&](std::size_t a, std::size_t b) {
    const NodeDesc& x = *nodes[a].d;
    const NodeDesc& y = *nodes[b].d;
    return has_levels && !nodes[a].ghost && nodes[b].ghost && x.key.strip == y.key.strip &&
           x.fader_first() == y.fader_first() && x.lane_a == y.lane_a && x.arrival == y.arrival &&
           x.channels == y.channels && x.sandbox && x.sandbox == y.sandbox;
  };
  // Frames from the node's earliest use by a live edge up to the point where the new path is
  // reached, at least 0. With start 0, arrival 100, latency 64, a budget of 960 and a shortest
  // edge delay of 200, the reach is 960 and the hold is 960 - 264 = 696.
  const auto hold = [&](std::size_t a) {
    const NodeDesc& x = *nodes[a].d;
    std::optional<std::uint32_t> d;
    for (const auto& e : edges)
      if (!e.ghost && e.d->key.from_node && *e.d->key.from_key() == x.key)
        d = std::min(d.value_or(kU32Max), e.d->key.delay);
    const std::int64_t reach =
        std::int64_t{start[a]} +
        std::max<std::int64_t>(sat_add(x.arrival, x.latency), std::int64_t{in.budget_max});
    const std::int64_t h = reach - (std::int64_t{x.latency} + d.value_or(0));
    return sat32(static_cast<std::uint64_t>(std::max<std::int64_t>(h, 0)));
  };
  std::vector<std::uint32_t> mode(count, 0), mode_hold(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const NodeDesc& d = *nodes[i].d;
    const auto t = first_live.find(d.key.strip);
    if (nodes[i].ghost && t != first_live.end() && match(t->second, i)) {
      // Several ghosts may match the same live node. Just one gets mode 2 and the hold: the newest
      // version, or the later position if versions are equal. The others stay at mode 0.
      std::size_t best = i;
      for (std::size_t k = 0; k < count; ++k)
        if (match(t->second, k) && nodes[k].d->key.version >= nodes[best].d->key.version &&
            (nodes[k].d->key.version > nodes[best].d->key.version || k > best))
          best = k;
      if (best == i) mode[i] = 2, mode_hold[i] = hold(t->second);
      continue;
    }
    bool matched = false;
    if (!nodes[i].ghost)
      for (std::size_t k = 0; k < count && !matched; ++k) matched = match(i, k);
    if (matched) {
      // The live side of a match holds for one fade longer than its ghost: 696 + 960 = 1656 frames
      // in the example above hold().
      mode[i] = 3;
      mode_hold[i] = sat_add(hold(i), p.fade_frames);
      continue;
    }
    if (!d.sandbox) continue;
    // Without a match a sandboxed node gets mode 1, unless an earlier node has the same sandbox
    // and lane and takes precedence. A live node does so over later ones; between ghosts, the
    // newer version does.
    mode[i] = 1;
    for (std::size_t j = 0; j < i; ++j) {
      const NodeDesc& o = *nodes[j].d;
      if (o.sandbox == d.sandbox && o.lane_byte == d.lane_byte &&
          (!nodes[j].ghost || (nodes[i].ghost && d.key.version < o.key.version))) {
        mode[i] = 0;
        break;
      }
    }
  }

  // Building the nodes.
  p.nodes.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const NodeDesc& d = *nodes[i].d;
    const bool ghost = nodes[i].ghost;
    Node& n = p.nodes[i];
    if (auto it = after_insert.find(d.key); it != after_insert.end()) {
      auto points = it->second;
      std::sort(points.begin(), points.end());
      points.erase(std::unique(points.begin(), points.end()), points.end());
      for (const std::uint8_t point : points) {
        AfterTap t;
        t.rings = rings(d.channels, R);
        // The delay at an insert point is the host's latency plus what has built up to that point,
        // but no more than the node's whole latency. With a host latency of 64, 100 at the point
        // and a total of 150, the result is 150. A point past the end of the list gets the whole
        // latency.
        t.latency = point < d.after.size()
                        ? std::min(d.latency, sat_add(d.host_latency, d.after[point]))
                        : d.latency;
        t.point = point;
        n.after_taps.push_back(std::move(t));
      }
    }
    if (auto it = after_stage.find(d.key); it != after_stage.end())
      for (const Stage s : it->second) n.stage_rings.emplace_back(s, rings(d.channels, R));
    if (auto it = listen.find(d.key); it != listen.end())
      for (const Stage s : it->second) n.listen_rings.emplace_back(s, rings(1, R));

    n.sandbox = d.sandbox;
    // An unmatched ghost lets go of its sandbox if a live node uses the same one on the same lane
    // byte and either shares lane_a or arrives at a different time. Matched ghosts keep it.
    if (ghost && d.sandbox) {
      const auto t = first_live.find(d.key.strip);
      if (!(t != first_live.end() && match(t->second, i))) {
        for (std::size_t j = 0; j < count; ++j) {
          const NodeDesc& o = *nodes[j].d;
          if (!nodes[j].ghost && o.sandbox == d.sandbox && o.lane_byte == d.lane_byte &&
              (o.lane_a == d.lane_a || o.arrival != d.arrival)) {
            n.sandbox.reset();
            break;
          }
        }
      }
    }
    n.sandbox_alone = true;
    if (d.sandbox)
      for (std::size_t j = 0; j < count; ++j)
        if (nodes[j].d->sandbox == d.sandbox && nodes[j].d->lane_byte != d.lane_byte)
          n.sandbox_alone = false;
    n.sandbox_mode = mode[i];
    n.sandbox_hold = mode_hold[i];
    // Marks the last node in list order with a non-zero mode for a given sandbox. The list of
    // hosts to wake is built from these nodes.
    n.sandbox_last = d.sandbox && mode[i] != 0;
    for (std::size_t j = i + 1; j < count && n.sandbox_last; ++j)
      if (mode[j] != 0 && nodes[j].d->sandbox == d.sandbox) n.sandbox_last = false;

    if (ghost)
      if (const auto t = first_live.find(d.key.strip); t != first_live.end())
        n.live_twin = t->second;
    // Still the position in the previous plan: the index is rewritten after the edge loop, so it
    // must not be updated before this.
    if (const auto it = assembly.node_index.find(d.key); it != assembly.node_index.end())
      n.old_index = it->second;

    n.delay_rings = rings(d.channels, p.node_ring_len);
    n.input_rings = rings(d.channels, R);
    n.prefader_rings = rings(d.channels, R);
    n.post_rings = rings(d.channels, R);
    if (d.latency != 0 || d.sandbox || d.held || !d.after.empty())
      n.latency_rings = rings(d.channels, R);
    if (after_automix.contains(d.key)) n.automix_rings = rings(d.channels, R);

    // 255 stands for no usable key. A source that is present but has no live node also keeps 255,
    // yet gets its delay and a buffer. Otherwise the kind is the mode plus 1.
    const auto key_of = [&](const KeySource& k, std::uint64_t& node, std::uint8_t& kind,
                            std::uint32_t& value, Buf& buf) {
      kind = 255;
      if (!k.present()) return;
      value = k.delay;
      buf = buffer();
      if (const auto it = live_index.find(k.strip); it != live_index.end()) {
        node = it->second;
        kind = static_cast<std::uint8_t>(k.mode + 1);
      }
    };
    key_of(d.key_source, n.key1_node, n.key1_kind, n.key1_value, n.key_bufs[0]);
    key_of(d.comp_key_source, n.key2_node, n.key2_kind, n.key2_value, n.key_bufs[1]);

    n.order = d.order;
    n.inserts_at = d.position(Stage::Inserts);
    n.fader_at = d.position(Stage::Fader);
    if (const auto it = old_orders.find(d.key); it != old_orders.end()) {
      const Order& was = it->second;
      // For a live node whose processing order changed, the earlier order is kept with the
      // positions of its inserts and fader.
      if (!ghost && was != d.order) {
        n.old_order = std::make_unique<OldOrder>();
        n.old_order->order = was;
        n.old_order->inserts_at = std::find(was.begin(), was.end(), Stage::Inserts) - was.begin();
        n.old_order->fader_at = std::find(was.begin(), was.end(), Stage::Fader) - was.begin();
      }
      const auto fader_first = [](const Order& o) {
        return std::find(o.begin(), o.end(), Stage::Fader) <
               std::find(o.begin(), o.end(), Stage::Inserts);
      };
      // The fader moved across the inserts. The share starts on the old side and heads for the new
      // one, 1 meaning fader first. Ring and ramps are filled with the old share, so reads that
      // look back before the change find it rather than 0.
      if (fader_first(was) != fader_first(d.order)) {
        auto s = std::make_unique<Split>();
        s->share = fader_first(was) ? 1.0f : 0.0f;
        s->share_to = fader_first(d.order) ? 1.0f : 0.0f;
        s->ring = Ring(ring_length_for(std::uint64_t{d.latency} + 1024));
        std::fill(s->ring.buf.begin(), s->ring.buf.end(), s->share);
        s->ramp.assign(kBlock, s->share);
        s->ramp_late.assign(kBlock, s->share);
        s->settle = sat_add(d.latency, 1024);
        n.split = std::move(s);
      }
    }

    n.strip = d.strip_rt;
    n.key = d.key;
    n.channels = d.channels;
    n.delay_was = n.delay = d.delay;
    n.latency = d.latency;
    n.chain_id = {d.lane_a, d.lane_b};
    n.pre_latency = d.host_latency;
    n.dry_gain = d.held ? 0.0f : 1.0f;
    n.automix = d.automix;
    n.twin_a = twin_a[i];
    n.twin_b = twin_b[i];
    n.quiet = ghost;
    n.starts_silent = d.held;
    n.has_replaced = twin_a[i].has_value();
    n.lane = d.lane_byte;
  }

  // ----- edges, taps, limiters -----

  // Flat indexes within the plan's hardware buffers. A single device's ports resolve to
  // their channel numbers unchecked, so a port past its channels must not reach a buffer
  // the plan lacks: it is not placed.
  const auto flat_in = [&](std::uint64_t key) -> std::uint64_t {
    const auto f = layout.hw_at.input(key);
    return f && *f < layout.total_inputs ? *f : kNone;
  };
  const auto flat_out = [&](std::uint64_t key) -> std::uint64_t {
    const auto f = layout.hw_at.output(key);
    return f && *f < layout.total_outputs ? *f : kNone;
  };

  // 1. Hardware input channels.
  const std::uint64_t osc_bits = hw_device_bits(hw_key(kOscDevice, 0));
  std::vector<std::uint64_t> hw_keys;
  // Collects each channel separately, sorted and without repeats, so the channels of one edge end
  // up next to each other. Edges reading channels 4-5 and 5-6 give three entries, and the second
  // edge covers entries 1 to 2.
  for (const auto& e : edges)
    if (!e.d->key.from_node)
      for (std::uint64_t c = 0; c < e.d->key.channels; ++c)
        hw_keys.push_back(std::get<std::uint64_t>(e.d->key.from) + c);
  std::sort(hw_keys.begin(), hw_keys.end());
  hw_keys.erase(std::unique(hw_keys.begin(), hw_keys.end()), hw_keys.end());
  for (const auto& [number, rt] : records.oscs) {
    OscTap t;
    t.rt = rt;
    t.number = number;
    t.rate = rate;
    t.rate_f = static_cast<float>(rate);
    const float hz = rt->hz.load();
    // A frequency that is not finite would spoil the oscillator's output, so 1000 Hz takes its
    // place. Signals 0 to 3 become kinds 1 to 4, and a larger value becomes kind 1.
    t.hz = std::isfinite(hz) ? hz : 1000.0f;
    t.secs = rt->secs.load();
    const std::uint8_t signal = rt->signal.load(std::memory_order_relaxed);
    t.kind = t.kind_seen = signal < 4 ? std::uint8_t(signal + 1) : std::uint8_t{1};
    // One step of a 3 ms ramp: 1/144 at 48000 Hz. The lower bound of one frame keeps the step at 1
    // or less.
    t.switch_step = 1.0f / std::max(1.0f, static_cast<float>(rate) * 3.0f / 1000.0f);
    p.osc_taps.push_back(std::move(t));
  }
  for (const std::uint64_t k : hw_keys) {
    HwIn h;
    h.ring = Ring(R);
    h.key = k;
    h.flat = flat_in(k);
    if (hw_device_bits(k) == osc_bits)
      for (std::size_t o = 0; o < p.osc_taps.size(); ++o)
        if (p.osc_taps[o].number == hw_channel(k)) {
          h.osc = o;
          break;
        }
    p.hw_ins.push_back(std::move(h));
  }
  const auto hw_index = [&](std::uint64_t key) -> std::uint64_t {
    const auto it = std::lower_bound(hw_keys.begin(), hw_keys.end(), key);
    if (it == hw_keys.end() || *it != key) throw std::logic_error("collected");
    return static_cast<std::uint64_t>(it - hw_keys.begin());
  };

  // 4. Edges.
  std::unordered_set<std::uint32_t> ghost_record_strips;
  for (const auto& e : in.ghosts.edges)
    if (const auto* r = std::get_if<edge_kind::Record>(&e.key.kind))
      ghost_record_strips.insert(r->strip);
  std::uint64_t edge_count = 0;
  decltype(assembly.edge_index) edge_index;
  for (const auto& e : edges) {
    const EdgeDesc& D = *e.d;
    PEdge pe;
    // L is the edge's latency, S its source's start delay and O the source's `late`. For a
    // hardware source they stay 0, apart from the destination's arrival, which can still raise L.
    std::uint32_t L = 0;
    std::uint32_t S = 0;
    std::uint32_t O = 0;
    std::optional<std::size_t> source;
    if (!D.key.from_node) {
      const std::uint64_t first = std::get<std::uint64_t>(D.key.from);
      pe.src = hw_index(first);
      pe.src_end = hw_index(first + D.key.channels - 1);
    } else {
      const auto it = at.find(*D.key.from_key());
      if (it == at.end()) continue;
      source = it->second;
      pe.src = it->second;
      pe.from_node = true;
      pe.tap_kind = D.key.tap;
      pe.tap_point = D.key.tap_param;
      // Timing comes from the strip's live node even if the edge reads a ghost, so edges from old
      // and new nodes use the same figures. With a tap delay of 64 and an arrival of 100 L is 164;
      // a reader arriving at 200 with O at 10 raises it to 210.
      std::size_t lat_node = it->second;
      if (const auto l = live_index.find(D.key.from_key()->strip); l != live_index.end())
        lat_node = l->second;
      const NodeDesc& ld = *nodes[lat_node].d;
      L = sat_add(ld.tap_delay(D.key.tap, D.key.tap_param), ld.arrival);
      S = start[lat_node];
      O = ld.late;
    }
    std::optional<std::size_t> dest_node;
    if (const auto* to = D.key.to_key()) {
      const auto it = at.find(*to);
      if (it == at.end()) continue;
      dest_node = it->second;
      L = std::max(L, sat_add(O, nodes[it->second].d->arrival));
      pe.dest = kNone;
    }
    // Chooses 0, 1 or 2 for the fade. A ghost edge gets 2, unless it ends at a ghost node. A live
    // edge known from the old description gets 0, as does one into a new node whose source starts
    // at 0 or whose strip has a ghost. Record edges get 1 just when they replace a ghost record
    // edge of that strip or have a new source; the remaining edges get 1.
    if (e.ghost) {
      pe.fade = dest_node && ghost_keys.nodes.contains(*D.key.to_key()) ? 0 : 2;
    } else if (old_keys.edges.contains(D.key)) {
      pe.fade = 0;
    } else if (dest_node && is_new(*D.key.to_key()) &&
               (S == 0 || has_ghost.contains(D.key.to_key()->strip))) {
      pe.fade = 0;
    } else if (const auto* r = std::get_if<edge_kind::Record>(&D.key.kind)) {
      const bool source_new = D.key.from_node && is_new(*D.key.from_key());
      pe.fade = ghost_record_strips.contains(r->strip) || source_new ? 1 : 0;
    } else {
      pe.fade = 1;
    }
    if (const auto* hw = std::get_if<edge_end::HwOut>(&D.key.to)) {
      pe.dest = kNone;
      // The channels must lie side by side in the flat buffers, as the plan stores just the first.
      // For a stereo output at flat 2 the last must be 3; otherwise the edge stays without a
      // destination.
      const std::uint64_t first = flat_out(hw->key);
      const std::uint64_t last = flat_out(hw->key + hw->channels - 1);
      if (first != kNone && last != kNone && last == first + hw->channels - 1) pe.dest = first;
    } else if (const auto* rec = std::get_if<edge_end::RecTrack>(&D.key.to)) {
      pe.dest = kNone;
      // Without a recorder tap (no wish, or one at another rate) there is nowhere to write.
      if (records.recorder && records.recorder->rate == rate) {
        // The destination is the number of channels of the recorded strips before this one: with
        // 2, 1 and 2 channels, the third strip starts at 3. The recorder's tap buffers below are
        // laid out in the same order, so the two must change together. A differing channel count
        // leaves the edge unplaced.
        std::uint64_t sum = 0;
        for (const auto& [sid, n] : records.recorder->strips) {
          if (sid.value == rec->strip) {
            if (n == D.key.channels) pe.dest = sum;
            break;
          }
          sum += n;
        }
      }
    }
    // The new path is not reached before the budget has passed: with L at 300, a budget of 960 and
    // S at 100, the fade point is 1060.
    pe.fade_at = sat_add(std::max(L, in.budget_max), S);
    if (const auto it = assembly.edge_index.find(D.key); it != assembly.edge_index.end())
      pe.old_at = it->second;
    pe.key = D.key;
    pe.rt = D.edge_rt;
    pe.ghost = e.ghost;
    ++edge_count;
    if (dest_node) {
      auto& list = p.nodes[*dest_node].in_edges;
      // Must be recorded before the push, while the size still equals the new edge's position.
      edge_index[D.key] = {*dest_node, list.size()};
      list.push_back(std::move(pe));
    } else {
      edge_index[D.key] = {kNone, p.out_edges.size()};
      p.out_edges.push_back(std::move(pe));
    }
  }
  // Positions for the next call. Old ones are no longer needed here, since nodes and edges have
  // both looked up their predecessors.
  assembly.node_index.clear();
  for (std::size_t i = 0; i < count; ++i) assembly.node_index[nodes[i].d->key] = i;
  assembly.edge_index = std::move(edge_index);

  // 5. Output limiters.
  decltype(assembly.limit_index) limit_index;
  for (std::size_t i = 0; i < layout.output_limits.size(); ++i) {
    const OutputLimit& o = layout.output_limits[i];
    OutLimit l;
    l.key = o.key;
    l.limiter_index = o.group;
    // A negative partner means there is none.
    l.partner = o.partner < 0 ? kNone : static_cast<std::uint64_t>(o.partner);
    l.look = o.look;
    l.limiter.set_look(o.look, 1.0f);
    if (const auto it = assembly.limit_index.find(o.key); it != assembly.limit_index.end())
      l.old_index = it->second;
    limit_index[o.key] = i;
    p.out_limits.push_back(std::move(l));
  }
  assembly.limit_index = std::move(limit_index);

  // 6. Plug-in hosts the block cycle wakes.
  for (std::size_t i = 0; i < count; ++i) {
    // Going through `sandbox_last` nodes, and checking for repeats, lists each host once even if
    // several lanes share it.
    const auto& sb = nodes[i].d->sandbox;
    if (!p.nodes[i].sandbox_last || !sb || !sb->defer_wake) continue;
    if (std::find(p.sandboxes.begin(), p.sandboxes.end(), sb) == p.sandboxes.end())
      p.sandboxes.push_back(sb);
  }

  // 7. The rest.
  p.links = layout.links;
  p.limiters = records.limiters;
  p.limiter_state.assign(records.limiters.size(), std::array<float, 7>{});
  for (std::uint64_t i = 0; i < layout.total_inputs; ++i) p.hw_bufs.first.push_back(buffer());
  for (std::uint64_t i = 0; i < layout.total_outputs; ++i) p.hw_bufs.second.push_back(buffer());
  // A recorder or player running at another rate is left out of the plan, which matches the edges
  // above: they have no record destination in that case.
  if (records.recorder && records.recorder->rate == rate) {
    RecTap r;
    for (const auto k : records.recorder->inputs) r.inputs.push_back(flat_in(k));
    for (const auto k : records.recorder->outputs) r.outputs.push_back(flat_out(k));
    for (const auto& [sid, n] : records.recorder->strips)
      for (std::uint64_t c = 0; c < n; ++c) r.taps.push_back(buffer());
    r.slabs = records.recorder->slabs;
    p.rec = std::move(r);
  }
  if (records.player && records.player->first && records.player->first->rate() == rate) {
    PlayerTap t;
    for (const auto k : records.player->second) t.inputs.push_back(flat_in(k));
    t.player = records.player->first;
    p.player = std::move(t);
  }
  p.settled = records.settled;
  p.clips = records.clips;
  p.pan_law = records.pan_law;
  p.in_meters = records.input_meters;
  p.out_meters = records.output_meters;
  p.noise = records.noise;
  p.pan_law_seen = static_cast<std::uint8_t>(records.pan_law->load(std::memory_order_relaxed));
  p.generation = generation;
  p.has_ghosts = !in.ghosts.empty();
  // Coefficients of one-pole smoothers with time constants of 150, 5 and 50 ms. At 48000 Hz the
  // first is exp(-1/7200), which decays to about 37% after 7200 frames.
  p.pole_150ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.15)));
  p.pole_5ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.005)));
  p.pole_50ms = static_cast<float>(std::exp(-1.0 / (double(rate) * 0.05)));
  p.ctx.info.pan_law_was = 255;
  group_outputs(p, layout.total_outputs);
  // Estimates the work per level as channels plus incoming edges, and splits the mixing of nodes
  // with many inputs into smaller jobs. Without levels this loop does not run, so nothing is
  // staged.
  for (const auto& [first, end] : p.levels) {
    std::uint64_t cost = 0;
    const std::uint64_t staged_from = p.edge_units.size();
    for (std::uint64_t u = first; u < end; ++u)
      for (std::uint64_t i = p.units[u].first; i < p.units[u].second && i < p.nodes.size(); ++i) {
        Node& node = p.nodes[i];
        cost += node.channels + node.in_edges.size();
        // Not with a ghost among them: a ghost reads the ramps its live twin moves, so their
        // order in the list must hold.
        const bool ghost = std::any_of(node.in_edges.begin(), node.in_edges.end(),
                                       [](const PEdge& e) { return e.ghost; });
        if (node.in_edges.size() < kStagedEdges || ghost) continue;
        // Each edge of such a node gets its own pair of buffers, so that its jobs need not write
        // to a common one.
        node.staged.resize(node.in_edges.size(), {buffer(), buffer()});
        // Half-open ranges of edges; the last may be shorter. If kEdgesPerUnit were 4, ten edges
        // would give 0-4, 4-8 and 8-10.
        for (std::size_t k = 0; k < node.in_edges.size(); k += kEdgesPerUnit)
          p.edge_units.push_back(
              {i, static_cast<std::uint32_t>(k),
               static_cast<std::uint32_t>(std::min(node.in_edges.size(), k + kEdgesPerUnit))});
      }
    p.level_cost.push_back(cost);
    // One entry per level, even if it is an empty range, so the index matches that of `levels`.
    p.edge_levels.emplace_back(staged_from, p.edge_units.size());
  }
  p.out_cost = p.out_edges.size() + layout.total_outputs;

  std::size_t ghost_nodes = 0;
  for (const auto& n : nodes) ghost_nodes += n.ghost;
  plan_log().info("plan assembled generation={} nodes={} ghost_nodes={} edges={} has_ghosts={}",
                  generation, count, ghost_nodes, edge_count, p.has_ghosts);
  return plan;
}

// One block of silence, so a buffer read before its first write yields zeros.
Buf buffer() {
  return Buf(kBlock, 0.0f);
}

}  // namespace engine::plan
