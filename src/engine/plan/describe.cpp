/*
 * Turns the mixer state into the graph description: describe() fills in missing runtime records,
 * settles the latency model, then makes the nodes and only then the edges, whose keys copy the
 * node keys. Each node gets an arrival and a latency, and an edge's delay bridges the gap between
 * its source's time and its destination's. The records passed in carry what must survive between
 * calls, such as the version table that decides whether a node keeps its key. A path whose end has
 * no node or no fitting hardware channel is left out.
 */
#include <spdlog/spdlog.h>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/log.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/signal_flow.hpp"

namespace engine::plan {

// The named logger is looked up once, on the first call; if it is not registered by then, the
// default logger serves for the rest of the run.
spdlog::logger& plan_log() {
  static const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}

namespace {

using proto::MixerState;
using proto::StripId;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The sum is formed in 64 bits and held at the 32-bit maximum, so a huge latency stays huge and
// does not wrap to a small one.
std::uint32_t sat_add(std::uint64_t a, std::uint64_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, kU32Max));
}

// Takes a signed difference: 480 - 700 = -220 becomes 0, since a signal that is already late
// cannot be moved forward. The upper limit is one second.
std::uint32_t clamp_delay(std::int64_t v, std::uint32_t rate) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, rate));
}

std::size_t pos_in(const Order& order, Stage s) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == s) return i;
  // An absent stage compares as behind every stage that is present.
  return order.size();
}

bool slot_used(const proto::Strip& s) {
  return std::any_of(s.inserts.begin(), s.inserts.end(),
                     [](const auto& k) { return k.has_value(); });
}

bool clock_block_ok(const MixerState& state) {
  const auto* open = proto::open_of(state.device_state);
  return open && open->block >= 1 && open->block <= 1024;
}

// Host latency of step 2: the host pipeline, replaced by the chain report's figure.
std::uint32_t host_latency_of(const MixerState& state, const proto::Strip& s) {
  const auto* report = proto::find_keyed(state.chains, s.id);
  const std::uint32_t computed = proto::host_pipeline(state, s);
  // A report's figure wins over the computed one even if it is 0. With nothing computed, a report
  // counts only if the strip has no insert left while the report still lists slots.
  if (computed != 0) return report ? report->host : computed;
  if (report && !slot_used(s) && !report->after.empty()) return report->host;
  return 0;
}

// Chain latency of a side-chain source.
std::uint32_t source_chain(const MixerState& state, const proto::Strip& s) {
  const std::uint32_t host = host_latency_of(state, s);
  if (host != 0) {
    const auto* report = proto::find_keyed(state.chains, s.id);
    return sat_add(host, report ? report->latency : 0);
  }
  // Without a host the planned latencies of the filled slots are summed; empty slots add nothing.
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < s.inserts.size(); ++i)
    if (s.inserts[i]) sum = sat_add(sum, proto::planned_slot_latency(state, s, i));
  return sum;
}

bool plays_late(const MixerState& state, const proto::Strip& s, std::uint32_t rate) {
  const auto* report = proto::find_keyed(state.chains, s.id);
  // Late means a chain of more than one second, with a host involved: either filled slots on a
  // usable clock block, where a missing report also counts, or empty slots with a report that
  // still lists some.
  const bool a = slot_used(s) && clock_block_ok(state) && (!report || report->host != 0);
  const bool b = !slot_used(s) && report && !report->after.empty() && report->host != 0;
  return (a || b) && proto::chain_in(state, state.chains, s) > rate;
}

struct Tap {
  std::uint8_t kind = tap_kind::kOutput;
  std::uint8_t param = 0;
};

// Taps that name the same signal are folded into one kind, so that the edge key stays equal when
// only the way of naming the point changes.
Tap tap_of_pre(const proto::Tap& tap, const NodeDesc& n) {
  return std::visit(
      [&](const auto& t) -> Tap {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, proto::tap::Input>) {
          return {tap_kind::kInput, 0};
        } else if constexpr (std::is_same_v<T, proto::tap::PreFader>) {
          return {tap_kind::kFaderPoint, 0};
        } else if constexpr (std::is_same_v<T, proto::tap::AfterAutomix>) {
          return {tap_kind::kAfterAutomix, 0};
        } else if constexpr (std::is_same_v<T, proto::tap::AfterStage>) {
          const Stage s = t.stage;
          if (s == Stage::Inserts || s == Stage::Fader) return {tap_kind::kFaderPoint, 0};
          const std::size_t p = pos_in(n.order, s);
          if (p >= n.order.size()) return {tap_kind::kFaderPoint, 0};
          // The stage directly before the fader ends at the fader point. With the EQ right before
          // the fader, "after EQ" becomes kFaderPoint; a stage followed by another one keeps
          // kAfterStage.
          if (p + 1 < n.order.size() && n.order[p + 1] == Stage::Fader)
            return {tap_kind::kFaderPoint, 0};
          return {tap_kind::kAfterStage, static_cast<std::uint8_t>(s)};
        } else {
          const std::uint8_t slot = t.slot;
          const bool host = n.host_latency != 0;
          // With the fader ahead of the inserts, the fader point lies before them, so a slot the
          // report does not list falls back to the end of the insert stage instead.
          if (n.fader_first()) {
            if (host && slot < n.after.size()) return {tap_kind::kAfterInsert, slot};
            return {tap_kind::kAfterStage, static_cast<std::uint8_t>(Stage::Inserts)};
          }
          if (host)
            return slot < n.after.size() ? Tap{tap_kind::kAfterInsert, slot}
                                         : Tap{tap_kind::kFaderPoint, 0};
          if (n.position(Stage::Inserts) != 0 && n.latency == 0) return {tap_kind::kFaderPoint, 0};
          return {tap_kind::kInput, 0};
        }
      },
      tap);
}

Tap tap_of_send(const proto::Send& send, const NodeDesc& n) {
  if (const auto* pre = std::get_if<proto::send::Pre>(&send)) return tap_of_pre(pre->tap, n);
  return {tap_kind::kOutput, 0};
}

const HwDevice* device_in(const std::vector<HwDevice>& devices, const std::string& name) {
  for (const auto& d : devices)
    if (d.name == name) return &d;
  return nullptr;
}

// A hardware end: the device is laid out and, with counts, has the channel (and its pair).
bool port_fits(const std::vector<HwDevice>& devices, const proto::HwPort& p, bool input) {
  const HwDevice* d = device_in(devices, p.device);
  if (!d) return false;
  // Without known channel counts any channel is accepted.
  if (!d->counts) return true;
  const std::uint64_t n = input ? d->counts->first : d->counts->second;
  // Channels count from 0: a pair at channel 6 of 8 fits (6 + 2 = 8), one at channel 7 does not.
  return std::uint64_t{p.channel} + p.span() <= n;
}

// Counts the extra buses, at most 7. Bus 0 is the main solo and is not counted, so valid bus
// numbers run from 0 up to and including this value.
std::uint8_t usable_buses(const MixerState& state) {
  return static_cast<std::uint8_t>(std::min<std::size_t>(state.solo_buses.size(), 7));
}

// make runs only when the key is missing, so an existing record keeps its identity and whoever
// shares it sees no change.
template <class Map, class Key, class Make>
auto& ensure(Map& map, const Key& key, Make make) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, make()).first;
  return it->second;
}

}  // namespace

std::uint32_t input_delay(const MixerState& state, const proto::Strip& s, std::uint32_t rate) {
  // Half a second, rounded up: 22050 frames at 44100.
  const std::uint32_t cap = proto::open_of(state.device_state) ? (rate + 1) / 2 : 24000;
  return std::min(s.delay.samples(rate, state.air_temp.value), cap);
}

std::size_t NodeDesc::position(Stage s) const {
  return pos_in(order, s);
}

std::uint32_t NodeDesc::tap_delay(std::uint8_t kind, std::uint8_t param) const {
  const bool inserts_first = position(Stage::Inserts) < position(Stage::Fader);
  switch (kind) {
    case tap_kind::kInput:
      return 0;
    case tap_kind::kFaderPoint:
    case tap_kind::kAfterAutomix:
      // The fader point carries the chain's latency only if the inserts come before the fader.
      return inserts_first ? latency : 0;
    case tap_kind::kOutput:
      return latency;
    case tap_kind::kAfterInsert:
      if (param >= after.size()) return latency;
      // The reported figure is the latency inside the chain, so the host's is added, up to the
      // node's total: 200 after the slot plus a host of 128 gives 328, or 300 if the node's
      // latency is 300.
      return std::min(sat_add(after[param], host_latency), latency);
    default:
      return position(static_cast<Stage>(param)) > position(Stage::Inserts) ? latency : 0;
  }
}

// tap_param is compared only for kinds that use it; hash() has to leave it out for the same kinds,
// or equal keys would land in different buckets.
bool EdgeKey::operator==(const EdgeKey& o) const {
  return to == o.to && from_node == o.from_node && tap == o.tap &&
         (!tap_kind::has_param(tap) || tap_param == o.tap_param) && from == o.from &&
         kind == o.kind && channels == o.channels && delay == o.delay &&
         follows_mute == o.follows_mute;
}

std::size_t EdgeKey::hash() const {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
  // The variant's index goes in before its values, so a node and a hardware output with the same
  // numbers hash differently.
  mix(to.index());
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, NodeKey>) {
          mix(e.strip), mix(e.version);
        } else if constexpr (std::is_same_v<T, edge_end::HwOut>) {
          mix(e.key), mix(e.channels);
        } else {
          mix(e.strip), mix(e.channels);
        }
      },
      to);
  mix(from_node), mix(tap), mix(tap_kind::has_param(tap) ? tap_param : 0);
  if (const auto* k = from_key())
    mix(k->strip), mix(k->version);
  else
    mix(std::get<std::uint64_t>(from));
  mix(kind.index());
  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, edge_kind::Conn>) {
          mix(k.id);
        } else if constexpr (std::is_same_v<T, edge_kind::SoloSend>) {
          mix(k.bus), mix(k.strip);
        } else if constexpr (std::is_same_v<T, edge_kind::Follow>) {
          mix(k.bus);
        } else if constexpr (std::is_same_v<T, edge_kind::Listen>) {
          mix(k.bus), mix(static_cast<std::uint8_t>(k.stage)), mix(k.strip);
        } else {
          mix(k.strip);
        }
      },
      kind);
  mix(channels), mix(delay), mix(follows_mute);
  return static_cast<std::size_t>(h);
}

DescKeys Desc::keys() const {
  DescKeys k;
  for (const auto& n : nodes) k.nodes.insert(n.key);
  for (const auto& e : edges) k.edges.insert(e.key);
  return k;
}

// An unchanged key keeps its number; any change takes a fresh one. Only the latest key is stored,
// so going from A to B and back to A gives three numbers, and the node is new each time.
std::uint32_t version(Records& records, StripId strip, const VersionKey& key) {
  auto it = records.versions.find(strip);
  if (it != records.versions.end() && it->second.first == key) return it->second.second;
  const std::uint32_t v = ++records.version_counter;
  records.versions[strip] = {key, v};
  return v;
}

std::shared_ptr<StripRt> new_strip_rt(std::uint32_t rate) {
  auto rt = std::make_shared<StripRt>();
  // Default coefficients are published before the record is handed out, so a reader finds a
  // complete set from the start.
  rt->shared.publish(designed(strip_dsp::params::Section{}, rate, std::nullopt, 0));
  return rt;
}

void ensure_records(Records& records, const MixerState& state) {
  const std::uint32_t rate = plan_rate(state);
  const auto edge = [] { return std::make_shared<EdgeRt>(); };
  for (const auto& s : state.strips) {
    ensure(records.strips, s.id, [&] { return new_strip_rt(rate); });
    for (const std::uint8_t bus : s.solo_to) ensure(records.solo_edges, std::pair{s.id, bus}, edge);
  }
  for (const auto& c : state.connections) ensure(records.edges, c.id, edge);
  // The bound is inclusive because bus 0 comes on top of the counted ones.
  for (std::uint8_t bus = 0; bus <= usable_buses(state); ++bus)
    ensure(records.solo_bus_edges, bus, edge);
  while (records.limiters.size() < state.groups.size() + 1)
    records.limiters.push_back(std::make_shared<LimiterRt>());
  // One limiter per delay group and one for the console. They are held by position, so when groups
  // go away the last records are dropped.
  records.limiters.resize(state.groups.size() + 1);
  // The list is rebuilt in the order of the state with leftover oscillators behind it, so a
  // position in the state's list is also the position here.
  std::vector<std::pair<std::uint32_t, std::shared_ptr<OscRt>>> oscs;
  for (const auto& o : state.oscs) {
    std::shared_ptr<OscRt> rt;
    for (const auto& [n, r] : records.oscs)
      if (n == o.id) rt = r;
    // Only a new record takes its values from the state here; one already there is left as it is.
    if (!rt) {
      rt = std::make_shared<OscRt>();
      rt->hz.store(o.hz);
      rt->secs.store(o.secs);
      rt->signal.store(static_cast<std::uint8_t>(o.signal));
    }
    oscs.emplace_back(o.id, std::move(rt));
  }
  // A removed oscillator stays until parameter sync has faded it to silence.
  for (const auto& [n, r] : records.oscs)
    if (std::none_of(state.oscs.begin(), state.oscs.end(),
                     [&](const auto& o) { return o.id == n; }))
      oscs.emplace_back(n, r);
  records.oscs = std::move(oscs);
}

Desc describe(Records& records, const MixerState& live) {
  // Must come first: the at() lookups below for strips and connections rely on these records being
  // there.
  ensure_records(records, live);
  const std::uint32_t rate = plan_rate(live);

  // 1. Late strips: the rest works on a copy without their chain reports.
  std::vector<StripId> late;
  for (const auto& s : live.strips)
    if (!s.is_control() && plays_late(live, s, rate)) late.push_back(s.id);
  std::optional<MixerState> copy;
  // The whole state is copied only when some strip is late. Without their reports, those strips
  // get the planned latencies in the model below.
  if (!late.empty()) {
    copy = live;
    std::erase_if(copy->chains, [&](const auto& c) {
      return std::find(late.begin(), late.end(), c.first) != late.end();
    });
  }
  const MixerState& state = copy ? *copy : live;
  const auto is_late = [&](StripId id) {
    return std::find(late.begin(), late.end(), id) != late.end();
  };

  // 2, 3. Latency model and the budget warning.
  const proto::Latency lat = proto::latency(state);
  const auto devices = hw_layout(state);
  // A negative worst is the overshoot in frames: -96 is logged as over=96. The flag lives in the
  // records, so the warning comes once on entering the state and not on each rebuild.
  const bool over = lat.worst < 0;
  if (over != records.over_budget) {
    records.over_budget = over;
    if (over)
      plan_log().warn("graph over a latency budget: plays late, paths not aligned over={}",
                      -lat.worst);
  }
  const auto arrival = [&](StripId id) -> std::uint32_t {
    const auto it = lat.arrival.find(id);
    return it == lat.arrival.end() ? 0 : it->second;
  };

  // 4. Automix groups.
  records.automix_groups.clear();
  for (std::size_t g = 0; g < state.automix.size(); ++g) {
    auto rt = std::make_shared<AutomixGroupRt>();
    for (const auto& s : state.strips)
      if (s.automix && s.automix->group == g && !s.edits)
        rt->members.push_back(records.strips.at(s.id));
    rt->on.store(state.automix[g].on, std::memory_order_relaxed);
    records.automix_groups.push_back(std::move(rt));
  }

  // 5. Strip nodes.
  const proto::StripSet fed = proto::fed_by_solo(state);
  Desc desc;
  for (const auto& s : state.strips) {
    if (s.is_control()) continue;
    NodeDesc n;
    n.channels = s.width == proto::Width::Stereo ? 2 : 1;
    const std::uint32_t host = host_latency_of(state, s);
    n.host_latency = host;
    // A late strip counts only its host latency, since its chain is too long to align; other
    // strips are held at one second.
    n.latency = is_late(s.id) ? host : std::min(proto::chain_in(state, state.chains, s), rate);
    std::uint64_t handle_id = 0;
    if (const auto it = records.handles.find(s.id); it != records.handles.end()) {
      n.sandbox = it->second.sandbox;
      handle_id = it->second.identity;
      // Lanes are taken over only if no strip at all is late and the width matches. Otherwise
      // lane_a stays 0, which marks a node with a host latency as held further down.
      if (late.empty() && it->second.channels == n.channels) {
        n.lane_a = it->second.lane_a;
        n.lane_b = it->second.lane_b;
        n.lane_byte = it->second.lane_byte;
      }
    }
    n.arrival = arrival(s.id);
    n.order = s.order;
    // One bit for each stage ahead of the inserts: stages numbered 1 and 3 give 2 + 8 = 10. Moving
    // a stage across the inserts thus makes a new version, while moving the fader or swapping
    // stages on one side does not.
    std::uint8_t mask = 0;
    for (std::size_t i = 0; i < n.order.size() && n.order[i] != Stage::Inserts; ++i)
      if (n.order[i] != Stage::Fader) mask |= std::uint8_t(1u << static_cast<unsigned>(n.order[i]));
    const VersionKey vk{
        n.channels, handle_id, n.lane_a, n.latency, n.arrival, 0, std::uint8_t(fed.contains(s.id)),
        mask};
    n.key = NodeKey{s.id.value, version(records, s.id, vk)};
    if (host != 0)
      if (const auto* report = proto::find_keyed(state.chains, s.id)) n.after = report->after;
    const auto key_source = [&](const std::optional<proto::Key>& key, Stage keyed) {
      KeySource k;
      if (!key) return k;
      k.strip = key->strip.value;
      const proto::Strip* src = proto::find_strip(state.strips, key->strip);
      // A key whose strip is gone keeps mode 2 and so counts as no key.
      if (!src) return k;
      k.mode = key->post_fader ? 1 : 0;
      std::uint64_t source_time = arrival(src->id);
      // The source's chain counts if the key is taken behind its inserts: after the fader, or
      // before it when the inserts come first.
      if (key->post_fader || pos_in(src->order, Stage::Inserts) < pos_in(src->order, Stage::Fader))
        source_time = sat_add(source_time, source_chain(state, *src));
      std::uint64_t keyed_time = n.arrival;
      // A stage behind the inserts handles the strip's signal later by the chain's latency, so its
      // key has to wait as long.
      if (n.position(keyed) > n.position(Stage::Inserts))
        keyed_time = sat_add(keyed_time, n.latency);
      // A source at 0 with a chain of 256 and a keyed stage at 512 give a delay of 256. If the
      // source is the later one the delay is 0, and the key stays late.
      k.delay = keyed_time > source_time ? static_cast<std::uint32_t>(keyed_time - source_time) : 0;
      return k;
    };
    n.key_source = key_source(s.key, Stage::Gate);
    n.comp_key_source = key_source(s.comp_key, Stage::Comp);
    if (s.automix && s.automix->group < records.automix_groups.size())
      n.automix = records.automix_groups[s.automix->group];
    n.strip_rt = records.strips.at(s.id);
    n.delay = input_delay(state, s, rate);
    if (const auto* ms = std::get_if<proto::late::Ms>(&s.late))
      n.late = proto::ms_to_samples(rate, ms->ms);
    // Held if the strip is late, or if it needs a host but was given no lane.
    n.held = is_late(s.id) || (host != 0 && n.lane_a == 0);
    desc.nodes.push_back(std::move(n));
  }

  // 6. Solo bus nodes.
  const std::uint8_t buses = usable_buses(state);
  std::vector<std::uint8_t> in_use;
  // A bus is in use only when some connection takes its output; the others get no node and no solo
  // edges.
  for (const auto& c : state.connections)
    if (const auto* solo = std::get_if<proto::source::Solo>(&c.from))
      if (solo->bus <= buses) in_use.push_back(solo->bus);
  std::sort(in_use.begin(), in_use.end());
  in_use.erase(std::unique(in_use.begin(), in_use.end()), in_use.end());
  // All bus nodes share this one strip record.
  if (!in_use.empty() && !records.solo_strip_rt) records.solo_strip_rt = new_strip_rt(48000);
  for (const std::uint8_t bus : in_use) {
    NodeDesc n;
    const StripId id = proto::solo_pseudo_id(bus);
    n.channels = 2;
    n.strip_rt = records.solo_strip_rt;
    n.arrival = arrival(id);
    // The number of buses is part of the key, so adding or removing a bus renews the nodes of all
    // buses in use.
    n.key = NodeKey{
        id.value,
        version(records, id, VersionKey{0, 0, 0, 0, n.arrival, std::uint32_t(buses) + 1, 0, 0})};
    desc.nodes.push_back(std::move(n));
  }

  // 7. Version pruning.
  std::erase_if(records.versions, [&](const auto& v) {
    const std::uint32_t id = v.first.value;
    // Bus ids are complements, which puts them at the top of the range with bus 7 lowest: bus 2 is
    // 0xFFFFFFFD, and ~ gives 2 again. A pruned entry that returns gets a fresh version, as the
    // counter is never set back here.
    if (id >= proto::solo_pseudo_id(7).value) {
      const auto bus = static_cast<std::uint8_t>(~id);
      return std::find(in_use.begin(), in_use.end(), bus) == in_use.end();
    }
    return proto::find_strip(state.strips, v.first) == nullptr;
  });

  // 8. Node lookup.
  const auto node_of = [&](std::uint32_t strip) -> const NodeDesc* {
    for (const auto& n : desc.nodes)
      if (n.key.strip == strip) return &n;
    return nullptr;
  };

  // 9. Connection edges.
  for (const auto& c : state.connections) {
    EdgeKey k;
    if (const auto* to = std::get_if<proto::dest::Strip>(&c.to)) {
      const NodeDesc* d = node_of(to->id.value);
      // Drops connections to strips without a node, such as control strips, and to solo buses,
      // which take their input only from the edges of step 10.
      if (!d || to->id.value >= proto::solo_pseudo_id(7).value) continue;
      k.to = d->key;
    } else {
      const auto& p = std::get<proto::dest::Hw>(c.to).port;
      if (!port_fits(devices, p, false)) continue;
      k.to = edge_end::HwOut{hw_key(p.device, p.channel), p.span()};
    }
    // The visitor can only return from itself, so it reports a source that does not exist through
    // this flag.
    bool ok = true;
    std::visit(
        [&](const auto& src) {
          using T = std::decay_t<decltype(src)>;
          if constexpr (std::is_same_v<T, proto::source::Hw>) {
            if (!port_fits(devices, src.port, true)) return void(ok = false);
            k.from = hw_key(src.port.device, src.port.channel);
            k.channels = src.port.span();
          } else if constexpr (std::is_same_v<T, proto::source::Osc>) {
            if (src.number >= state.oscs.size()) return void(ok = false);
            // The state refers to the oscillator by position, but the key uses its id, so the edge
            // survives when the list is reordered.
            k.from = hw_key(kOscDevice, static_cast<std::uint16_t>(state.oscs[src.number].id));
            k.channels = 1;
          } else if constexpr (std::is_same_v<T, proto::source::Solo>) {
            const NodeDesc* b =
                src.bus <= buses ? node_of(proto::solo_pseudo_id(src.bus).value) : nullptr;
            if (!b) return void(ok = false);
            k.from_node = true;
            k.from = b->key;
            k.tap = tap_kind::kOutput;
            k.channels = 2;
          } else {
            const NodeDesc* n = node_of(src.id.value);
            if (!n) return void(ok = false);
            const Tap t = tap_of_send(src.send, *n);
            k.from_node = true;
            k.from = n->key;
            k.tap = t.kind;
            k.tap_param = t.param;
            k.channels = n->channels;
            // A pre-fader send follows the mute only if asked to, and never from the automix tap.
            // For other sources the flag stays false.
            if (const auto* pre = std::get_if<proto::send::Pre>(&src.send))
              k.follows_mute = pre->follows_mute && t.kind != tap_kind::kAfterAutomix &&
                               !std::holds_alternative<proto::tap::AfterAutomix>(pre->tap);
          }
        },
        c.from);
    if (!ok) continue;
    k.delay = std::min(proto::edge_delay(state, lat, c), rate);
    k.kind = edge_kind::Conn{c.id.value};
    desc.edges.push_back(EdgeDesc{std::move(k), records.edges.at(c.id)});
  }

  // 10. Per solo bus in use: solo sends, listen edges, the follow edge.
  for (const std::uint8_t bus : in_use) {
    const NodeDesc& b = *node_of(proto::solo_pseudo_id(bus).value);
    // Bus 0 has its own settings; bus n uses entry n - 1.
    const proto::SoloBus& settings = bus == 0 ? state.solo : state.solo_buses[bus - 1];
    const NodeKey bkey = b.key;
    const std::uint32_t barrival = b.arrival;
    const auto node_count = desc.nodes.size();
    for (std::size_t i = 0; i < node_count; ++i) {
      const NodeDesc& n = desc.nodes[i];
      const StripId sid{n.key.strip};
      const auto rec = records.solo_edges.find({sid, bus});
      // The edge depends on the record and not on solo_to, so it stays when a strip leaves the
      // bus, as long as the record does. Strips fed by a solo bus are left out, since sending them
      // back would close a loop.
      if (rec == records.solo_edges.end() || fed.contains(sid)) continue;
      if (!proto::find_strip(state.strips, sid)) continue;
      const Tap t = settings.mode == proto::SoloMode::Afl ? Tap{tap_kind::kOutput, 0}
                                                          : tap_of_pre(settings.pfl_tap, n);
      EdgeKey k;
      k.to = bkey;
      k.from_node = true;
      k.from = n.key;
      k.tap = t.kind;
      k.tap_param = t.param;
      k.channels = n.channels;
      // What is missing until the bus's arrival: bus at 1000, strip at 300 and 200 up to the tap
      // give 500.
      k.delay = clamp_delay(
          std::int64_t{barrival} - (std::int64_t{n.arrival} + n.tap_delay(t.kind, t.param)), rate);
      k.kind = edge_kind::SoloSend{bus, sid.value};
      desc.edges.push_back(EdgeDesc{std::move(k), rec->second});
    }
    for (const auto& s : state.strips) {
      // Unlike the solo sends above, listen edges need the strip to be on the bus right now.
      if (std::find(s.solo_to.begin(), s.solo_to.end(), bus) == s.solo_to.end()) continue;
      if (fed.contains(s.id)) continue;
      const NodeDesc* n = node_of(s.id.value);
      if (!n) continue;
      const auto& sec = s.section;
      const std::pair<bool, Stage> listens[] = {{sec.deess.listen, Stage::DeEsser},
                                                {sec.gate.key_listen, Stage::Gate},
                                                {sec.comp.listen, Stage::Comp},
                                                {sec.eq.listen.has_value(), Stage::Eq}};
      for (const auto& [on, stage] : listens) {
        if (!on) continue;
        // Listen and recorder edges all share this one record, so a value stored in it would
        // affect every one of them.
        if (!records.unity_edge_rt) records.unity_edge_rt = std::make_shared<EdgeRt>();
        EdgeKey k;
        k.to = bkey;
        k.from_node = true;
        k.from = n->key;
        k.tap = tap_kind::kListen;
        k.tap_param = static_cast<std::uint8_t>(stage);
        k.channels = 1;
        std::int64_t t = n->arrival;
        // The listen signal is taken at its stage, so the chain's latency counts only for stages
        // behind the inserts.
        if (n->position(stage) > n->position(Stage::Inserts)) t += n->latency;
        k.delay = clamp_delay(std::int64_t{barrival} - t, rate);
        k.kind = edge_kind::Listen{bus, stage, s.id.value};
        desc.edges.push_back(EdgeDesc{std::move(k), records.unity_edge_rt});
      }
    }
    // A followed strip that is itself fed by a solo bus is skipped, for the same loop as above.
    if (settings.follow && !fed.contains(*settings.follow)) {
      const NodeDesc* n = node_of(settings.follow->value);
      const auto rec = records.solo_bus_edges.find(bus);
      if (n && settings.follow->value < proto::solo_pseudo_id(7).value &&
          rec != records.solo_bus_edges.end()) {
        EdgeKey k;
        k.to = bkey;
        k.from_node = true;
        k.from = n->key;
        k.tap = tap_kind::kOutput;
        k.channels = n->channels;
        k.delay =
            clamp_delay(std::int64_t{barrival} - (std::int64_t{n->arrival} + n->latency), rate);
        k.kind = edge_kind::Follow{bus};
        desc.edges.push_back(EdgeDesc{std::move(k), rec->second});
      }
    }
  }

  // 11. Recorder edges.
  if (records.recorder && !records.recorder_detached) {
    // Recorded strips are aligned to the first budget: 2000 with a node at 500 and a latency of
    // 300 gives a delay of 1200. Without budgets the time is 0 and every track gets no delay.
    const std::int64_t budget = lat.budgets.empty() ? 0 : lat.budgets.front().first;
    for (const auto& [sid, count] : records.recorder->strips) {
      const NodeDesc* n = sid.value < proto::solo_pseudo_id(7).value ? node_of(sid.value) : nullptr;
      if (!n) continue;
      if (!records.unity_edge_rt) records.unity_edge_rt = std::make_shared<EdgeRt>();
      EdgeKey k;
      // The track's channel count comes from the recorder and may differ from the node's width,
      // which the edge carries separately.
      k.to = edge_end::RecTrack{sid.value, count};
      k.from_node = true;
      k.from = n->key;
      k.tap = tap_kind::kOutput;
      k.channels = n->channels;
      k.delay = clamp_delay(budget - (std::int64_t{n->arrival} + n->latency), rate);
      k.kind = edge_kind::Record{sid.value};
      desc.edges.push_back(EdgeDesc{std::move(k), records.unity_edge_rt});
    }
  }
  return desc;
}

}  // namespace engine::plan
