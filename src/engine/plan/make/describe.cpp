#include <spdlog/spdlog.h>
#include <algorithm>
#include <optional>

#include "src/engine/plan/desc.hpp"
#include "src/engine/plan/make/describe_steps.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/make/log.hpp"

namespace engine::plan {

spdlog::logger& plan_log() {
  static const std::shared_ptr<spdlog::logger> target = spdlog::get("corvalune::engine");
  return target ? *target : *spdlog::default_logger_raw();
}

namespace describing {

std::size_t pos_in(const Order& order, Stage s) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == s) return i;
  return order.size();
}

}  // namespace describing

namespace {

using namespace describing;

template <class Map, class Key, class Make>
auto& ensure(Map& map, const Key& key, Make make) {
  auto it = map.find(key);
  if (it == map.end()) it = map.emplace(key, make()).first;
  return it->second;
}

}  // namespace

std::uint32_t input_delay(const MixerState& state, const proto::Strip& s, std::uint32_t rate) {
  const std::uint32_t cap =
      proto::InputDelay::max_samples(proto::open_of(state.device_state) ? rate : 48000);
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
      return inserts_first ? latency : 0;
    case tap_kind::kOutput:
      return latency;
    case tap_kind::kAfterInsert:
      if (param >= after.size()) return latency;
      return std::min(sat_add(after[param], host_latency), latency);
    default:
      return position(static_cast<Stage>(param)) > position(Stage::Inserts) ? latency : 0;
  }
}

bool EdgeKey::operator==(const EdgeKey& o) const {
  return to == o.to && from_node == o.from_node && tap == o.tap &&
         (!tap_kind::has_param(tap) || tap_param == o.tap_param) && from == o.from &&
         kind == o.kind && channels == o.channels && delay == o.delay &&
         follows_mute == o.follows_mute;
}

std::size_t EdgeKey::hash() const {
  std::uint64_t h = 1469598103934665603ull;
  const auto mix = [&](std::uint64_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); };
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

std::uint32_t version(Records& records, StripId strip, const VersionKey& key) {
  auto it = records.versions.find(strip);
  if (it != records.versions.end() && it->second.first == key) return it->second.second;
  const std::uint32_t v = ++records.version_counter;
  records.versions[strip] = {key, v};
  return v;
}

std::shared_ptr<StripRt> new_strip_rt(std::uint32_t rate) {
  auto rt = std::make_shared<StripRt>();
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
  for (std::uint8_t bus = 0; bus <= usable_buses(state); ++bus)
    ensure(records.solo_bus_edges, bus, edge);
  while (records.limiters.size() < state.groups.size() + 1)
    records.limiters.push_back(std::make_shared<LimiterRt>());
  records.limiters.resize(state.groups.size() + 1);
  std::vector<std::pair<std::uint32_t, std::shared_ptr<OscRt>>> oscs;
  for (const auto& o : state.oscs) {
    std::shared_ptr<OscRt> rt;
    for (const auto& [n, r] : records.oscs)
      if (n == o.id) rt = r;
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
                     [id = n](const auto& o) { return o.id == id; }))
      oscs.emplace_back(n, r);
  records.oscs = std::move(oscs);
}

Desc describe(Records& records, const MixerState& live) {
  ensure_records(records, live);
  Scene scene(records, live);
  automix_groups(scene);
  Desc desc;
  strip_nodes(scene, desc);
  solo_nodes(scene, desc);
  prune_versions(scene);
  connection_edges(scene, desc);
  solo_edges(scene, desc);
  recorder_edges(scene, desc);
  return desc;
}

}  // namespace engine::plan
