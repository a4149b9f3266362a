#pragma once
// The receive side's planning on the control thread, without sockets: how subscribed channels
// are reached (the route map the transmitter look-ups fill), which receive flows the
// subscriptions want, and the channel map a flow's pairs give the pacer. Pure and stepped with
// the time; the links that carry the wants are not kept here.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/net/ctrl_subs.hpp"
#include "src/engine/net/lookup_txt.hpp"
#include "src/engine/net/native_q.hpp"
#include "src/proto/records/devices/aoip.hpp"

namespace engine::net {

// A subscription's channel text as a transmitter channel: digits with an optional leading
// "+", 1 to 65535; anything else is never received.
std::optional<std::uint16_t> channel_number(std::string_view text);

// Where a transmitter takes flow requests.
struct TxAt {
  std::uint32_t addr = 0;  // host order
  std::uint16_t port = 0;
  std::uint32_t latency_ns = 1'000'000;
  bool operator==(const TxAt&) const = default;
};

// A channel carried by one of the transmitter's multicast flows, at `position` (1-based).
struct Carried {
  BundleAt at;
  std::uint16_t id = 0;
  std::uint8_t position = 0;
  bool operator==(const Carried&) const = default;
};
// How a channel is reached: a multicast flow, or none: asked for as unicast.
using Via = std::optional<Carried>;

using RouteKey = std::pair<std::string, std::uint16_t>;  // (device, channel)
using Routes = std::map<RouteKey, Via>;

// One look-up's answer.
struct Looked {
  RouteKey key;
  tl::expected<std::pair<Via, std::optional<TxAt>>, std::string> result;
};

// One wanted receive flow: a multicast flow used, or four consecutive transmitter channels by
// unicast.
struct Want {
  std::string device;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;  // (rx, slot), subscription order
  std::array<std::uint16_t, 4> tx_channels{};                   // unicast only
  Via via;
  std::uint16_t channel_count = 4;
  bool operator==(const Want&) const = default;
};

// Subscriptions in list order against the routes; wants in first-use order.
std::vector<Want> rx_wanted(const std::vector<proto::NativeSub>& subs, const Routes& routes);

// Routes stay only while a subscription asks for that device and channel.
void prune_routes(Routes& routes, const std::vector<proto::NativeSub>& subs);

// The control thread's look-up state.
struct Lookups {
  Routes routes;
  std::map<std::string, TxAt> transmitters;
  // A multicast flow found for a device received by unicast: its other unicast channels are
  // asked again, and every answer is held back until all have come, then moved together.
  std::vector<RouteKey> batch;
  std::vector<std::pair<RouteKey, Via>> staged;
  std::vector<std::pair<std::string, std::uint64_t>> failed;  // device, since (ns)
};

struct Applied {
  bool due = false;  // the receive step should run again
  std::vector<std::pair<std::string, std::string>> failures;  // (device, text)
};

// Applies one answer at `now`; logs what changed.
void apply_looked(Lookups& s, const Looked& answer, std::uint64_t now, Applied& out,
                  const CtrlLog& log);

// The pacer's channel map of a flow's pairs: destination = the AES67 receive channels, then
// rx − 1; pairs with rx 0 skipped; at most 128.
ChannelMap channel_map(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& pairs,
                       std::uint32_t aes67_rx, std::uint32_t flow_id, bool fade);

}  // namespace engine::net
