// A latency model run over one state: arrival of every strip and solo bus, budgets left per
// delay group and per output route, and the alignment delays of routes; and the run after an
// edit that works out again only what the edit reaches.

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

using strip_dsp::params::Stage;

// A device's figure worked out once per model run: a model asks for the same few devices
// again and again.
class DeviceMemo {
 public:
  template <class F>
  std::uint32_t get(const std::string& device, F&& work) {
    for (const auto& [name, value] : seen_)
      if (*name == device) return value;
    const std::uint32_t value = work();
    if (seen_.size() < 16) seen_.emplace_back(&device, value);
    return value;
  }

 private:
  std::vector<std::pair<const std::string*, std::uint32_t>> seen_;
};

// Memoised arrivals of one model run over dense node numbers: every strip, every strip a
// route names and every solo bus taking part. A node already on the walk arrives at 0 for
// the path that loops back to it, so routing loops end.
template <class Chain>
class Model {
 public:
  Model(const MixerState& state, const Chain& chain)
      : state_(state), chain_(chain), rate_(console_rate(state)) {
    number_nodes();
    const std::size_t n = ids_.size();
    strips_.assign(n, nullptr);
    for (const auto& s : state.strips) {
      const Strip*& at = strips_[index(s.id)];
      if (at) tangled_ = true;  // two strips share an id
      if (!at) at = &s;
    }
    // A route that names no strip, other than a solo bus taking part.
    for (std::size_t i = 0; i < n; ++i)
      if (!strips_[i] &&
          !(ids_[i].value >= kReservedStripIdBase && ~ids_[i].value <= taking_part()))
        tangled_ = true;
    // Each route's ends as nodes, and each node's input routes in route order.
    const std::size_t routes = state.connections.size();
    from_.assign(routes, kNone);
    first_input_.assign(n + 1, 0);
    to_.assign(routes, kNone);
    std::vector<std::uint32_t>& to = to_;
    for (std::size_t k = 0; k < routes; ++k) {
      const Connection& c = state.connections[k];
      if (const auto* st = std::get_if<source::Strip>(&c.from)) {
        from_[k] = index(st->id);
      } else if (const auto* sb = std::get_if<source::Solo>(&c.from);
                 sb && sb->bus <= taking_part()) {
        from_[k] = index(solo_pseudo_id(sb->bus));
      }
      if (const auto* t = std::get_if<dest::Strip>(&c.to)) {
        to[k] = index(t->id);
        ++first_input_[to[k] + 1];
      }
    }
    for (std::size_t i = 0; i < n; ++i) first_input_[i + 1] += first_input_[i];
    inputs_.resize(first_input_[n]);
    std::vector<std::uint32_t> fill(first_input_.begin(), first_input_.end() - 1);
    for (std::size_t k = 0; k < routes; ++k)
      if (to[k] != kNone) inputs_[fill[to[k]]++] = static_cast<std::uint32_t>(k);

    mark_.assign(n, Mark::Unknown);
    arrival_.assign(n, 0);
    whole_.assign(n, kNoWhole);
  }

  void prepare(bool solo_buses) {
    if (solo_buses) {
      const StripSet fed = fed_by_solo(state_);
      for (std::uint8_t b = 0; b <= taking_part(); ++b) members_[b] = members(b, fed);
      return;
    }
    for (std::uint8_t b = 0; b <= taking_part(); ++b) {
      const std::size_t i = index(solo_pseudo_id(b));
      arrival_[i] = 0;
      mark_[i] = Mark::Known;
    }
  }

  std::uint8_t taking_part() const {
    return static_cast<std::uint8_t>(std::min<std::size_t>(kLastSoloBus, state_.solo_buses.size()));
  }

  // Walks the sources with a stack of its own, so a long chain of strips needs no deep
  // recursion; each node is computed once its sources are.
  std::uint32_t arrival(StripId id) {
    const std::size_t start = index(id);
    if (mark_[start] == Mark::Known) return arrival_[start];
    stack_.clear();
    stack_.push_back({start, false});
    while (!stack_.empty()) {
      const std::size_t top = stack_.back().node;
      if (mark_[top] == Mark::Known) {
        stack_.pop_back();
        continue;
      }
      if (!stack_.back().expanded) {
        stack_.back().expanded = true;
        mark_[top] = Mark::Walking;
        push_sources(top);
        continue;
      }
      const std::uint32_t value = ids_[top].value >= kReservedStripIdBase
                                      ? bus_arrival(~ids_[top].value)
                                      : strip_arrival(top);
      mark_[top] = Mark::Known;
      arrival_[top] = value;
      stack_.pop_back();
    }
    return arrival_[start];
  }

  std::uint32_t solo(std::uint8_t bus) {
    if (bus > taking_part()) return 0;
    return arrival(solo_pseudo_id(bus));
  }

  // The chain latency of a strip that may not exist, whole or at a tap.
  std::uint32_t f(StripId id, const std::optional<Tap>& tap) { return chain_at(index(id), tap); }

  std::uint32_t rate() const { return rate_; }

  // Whether the run met a routing loop, two strips sharing an id, or a route naming no
  // strip: then its arrivals depend on the order of the walk, and only a whole run gives them.
  bool tangled() const { return tangled_; }
  void tangle() { tangled_ = true; }

  std::size_t nodes() const { return ids_.size(); }
  StripId id_of(std::size_t node) const { return ids_[node]; }
  // The node of an id, if the model has one.
  std::optional<std::size_t> find(StripId id) const {
    const std::size_t i = index(id);
    if (i < ids_.size() && ids_[i] == id) return i;
    return std::nullopt;
  }
  bool known_node(std::size_t node) const { return mark_[node] == Mark::Known; }
  // Takes a node's arrival as given.
  void settle(std::size_t node, std::uint32_t value) {
    mark_[node] = Mark::Known;
    arrival_[node] = value;
  }
  // The node and every node its routes reach, as flags by node.
  std::vector<char> downstream(const std::vector<std::size_t>& seeds) const {
    const std::size_t n = ids_.size();
    std::vector<std::uint32_t> first(n + 1, 0);
    for (std::size_t k = 0; k < from_.size(); ++k)
      if (from_[k] != kNone && to_[k] != kNone) ++first[from_[k] + 1];
    for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
    std::vector<std::uint32_t> next(first[n]);
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (std::size_t k = 0; k < from_.size(); ++k)
      if (from_[k] != kNone && to_[k] != kNone) next[fill[from_[k]]++] = to_[k];
    std::vector<char> in(n, 0);
    std::vector<std::size_t> todo;
    for (const std::size_t seed : seeds)
      if (!in[seed]) {
        in[seed] = 1;
        todo.push_back(seed);
      }
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      for (std::uint32_t k = first[i]; k < first[i + 1]; ++k)
        if (!in[next[k]]) {
          in[next[k]] = 1;
          todo.push_back(next[k]);
        }
    }
    return in;
  }

  // The input latency a hardware source device adds.
  std::uint32_t in_of(const std::string& device) {
    return in_memo_.get(device, [&] { return in_latency(state_, device); });
  }

  // Every node computed, in id order.
  void arrivals(Latency& out) const {
    std::vector<std::pair<StripId, std::uint32_t>> known;
    known.reserve(ids_.size());
    for (std::size_t i = 0; i < ids_.size(); ++i)
      if (mark_[i] == Mark::Known) known.emplace_back(ids_[i], arrival_[i]);
    out.arrival =
        Latency::Arrivals(boost::container::ordered_unique_range, known.begin(), known.end());
  }

 private:
  enum class Mark : std::uint8_t { Unknown, Walking, Known };
  struct Frame {
    std::size_t node;
    bool expanded;
  };
  static constexpr std::uint64_t kNoWhole = std::uint64_t{1} << 32;
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

  // Node numbers in id order: every strip, every strip a route names and every solo bus
  // taking part. Ids up to a bound a few times the node count (all of them, in a console
  // that numbers its strips from 1) are found through a table, the rest by search.
  void number_nodes() {
    std::vector<StripId> all;
    all.reserve(state_.strips.size() + 2 * state_.connections.size() + kLastSoloBus + 1);
    for (const auto& s : state_.strips) all.push_back(s.id);
    for (const auto& c : state_.connections) {
      if (const auto* to = std::get_if<dest::Strip>(&c.to)) all.push_back(to->id);
      if (const auto* from = std::get_if<source::Strip>(&c.from)) all.push_back(from->id);
    }
    for (std::uint8_t b = 0; b <= taking_part(); ++b) all.push_back(solo_pseudo_id(b));
    const std::size_t bound = 4 * (state_.strips.size() + state_.connections.size()) + 1024;
    std::size_t size = 0;
    for (const StripId id : all)
      if (id.value < bound) size = std::max<std::size_t>(size, id.value + std::size_t{1});
    table_.assign(size, kNone);
    for (const StripId id : all) {
      if (id.value < size) {
        table_[id.value] = 0;
      } else {
        far_.push_back(id);
      }
    }
    std::sort(far_.begin(), far_.end());
    far_.erase(std::unique(far_.begin(), far_.end()), far_.end());
    for (std::uint32_t v = 0; v < size; ++v) {
      if (table_[v] == kNone) continue;
      table_[v] = static_cast<std::uint32_t>(ids_.size());
      ids_.push_back(StripId{v});
    }
    far_base_ = static_cast<std::uint32_t>(ids_.size());
    ids_.insert(ids_.end(), far_.begin(), far_.end());
  }

  // The node of an id the model was built with.
  std::size_t index(StripId id) const {
    if (id.value < table_.size()) return table_[id.value];
    return far_base_ +
           static_cast<std::size_t>(std::lower_bound(far_.begin(), far_.end(), id) - far_.begin());
  }

  std::uint32_t chain_at(std::size_t node, const std::optional<Tap>& tap) {
    const Strip* s = strips_[node];
    if (!s) return 0;
    if (whole_[node] == kNoWhole) whole_[node] = chain_.whole(*s);
    const auto whole = static_cast<std::uint32_t>(whole_[node]);
    return tap ? chain_.tap(*s, *tap, whole) : whole;
  }

  // What a node's arrival waits for, pushed so that the first source is walked first: source
  // strips and solo buses, or a bus's members.
  void push_sources(std::size_t node) {
    const auto push = [&](std::size_t i) {
      if (mark_[i] == Mark::Unknown) stack_.push_back({i, false});
    };
    if (ids_[node].value >= kReservedStripIdBase) {
      const std::uint32_t bus = ~ids_[node].value;
      if (bus > taking_part()) return;
      const auto& list = members_[bus];
      for (auto it = list.rbegin(); it != list.rend(); ++it) push(index((*it)->id));
      return;
    }
    for (std::uint32_t k = first_input_[node + 1]; k-- > first_input_[node];)
      if (const std::uint32_t from = from_[inputs_[k]]; from != kNone) push(from);
  }

  // A source's arrival once computed; one still on the walk closes a loop and counts 0.
  std::uint32_t known(std::size_t node) {
    if (mark_[node] == Mark::Walking) tangled_ = true;  // a loop is cut here
    return mark_[node] == Mark::Known ? arrival_[node] : 0;
  }

  std::uint32_t strip_arrival(std::size_t node) {
    std::uint32_t best = 0;
    for (std::uint32_t k = first_input_[node]; k < first_input_[node + 1]; ++k) {
      const Connection* c = &state_.connections[inputs_[k]];
      std::uint32_t g = 0;
      std::uint32_t allowance = 0;
      if (const auto* hw = std::get_if<source::Hw>(&c->from)) {
        g = in_of(hw->port.device);
      } else if (const auto* sb = std::get_if<source::Solo>(&c->from)) {
        g = sb->bus <= taking_part() ? known(from_[inputs_[k]]) : 0;
      } else if (const auto* st = std::get_if<source::Strip>(&c->from)) {
        const std::size_t from = from_[inputs_[k]];
        g = sat_add(chain_at(from, send_tap(st->send)), known(from));
        if (const Strip* src = strips_[from]) allowance = late_allowance(src->late, rate_);
      }
      best = std::max(best, g > allowance ? g - allowance : 0);
    }
    return best;
  }

  std::vector<const Strip*> members(std::uint32_t bus, const StripSet& fed) const {
    std::vector<const Strip*> out;
    if (bus > taking_part()) return out;
    const SoloBus& sb = bus == 0 ? state_.solo : state_.solo_buses[bus - 1];
    for (const auto& s : state_.strips) {
      const bool listed = std::find(s.solo_to.begin(), s.solo_to.end(), bus) != s.solo_to.end();
      if (!listed && sb.follow != s.id) continue;
      if (fed.count(s.id) || s.edits || !std::holds_alternative<late::Off>(s.late)) continue;
      out.push_back(&s);
    }
    return out;
  }

  std::uint32_t bus_arrival(std::uint32_t bus) {
    if (bus > taking_part()) return 0;
    std::uint32_t best = 0;
    for (const Strip* m : members_[bus]) {
      const std::size_t i = index(m->id);
      best = std::max(best, sat_add(known(i), chain_at(i, std::nullopt)));
    }
    return best;
  }

  const MixerState& state_;
  const Chain& chain_;
  std::uint32_t rate_;
  DeviceMemo in_memo_;
  std::vector<StripId> ids_;          // one per node, in id order
  std::vector<std::uint32_t> table_;  // node by id, for ids below its size
  std::vector<StripId> far_;          // the other ids, sorted
  std::uint32_t far_base_ = 0;        // the node of far_[0]
  std::vector<const Strip*> strips_;
  std::vector<std::uint32_t> from_;  // each route's source node, if it has one
  std::vector<std::uint32_t> to_;    // each route's destination node, if it has one
  bool tangled_ = false;
  std::vector<std::uint32_t> first_input_;
  std::vector<std::uint32_t> inputs_;  // route indices, grouped by destination node
  std::vector<Mark> mark_;
  std::vector<std::uint32_t> arrival_;
  std::vector<std::uint64_t> whole_;
  std::array<std::vector<const Strip*>, kLastSoloBus + 1> members_;
  std::vector<Frame> stack_;
};

// What a run knows of a route to an output before working it out: nothing (work it out),
// that it cannot know it (the run gives up), or its (group, budget left).
using EdgeKnown = std::optional<std::optional<std::pair<std::size_t, std::int64_t>>>;

// The budgets left on every route to an output, and per delay group; false when `reuse`
// gives up on a route.
template <class Chain, class Reuse>
bool finish(const MixerState& state, Model<Chain>& model, Latency& out, Reuse&& reuse) {
  const std::uint32_t rate = model.rate();
  out.budgets.emplace_back(ms_to_samples(rate, state.budget.ms), 0);
  for (const auto& g : state.groups) out.budgets.emplace_back(ms_to_samples(rate, g.budget.ms), 0);
  for (auto& [budget, slack] : out.budgets) slack = budget;
  std::vector<std::uint32_t> look(out.budgets.size());
  for (std::size_t r = 0; r < look.size(); ++r) look[r] = look_ahead(state, r, rate);
  DeviceMemo out_memo;

  std::vector<std::pair<ConnId, std::pair<std::size_t, std::int64_t>>> edges;
  for (const auto& c : state.connections) {
    const auto* hw = std::get_if<dest::Hw>(&c.to);
    if (!hw) continue;
    std::pair<std::size_t, std::int64_t> edge;
    if (const auto known = reuse(c)) {
      if (!*known) return false;
      edge = **known;
    } else {
      const std::size_t r = output_group(state, hw->port);
      std::uint32_t v = 0;
      if (const auto* src = std::get_if<source::Hw>(&c.from)) {
        v = model.in_of(src->port.device);
      } else if (const auto* sb = std::get_if<source::Solo>(&c.from)) {
        v = model.solo(sb->bus);
      } else if (const auto* st = std::get_if<source::Strip>(&c.from)) {
        v = sat_add(model.f(st->id, send_tap(st->send)), model.arrival(st->id));
      }
      const std::uint32_t out_lat =
          out_memo.get(hw->port.device, [&] { return out_latency(state, hw->port.device); });
      edge = {r, static_cast<std::int64_t>(out.budgets[r].first) - out_lat - v - look[r]};
    }
    out.budgets[edge.first].second = std::min(out.budgets[edge.first].second, edge.second);
    edges.emplace_back(c.id, edge);
  }
  // Routes sharing an id: the last one listed holds, as a later write would.
  const auto by_id = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(edges.begin(), edges.end(), by_id))
    std::stable_sort(edges.begin(), edges.end(), by_id);
  std::size_t kept = 0;
  for (std::size_t i = 0; i < edges.size(); ++i) {
    if (i + 1 < edges.size() && edges[i + 1].first == edges[i].first) continue;
    edges[kept++] = edges[i];
  }
  if (kept < edges.size()) model.tangle();
  edges.resize(kept);
  out.edges = Latency::Edges(boost::container::ordered_unique_range, edges.begin(), edges.end());
  model.arrivals(out);
  out.worst = out.budgets.front().second;
  for (const auto& b : out.budgets) out.worst = std::min(out.worst, b.second);
  out.tangled = model.tangled();
  return true;
}

template <class Chain>
Latency model_run(const MixerState& state, const Chain& chain, bool solo_buses) {
  Latency out;
  Model<Chain> model(state, chain);
  model.prepare(solo_buses);
  for (const auto& s : state.strips) model.arrival(s.id);
  for (std::uint8_t b = 0; b <= model.taking_part(); ++b) model.solo(b);
  finish(state, model, out, [](const Connection&) { return EdgeKnown{}; });
  return out;
}

// The chain through a caller's function, asked whole or at a tap.
struct FnChain {
  const ChainFn& fn;
  std::uint32_t whole(const Strip& s) const { return fn(s, std::nullopt); }
  std::uint32_t tap(const Strip& s, const Tap& t, std::uint32_t) const { return fn(s, t); }
};

// The planned chain: predicted from the state alone.
struct PlannedChain {
  const MixerState& state;
  const PluginIndex& ix;
  std::uint32_t whole(const Strip& s) const { return planned_chain_ix(state, s, &ix); }
  std::uint32_t tap(const Strip& s, const Tap& t, std::uint32_t whole) const {
    return planned_tap_from(state, s, t, whole, &ix);
  }
};

// The chain the running chains report.
struct LiveChain {
  const MixerState& state;
  const ChainList& chains;
  const PluginIndex& ix;
  std::uint32_t whole(const Strip& s) const { return chain_in_ix(state, chains, s, &ix); }
  std::uint32_t tap(const Strip& s, const Tap& t, std::uint32_t whole) const {
    return tap_in_from(state, chains, s, t, whole);
  }
};

}  // namespace

Latency latency_with(const MixerState& state, const ChainFn& chain, bool solo_buses) {
  return model_run(state, FnChain{chain}, solo_buses);
}

Latency latency(const MixerState& state) {
  return latency_with_chains(state, state.chains);
}

Latency latency_with_chains(const MixerState& state, const ChainList& chains) {
  const PluginIndex ix(state);
  return model_run(state, LiveChain{state, chains, ix}, true);
}

Latency planned_latency(const MixerState& state) {
  const PluginIndex ix(state);
  return model_run(state, PlannedChain{state, ix}, false);
}

std::optional<Latency> planned_latency_after(const Latency& before, const MixerState& after,
                                             const LatencyChange& change) {
  if (before.tangled) return std::nullopt;
  const PluginIndex ix(after);
  const PlannedChain chain{after, ix};
  Model<PlannedChain> model(after, chain);
  if (model.tangled()) return std::nullopt;
  model.prepare(false);

  // Only what the rewritten strips and routes reach can arrive differently.
  std::vector<std::size_t> seeds;
  for (const auto* list : {&change.strips, &change.fed}) {
    for (const StripId id : *list) {
      const auto node = model.find(id);
      if (!node) return std::nullopt;
      seeds.push_back(*node);
    }
  }
  const std::vector<char> moved = model.downstream(seeds);
  // Nodes and the earlier arrivals are both in id order: one pass settles the rest.
  auto was = before.arrival.begin();
  for (std::size_t i = 0; i < model.nodes(); ++i) {
    if (moved[i] || model.known_node(i)) continue;
    const StripId id = model.id_of(i);
    while (was != before.arrival.end() && was->first < id) ++was;
    if (was == before.arrival.end() || was->first != id) return std::nullopt;
    model.settle(i, was->second);
  }
  for (std::size_t i = 0; i < model.nodes(); ++i)
    if (moved[i]) model.arrival(model.id_of(i));
  if (model.tangled()) return std::nullopt;

  // Routes are mostly listed in id order: look just past the last one found first.
  auto edge = before.edges.begin();
  const auto reuse = [&](const Connection& c) -> EdgeKnown {
    if (std::find(change.routes.begin(), change.routes.end(), c.id) != change.routes.end())
      return std::nullopt;
    if (const auto* st = std::get_if<source::Strip>(&c.from))
      if (const auto node = model.find(st->id); !node || moved[*node]) return std::nullopt;
    if (edge == before.edges.end() || edge->first != c.id) {
      if (edge != before.edges.end() && std::next(edge) != before.edges.end() &&
          std::next(edge)->first == c.id) {
        ++edge;
      } else {
        edge = before.edges.find(c.id);
      }
    }
    if (edge == before.edges.end()) return EdgeKnown{std::nullopt};  // not known after all
    return EdgeKnown{edge->second};
  };
  Latency out;
  if (!finish(after, model, out, reuse) || out.tangled) return std::nullopt;
  return out;
}

}  // namespace proto
