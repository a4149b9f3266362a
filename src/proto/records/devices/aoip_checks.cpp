// The pure rules of a network endpoint: names, the reopen test, load-time repair, the flow
// and address tests and the channel numbering.

#include <algorithm>
#include <cmath>
#include <tuple>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/serde/utf8.hpp"

namespace proto {

namespace {

// The tests are plain ASCII ranges, so the result does not depend on a locale. Bytes of 0x80 and
// above, the pieces of a multi-byte character, fail all three.
bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The caller guarantees i < flows.size(). Flow i is compared with the flows before it, so of two
// flows sharing an id or a group the earlier one passes and the later one is refused.
bool flow_ok_in(const std::vector<NativeMcast>& flows, std::size_t i, std::uint16_t native_tx) {
  const NativeMcast& f = flows[i];
  if (f.id < 1 || f.id > 32) return false;
  for (std::size_t j = 0; j < i; ++j)
    if (flows[j].id == f.id || flows[j].group == f.group) return false;
  if (f.channels.empty() || f.channels.size() > 64) return false;
  // Channels are 1-based, so native_tx itself is the last valid one. With native_tx at 0 each flow
  // fails, because an empty channel list was refused above. Repeats inside one flow are allowed.
  for (const auto ch : f.channels)
    if (ch < 1 || ch > native_tx) return false;
  const auto& o = f.group.octets;
  return o[0] == 239 && o[1] == 255 && o[2] >= 1 && o[2] <= 254 && o[3] >= 1 && o[3] <= 254;
}

std::string address_text(Ipv4 group, std::uint16_t port, std::string_view what) {
  return group.text() + ":" + std::to_string(port) + std::string(what);
}

}  // namespace

DeviceInfo AoipConfig::device() const {
  return DeviceInfo{device_name(), shown_name()};
}

std::string AoipConfig::native_name() const {
  const std::string shown = shown_name();
  std::string out;
  // Each character adds one output byte, so testing out.size() here caps the result at exactly 60.
  for (std::size_t i = 0; i < shown.size() && out.size() < 60;) {
    char32_t c = 0;
    std::size_t len = serde::utf8::decode(shown, i, c);
    // A length of 0 is stepped over as a single byte. Without this the loop would never advance;
    // with it such a byte becomes one dash.
    if (len == 0) len = 1;
    const auto b = static_cast<unsigned char>(shown[i]);
    out.push_back(len == 1 && ascii_alnum(b) ? static_cast<char>(b) : '-');
    i += len;
  }
  return out;
}

std::vector<std::string> AoipConfig::names_from_info(std::string_view info,
                                                     std::uint16_t channels) {
  const auto colon = info.find(':');
  if (colon == std::string_view::npos) return {};
  std::vector<std::string> out;
  std::string_view rest = info.substr(colon + 1);
  for (;;) {
    // Without a further comma, substr(0, npos) takes the whole remainder, so the last piece runs
    // through the same tests before the loop ends. An info ending in ":" yields one empty piece
    // and therefore no names.
    const auto comma = rest.find(',');
    const std::string_view piece = trim_white(rest.substr(0, comma));
    // A control character, an empty piece or one past 16 bytes spoils the whole list.
    if (piece.empty() || piece.size() > 16 || text::has_control(piece)) return {};
    out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (out.size() != channels) return {};
  return out;
}

std::string AoipConfig::default_name(std::string_view host, std::optional<std::uint32_t> number) {
  host = host.substr(0, host.find('.'));
  std::string out = "corvalune";
  std::string piece;
  // The pending piece is written with one dash before it, and an empty piece writes nothing. Runs
  // of separators therefore collapse to one dash and a separator at either end of the host leaves
  // none.
  const auto flush = [&] {
    if (!piece.empty()) out.append("-").append(piece);
    piece.clear();
  };
  for (const char ch : host) {
    const auto b = static_cast<unsigned char>(ch);
    if (!ascii_alnum(b)) {
      flush();
    } else {
      piece.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : ch);
    }
  }
  flush();
  std::string suffix;
  if (number) suffix.append("-").append(std::to_string(*number));
  // The number's space is set aside before the cut, so truncation never touches it. The longest
  // suffix, "-4294967295", has 11 bytes, which leaves at least 20: the subtraction cannot wrap and
  // the 9 bytes of the fixed prefix survive.
  const std::size_t room = 31 - suffix.size();
  if (out.size() > room) out.resize(room);
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out + suffix;
}

bool AoipConfig::same_stream(const AoipConfig& a, const AoipConfig& b) {
  const auto key = [](const AoipConfig& c) {
    // The packet size takes part only when the endpoint has native channels; otherwise both sides
    // give 0 and a changed native_fpp needs no reopen. Names, labels, subscriptions and flows are
    // left out of the key for the same reason.
    return std::tuple(c.format, c.iface, c.ptp_domain, c.rate, c.native_tx, c.native_rx,
                      (c.native_tx != 0 || c.native_rx != 0) ? c.frames_per_packet() : 0);
  };
  if (key(a) != key(b)) return false;
  // Compared as floats: a NaN latency is never the same stream, not even as itself.
  if (!(a.effective_receive_ms() == b.effective_receive_ms())) return false;
  const auto same_streams = [](const auto& x, const auto& y) {
    // The four-iterator form of std::equal is also false when the lengths differ. Order counts,
    // since it numbers the device's channels.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& s, const auto& t) {
      return s.group == t.group && s.port == t.port && s.channels == t.channels;
    });
  };
  return same_streams(a.receives, b.receives) && same_streams(a.transmits, b.transmits);
}

// Latency is one kind of repair; all text and list changes together are the other.
unsigned AoipConfig::cap_labels() {
  unsigned kinds = 0;
  if (receive_ms) {
    const float lo = min_receive_ms();
    const float v = *receive_ms;
    // NaN has to be caught first: it fails both v < lo and v > kMaxReceiveMs, so the range test
    // below would let it through.
    if (std::isnan(v)) {
      receive_ms.reset();
      kinds = 1;
    } else if (!(lo <= kMaxReceiveMs)) {
      // An edited or damaged file at a rate far below any real one: the range is empty.
      // The validator refuses the rate; keep a finite latency that writes back.
      if (v != kMaxReceiveMs) {
        // std::clamp requires its lower bound not to exceed the upper one, so an empty range must
        // never reach the call below.
        receive_ms = kMaxReceiveMs;
        kinds = 1;
      }
    } else if (v < lo || v > kMaxReceiveMs) {
      receive_ms = std::clamp(v, lo, kMaxReceiveMs);
      kinds = 1;
    }
  }
  // The copy is taken after the latency repair so that repair is not counted twice. It also has to
  // follow the NaN reset: a NaN latency is unequal to itself and would make the final comparison
  // report a change where there was none.
  const AoipConfig before = *this;
  text::one_line(name, kEndpointTextBytes);
  if (receives.size() > kMaxEndpointStreams) receives.resize(kMaxEndpointStreams);
  if (transmits.size() > kMaxEndpointStreams) transmits.resize(kMaxEndpointStreams);
  for (auto& rx : receives) {
    text::one_line(rx.label, kEndpointTextBytes);
    // Surplus names go; a list shorter than the channel count stays as it is.
    if (rx.channel_names.size() > rx.channels) rx.channel_names.resize(rx.channels);
    for (auto& n : rx.channel_names) text::one_line(n, kEndpointChannelNameBytes);
  }
  for (auto& tx : transmits) text::one_line(tx.name, kEndpointTextBytes);
  std::vector<NativeMcast> flows;
  for (auto& f : native_flows) {
    // Each flow is tested as the last entry of the kept list, so a dropped flow does not block a
    // later one with the same id or group. flow_ok differs here: it compares with all earlier
    // entries of native_flows, good or bad.
    flows.push_back(std::move(f));
    if (!flow_ok_in(flows, flows.size() - 1, native_tx)) flows.pop_back();
  }
  native_flows = std::move(flows);
  std::vector<NativeSub> subs;
  for (auto& s : native_subs) {
    // The first acceptable subscription of a receive channel wins. One dropped for its range never
    // enters subs and so claims nothing.
    const bool taken =
        std::any_of(subs.begin(), subs.end(), [&](const NativeSub& t) { return t.rx == s.rx; });
    if (s.rx < 1 || s.rx > native_rx || taken) continue;
    text::one_line(s.device, 64);
    text::one_line(s.channel, 64);
    subs.push_back(std::move(s));
  }
  native_subs = std::move(subs);
  return kinds + (*this == before ? 0 : 1);
}

bool AoipConfig::flow_ok(std::size_t index) const {
  return flow_ok_in(native_flows, index, native_tx);
}

std::optional<std::string> AoipConfig::address_refusal(Ipv4 group, std::uint16_t port) {
  static constexpr std::string_view control_text = " is the network's control, PTP or SAP traffic";
  static constexpr std::string_view not_stream = " is not a multicast stream";
  const auto& o = group.octets;
  // For the reserved groups below this picks the wording, not the outcome: they are refused either
  // way, and port 0 or a non-multicast group gets the "not a multicast stream" text.
  const bool stream = group.multicast() && port != 0;
  if ((o[0] == 224 && o[1] == 0 && o[2] == 0) || group == Ipv4::of(224, 0, 1, 129))
    return address_text(group, port, stream ? control_text : not_stream);
  if (group == Ipv4::of(239, 255, 255, 255)) {
    // This group is refused on two ports only, 9875 and 0; on others it is an ordinary stream
    // address.
    if (port == 9875) return address_text(group, port, control_text);
    if (port == 0) return address_text(group, port, not_stream);
    return std::nullopt;
  }
  if (stream) return std::nullopt;
  return address_text(group, port, not_stream);
}

// Streams come first in list order and the native block last, with the channel index restarting at
// 0 in each. aoip_port walks the same order to label a channel, so the two must stay in step.
std::vector<AoipPortId> AoipConfig::port_ids(AoipSide side) const {
  std::vector<AoipPortId> ids;
  const auto add = [&ids](std::optional<std::pair<Ipv4, std::uint16_t>> stream,
                          std::uint16_t count) {
    for (std::uint16_t k = 0; k < count; ++k) ids.push_back({stream, k});
  };
  if (side == AoipSide::Send) {
    for (const auto& tx : transmits) add(std::pair(tx.group, tx.port), tx.channels);
    add(std::nullopt, native_tx);
  } else {
    for (const auto& rx : receives) add(std::pair(rx.group, rx.port), rx.channels);
    add(std::nullopt, native_rx);
  }
  return ids;
}

std::optional<std::uint16_t> native_channel(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Testing inside the loop keeps value at 65535 or less before each multiplication, so it
    // cannot overflow 32 bits however long the text is.
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

}  // namespace proto
