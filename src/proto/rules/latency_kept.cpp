// The latency kept current across edits (KeptLatency): each change works out again only the
// arrivals and routes it reaches, and remembers the routes whose delays moved.

#include "src/proto/rules/latency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/latency_steps.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

using namespace latency_steps;

namespace {

std::size_t taking_part_of(const MixerState& state) {
  return std::min<std::size_t>(kLastSoloBus, state.solo_buses.size());
}

bool same_channel(const HwPort& a, const HwPort& b) {
  return a.device == b.device && a.channel == b.channel;
}

}  // namespace

struct KeptLatency::Impl {
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  struct Route {
    Source from;
    std::optional<HwPort> to_hw;
    std::uint32_t from_node = kNone;  // a strip source's node
    std::uint32_t to_node = kNone;    // a strip destination's node
    std::uint32_t part = kNone;       // a strip source's arrival through it, as counted at to_node
  };
  struct Node {
    std::uint32_t at = kNone;  // the strip's index in the state's list; none for a solo bus
    std::uint32_t whole = 0;   // its planned chain
    std::vector<ConnId> ins;   // routes into it
    std::vector<ConnId> outs;  // routes out of it
    // Its arrival kept as the parts of its strip-sourced routes, so that a bus whose one
    // input moved takes that input's part anew rather than all of them. `stale` routes'
    // parts are taken again at its next arrival; hardware inputs are read each time.
    bool counted = false;
    std::multiset<std::uint32_t> parts;
    std::vector<ConnId> stale;
    std::vector<ConnId> hw_ins;
  };

  Latency lat;
  std::vector<std::multiset<std::int64_t>> slacks;  // by group, of `lat.edges`
  // Nodes are the entries of lat.arrival, by position; kept only for an untangled state whose
  // routes all have their own ids.
  bool kept = false;
  std::vector<Node> nodes;
  std::unordered_map<std::uint32_t, Route> routes;
  std::optional<PluginIndex> ix;
  std::size_t strips = 0;
  std::size_t taking = 0;
  std::uint32_t rate = 0;  // the parts hold for this rate only
  // Every route to an output as (id, port) in list order, for a state that is not kept.
  std::vector<std::pair<ConnId, HwPort>> hw_ports;

  std::vector<EdgeWas> moved;
  // The last follow worked out whole: the routes to outputs before it, and their figures.
  bool prev_whole = false;
  std::vector<std::pair<ConnId, HwPort>> prev_ports;
  Latency::Edges prev_edges;

  // Scratch of one follow, by node.
  std::vector<std::uint32_t> stamp;
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> value;
  std::vector<std::uint32_t> waits;  // sources in the follow not yet worked out

  std::optional<std::uint32_t> node_of(StripId id) const {
    const auto it = lat.arrival.find(id);
    if (it == lat.arrival.end()) return std::nullopt;
    return static_cast<std::uint32_t>(it - lat.arrival.begin());
  }

  bool add_route(const Connection& c) {
    Route r{c.from, std::nullopt, kNone, kNone};
    if (const auto* st = std::get_if<source::Strip>(&c.from)) {
      const auto n = node_of(st->id);
      if (!n) return false;
      r.from_node = *n;
    }
    if (const auto* to = std::get_if<dest::Strip>(&c.to)) {
      const auto n = node_of(to->id);
      if (!n) return false;
      r.to_node = *n;
    } else if (const auto* hw = std::get_if<dest::Hw>(&c.to)) {
      r.to_hw = hw->port;
    }
    const std::uint32_t from = r.from_node;
    const std::uint32_t to = r.to_node;
    if (!routes.emplace(c.id.value, std::move(r)).second) return false;  // ids shared
    if (from != kNone) nodes[from].outs.push_back(c.id);
    if (to != kNone) {
      nodes[to].ins.push_back(c.id);
      if (std::holds_alternative<source::Hw>(c.from)) {
        nodes[to].hw_ins.push_back(c.id);
      } else if (from != kNone) {
        nodes[to].stale.push_back(c.id);
      }
    }
    return true;
  }

  std::optional<Route> take_route(ConnId id) {
    const auto it = routes.find(id.value);
    if (it == routes.end()) return std::nullopt;
    Route r = std::move(it->second);
    routes.erase(it);
    if (r.from_node != kNone) std::erase(nodes[r.from_node].outs, id);
    if (r.to_node != kNone) {
      Node& to = nodes[r.to_node];
      std::erase(to.ins, id);
      std::erase(to.hw_ins, id);
      std::erase(to.stale, id);
      if (r.part != kNone) to.parts.erase(to.parts.find(r.part));
    }
    return r;
  }

  // The budget left on each group's output routes, kept with `lat.edges` so that a follow
  // finds each group's least without walking every output route.
  void count_slacks() {
    slacks.assign(lat.budgets.size(), {});
    for (const auto& [id, edge] : lat.edges)
      if (edge.first < slacks.size()) slacks[edge.first].insert(edge.second);
  }
  void drop_edge(ConnId id) {
    const auto e = lat.edges.find(id);
    if (e == lat.edges.end()) return;
    auto& in = slacks[e->second.first];
    in.erase(in.find(e->second.second));
    lat.edges.erase(e);
  }
  // In place where the route already has one: `lat.edges` is a sorted vector, and taking an
  // entry out and putting it back moves every entry after it.
  void set_edge(ConnId id, std::pair<std::size_t, std::int64_t> edge) {
    slacks[edge.first].insert(edge.second);
    const auto e = lat.edges.find(id);
    if (e == lat.edges.end()) {
      lat.edges.emplace(id, edge);
      return;
    }
    auto& in = slacks[e->second.first];
    in.erase(in.find(e->second.second));
    e->second = edge;
  }

  void build(const MixerState& state) {
    lat = planned_latency(state);
    count_slacks();
    kept = false;
    nodes.clear();
    routes.clear();
    hw_ports.clear();
    ix.reset();
    strips = state.strips.size();
    taking = taking_part_of(state);
    rate = console_rate(state);
    const auto unkept = [&] {
      kept = false;
      nodes.clear();
      routes.clear();
      for (const auto& c : state.connections)
        if (const auto* hw = std::get_if<dest::Hw>(&c.to)) hw_ports.emplace_back(c.id, hw->port);
    };
    if (lat.tangled) return unkept();
    ix.emplace(state);
    nodes.assign(lat.arrival.size(), Node{});
    for (std::size_t i = 0; i < state.strips.size(); ++i) {
      const Strip& s = state.strips[i];
      const auto n = node_of(s.id);
      if (!n) return unkept();
      nodes[*n].at = static_cast<std::uint32_t>(i);
      nodes[*n].whole = planned_chain_ix(state, s, &*ix);
    }
    routes.reserve(state.connections.size());
    for (const auto& c : state.connections)
      if (!add_route(c)) return unkept();
    kept = true;
  }

  // The figures worked out whole, with what the state before had to outputs; `changed`
  // holds the routes as they were where the records were already rewritten.
  void whole(const MixerState& after,
             const std::vector<std::pair<ConnId, std::optional<Route>>>& changed) {
    prev_ports.clear();
    if (kept) {
      for (const auto& [id, r] : routes)
        if (r.to_hw && std::none_of(changed.begin(), changed.end(),
                                    [&, v = id](const auto& c) { return c.first.value == v; }))
          prev_ports.emplace_back(ConnId{id}, *r.to_hw);
      for (const auto& [id, r] : changed)
        if (r && r->to_hw) prev_ports.emplace_back(id, *r->to_hw);
    } else {
      prev_ports = std::move(hw_ports);
    }
    prev_edges = std::move(lat.edges);
    build(after);
    prev_whole = true;
    moved.clear();
    auto a = prev_edges.begin();
    auto b = lat.edges.begin();
    while (a != prev_edges.end() || b != lat.edges.end()) {
      if (b == lat.edges.end() || (a != prev_edges.end() && a->first < b->first)) {
        moved.push_back(EdgeWas{a->first, a->second, std::nullopt});
        ++a;
      } else if (a == prev_edges.end() || b->first < a->first) {
        moved.push_back(EdgeWas{b->first, std::nullopt, std::nullopt});
        ++b;
      } else {
        moved.push_back(EdgeWas{a->first, a->second, std::nullopt});
        ++a;
        ++b;
      }
    }
  }

  std::uint32_t chain_at(const MixerState& state, std::uint32_t node,
                         const std::optional<Tap>& tap) const {
    const Node& n = nodes[node];
    if (n.at == kNone) return 0;
    return tap ? planned_tap_from(state, state.strips[n.at], *tap, n.whole, &*ix) : n.whole;
  }

  std::uint32_t arrival_of(std::uint32_t node) const {
    return stamp[node] == generation ? value[node] : lat.arrival.begin()[node].second;
  }

  // What a strip-sourced route brings to its destination's arrival.
  std::uint32_t part_of(const MixerState& state, const Route& r) const {
    const auto* st = std::get_if<source::Strip>(&r.from);
    const std::uint32_t g =
        sat_add(chain_at(state, r.from_node, send_tap(st->send)), arrival_of(r.from_node));
    std::uint32_t allowance = 0;
    if (const std::uint32_t at = nodes[r.from_node].at; at != kNone)
      allowance = late_allowance(state.strips[at].late, rate);
    return g > allowance ? g - allowance : 0;
  }

  // A moved strip's arrival from its inputs, as the whole run's walk gives it: the parts of
  // the routes whose sources moved are taken anew, the others kept from before.
  std::uint32_t strip_arrival(const MixerState& state, std::uint32_t node) {
    Node& n = nodes[node];
    // An id in the solo buses' range arrives as a solo bus: at 0 in the planned flavour.
    if (lat.arrival.begin()[node].first.value >= kReservedStripIdBase) {
      n.stale.clear();
      return 0;
    }
    const auto count = [&](ConnId id) {
      Route& r = routes.at(id.value);
      if (r.from_node == kNone) return;  // solo buses and oscillators arrive at 0
      if (r.part != kNone) n.parts.erase(n.parts.find(r.part));
      r.part = part_of(state, r);
      n.parts.insert(r.part);
    };
    if (!n.counted) {
      n.parts.clear();
      for (const ConnId id : n.ins) {
        routes.at(id.value).part = kNone;
        count(id);
      }
      n.counted = true;
    } else {
      for (const ConnId id : n.stale) count(id);
    }
    n.stale.clear();
    std::uint32_t best = n.parts.empty() ? 0 : *n.parts.rbegin();
    for (const ConnId id : n.hw_ins)
      best = std::max(
          best, in_latency(state, std::get<source::Hw>(routes.at(id.value).from).port.device));
    return best;
  }

  // Works out the moved nodes' arrivals, sources first (each once all its sources in the
  // list are known), marking what each one feeds as to be taken anew; false on a loop
  // through them.
  bool walk(const MixerState& state, const std::vector<std::uint32_t>& list) {
    const auto moving = [&](std::uint32_t to) { return to != kNone && stamp[to] == generation; };
    for (const std::uint32_t n : list) waits[n] = 0;
    for (const std::uint32_t n : list)
      for (const ConnId id : nodes[n].outs)
        if (const std::uint32_t to = routes.at(id.value).to_node; moving(to)) ++waits[to];
    std::vector<std::uint32_t> ready;
    for (const std::uint32_t n : list)
      if (waits[n] == 0) ready.push_back(n);
    std::size_t done = 0;
    while (!ready.empty()) {
      const std::uint32_t node = ready.back();
      ready.pop_back();
      value[node] = strip_arrival(state, node);
      ++done;
      for (const ConnId id : nodes[node].outs) {
        const std::uint32_t to = routes.at(id.value).to_node;
        if (to == kNone) continue;
        if (nodes[to].counted) nodes[to].stale.push_back(id);
        if (moving(to) && --waits[to] == 0) ready.push_back(to);
      }
    }
    return done == list.size();
  }

  std::pair<std::size_t, std::int64_t> edge_of(const MixerState& state, const Route& r) const {
    const std::uint32_t state_rate = console_rate(state);
    const std::size_t g = output_group(state, *r.to_hw);
    std::uint32_t v = 0;
    if (const auto* src = std::get_if<source::Hw>(&r.from)) {
      v = in_latency(state, src->port.device);
    } else if (const auto* st = std::get_if<source::Strip>(&r.from)) {
      v = sat_add(chain_at(state, r.from_node, send_tap(st->send)), arrival_of(r.from_node));
    }  // solo buses arrive at 0 in the planned flavour
    return {g, static_cast<std::int64_t>(lat.budgets[g].first) -
                   out_latency(state, r.to_hw->device) - v - look_ahead(state, g, state_rate)};
  }

  // The change followed for what it reaches; false where only a whole run gives the figures.
  bool follow_kept(const MixerState& after, const LatencyChange& change,
                   std::vector<std::pair<ConnId, std::optional<Route>>>& changed) {
    if (console_rate(after) != rate) return false;
    for (std::size_t g = 0; g < lat.budgets.size(); ++g)
      if (ms_to_samples(rate, group_budget(after, g)) != lat.budgets[g].first) return false;

    std::vector<ConnId> ids = change.routes;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<const Connection*> now(ids.size(), nullptr);
    if (change.route_at) {
      for (std::size_t k = 0; k < ids.size(); ++k)
        if (const auto at = change.route_at(ids[k])) now[k] = &after.connections[*at];
    } else if (!ids.empty())
      for (const auto& c : after.connections) {
        if (c.id < ids.front() || ids.back() < c.id) continue;
        const auto it = std::lower_bound(ids.begin(), ids.end(), c.id);
        if (it == ids.end() || *it != c.id) continue;
        const Connection*& at = now[static_cast<std::size_t>(it - ids.begin())];
        if (at) return false;  // two routes share the id
        at = &c;
      }

    // What the changed routes were, before their records are rewritten.
    for (const ConnId id : ids) {
      const auto e = lat.edges.find(id);
      std::optional<std::pair<std::size_t, std::int64_t>> was;
      if (e != lat.edges.end()) was = e->second;
      auto old = take_route(id);
      moved.push_back(EdgeWas{id, was, old ? old->to_hw : std::nullopt});
      changed.emplace_back(id, std::move(old));
    }
    for (std::size_t k = 0; k < ids.size(); ++k)
      if (now[k] && !add_route(*now[k])) return false;

    ++generation;
    stamp.resize(nodes.size(), 0);
    value.resize(nodes.size(), 0);
    waits.resize(nodes.size(), 0);
    std::vector<std::uint32_t> todo;
    const auto seed = [&](StripId id) {
      const auto n = node_of(id);
      if (!n) return false;
      if (stamp[*n] != generation) {
        stamp[*n] = generation;
        todo.push_back(*n);
      }
      return true;
    };
    for (const StripId id : change.strips) {
      if (!seed(id)) return false;
      Node& n = nodes[*node_of(id)];
      if (n.at == kNone || n.at >= after.strips.size() || after.strips[n.at].id != id) return false;
      n.whole = planned_chain_ix(after, after.strips[n.at], &*ix);
    }
    for (const StripId id : change.fed)
      if (!seed(id)) return false;
    // Everything the seeds reach arrives anew.
    for (std::size_t i = 0; i < todo.size(); ++i)
      for (const ConnId id : nodes[todo[i]].outs) {
        const std::uint32_t to = routes.at(id.value).to_node;
        if (to != kNone && stamp[to] != generation) {
          stamp[to] = generation;
          todo.push_back(to);
        }
      }
    std::sort(todo.begin(), todo.end());
    if (!walk(after, todo)) return false;

    // Routes to outputs from what moved, and the changed routes that lead to one.
    for (const std::uint32_t n : todo)
      for (const ConnId id : nodes[n].outs) {
        const Route& r = routes.at(id.value);
        if (!r.to_hw || std::binary_search(ids.begin(), ids.end(), id)) continue;
        moved.push_back(EdgeWas{id, lat.edges.at(id), r.to_hw});
      }
    for (const std::uint32_t n : todo) lat.arrival.begin()[n].second = value[n];
    for (const ConnId id : ids) {
      const auto r = routes.find(id.value);
      if (r == routes.end() || !r->second.to_hw) drop_edge(id);
    }
    for (const auto& m : moved) {
      const auto r = routes.find(m.id.value);
      if (r != routes.end() && r->second.to_hw) set_edge(m.id, edge_of(after, r->second));
    }
    std::sort(moved.begin(), moved.end(),
              [](const EdgeWas& a, const EdgeWas& b) { return a.id < b.id; });

    for (std::size_t g = 0; g < lat.budgets.size(); ++g) {
      auto& [budget, slack] = lat.budgets[g];
      slack = budget;
      if (!slacks[g].empty()) slack = std::min<std::int64_t>(slack, *slacks[g].begin());
    }
    lat.worst = lat.budgets.front().second;
    for (const auto& b : lat.budgets) lat.worst = std::min(lat.worst, b.second);
    return true;
  }

  static double group_budget(const MixerState& state, std::size_t g) {
    return g == 0 || g > state.groups.size() ? state.budget.ms : state.groups[g - 1].budget.ms;
  }

  void follow(const MixerState& after, const std::optional<LatencyChange>& change) {
    moved.clear();
    prev_whole = false;
    std::vector<std::pair<ConnId, std::optional<Route>>> changed;
    if (change && kept && after.strips.size() == strips && taking_part_of(after) == taking &&
        lat.budgets.size() == after.groups.size() + 1 && follow_kept(after, *change, changed))
      return;
    whole(after, changed);
  }

  std::optional<std::int64_t> least_before(const HwPort& port) const {
    std::optional<std::int64_t> best;
    const auto take = [&](std::int64_t v) { best = best ? std::min(*best, v) : v; };
    if (prev_whole) {
      for (const auto& [id, p] : prev_ports) {
        if (!same_channel(p, port)) continue;
        if (const auto e = prev_edges.find(id); e != prev_edges.end()) take(e->second.second);
      }
      return best;
    }
    const auto by_id = [](const EdgeWas& m, ConnId id) { return m.id < id; };
    for (const auto& [id, edge] : lat.edges) {
      const auto m = std::lower_bound(moved.begin(), moved.end(), id, by_id);
      if (m != moved.end() && m->id == id) continue;
      const Route& r = routes.at(id.value);
      if (r.to_hw && same_channel(*r.to_hw, port)) take(edge.second);
    }
    for (const auto& m : moved)
      if (m.was && m.port && same_channel(*m.port, port)) take(m.was->second);
    return best;
  }
};

KeptLatency::KeptLatency(const MixerState& state) : impl_(std::make_unique<Impl>()) {
  impl_->build(state);
}
KeptLatency::KeptLatency(KeptLatency&&) noexcept = default;
KeptLatency& KeptLatency::operator=(KeptLatency&&) noexcept = default;
KeptLatency::~KeptLatency() = default;

const Latency& KeptLatency::latency() const {
  return impl_->lat;
}

void KeptLatency::follow(const MixerState& after, const std::optional<LatencyChange>& change) {
  impl_->follow(after, change);
}

const std::vector<KeptLatency::EdgeWas>& KeptLatency::moved() const {
  return impl_->moved;
}

std::optional<std::int64_t> KeptLatency::least_before(const HwPort& port) const {
  return impl_->least_before(port);
}

}  // namespace proto
