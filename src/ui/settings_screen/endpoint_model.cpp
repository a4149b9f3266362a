/*
 * Turns an audio endpoint's config and the streams announced on the network into the choices,
 * limits and status lines of a settings pane, and writes picked or typed text back into the
 * config. It keeps no state: readers take const records, setters change the config they are
 * handed. A stream is known throughout by its "group:port" key, which announced() offers and
 * flow_for() later matches to build a receive flow. Channel limits go from input_limits() or
 * output_limits() through count_choices(). An address, rate or domain that doesn't parse leaves
 * the config as it was.
 */
#include "src/ui/settings_screen/endpoint_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::settings_screen {

namespace {

// The form matters beyond display: choices use it as their value and flow_for compares it as text,
// so both sides must build it here.
std::string key_of(const proto::Ipv4& group, std::uint16_t port) {
  return group.text() + ":" + std::to_string(port);
}

bool same_subnet(const proto::Ipv4& a, const proto::Ipv4& b) {
  return std::equal(a.octets.begin(), a.octets.begin() + 3, b.octets.begin());
}

// Adds up in 32 bits, since 16-bit channel counts could wrap.
std::uint32_t sum_channels(const auto& streams) {
  std::uint32_t n = 0;
  for (const auto& s : streams) n += s.channels;
  return n;
}

std::string ms(float v) {
  return shared_ui::shortest(v) + " ms";
}

}  // namespace

std::string rate_text(std::uint32_t rate) {
  return shared_ui::shortest(static_cast<float>(rate) / 1000.0f) + " kHz";
}

// Lists the streams this endpoint could receive, in two passes: filter and label, then move those
// from its own subnet to the front.
app::texts::Choices announced(const proto::NetworkInfo& network,
                              const proto::AoipConfig& endpoint) {
  app::texts::Choices out;
  std::vector<bool> own;
  for (const auto& s : network.streams) {
    // A stream at another rate is left out here but may still be among the receives; endpoint_view
    // reports that case as a mismatch.
    if (s.encoding != "L24" || s.rate != endpoint.rate) continue;
    if (s.rate != 44100 && s.rate != 48000 && s.rate != 88200 && s.rate != 96000) continue;
    const auto key = key_of(s.group, s.port);
    out.emplace_back(key, s.name + " \u00b7 " + std::to_string(s.channels) + " ch \u00b7 " +
                              rate_text(s.rate) + " \u00b7 " + key);
  }
  // Streams sent from the endpoint's own subnet first, each group in announcement order.
  for (const auto& [key, label] : out) {
    // True when the first adapter sharing the sender's subnet is the endpoint's own. With two
    // adapters on one subnet only the first in the list counts, so an endpoint on the second gets
    // no priority.
    bool holds = false;
    // The key = key capture makes an ordinary variable of the structured binding, which some
    // compilers refuse to capture by reference.
    const auto st = std::find_if(
        network.streams.begin(), network.streams.end(),
        [&, key = key](const proto::NetStream& s) { return key_of(s.group, s.port) == key; });
    if (st != network.streams.end()) {
      const auto ad =
          std::find_if(network.ifaces.begin(), network.ifaces.end(),
                       [&](const proto::NetIface& i) { return same_subnet(i.addr, st->origin); });
      holds = ad != network.ifaces.end() && ad->addr == endpoint.iface;
    }
    own.push_back(holds);
  }
  // Sorts positions instead of the choices, because the own flags sit in a parallel vector that
  // would fall out of step. Flags 0, 1, 0, 1 give the order 1, 3, 0, 2.
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return own[a] && !own[b]; });
  app::texts::Choices sorted;
  for (auto i : order) sorted.push_back(out[i]);
  return sorted;
}

// Gathers what the pane needs for one endpoint; nothing comes back if the id is no longer in the
// state, for instance after it was removed.
std::optional<EndpointView> endpoint_view(const proto::MixerState& state, std::uint32_t id) {
  const auto e = std::find_if(state.endpoints.begin(), state.endpoints.end(),
                              [&](const proto::AoipConfig& x) { return x.id == id; });
  if (e == state.endpoints.end()) return std::nullopt;
  EndpointView v;
  v.config = *e;
  const auto& net = state.network;
  for (const auto& i : net.ifaces)
    v.adapters.emplace_back(i.addr.text(), i.name + " \u00b7 " + i.addr.text());
  if (std::none_of(net.ifaces.begin(), net.ifaces.end(),
                   [&](const proto::NetIface& i) { return i.addr == e->iface; })) {
    // The configured adapter stays in the list when it isn't there, so the pick can still show the
    // current value; the flag lets the pane mark it.
    v.adapters.emplace_back(e->iface.text(), e->iface.text() + " \u00b7 not on this computer");
    v.missing = true;
  }
  v.announced = announced(net, *e);
  for (const auto& r : e->receives) {
    const auto s = std::find_if(
        net.streams.begin(), net.streams.end(),
        [&](const proto::NetStream& x) { return x.group == r.group && x.port == r.port; });
    // One entry per receive, pushed even when empty, so that index i here is index i in the
    // receives. A flow nobody announces has nothing to compare with and counts as no mismatch.
    Mismatch m;
    if (s != net.streams.end() && (s->rate != e->rate || s->media_offset != 0))
      m = std::pair{s->rate, s->media_offset};
    v.mismatches.push_back(m);
  }
  return v;
}

app::texts::Choices rate_choices() {
  app::texts::Choices out;
  for (std::uint32_t r : {44100u, 48000u, 88200u, 96000u})
    out.emplace_back(std::to_string(r), rate_text(r));
  return out;
}

float default_latency(const proto::AoipConfig& e) {
  if (e.format == proto::AoipFormat::Native) return 0.5f;
  // The time of 48 frames in ms, or of 96 frames above 48 kHz. At 48000 that is 1 and the default
  // 1.5; at 44100 it is 1.088, and with the 0.5 added 1.588, rounded to 1.59. A rate of 0 would
  // divide by zero, which set_rate keeps out.
  const float t = (e.rate <= 48000 ? 48000.0f : 96000.0f) / static_cast<float>(e.rate);
  return text::round_half_away((t + 0.5f) * 100.0f) / 100.0f;
}

app::texts::Choices latency_choices(const proto::AoipConfig& e) {
  const float lowest = e.min_receive_ms();
  // The empty value stands for the default: set_latency can't parse it and clears the stored
  // latency.
  app::texts::Choices out{{"", "Default (" + ms(default_latency(e)) + ")"}};
  std::vector<float> candidates{0.5f, 1.0f, 2.0f, 4.0f};
  // A stored latency off the usual steps is added in order, so 1.5 comes between 1 and 2. It still
  // has to pass the range check below, like the others.
  if (e.receive_ms &&
      std::find(candidates.begin(), candidates.end(), *e.receive_ms) == candidates.end())
    candidates.push_back(*e.receive_ms);
  std::sort(candidates.begin(), candidates.end());
  for (float c : candidates)
    if (c >= lowest && c <= proto::AoipConfig::kMaxReceiveMs)
      out.emplace_back(shared_ui::shortest(c), ms(c));
  return out;
}

app::texts::Choices domain_choices(std::uint8_t domain) {
  app::texts::Choices out;
  for (int d = 0; d <= 9; ++d) out.emplace_back(std::to_string(d), std::to_string(d));
  // A domain of 10 or more is offered only while it is the current one, so the pick has an entry
  // for it.
  if (domain >= 10) out.emplace_back(std::to_string(domain), std::to_string(domain));
  return out;
}

// The unicast receives and the native inputs share 128 channels: flows of 8 and 2 leave at most
// 118. The lowest is 1 when the endpoint has no flows and no native outputs, so its last channels
// can't be switched off.
CountLimits input_limits(const proto::AoipConfig& e) {
  const bool alone = e.receives.empty() && e.transmits.empty();
  // Signed arithmetic, so flows that already exceed 128 give 0 and not a huge wrapped number.
  const auto high =
      std::max<std::int64_t>(0, 128 - static_cast<std::int64_t>(sum_channels(e.receives)));
  return {static_cast<std::uint16_t>(alone && e.native_tx == 0 ? 1 : 0),
          static_cast<std::uint16_t>(high)};
}

// The mirror of input_limits with 64 channels shared with the transmits: flows of 8 and 8 leave
// 48. Here the native inputs decide whether the outputs are the last thing left.
CountLimits output_limits(const proto::AoipConfig& e) {
  const bool alone = e.receives.empty() && e.transmits.empty();
  const auto high =
      std::max<std::int64_t>(0, 64 - static_cast<std::int64_t>(sum_channels(e.transmits)));
  return {static_cast<std::uint16_t>(alone && e.native_rx == 0 ? 1 : 0),
          static_cast<std::uint16_t>(high)};
}

app::texts::Choices channel_values(std::uint16_t current, std::uint16_t lowest,
                                   std::uint16_t highest) {
  std::vector<std::uint16_t> counts;
  // With at least one channel required and fewer than two possible, no step of the ladder fits,
  // and only the current count is listed.
  const bool skip = lowest != 0 && highest < 2;
  if (lowest == 0) counts.push_back(0);
  if (!skip) {
    // A lowest of 1 starts the ladder at 2, and the loop then passes over its own 2 to avoid
    // listing it twice. Limits of 1 and 118 give 2, 4, 8, 16, 32, 64; a lowest of 0 puts Off in
    // front.
    if (lowest != 0) counts.push_back(2);
    for (std::uint16_t c : {2, 4, 8, 16, 32, 64, 128}) {
      if (c == 2 && lowest != 0) continue;
      if (c >= lowest && c <= highest) counts.push_back(c);
    }
  }
  // A count off the ladder, or now outside the limits, is sorted in so the pick can show it: 6
  // comes between 4 and 8.
  if (std::find(counts.begin(), counts.end(), current) == counts.end()) {
    counts.push_back(current);
    std::sort(counts.begin(), counts.end());
  }
  app::texts::Choices out;
  for (auto c : counts) out.emplace_back(std::to_string(c), c == 0 ? "Off" : std::to_string(c));
  return out;
}

app::texts::Choices count_choices(std::uint16_t current, CountLimits limits) {
  // Limits that cross leave nothing to choose, so the current count stands alone.
  if (limits.highest < limits.lowest)
    return {{std::to_string(current), current == 0 ? "Off" : std::to_string(current)}};
  return channel_values(current, limits.lowest, limits.highest);
}

// Joins up to two halves, the listing state and the multicast flows, and returns nothing when both
// are empty or there are no native outputs.
std::optional<std::string> native_line(const proto::AoipConfig& e, const NetRates* rates) {
  if (e.native_tx == 0) return std::nullopt;
  std::string listing;
  // Without rates the state counts as Off, so the Listed case, which reads the receiver count
  // through the pointer, is reached only when there is one.
  const auto state = rates ? rates->native : proto::NativeState::Off;
  const auto name = e.native_name();
  switch (state) {
    case proto::NativeState::Listed:
      listing = name + " on the network \u00b7 " + std::to_string(rates->receivers) + " receiver" +
                text::plural(rates->receivers);
      break;
    case proto::NativeState::PortTaken:
      listing = "its ports are taken: stop Dante Virtual Soundcard";
      break;
    case proto::NativeState::NameTaken:
      listing = "another device on the network is called " + name + ": rename this endpoint";
      break;
    case proto::NativeState::Off:
      break;
  }
  // Two flows, 1 with 2 channels and 2 with 4, read "multicast flows 1 (2 ch), 2 (4 ch)".
  std::string flows;
  if (!e.native_flows.empty()) {
    flows = std::string("multicast flow") + text::plural(e.native_flows.size()) + " ";
    for (std::size_t i = 0; i < e.native_flows.size(); ++i) {
      if (i) flows += ", ";
      flows += std::to_string(e.native_flows[i].id) + " (" +
               std::to_string(e.native_flows[i].channels.size()) + " ch)";
    }
  }
  if (listing.empty() && flows.empty()) return std::nullopt;
  if (listing.empty()) return flows;
  if (flows.empty()) return listing;
  return listing + " \u00b7 " + flows;
}

// Takes the pair endpoint_view stores, rate first and clock offset second. Equal rates mean the
// offset was the reason; if both differ, the rate is reported.
std::string mismatch_text(std::pair<std::uint32_t, std::uint32_t> announced, std::uint32_t rate) {
  if (announced.first == rate)
    return "Its media clock is offset by " + std::to_string(announced.second) +
           " samples from PTP time: it plays misaligned with the other flows";
  return "Announced at " + rate_text(announced.first) + ", this endpoint runs at " +
         rate_text(rate) + ": set its Rate to that or pick another stream";
}

// 48 bytes hold even the largest finite float, which has 39 digits before the point.
std::string tx_figures(float packets_per_s) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(packets_per_s));
  return std::string(buf) + " pkts/s";
}

std::string rx_figures(const FlowRate& f) {
  std::string out =
      tx_figures(f.packets_per_s) + " \u00b7 " + std::to_string(f.concealed) + " concealed";
  // The largest value stands for no margin and is left out, where printing it would show a
  // meaningless number.
  if (f.margin_min_us != std::numeric_limits<std::int64_t>::max())
    out += " \u00b7 margin " + std::to_string(f.margin_min_us) + " \u00b5s";
  return out;
}

// Builds a receive flow from the announced stream with this key, or, when none matches, a blank
// one at a free address for typing in by hand.
proto::AoipRx flow_for(const std::vector<proto::NetStream>& streams, std::string_view key,
                       const std::vector<proto::AoipRx>& receives, std::uint16_t native_rx) {
  proto::AoipRx r;
  for (const auto& s : streams) {
    if (key_of(s.group, s.port) != key) continue;
    r.label = s.name;
    proto::to_one_line(r.label, proto::kOneLineMax);
    r.group = s.group;
    r.port = s.port;
    // Clamped before the names are read, because names_from_info is given this count.
    r.channels = std::clamp<std::uint16_t>(s.channels, 1, 64);
    r.channel_names = proto::AoipConfig::names_from_info(s.info, r.channels);
    return r;
  }
  r.port = 4321;
  r.group = proto::Ipv4::of(239, 255, 0, 1);
  // Takes the first 239.255.0.n that no receive uses on port 4321: with .1 and .2 taken it is .3.
  // If all 254 are in use, the .1 set above stays.
  for (int n = 1; n <= 254; ++n) {
    const auto g = proto::Ipv4::of(239, 255, 0, static_cast<std::uint8_t>(n));
    if (std::none_of(receives.begin(), receives.end(),
                     [&](const proto::AoipRx& x) { return x.group == g && x.port == 4321; })) {
      r.group = g;
      break;
    }
  }
  std::uint32_t t = native_rx;
  for (const auto& x : receives) t = std::min<std::uint32_t>(65535, t + x.channels);
  // Four channels, or what is left of 128: with 126 in use the flow gets 2. With nothing left it
  // still gets 1, as a flow can't have none.
  r.channels = t < 128 ? static_cast<std::uint16_t>(std::min<std::uint32_t>(4, 128 - t)) : 1;
  return r;
}

bool set_latency(proto::AoipConfig& e, std::string_view value, float lowest) {
  const auto v = text::parse_float<float>(value);
  if (!v) {
    e.receive_ms.reset();
  } else {
    // std::clamp needs its low bound at or under the high one, so a lowest above the maximum is
    // brought down to it first.
    e.receive_ms = std::clamp(*v, std::min(lowest, proto::AoipConfig::kMaxReceiveMs),
                              proto::AoipConfig::kMaxReceiveMs);
  }
  return true;
}

bool set_rate(proto::AoipConfig& e, std::string_view value) {
  const auto r = text::parse_uint<std::uint32_t>(value);
  // A rate of 0 has no packet time; the pane never offers it.
  if (!r || *r == 0) return false;
  e.rate = *r;
  // Runs after the new rate is stored, since the lowest latency is asked of the config again. A
  // latency that is now too short is raised; an unset one stays on the default.
  if (e.receive_ms)
    e.receive_ms =
        std::clamp(*e.receive_ms, std::min(e.min_receive_ms(), proto::AoipConfig::kMaxReceiveMs),
                   proto::AoipConfig::kMaxReceiveMs);
  const std::uint16_t limit = e.rate <= 48000 ? 8 : 5;
  // Transmits are only ever narrowed: 8 channels become 5 at 96000 and stay 5 on the way back to
  // 48000.
  for (auto& t : e.transmits) t.channels = std::min(t.channels, limit);
  return true;
}

bool set_domain(proto::AoipConfig& e, std::string_view value) {
  const auto d = text::parse_uint<std::uint8_t>(value);
  if (!d) return false;
  // Numbers above 127 are lowered to it, not refused: 200 is stored as 127.
  e.ptp_domain = std::min<std::uint8_t>(*d, 127);
  return true;
}

// Drops the fraction before clamping, so 2.9 gives 2 and 0.4 gives 1. The limit must be at least
// 1, or the clamp's bounds would cross.
std::uint16_t whole_channels(double value, std::uint16_t limit) {
  const auto n = text::saturating_cast<std::uint16_t>(std::trunc(value));
  return std::clamp<std::uint16_t>(n, 1, limit);
}

// The two address fields are the ones set_field can refuse, and a half-typed address doesn't
// parse; names and labels are valid at each keystroke.
bool deferred(AoipField f) {
  return f.kind == AoipFieldKind::RxAddress || f.kind == AoipFieldKind::TxAddress;
}

// A flow index past the end gives empty text, so a field that outlives its flow reads nothing out
// of bounds.
std::string field_text(const proto::AoipConfig& e, AoipField f) {
  const auto i = f.index;
  switch (f.kind) {
    case AoipFieldKind::EndpointName:
      return e.name;
    case AoipFieldKind::RxAddress:
      return i < e.receives.size() ? key_of(e.receives[i].group, e.receives[i].port) : "";
    case AoipFieldKind::RxLabel:
      return i < e.receives.size() ? e.receives[i].label : "";
    case AoipFieldKind::TxAddress:
      return i < e.transmits.size() ? key_of(e.transmits[i].group, e.transmits[i].port) : "";
    case AoipFieldKind::TxName:
      return i < e.transmits.size() ? e.transmits[i].name : "";
  }
  return {};
}

const char* field_placeholder(AoipField f) {
  switch (f.kind) {
    case AoipFieldKind::EndpointName:
      return "Network Audio";
    case AoipFieldKind::RxAddress:
    case AoipFieldKind::TxAddress:
      return "239.69.0.1:5004";
    case AoipFieldKind::RxLabel:
      return "The input picker's name for it";
    case AoipFieldKind::TxName:
      return "Its name on the network";
  }
  return "";
}

// Returns an error text to show, or nothing. Nothing means stored, but also that the flow's index
// no longer exists and the text was dropped.
std::optional<std::string> set_field(proto::AoipConfig& e, AoipField f, std::string_view text,
                                     const std::vector<proto::NetStream>& streams) {
  const auto i = f.index;
  const bool rx = f.kind == AoipFieldKind::RxAddress || f.kind == AoipFieldKind::RxLabel;
  if (f.kind != AoipFieldKind::EndpointName && i >= (rx ? e.receives.size() : e.transmits.size()))
    return std::nullopt;
  switch (f.kind) {
    case AoipFieldKind::EndpointName:
      e.name = std::string(text);
      return std::nullopt;
    case AoipFieldKind::RxLabel:
      e.receives[i].label = std::string(text);
      return std::nullopt;
    case AoipFieldKind::TxName:
      e.transmits[i].name = std::string(text);
      return std::nullopt;
    case AoipFieldKind::RxAddress:
    case AoipFieldKind::TxAddress:
      break;
  }
  const auto gp = text::group_port(text);
  const auto group = gp ? proto::Ipv4::parse(gp->first) : std::nullopt;
  if (!group) return "type group:port, like 239.69.0.1:5004";
  const auto port = gp->second;
  if (f.kind == AoipFieldKind::RxAddress) {
    auto& r = e.receives[i];
    // Channel names describe the stream at the old address, so they go when it changes. The
    // comparison must come before the two assignments; typing the same address again keeps them.
    if (r.group != *group || r.port != port) r.channel_names.clear();
    r.group = *group;
    r.port = port;
    return std::nullopt;
  }
  // A transmit can't take an address that is already announced. The return comes before the
  // assignments, so the old address stays in place.
  for (const auto& s : streams)
    if (s.group == *group && s.port == port)
      return key_of(*group, port) + " is announced by " + s.name;
  e.transmits[i].group = *group;
  e.transmits[i].port = port;
  return std::nullopt;
}

// Nothing to show without adapters concerned or while the state is unknown. Otherwise the view
// pairs a status line with the one action that makes sense from it.
std::optional<RxPollView> rx_poll_view(const proto::NetworkInfo& n) {
  if (n.rxpoll_ifaces.empty() || n.rxpoll == proto::RxPoll::Unknown) return std::nullopt;
  RxPollView v;
  v.error = n.rxpoll_error;
  switch (n.rxpoll) {
    case proto::RxPoll::On: {
      std::string names;
      for (std::size_t i = 0; i < n.rxpoll_ifaces.size(); ++i)
        names += (i ? ", " : "") + n.rxpoll_ifaces[i];
      v.status = "On: packets arrive in bursts on " + names;
      v.button = "Turn Off\u2026";
      break;
    }
    case proto::RxPoll::OffUntilReboot:
      v.status = "Off until the next restart (set outside Corvalune)";
      // Off already, but only until the restart, so the button offers to make it last; asks_on
      // stays unset, unlike in the permanent Off below.
      v.button = "Keep Off\u2026";
      v.off = true;
      break;
    case proto::RxPoll::Off:
      v.status = "Off, now and at every start (Corvalune's boot job)";
      v.button = "Turn On\u2026";
      v.asks_on = true;
      v.off = true;
      break;
    case proto::RxPoll::Unknown:
      return std::nullopt;
  }
  return v;
}

}  // namespace ui::settings_screen
