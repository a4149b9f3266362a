/*
 * Opens the sockets an endpoint's configuration asks for and formats stream lists and OS errors as
 * text. `socks` works in a fixed order, receivers, then the PTP pair, then senders, and hands back
 * the first error it meets.
 */
#include "src/engine/net/socks.hpp"

namespace engine::net {
namespace {

aoip::sock::Ip4 ip(const proto::Ipv4& a) {
  return aoip::sock::ip4(a.octets[0], a.octets[1], a.octets[2], a.octets[3]);
}

// Relies only on `group`, `port` and `channels`, so receive and transmit records can share it. The
// separator goes in front of each entry but the first, which leaves none trailing.
template <class S>
std::string pairs_of(const std::vector<S>& streams) {
  if (streams.empty()) return "none";
  std::string out;
  for (const auto& s : streams) {
    if (!out.empty()) out += ", ";
    out += s.group.text() + ":" + std::to_string(s.port) + " \u00d7 " + std::to_string(s.channels);
  }
  return out;
}

}  // namespace

tl::expected<Socks, std::error_code> socks(const proto::AoipConfig& cfg) {
  using aoip::sock::Rx;
  using aoip::sock::Tx;
  const aoip::sock::Ip4 iface = ip(cfg.iface);
  // Everything opened so far lives in these locals: returning early closes it.
  std::vector<Rx> rx;
  rx.reserve(cfg.receives.size());
  for (const auto& r : cfg.receives) {
    auto s = Rx::open(r.port, ip(r.group), iface);
    if (!s) return tl::unexpected(s.error());
    rx.push_back(std::move(*s));
  }
  auto event = Rx::open(kPtpEvent, kPtpGroup, iface);
  if (!event) return tl::unexpected(event.error());
  auto general = Rx::open(kPtpGeneral, kPtpGroup, iface);
  if (!general) return tl::unexpected(general.error());
  std::vector<Tx> tx;
  tx.reserve(cfg.transmits.size());
  for (const auto& t : cfg.transmits) {
    // The interface comes first here but last in `Rx::open`. Both addresses have the same type, so
    // swapping them would still compile.
    auto s = Tx::open(iface, ip(t.group), t.port, kAes67Tos);
    if (!s) return tl::unexpected(s.error());
    tx.push_back(std::move(*s));
  }
  return Socks{std::move(rx), std::move(tx), std::move(*event), std::move(*general)};
}

std::string os_error_text(const std::error_code& e) {
  return e.message() + " (os error " + std::to_string(e.value()) + ")";
}

std::string pairs(const std::vector<proto::AoipRx>& streams) {
  return pairs_of(streams);
}
std::string pairs(const std::vector<proto::AoipTx>& streams) {
  return pairs_of(streams);
}

}  // namespace engine::net
