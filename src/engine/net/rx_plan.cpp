/*
 * Works in two stages that share the caller's route map. Look-up answers go through apply_looked
 * into the routes; rx_wanted then groups the subscriptions that have a route into flows, and
 * channel_map turns a flow's pairs into map entries. A subscription without a route yields no
 * want. A device moves from unicast to multicast only once its whole batch is answered, so
 * rx_wanted never sees a half-moved device.
 */
#include "src/engine/net/rx_plan.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "src/engine/net/sap.hpp"

namespace engine::net {

std::optional<std::uint16_t> channel_number(std::string_view text) {
  const auto n = txt_number(text, 65535);
  if (!n || *n == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*n);
}

std::vector<Want> rx_wanted(const std::vector<proto::NativeSub>& subs, const Routes& routes) {
  std::vector<Want> wants;
  for (const auto& s : subs) {
    const auto c = channel_number(s.channel);
    if (!c) continue;
    const auto r = routes.find({s.device, *c});
    if (r == routes.end()) continue;
    const Via& via = r->second;
    const auto same = [&](const Want& w) {
      if (w.device != s.device || w.via.has_value() != via.has_value()) return false;
      if (via) return w.via->id == via->id;
      // Unicast: four consecutive transmitter channels per flow.
      const std::uint16_t group = static_cast<std::uint16_t>((*c - 1) / 4);
      // Zero marks an unfilled slot, so the first nonzero channel tells the group: channel 3 gives
      // (3 - 1) / 4 = 0, channel 5 gives 1 and needs another flow.
      for (auto t : w.tx_channels)
        if (t != 0) return static_cast<std::uint16_t>((t - 1) / 4) == group;
      return false;
    };
    auto w = std::find_if(wants.begin(), wants.end(), same);
    if (w == wants.end()) {
      Want n;
      n.device = s.device;
      n.via = via;
      n.channel_count = via ? via->at.nchan : 4;
      wants.push_back(std::move(n));
      // push_back may move the elements, so the iterator is taken afresh.
      w = wants.end() - 1;
    }
    const std::uint16_t slot =
        via ? static_cast<std::uint16_t>(via->position - 1) : static_cast<std::uint16_t>((*c - 1) % 4);
    // Two receivers of one channel add two pairs but fill one slot.
    w->pairs.emplace_back(s.rx, slot);
    if (!via) w->tx_channels[slot] = *c;
  }
  return wants;
}

void prune_routes(Routes& routes, const std::vector<proto::NativeSub>& subs) {
  // Texts compare as numbers, so "+3" keeps the route of channel 3.
  std::erase_if(routes, [&](const auto& r) {
    return std::none_of(subs.begin(), subs.end(), [&](const proto::NativeSub& s) {
      return s.device == r.first.first && channel_number(s.channel) == r.first.second;
    });
  });
}

// The batch is checked first: its keys were taken from the routes, and the known-route path would
// drop their unicast answers and errors.
void apply_looked(Lookups& s, const Looked& a, std::uint64_t now, Applied& out,
                  const CtrlLog& log) {
  const auto& device = a.key.first;
  const auto& channel = a.key.second;
  const auto fail = [&](const std::string& text) {
    out.failures.emplace_back(device, text);
    out.due = true;
    // A device already listed keeps its first failure time.
    if (std::none_of(s.failed.begin(), s.failed.end(), [&](const auto& f) { return f.first == device; }))
      s.failed.emplace_back(device, now);
  };
  if (a.result && a.result->second) s.transmitters[device] = *a.result->second;

  if (auto in = std::find(s.batch.begin(), s.batch.end(), a.key); in != s.batch.end()) {
    // The routes are untouched until the batch completes, so dropping the staged answers leaves
    // the old ones in force.
    if (!a.result) {
      s.batch.clear();
      s.staged.clear();
      fail(a.result.error());
      return;
    }
    s.batch.erase(in);
    s.staged.emplace_back(a.key, a.result->first);
    out.due = true;
    if (s.batch.empty()) {
      for (auto& [k, v] : s.staged) s.routes[k] = v;
      s.staged.clear();
    }
    return;
  }

  if (auto known = s.routes.find(a.key); known != s.routes.end()) {
    // A routed channel changes only through a multicast answer, and not while another batch is
    // running.
    if (!a.result || !a.result->first || !s.batch.empty()) return;
    log(false, fmt::format("network audio: a multicast flow now carries channels taken as "
                           "unicast: looking them up again device={} channel={}",
                           log_field(device), channel));
    for (const auto& [k, v] : s.routes)
      if (k.first == device && k.second != channel && !v) s.batch.push_back(k);
    std::sort(s.batch.begin(), s.batch.end());
    s.staged.emplace_back(a.key, a.result->first);
    out.due = true;
    // No other unicast channel means no further answer to wait for, so the move happens now.
    if (s.batch.empty()) {
      for (auto& [k, v] : s.staged) s.routes[k] = v;
      s.staged.clear();
    }
    return;
  }

  if (!a.result) {
    fail(a.result.error());
    return;
  }
  if (const Via& via = a.result->first) {
    const std::uint32_t g = via->at.group;
    log(false, fmt::format("network audio: carried by a multicast flow device={} channel={} "
                           "bundle={} slot={} group={}.{}.{}.{}:{} nchan={}",
                           log_field(device), channel, via->id, via->position, g >> 24,
                           (g >> 16) & 0xFF, (g >> 8) & 0xFF, g & 0xFF, via->at.port,
                           via->at.nchan));
  }
  s.routes[a.key] = a.result->first;
  out.due = true;
}

ChannelMap channel_map(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs,
                       std::uint32_t aes67_rx, std::uint32_t flow_id, bool fade) {
  ChannelMap m;
  m.flow_id = flow_id;
  m.fade = fade;
  for (const auto& [rx, slot] : pairs) {
    // Skipped pairs use no entry. With aes67_rx 8, rx 3 goes to destination 10.
    if (rx == 0 || m.count == kMapMax) continue;
    m.entries[m.count++] = {static_cast<std::uint16_t>(aes67_rx + rx - 1),
                            static_cast<std::uint8_t>(slot)};
  }
  return m;
}

}  // namespace engine::net
