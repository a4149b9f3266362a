// The description's edges: connections, each solo bus's sends, listens and follow, and the
// recorder's.

#include "src/engine/plan/make/describe_steps.hpp"
#include "src/engine/plan/hw_key.hpp"

namespace engine::plan::describing {

namespace {

std::uint32_t clamp_delay(std::int64_t v, std::uint32_t rate) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, rate));
}

struct Tap {
  std::uint8_t kind = tap_kind::kOutput;
  std::uint8_t param = 0;
};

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
          if (p + 1 < n.order.size() && n.order[p + 1] == Stage::Fader)
            return {tap_kind::kFaderPoint, 0};
          return {tap_kind::kAfterStage, static_cast<std::uint8_t>(s)};
        } else {
          const std::uint8_t slot = t.slot;
          const bool host = n.host_latency != 0;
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
  if (!d->counts) return true;
  const std::uint64_t n = input ? d->counts->first : d->counts->second;
  return std::uint64_t{p.channel} + p.span() <= n;
}

// 8. Node lookup.
const NodeDesc* node_of(const Desc& desc, std::uint32_t strip) {
  for (const auto& n : desc.nodes)
    if (n.key.strip == strip) return &n;
  return nullptr;
}

// A connection's edge; none when an end is not in the description or not laid out.
std::optional<EdgeKey> connection_edge(const Scene& scene, const Desc& desc,
                                       const proto::Connection& c) {
  const MixerState& state = scene.state;
  const auto& devices = scene.devices;
  const std::uint8_t buses = scene.buses;
  EdgeKey k;
  if (const auto* to = std::get_if<proto::dest::Strip>(&c.to)) {
    const NodeDesc* d = node_of(desc, to->id.value);
    if (!d || to->id.value >= proto::solo_pseudo_id(7).value) return std::nullopt;
    k.to = d->key;
  } else {
    const auto& p = std::get<proto::dest::Hw>(c.to).port;
    if (!port_fits(devices, p, false)) return std::nullopt;
    k.to = edge_end::HwOut{hw_key(p.device, p.channel), p.span()};
  }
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
          k.from = osc_key(state.oscs[src.number].id);
          k.channels = 1;
        } else if constexpr (std::is_same_v<T, proto::source::Solo>) {
          const NodeDesc* b =
              src.bus <= buses ? node_of(desc, proto::solo_pseudo_id(src.bus).value) : nullptr;
          if (!b) return void(ok = false);
          k.from_node = true;
          k.from = b->key;
          k.tap = tap_kind::kOutput;
          k.channels = 2;
        } else {
          const NodeDesc* n = node_of(desc, src.id.value);
          if (!n) return void(ok = false);
          const Tap t = tap_of_send(src.send, *n);
          k.from_node = true;
          k.from = n->key;
          k.tap = t.kind;
          k.tap_param = t.param;
          k.channels = n->channels;
          if (const auto* pre = std::get_if<proto::send::Pre>(&src.send))
            k.follows_mute = pre->follows_mute && t.kind != tap_kind::kAfterAutomix &&
                             !std::holds_alternative<proto::tap::AfterAutomix>(pre->tap);
        }
      },
      c.from);
  if (!ok) return std::nullopt;
  k.delay = std::min(proto::edge_delay(state, scene.lat, c), scene.rate);
  k.kind = edge_kind::Conn{c.id.value};
  return k;
}

// The solo sends of every strip node the bus hears.
void solo_sends(const Scene& scene, Desc& desc, std::uint8_t bus, const NodeDesc& b) {
  const MixerState& state = scene.state;
  const proto::SoloBus& settings = bus == 0 ? state.solo : state.solo_buses[bus - 1];
  const NodeKey bkey = b.key;
  const std::uint32_t barrival = b.arrival;
  const auto node_count = desc.nodes.size();
  for (std::size_t i = 0; i < node_count; ++i) {
    const NodeDesc& n = desc.nodes[i];
    const StripId sid{n.key.strip};
    const auto rec = scene.records.solo_edges.find({sid, bus});
    if (rec == scene.records.solo_edges.end() || scene.fed.contains(sid)) continue;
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
    k.delay = clamp_delay(
        std::int64_t{barrival} - (std::int64_t{n.arrival} + n.tap_delay(t.kind, t.param)),
        scene.rate);
    k.kind = edge_kind::SoloSend{bus, sid.value};
    desc.edges.push_back(EdgeDesc{std::move(k), rec->second});
  }
}

// The listen edges of strips soloed to the bus.
void listens(const Scene& scene, Desc& desc, std::uint8_t bus, const NodeDesc& b) {
  Records& records = scene.records;
  const NodeKey bkey = b.key;
  const std::uint32_t barrival = b.arrival;
  for (const auto& s : scene.state.strips) {
    if (std::find(s.solo_to.begin(), s.solo_to.end(), bus) == s.solo_to.end()) continue;
    if (scene.fed.contains(s.id)) continue;
    const NodeDesc* n = node_of(desc, s.id.value);
    if (!n) continue;
    const auto& sec = s.section;
    const std::pair<bool, Stage> listens[] = {{sec.deess.listen, Stage::DeEsser},
                                              {sec.gate.key_listen, Stage::Gate},
                                              {sec.comp.listen, Stage::Comp},
                                              {sec.eq.listen.has_value(), Stage::Eq}};
    for (const auto& [on, stage] : listens) {
      if (!on) continue;
      if (!records.unity_edge_rt) records.unity_edge_rt = std::make_shared<EdgeRt>();
      EdgeKey k;
      k.to = bkey;
      k.from_node = true;
      k.from = n->key;
      k.tap = tap_kind::kListen;
      k.tap_param = static_cast<std::uint8_t>(stage);
      k.channels = 1;
      std::int64_t t = n->arrival;
      if (n->position(stage) > n->position(Stage::Inserts)) t += n->latency;
      k.delay = clamp_delay(std::int64_t{barrival} - t, scene.rate);
      k.kind = edge_kind::Listen{bus, stage, s.id.value};
      desc.edges.push_back(EdgeDesc{std::move(k), records.unity_edge_rt});
    }
  }
}

// The follow edge of a bus that follows a strip.
void follow(const Scene& scene, Desc& desc, std::uint8_t bus, const NodeDesc& b) {
  const MixerState& state = scene.state;
  const proto::SoloBus& settings = bus == 0 ? state.solo : state.solo_buses[bus - 1];
  if (!settings.follow || scene.fed.contains(*settings.follow)) return;
  const NodeDesc* n = node_of(desc, settings.follow->value);
  const auto rec = scene.records.solo_bus_edges.find(bus);
  if (n && settings.follow->value < proto::solo_pseudo_id(7).value &&
      rec != scene.records.solo_bus_edges.end()) {
    EdgeKey k;
    k.to = b.key;
    k.from_node = true;
    k.from = n->key;
    k.tap = tap_kind::kOutput;
    k.channels = n->channels;
    k.delay =
        clamp_delay(std::int64_t{b.arrival} - (std::int64_t{n->arrival} + n->latency), scene.rate);
    k.kind = edge_kind::Follow{bus};
    desc.edges.push_back(EdgeDesc{std::move(k), rec->second});
  }
}

}  // namespace

void connection_edges(const Scene& scene, Desc& desc) {
  for (const auto& c : scene.state.connections)
    if (auto k = connection_edge(scene, desc, c))
      desc.edges.push_back(EdgeDesc{std::move(*k), scene.records.edges.at(c.id)});
}

void solo_edges(const Scene& scene, Desc& desc) {
  for (const std::uint8_t bus : scene.in_use) {
    const NodeDesc& b = *node_of(desc, proto::solo_pseudo_id(bus).value);
    solo_sends(scene, desc, bus, b);
    listens(scene, desc, bus, b);
    follow(scene, desc, bus, b);
  }
}

void recorder_edges(const Scene& scene, Desc& desc) {
  Records& records = scene.records;
  if (!records.recorder || records.recorder_detached) return;
  const std::int64_t budget = scene.lat.budgets.empty() ? 0 : scene.lat.budgets.front().first;
  for (const auto& [sid, count] : records.recorder->strips) {
    const NodeDesc* n =
        sid.value < proto::solo_pseudo_id(7).value ? node_of(desc, sid.value) : nullptr;
    if (!n) continue;
    if (!records.unity_edge_rt) records.unity_edge_rt = std::make_shared<EdgeRt>();
    EdgeKey k;
    k.to = edge_end::RecTrack{sid.value, count};
    k.from_node = true;
    k.from = n->key;
    k.tap = tap_kind::kOutput;
    k.channels = n->channels;
    k.delay = clamp_delay(budget - (std::int64_t{n->arrival} + n->latency), scene.rate);
    k.kind = edge_kind::Record{sid.value};
    desc.edges.push_back(EdgeDesc{std::move(k), records.unity_edge_rt});
  }
}

}  // namespace engine::plan::describing
