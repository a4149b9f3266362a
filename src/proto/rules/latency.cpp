// The latency model over one state: arrival of every strip and solo bus, budgets left per
// delay group and per output route, and the alignment delays of routes.

#include "src/proto/rules/latency.hpp"

#include <algorithm>
#include <set>
#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace proto {

namespace {

using strip_dsp::params::Stage;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  return a > kMax - b ? kMax : a + b;
}

std::uint32_t sat(std::uint64_t v) {
  return v > kMax ? kMax : static_cast<std::uint32_t>(v);
}

const device_state::Open* clock_open(const MixerState& state) {
  return open_of(state.device_state);
}

bool has_insert(const Strip& strip) {
  return std::any_of(strip.inserts.begin(), strip.inserts.end(),
                     [](const auto& slot) { return slot.has_value(); });
}

std::optional<std::size_t> position(const Strip& strip, Stage stage) {
  for (std::size_t i = 0; i < strip.order.size(); ++i)
    if (strip.order[i] == stage) return i;
  return std::nullopt;
}

bool post_fader_inserts(const Strip& strip) {
  const auto ins = position(strip, Stage::Inserts);
  const auto fader = position(strip, Stage::Fader);
  return ins && fader && *ins > *fader;
}

// The first load result of each (strip, slot), so a model run looks each up once.
class PluginIndex {
 public:
  explicit PluginIndex(const MixerState& state) {
    for (const auto& p : state.plugins) {
      const auto* ok = std::get_if<load_result::Ok>(&p.result);
      map_.emplace(key(p.strip, p.slot), ok ? ok->info.latency : 0);
    }
  }
  std::uint32_t get(StripId strip, std::size_t slot) const {
    if (slot > 255) return 0;
    const auto it = map_.find(key(strip, static_cast<std::uint8_t>(slot)));
    return it == map_.end() ? 0 : it->second;
  }

 private:
  static std::uint64_t key(StripId strip, std::uint8_t slot) {
    return (std::uint64_t{strip.value} << 8) | slot;
  }
  std::unordered_map<std::uint64_t, std::uint32_t> map_;
};

std::uint32_t slot_latency(const MixerState& state, const Strip& strip, std::size_t slot,
                           const PluginIndex* ix) {
  if (slot >= strip.inserts.size() || !strip.inserts[slot]) return 0;
  const InsertKind& kind = *strip.inserts[slot];
  if (const auto* td = std::get_if<insert::TestDelay>(&kind)) return td->n;
  if (ix) return ix->get(strip.id, slot);
  if (slot > 255) return 0;
  for (const auto& p : state.plugins) {
    if (p.strip != strip.id || p.slot != slot) continue;
    if (const auto* ok = std::get_if<load_result::Ok>(&p.result)) return ok->info.latency;
    return 0;
  }
  return 0;
}

std::uint32_t slots_sum(const MixerState& state, const Strip& strip, const PluginIndex* ix) {
  std::uint32_t sum = 0;
  for (std::size_t j = 0; j < strip.inserts.size(); ++j)
    sum = sat_add(sum, slot_latency(state, strip, j, ix));
  return sum;
}

// Tap points that do not depend on how the chain is counted; none for AfterInsert.
std::optional<std::uint32_t> common_tap(const Strip& strip, const Tap& tap, std::uint32_t chain) {
  if (std::holds_alternative<tap::Input>(tap)) return 0;
  if (std::holds_alternative<tap::PreFader>(tap) || std::holds_alternative<tap::AfterAutomix>(tap))
    return post_fader_inserts(strip) ? 0 : chain;
  if (const auto* at = std::get_if<tap::AfterStage>(&tap)) {
    if (at->stage == Stage::Fader) return post_fader_inserts(strip) ? 0 : chain;
    const auto s = position(strip, at->stage);
    const auto ins = position(strip, Stage::Inserts);
    if (!s || !ins) return 0;
    return *s >= *ins ? chain : 0;
  }
  return std::nullopt;
}

std::optional<std::string_view> clock_device(const MixerState& state) {
  if (state.acting_master) return std::string_view(*state.acting_master);
  if (state.device) return std::string_view(state.device->id);
  return std::nullopt;
}

// A follower's output latency; none for the clock device or a device without a report.
std::uint32_t out_latency(const MixerState& state, std::string_view device) {
  if (clock_device(state) == device) return 0;
  for (const auto& s : state.secondary_states)
    if (s.id == device) return s.out_latency;
  return 0;
}

std::uint32_t look_ahead(const MixerState& state, std::size_t group, std::uint32_t rate) {
  const Limiter& lim =
      group == 0 || group > state.groups.size() ? state.limiter : state.groups[group - 1].limiter;
  return std::min<std::uint32_t>(ms_to_samples(rate, lim.look_ms), 1023);
}

std::optional<Tap> send_tap(const Send& send) {
  if (const auto* pre = std::get_if<send::Pre>(&send)) return pre->tap;
  return std::nullopt;
}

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

}  // namespace

std::uint32_t console_rate(const MixerState& state) {
  if (const auto* open = clock_open(state)) return open->rate;
  return 48000;
}

std::uint32_t ms_to_samples(std::uint32_t rate, double ms) {
  const double v = std::round(static_cast<double>(rate) * ms / 1000.0);
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0) return kMax;
  return static_cast<std::uint32_t>(v);
}

std::uint32_t late_allowance(const Late& late, std::uint32_t rate) {
  if (const auto* ms = std::get_if<late::Ms>(&late)) return ms_to_samples(rate, ms->ms);
  if (std::holds_alternative<late::Auto>(late)) return kMax;
  return 0;
}

std::uint32_t host_pipeline(const MixerState& state, const Strip& strip) {
  if (!has_insert(strip)) return 0;
  const auto* open = clock_open(state);
  if (!open || open->block < 1 || open->block > kMaxHostBlock) return 0;
  const std::uint64_t b = open->block;
  const std::uint64_t pb = strip.plugin_block ? *strip.plugin_block
                           : state.block_size ? *state.block_size
                                              : kDefaultBlock;
  const std::uint64_t k = (pb + b - 1) / b;
  const std::uint64_t c = std::min<std::uint64_t>(k, kMaxHostBlock / b);
  if (k == 0) return static_cast<std::uint32_t>(b);
  return sat(b * (2 * std::max<std::uint64_t>(c, 1) - 1));
}

std::uint32_t planned_slot_latency(const MixerState& state, const Strip& strip, std::size_t slot) {
  return slot_latency(state, strip, slot, nullptr);
}

namespace {

std::uint32_t planned_chain_ix(const MixerState& state, const Strip& strip, const PluginIndex* ix) {
  return sat_add(host_pipeline(state, strip), slots_sum(state, strip, ix));
}

// A tap's latency, the strip's whole chain being `chain`.
std::uint32_t planned_tap_from(const MixerState& state, const Strip& strip, const Tap& tap,
                               std::uint32_t chain, const PluginIndex* ix) {
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  if (j >= strip.inserts.size()) return chain;
  const std::uint32_t p = host_pipeline(state, strip);
  if (p == 0) return post_fader_inserts(strip) ? chain : 0;
  std::uint32_t sum = p;
  for (std::size_t i = 0; i <= j; ++i)
    if (strip.inserts[i] && strip.inserts[i]->vst3())
      sum = sat_add(sum, slot_latency(state, strip, i, ix));
  return sum;
}

std::uint32_t planned_tap_ix(const MixerState& state, const Strip& strip, const Tap& tap,
                             const PluginIndex* ix) {
  return planned_tap_from(state, strip, tap, planned_chain_ix(state, strip, ix), ix);
}

std::uint32_t chain_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const PluginIndex* ix) {
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  if (p != 0) {
    if (!info) return p;
    if (info->host != 0) return sat_add(info->host, info->latency);
    return slots_sum(state, strip, ix);
  }
  if (info && !has_insert(strip) && !info->after.empty() && info->host != 0)
    return sat_add(info->host, info->latency);
  return slots_sum(state, strip, ix);
}

std::uint32_t tap_in_from(const MixerState& state, const ChainList& chains, const Strip& strip,
                          const Tap& tap, std::uint32_t chain) {
  if (const auto common = common_tap(strip, tap, chain)) return *common;
  const std::size_t j = std::get<tap::AfterInsert>(tap).slot;
  const ChainInfo* info = find_keyed(chains, strip.id);
  const std::uint32_t p = host_pipeline(state, strip);
  if (info && info->host != 0 && (p != 0 || (!has_insert(strip) && !info->after.empty())))
    return j < info->after.size() ? sat_add(info->host, info->after[j]) : chain;
  if (p != 0 && !info) return chain;
  return post_fader_inserts(strip) ? chain : 0;
}

std::uint32_t tap_in_ix(const MixerState& state, const ChainList& chains, const Strip& strip,
                        const Tap& tap, const PluginIndex* ix) {
  return tap_in_from(state, chains, strip, tap, chain_in_ix(state, chains, strip, ix));
}

}  // namespace

std::uint32_t planned_chain(const MixerState& state, const Strip& strip) {
  return planned_chain_ix(state, strip, nullptr);
}

std::uint32_t planned_tap_latency(const MixerState& state, const Strip& strip, const Tap& tap) {
  return planned_tap_ix(state, strip, tap, nullptr);
}

std::uint32_t chain_in(const MixerState& state, const ChainList& chains, const Strip& strip) {
  return chain_in_ix(state, chains, strip, nullptr);
}

std::uint32_t tap_latency_in(const MixerState& state, const ChainList& chains, const Strip& strip,
                             const Tap& tap) {
  return tap_in_ix(state, chains, strip, tap, nullptr);
}

std::uint32_t in_latency(const MixerState& state, std::string_view device) {
  std::uint32_t lat = 0;
  if (clock_device(state) != device) {
    for (const auto& s : state.secondary_states) {
      if (s.id != device) continue;
      lat = s.in_latency;
      break;
    }
  }
  if (const LinkConfig* l = link(state.links, device)) {
    std::uint32_t leeway = l->leeway;
    if (l->auto_) {
      const auto* open = clock_open(state);
      leeway = open ? sat(std::uint64_t{open->rate} * 500 / 1000) : 24000;
    }
    lat = std::max(lat, leeway);
  }
  return lat;
}

std::size_t output_group(const MixerState& state, const HwPort& port) {
  for (std::size_t g = 0; g < state.groups.size(); ++g)
    for (const auto& [device, channel] : state.groups[g].outputs)
      if (device == port.device && channel == port.channel) return g + 1;
  return 0;
}

namespace {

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

std::uint32_t source_latency(const MixerState& state, const Latency& lat, const Connection& c) {
  const auto arrived = [&](StripId id) -> std::uint32_t {
    const auto it = lat.arrival.find(id);
    return it == lat.arrival.end() ? 0 : it->second;
  };
  if (const auto* hw = std::get_if<source::Hw>(&c.from)) return in_latency(state, hw->port.device);
  if (const auto* sb = std::get_if<source::Solo>(&c.from)) return arrived(solo_pseudo_id(sb->bus));
  if (const auto* st = std::get_if<source::Strip>(&c.from)) {
    std::uint32_t v = 0;
    if (const Strip* s = find_strip(state.strips, st->id)) {
      const auto tap = send_tap(st->send);
      v = tap ? tap_latency_in(state, state.chains, *s, *tap) : chain_in(state, state.chains, *s);
    }
    return sat_add(v, arrived(st->id));
  }
  return 0;
}

std::uint32_t edge_delay(const MixerState& state, const Latency& lat, const Connection& c) {
  const std::uint32_t src = source_latency(state, lat, c);
  if (const auto* to = std::get_if<dest::Strip>(&c.to)) {
    const auto it = lat.arrival.find(to->id);
    std::uint32_t target = it == lat.arrival.end() ? 0 : it->second;
    if (const auto* st = std::get_if<source::Strip>(&c.from)) {
      const Strip* s = find_strip(state.strips, st->id);
      if (s && std::holds_alternative<late::Ms>(s->late))
        target = sat_add(target, late_allowance(s->late, console_rate(state)));
    }
    return target > src ? target - src : 0;
  }
  const auto& port = std::get<dest::Hw>(c.to).port;
  const std::size_t r = output_group(state, port);
  const std::uint32_t target = r < lat.budgets.size() ? lat.budgets[r].first : 0;
  const std::uint32_t extra = sat_add(
      sat_add(out_latency(state, port.device), look_ahead(state, r, console_rate(state))), src);
  return target > extra ? target - extra : 0;
}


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
      best = std::max(best,
                      in_latency(state, std::get<source::Hw>(routes.at(id.value).from).port.device));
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
    const std::uint32_t rate = console_rate(state);
    const std::size_t g = output_group(state, *r.to_hw);
    std::uint32_t v = 0;
    if (const auto* src = std::get_if<source::Hw>(&r.from)) {
      v = in_latency(state, src->port.device);
    } else if (const auto* st = std::get_if<source::Strip>(&r.from)) {
      v = sat_add(chain_at(state, r.from_node, send_tap(st->send)), arrival_of(r.from_node));
    }  // solo buses arrive at 0 in the planned flavour
    return {g, static_cast<std::int64_t>(lat.budgets[g].first) -
                   out_latency(state, r.to_hw->device) - v - look_ahead(state, g, rate)};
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
      if (n.at == kNone || n.at >= after.strips.size() || after.strips[n.at].id != id)
        return false;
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
