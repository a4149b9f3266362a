// Whether a whole list of network endpoints may stand: each endpoint on its own, then the
// endpoints that share one network adapter.

#include <algorithm>
#include <cstdint>
#include <string>

#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/one_line.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

using std::to_string;

// 44100 gives "44.1" and 48000 gives "48". The division stays in float so that the float overload
// finds the shortest text.
std::string khz(std::uint32_t rate) {
  return short_number(static_cast<float>(rate) / 1000.0f);
}

std::string at(const Ipv4& group, std::uint16_t port) {
  return group.text() + ":" + to_string(port);
}

// The limit counts bytes, so a letter that takes two bytes in UTF-8 uses up two of them.
bool one_line_text(std::string_view text, std::size_t max_bytes) {
  return text.size() <= max_bytes && one_line(text);
}

std::optional<std::string> check_receive_latency(const AoipConfig& e) {
  const bool native = e.format == AoipFormat::Native;
  const float min = e.min_receive_ms();
  const float value = e.effective_receive_ms();
  // Written as what must hold, so a NaN latency fails both comparisons and is refused.
  if (min <= value && value <= AoipConfig::kMaxReceiveMs) return std::nullopt;
  return "receive latency " + short_number(min) + "\u2013" +
         short_number(AoipConfig::kMaxReceiveMs) + " ms for " + (native ? "Native" : "AES67") +
         ": a packet can't be read before it is whole";
}

std::optional<std::string> check_receives(const AoipConfig& e) {
  for (std::size_t i = 0; i < e.receives.size(); ++i) {
    const AoipRx& rx = e.receives[i];
    if (auto bad = AoipConfig::check(rx.group, rx.port)) return bad;
    if (rx.channels == 0 || rx.channels > 64) return std::string("1\u201364 channels");
    if (!one_line_text(rx.label, kEndpointTextBytes))
      return "the label: up to " + to_string(kEndpointTextBytes) + " characters, one line";
    // Fewer names than channels is fine, even none; more names than channels is not.
    const bool names_ok =
        rx.channel_names.size() <= rx.channels &&
        std::all_of(rx.channel_names.begin(), rx.channel_names.end(), [](const std::string& n) {
          return one_line_text(n, kEndpointChannelNameBytes);
        });
    if (!names_ok)
      return "channel names: one per channel, up to " + to_string(kEndpointChannelNameBytes) +
             " characters";
    // Looks only at earlier streams, so a pair is met once, when its second stream is checked. The
    // same port with another group is no repeat.
    for (std::size_t j = 0; j < i; ++j)
      if (e.receives[j].group == rx.group && e.receives[j].port == rx.port)
        return at(rx.group, rx.port) + " is received twice";
  }
  return std::nullopt;
}

std::optional<std::string> check_transmits(const AoipConfig& e) {
  // The rate has already passed check_one, so this means 8 channels at 44.1 or 48 kHz and 5 at
  // 88.2 or 96 kHz. Six channels at 96 kHz are refused with "1–5 channels per sent stream at 96
  // kHz".
  const std::uint16_t max = e.rate <= 48000 ? 8 : 5;
  for (const AoipTx& tx : e.transmits) {
    if (auto bad = AoipConfig::check(tx.group, tx.port)) return bad;
    if (tx.channels == 0 || tx.channels > max)
      return "1\u2013" + to_string(max) + " channels per sent stream at " + khz(e.rate) + " kHz";
    if (tx.name.empty() || !one_line_text(tx.name, kEndpointTextBytes))
      return "the stream's name: 1\u2013" + to_string(kEndpointTextBytes) + " characters, one line";
  }
  return std::nullopt;
}

// Returns the first fault only, so the order of the checks decides which message is shown. The
// limits on the endpoint itself come before those on its streams.
std::optional<std::string> check_one(const AoipConfig& e) {
  if (e.id < 1 || e.id > 255) return std::string("an endpoint's id: 1\u2013255");
  if (e.rate != 44100 && e.rate != 48000 && e.rate != 88200 && e.rate != 96000)
    return std::string("44.1, 48, 88.2 or 96 kHz");
  if (e.format == AoipFormat::Native && e.rate != 48000)
    return "native streams at " + khz(e.rate) +
           " kHz aren't measured yet (a capture from a device at that rate fills the table): 48 "
           "kHz for now";
  if (!one_line_text(e.name, kEndpointTextBytes))
    return "the name: up to " + to_string(kEndpointTextBytes) + " characters, one line";
  const auto& o = e.iface.octets;
  const bool all_zero = o[0] == 0 && o[1] == 0 && o[2] == 0 && o[3] == 0;
  const bool all_ones = o[0] == 255 && o[1] == 255 && o[2] == 255 && o[3] == 255;
  if (all_zero || all_ones || e.iface.multicast())
    return e.iface.text() + " is not an adapter's address";
  if (auto bad = check_receive_latency(e)) return bad;
  if (e.ptp_domain >= 128) return std::string("PTP domain 0\u2013127");
  // Checked before check_receives, which compares the streams pair by pair.
  if (e.receives.size() > kMaxEndpointStreams)
    return "up to " + to_string(kMaxEndpointStreams) + " received streams";
  if (e.receives.empty() && e.transmits.empty() && e.native_tx == 0 && e.native_rx == 0)
    return std::string("an endpoint receives or sends one stream at least");
  // The format test above covers endpoints whose format is Native; this one covers those of
  // another format that carry native channels as well.
  if ((e.native_tx != 0 || e.native_rx != 0) && e.rate != 48000)
    return std::string("native sending and receiving at 48 kHz only");
  // Shared by two checks: the native counts alone here, and the totals with the streams added at
  // the end.
  const std::string too_many = "up to " + to_string(kMaxEndpointTxChannels) + " channels sent, " +
                               to_string(kMaxEndpointRxChannels) + " received";
  if (e.native_rx > kMaxEndpointRxChannels || e.native_tx > kMaxEndpointTxChannels) return too_many;
  for (std::size_t i = 0; i < e.native_subs.size(); ++i) {
    const NativeSub& sub = e.native_subs[i];
    // Receive channels are numbered from 1 and may be subscribed once each. With native_rx at 2, a
    // subscription of 0 or 3 is refused, and so is a second one of 1.
    bool bad =
        sub.rx == 0 || sub.rx > e.native_rx || !one_line(sub.device) || !one_line(sub.channel);
    for (std::size_t j = 0; j < i && !bad; ++j) bad = e.native_subs[j].rx == sub.rx;
    if (bad) return "a native subscription of receive channel " + to_string(sub.rx);
  }
  for (std::size_t i = 0; i < e.native_flows.size(); ++i)
    if (!e.flow_ok(i)) return "native multicast flow " + to_string(e.native_flows[i].id);
  if (e.transmits.size() > kMaxEndpointStreams)
    return "up to " + to_string(kMaxEndpointStreams) + " sent streams";
  if (auto bad = check_receives(e)) return bad;
  if (auto bad = check_transmits(e)) return bad;
  // Native and stream channels share one limit, so counts that pass on their own can still fail
  // together. The streams were checked above, so a received one adds 1 to 64 channels and a sent
  // one at most 8.
  std::uint32_t received = e.native_rx;
  for (const auto& rx : e.receives)
    received = std::min<std::uint32_t>(received + rx.channels, 65535);
  std::uint32_t sent = e.native_tx;
  for (const auto& tx : e.transmits) sent += tx.channels;
  if (received > kMaxEndpointRxChannels || sent > kMaxEndpointTxChannels) return too_many;
  return std::nullopt;
}

// Goes by the channel counts, not by the format: an endpoint that only sends or only receives
// natively counts too.
bool native(const AoipConfig& e) {
  return e.native_tx != 0 || e.native_rx != 0;
}

// Endpoint by endpoint, each with both adapter checks before the next one is looked at.
std::optional<std::string> check_adapters(std::span<const AoipConfig> list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    const AoipConfig& e = list[i];
    // Compared with earlier entries only, so the later of two native endpoints on one adapter is
    // the one that brings the refusal.
    if (native(e))
      for (std::size_t j = 0; j < i; ++j)
        if (native(list[j]) && list[j].iface == e.iface)
          return "one native endpoint per network adapter: " + e.iface.text() + " has one already";
    for (const AoipTx& tx : e.transmits) {
      // The loop below covers the whole list, this endpoint included, so the stream counts itself
      // once and anything above 1 is a repeat, whether in this endpoint or another on the same
      // adapter. Endpoints on other adapters may use the same group and port.
      std::size_t sent = 0;
      bool received = false;
      for (const AoipConfig& other : list) {
        if (other.iface != e.iface) continue;
        for (const AoipTx& t : other.transmits) sent += t.group == tx.group && t.port == tx.port;
        for (const AoipRx& r : other.receives) received |= r.group == tx.group && r.port == tx.port;
      }
      // When a stream is both sent twice and received, the double sending is reported.
      if (sent > 1) return at(tx.group, tx.port) + " is sent twice on one adapter";
      if (received)
        return at(tx.group, tx.port) + " is received on this adapter: a sent stream can't be one";
    }
  }
  return std::nullopt;
}

}  // namespace

// An endpoint's own faults come before a repeated id, and the checks across adapters run only once
// every endpoint has passed alone. An empty list passes.
std::optional<std::string> check_endpoints(std::span<const AoipConfig> endpoints) {
  if (endpoints.size() > kMaxEndpoints)
    return "up to " + to_string(kMaxEndpoints) + " network endpoints";
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    if (auto bad = check_one(endpoints[i])) return bad;
    for (std::size_t j = 0; j < i; ++j)
      if (endpoints[j].id == endpoints[i].id)
        return "two endpoints with id " + to_string(endpoints[i].id);
  }
  return check_adapters(endpoints);
}

}  // namespace proto
