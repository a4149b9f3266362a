// Assembly's first part: the node and edge lists, ordered and grouped into units and levels.

#include <algorithm>
#include <tuple>

#include "src/engine/plan/make/assemble_steps.hpp"

namespace engine::plan::assembling {

namespace {

// Key dependencies: (key-source node, keyed node) as list indexes.
std::vector<std::pair<std::size_t, std::size_t>> key_deps(const std::vector<NodeEntry>& nodes) {
  // Only a live node can be the source of a key, and where a strip has several live nodes the last
  // one in the list stands for it.
  std::unordered_map<std::uint32_t, std::size_t> live;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (!nodes[i].ghost) live[nodes[i].d->key.strip] = i;
  std::vector<std::pair<std::size_t, std::size_t>> deps;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    for (const KeySource* k : {&nodes[i].d->key_source, &nodes[i].d->comp_key_source}) {
      // A key from the node's own strip is passed over, as a live node could otherwise end up
      // waiting for itself and never be placed.
      if (!k->present() || k->strip == nodes[i].d->key.strip) continue;
      if (const auto it = live.find(k->strip); it != live.end()) deps.emplace_back(it->second, i);
    }
  return deps;
}

// Kahn's walk over the node list; the order of list indexes (possibly short of all).
std::vector<std::size_t> topo_order(const std::vector<NodeEntry>& nodes,
                                    const std::vector<EdgeEntry>& edges) {
  const KeyIndex ix = index_of(nodes);
  const auto deps = key_deps(nodes);
  std::vector<std::uint32_t> count(nodes.size(), 0);
  std::vector<std::vector<std::size_t>> succ(nodes.size());
  std::vector<std::pair<std::size_t, std::size_t>> links;
  for (const auto& e : edges)
    if (node_to_node(e))
      links.emplace_back(must_find(ix, *e.d->key.from_key()), must_find(ix, *e.d->key.to_key()));
  // Two edges between the same pair of nodes raise the count twice, but the target is also listed
  // twice in succ, so the count still comes down to zero.
  for (const auto& [a, b] : deps) ++count[b], succ[a].push_back(b);
  for (const auto& [a, b] : links) ++count[b], succ[a].push_back(b);
  std::vector<std::size_t> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (count[i] == 0) stack.push_back(i);
  std::vector<std::size_t> order;
  while (!stack.empty()) {
    // The node that became ready last is taken first. With edges 0 to 1 and 0 to 2, taking 0
    // pushes 1 and then 2, so the order is 0, 2, 1; sort_nodes settles ties by these positions.
    const std::size_t n = stack.back();
    stack.pop_back();
    order.push_back(n);
    for (const std::size_t s : succ[n])
      if (--count[s] == 0) stack.push_back(s);
  }
  return order;
}

// 3. Topological order; cycles are broken by ghost edges first, then by leaving nodes out.
// Gives each remaining node's position in that order.
std::vector<std::size_t> topo_positions(std::vector<NodeEntry>& nodes,
                                        std::vector<EdgeEntry>& edges) {
  std::vector<std::size_t> order;
  // A retry happens only after the erase has shortened the edge list, so the loop must end.
  for (;;) {
    order = topo_order(nodes, edges);
    if (order.size() == nodes.size()) break;
    // Nodes downstream of a cycle never reach a count of zero either, so the unplaced ones can be
    // more than the cycle itself.
    std::vector<bool> placed(nodes.size(), false);
    for (const std::size_t i : order) placed[i] = true;
    const KeyIndex ix = index_of(nodes);
    const std::size_t before = edges.size();
    std::erase_if(edges, [&](const EdgeEntry& e) {
      return e.ghost && node_to_node(e) && !placed[must_find(ix, *e.d->key.from_key())] &&
             !placed[must_find(ix, *e.d->key.to_key())];
    });
    if (edges.size() != before) continue;
    std::vector<NodeEntry> kept;
    std::vector<std::size_t> new_at(nodes.size(), kNone);
    for (std::size_t i = 0; i < nodes.size(); ++i)
      if (placed[i]) new_at[i] = kept.size(), kept.push_back(nodes[i]);
    // The order still holds indexes into the old list. Each of them was placed, so none maps to
    // kNone. Edges that touch a dropped node stay in the edge list.
    for (std::size_t& i : order) i = new_at[i];
    nodes = std::move(kept);
    break;
  }
  std::vector<std::size_t> topo(nodes.size());
  for (std::size_t p = 0; p < order.size(); ++p) topo[order[p]] = p;
  return topo;
}

// 4. Strip levels; false when the strips' dependencies hold a cycle.
bool strip_levels(const std::vector<NodeEntry>& nodes, const std::vector<EdgeEntry>& edges,
                  std::unordered_map<std::uint32_t, std::uint32_t>& level) {
  // The walk is over strips, not nodes. An edge between two versions of one strip makes that strip
  // wait for itself, so the result can be false even though the nodes themselves have an order.
  std::unordered_map<std::uint32_t, std::uint32_t> count;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> out;
  for (const auto& n : nodes) count.emplace(n.d->key.strip, 0);
  const auto dep = [&](std::uint32_t from, std::uint32_t to) {
    // The edge list can still name strips whose nodes topo_positions left out, and counting those
    // would add strips that have no node.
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
  // The map gives its strips in no fixed order, so sorting makes the walk repeatable.
  std::sort(stack.begin(), stack.end());
  std::size_t taken = 0;
  while (!stack.empty()) {
    const std::uint32_t s = stack.back();
    stack.pop_back();
    ++taken;
    for (const std::uint32_t t : out[s]) {
      // A strip sits one level below its deepest source: fed by strip 1 directly and also through
      // strip 2, it gets level 2, not 1. Its level is final once its count reaches zero.
      level[t] = std::max(level[t], level[s] + 1);
      if (--count[t] == 0) stack.push_back(t);
    }
  }
  return taken == count.size();
}

// 5. Sort.
void sort_nodes(Ordered& o, const std::vector<std::size_t>& topo) {
  const auto& nodes = o.nodes;
  std::vector<std::size_t> sorted(nodes.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  if (o.has_levels) {
    std::unordered_map<std::uint32_t, std::uint64_t> incoming;
    std::unordered_map<std::uint32_t, std::size_t> first_topo;
    for (const auto& e : o.edges)
      if (const auto* to = e.d->key.to_key()) ++incoming[to->strip];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      const auto s = nodes[i].d->key.strip;
      const auto it = first_topo.find(s);
      if (it == first_topo.end() || topo[i] < it->second) first_topo[s] = topo[i];
    }
    const auto key = [&](std::size_t i) {
      const auto s = nodes[i].d->key.strip;
      // The first three parts are equal for all nodes of a strip, and first_topo differs between
      // strips, so a strip's nodes end up side by side. Inverting the count puts more incoming
      // edges first, and false before true puts live nodes ahead of ghosts.
      return std::make_tuple(o.level[s], ~incoming[s], first_topo[s], nodes[i].ghost, topo[i]);
    };
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  } else {
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](std::size_t a, std::size_t b) { return topo[a] < topo[b]; });
  }
  std::vector<NodeEntry> s;
  for (const std::size_t i : sorted) s.push_back(nodes[i]);
  o.nodes = std::move(s);
}

// 6. Units and levels.
void units_and_levels(Ordered& o, Plan& p) {
  const auto& nodes = o.nodes;
  if (o.has_levels && !nodes.empty()) {
    // Both lists hold half-open ranges, units over nodes and levels over units. Strips 1, 1, 2 on
    // levels 0, 0, 1 give units 0-2 and 2-3 and levels 0-1 and 1-2. This relies on sort_nodes
    // having put each strip's nodes together.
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
      if (o.level[s] == o.level[prev])
        p.levels.back().second = p.units.size();
      else
        p.levels.push_back({p.units.size() - 1, p.units.size()});
    }
  }
  p.level_ns.assign(p.levels.size(), 0);
}

}  // namespace

// The entries point into desc and ghosts, so both must outlive the result. When strip_levels
// fails, the nodes stay in topological order and the plan gets no units or levels.
Ordered order(const Desc& desc, const Desc& ghosts, Plan& p) {
  Ordered o;
  // 1. Lists.
  for (const auto& n : desc.nodes) o.nodes.push_back({&n, false});
  for (const auto& n : ghosts.nodes) o.nodes.push_back({&n, true});
  for (const auto& e : desc.edges) o.edges.push_back({&e, false});
  for (const auto& e : ghosts.edges) o.edges.push_back({&e, true});

  // This goes first because it can drop nodes and ghost edges in place. The positions belong to
  // the list as it stands now, so sort_nodes must use them before anything else reorders the
  // nodes.
  const std::vector<std::size_t> topo = topo_positions(o.nodes, o.edges);
  o.has_levels = strip_levels(o.nodes, o.edges, o.level);
  sort_nodes(o, topo);
  units_and_levels(o, p);
  return o;
}

}  // namespace engine::plan::assembling
