// Routes and stored values that follow channels when a network endpoint's streams change or
// a device alias moves its channel range.

#include <algorithm>
#include <cstdint>
#include <optional>

#include "src/proto/apply/repair_step.hpp"

namespace proto {

namespace {

// --- Network endpoints ---

std::uint32_t stream_channels(const AoipConfig& e, AoipSide side) {
  // The sum is 32 bits wide and capped, so that many large streams cannot wrap it to a small
  // number and put the start of the native channels too low.
  std::uint32_t sum = 0;
  if (side == AoipSide::Receive) {
    for (const auto& rx : e.receives) sum += rx.channels;
  } else {
    for (const auto& tx : e.transmits) sum += tx.channels;
  }
  return std::min<std::uint32_t>(sum, 65535);
}

// A stream whose address alone changed in its place (same position and channel count, its
// old address gone from the new list and its new one absent from the old) is the same
// stream readdressed: the old list takes such streams' new addresses.
template <class Stream>
void follow_readdressed(std::vector<Stream>& old_list, const std::vector<Stream>& new_list) {
  const auto keyed = [](const std::vector<Stream>& list, const Stream& s) {
    return std::any_of(list.begin(), list.end(),
                       [&](const Stream& x) { return x.group == s.group && x.port == s.port; });
  };
  // The loop rewrites old_list as it goes, so new addresses are looked up in this untouched copy.
  const std::vector<Stream> before = old_list;
  for (std::size_t i = 0; i < old_list.size() && i < new_list.size(); ++i) {
    const Stream& n = new_list[i];
    // Two streams that swapped places fail this test, since each old address is still in the new
    // list; readdress_port then follows them by port id instead.
    if (old_list[i].channels != n.channels || keyed(new_list, old_list[i]) || keyed(before, n))
      continue;
    old_list[i].group = n.group;
    old_list[i].port = n.port;
  }
}

// Works on its own copy of the old list. An endpoint that is absent from the new list keeps its
// old addresses.
std::vector<AoipConfig> readdressed(std::vector<AoipConfig> before, const std::vector<AoipConfig>& after,
                                    AoipSide side) {
  for (auto& e : before) {
    const AoipConfig* now = find_endpoint(after, e.device().id);
    if (!now) continue;
    if (side == AoipSide::Receive)
      follow_readdressed(e.receives, now->receives);
    else
      follow_readdressed(e.transmits, now->transmits);
  }
  return before;
}

// The port's new place, or none when it is dropped; the port itself when nothing moved.
std::optional<HwPort> readdress_port(const HwPort& port, AoipSide side,
                                     const std::vector<AoipConfig>& before,
                                     const std::vector<AoipConfig>& after) {
  const AoipConfig* old_e = find_endpoint(before, port.device);
  const AoipConfig* new_e = find_endpoint(after, port.device);
  // Ports on devices that are not endpoints in both lists pass through unchanged, so a route to an
  // ordinary device survives.
  if (!old_e || !new_e) return port;
  const auto old_ids = old_e->port_ids(side);
  const auto new_ids = new_e->port_ids(side);
  if (old_ids == new_ids) return port;
  const std::uint32_t s_old = stream_channels(*old_e, side);
  const std::uint32_t s_new = stream_channels(*new_e, side);
  HwPort out = port;
  // Channels past the streams are native ones and keep their distance from the end of the streams.
  // If the streams grow from 6 to 7 channels, native channel 6 becomes 7. The port's last channel
  // must still fit in 16 bits.
  if (port.channel >= s_old) {
    const std::uint32_t moved = s_new + (port.channel - s_old);
    if (moved + port.span() - 1 > 65535) return std::nullopt;
    out.channel = static_cast<std::uint16_t>(moved);
    return out;
  }
  // Guards the lookup below, which indexes old_ids by channel.
  if (port.channel >= old_ids.size()) return std::nullopt;
  // Stream channels are followed by id, not by number: the second channel of a stream that moved
  // from start 2 to start 3 goes from 3 to 4.
  const auto found = std::find(new_ids.begin(), new_ids.end(), old_ids[port.channel]);
  if (found == new_ids.end()) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(found - new_ids.begin());
  // A pair survives only if both its ids are still neighbours in the same order. One that spans
  // two streams is dropped when another stream comes between them.
  if (port.width == Width::Stereo) {
    const std::size_t second = std::size_t{port.channel} + 1;
    if (second >= old_ids.size() || at + 1 >= new_ids.size() || new_ids[at + 1] != old_ids[second])
      return std::nullopt;
  }
  if (at > 65535) return std::nullopt;
  out.channel = static_cast<std::uint16_t>(at);
  return out;
}

// --- Aliases ---

enum class Kind : std::uint8_t { Input, Output };

// Both ranges are 1-based and include their ends, while ports count channels from 0; hence the c +
// 1 in the lookups.
struct Move {
  std::string device;
  AliasRange from;
  AliasRange to;
  Kind kind;
};

// Holds the ranges that start somewhere else in the new alias list and answers where an old
// channel goes. Lookups take old channel numbers and apply one move at most, so two aliases that
// trade ranges do not send a channel there and back. Asking again with an already moved channel
// gives a wrong answer.
class AliasMoves {
 public:
  AliasMoves(const std::vector<DeviceAlias>& before, const std::vector<DeviceAlias>& after) {
    for (const auto& a : before) {
      // An alias that was removed or put on another device has no twin, so it yields no move and
      // its routes stay where they are.
      const auto twin = std::find_if(after.begin(), after.end(), [&](const DeviceAlias& b) {
        return b.id == a.id && b.device == a.device;
      });
      if (twin == after.end()) continue;
      // Only the start matters: a range that merely grows or shrinks at its end moves nothing and
      // drops nothing.
      if (a.inputs && twin->inputs && a.inputs->first != twin->inputs->first)
        moves_.push_back({a.device, *a.inputs, *twin->inputs, Kind::Input});
      if (a.outputs && twin->outputs && a.outputs->first != twin->outputs->first)
        moves_.push_back({a.device, *a.outputs, *twin->outputs, Kind::Output});
    }
  }

  bool empty() const { return moves_.empty(); }

  // One channel (0-based, widened so a pair's second channel past 65535 stays apart): its
  // new channel, itself when no move holds it, none when it drops.
  std::optional<std::uint32_t> map(std::string_view device, Kind kind, std::uint32_t c) const {
    for (const auto& m : moves_) {
      if (!applies(m, device, kind) || !holds(m.from, c + 1)) continue;
      // k is the offset inside the old range. Moving 1-8 to 9-16 takes channel 7 to k = 7 and on
      // to 9 - 1 + 7 = 15; moving to 9-12 leaves room for offsets 0-3 only, so channel 7 drops.
      const std::uint32_t k = c + 1 - m.from.first;
      // The reversed range is ruled out first, because the unsigned subtraction after it would
      // wrap to a huge length.
      if (m.to.second < m.to.first || k > std::uint32_t{m.to.second} - m.to.first)
        return std::nullopt;
      return std::uint32_t{m.to.first} - 1 + k;
    }
    return c;
  }

  // The port moved, unchanged, or none when it drops.
  std::optional<HwPort> map(const HwPort& port, Kind kind) const {
    const auto first = map(port.device, kind, port.channel);
    if (!first || *first > 65535) return std::nullopt;
    // Both halves must land side by side. When 1-8 moves to 9-16, a pair on channels 7 and 8
    // drops: 7 goes to 15 while 8 stays.
    if (port.width == Width::Stereo) {
      const auto second = map(port.device, kind, std::uint32_t{port.channel} + 1);
      if (!second || *second != *first + 1) return std::nullopt;
    }
    HwPort out = port;
    out.channel = static_cast<std::uint16_t>(*first);
    return out;
  }

  // A channel that moved channels now fill and that no moved range held before.
  bool stale(std::string_view device, Kind kind, std::uint32_t c) const {
    bool occupied = false;
    for (const auto& m : moves_) {
      if (!applies(m, device, kind)) continue;
      // Being in any moved range's old place wins over being filled, whatever the order of the
      // moves. When 1-8 moves to 5-12, channels 4-7 are not stale but 8-11 are.
      if (holds(m.from, c + 1)) return false;
      // Only the channels that really receive something count, so an 8-channel range moved into 4
      // fills 4.
      const std::uint32_t len = std::min(length(m.from), length(m.to));
      occupied |= len > 0 && c + 1 >= m.to.first && c + 1 < std::uint32_t{m.to.first} + len;
    }
    return occupied;
  }

  bool stale(const HwPort& port, Kind kind) const {
    for (std::uint32_t c = port.channel; c < std::uint32_t{port.channel} + port.span(); ++c)
      if (stale(port.device, kind, c)) return true;
    return false;
  }

 private:
  static bool applies(const Move& m, std::string_view device, Kind kind) {
    return m.device == device && m.kind == kind;
  }
  static bool holds(const AliasRange& r, std::uint32_t c1) {
    return r.first <= c1 && c1 <= r.second;
  }
  static std::uint32_t length(const AliasRange& r) {
    return r.second < r.first ? 0 : std::uint32_t{r.second} - r.first + 1;
  }

  std::vector<Move> moves_;
};

// Stale outputs have to go before the move, while routes still carry old channel numbers;
// afterwards a route just moved into the new range would look stale itself. Inputs have no such
// pass, since one input may feed several routes.
void move_connections(MixerState& state, const AliasMoves& moves) {
  auto& conns = state.connections;
  std::erase_if(conns, [&](const Connection& c) {
    const auto* to = std::get_if<dest::Hw>(&c.to);
    return to && moves.stale(to->port, Kind::Output);
  });
  std::erase_if(conns, [&](Connection& c) {
    if (auto* from = std::get_if<source::Hw>(&c.from)) {
      const auto moved = moves.map(from->port, Kind::Input);
      if (!moved) return true;
      from->port = *moved;
    }
    if (auto* to = std::get_if<dest::Hw>(&c.to)) {
      const auto moved = moves.map(to->port, Kind::Output);
      if (!moved) return true;
      to->port = *moved;
    }
    return false;
  });
  // A moved input can meet a route that already read its new channel into the same destination.
  // The earlier one in the list stays; routes from other kinds of source are not compared.
  std::vector<Connection> kept;
  for (auto& c : conns) {
    const bool hw = std::holds_alternative<source::Hw>(c.from);
    const bool repeat = hw && std::any_of(kept.begin(), kept.end(), [&](const Connection& k) {
                          return k.from == c.from && k.to == c.to;
                        });
    if (!repeat) kept.push_back(std::move(c));
  }
  conns = std::move(kept);
}

// Staleness and the move are both judged on the old channel. For outputs 0 and 8 with 1-8 moving
// to 9-16, 0 becomes 8 and the old 8 is stale, leaving a single 8.
void move_group_outputs(MixerState& state, const AliasMoves& moves) {
  for (auto& g : state.groups) {
    std::vector<std::pair<std::string, std::uint16_t>> out;
    for (const auto& [device, channel] : g.outputs) {
      if (moves.stale(device, Kind::Output, channel)) continue;
      const auto moved = moves.map(device, Kind::Output, channel);
      if (!moved || *moved > 65535) continue;
      std::pair<std::string, std::uint16_t> entry{device, static_cast<std::uint16_t>(*moved)};
      if (std::find(out.begin(), out.end(), entry) == out.end()) out.push_back(std::move(entry));
    }
    g.outputs = std::move(out);
  }
}

// Unlike group outputs, a port already on a newly filled channel is kept and merges with the one
// that arrives: outputs 4 and 12 become a single 12. The first occurrence sets the order.
void move_ports(std::vector<HwPort>& ports, const AliasMoves& moves, Kind kind) {
  std::vector<HwPort> out;
  for (const auto& p : ports) {
    const auto moved = moves.map(p, kind);
    if (moved && std::find(out.begin(), out.end(), *moved) == out.end()) out.push_back(*moved);
  }
  ports = std::move(out);
}

}  // namespace

// state.endpoints must still be the old list here; it is read and not replaced. Each side gets its
// own readdressed copy, and a route goes if either of its ends is dropped.
void readdress(MixerState& state, const std::vector<AoipConfig>& endpoints) {
  const auto before_rx = readdressed(state.endpoints, endpoints, AoipSide::Receive);
  const auto before_tx = readdressed(state.endpoints, endpoints, AoipSide::Send);
  std::erase_if(state.connections, [&](Connection& c) {
    if (auto* from = std::get_if<source::Hw>(&c.from)) {
      const auto moved = readdress_port(from->port, AoipSide::Receive, before_rx, endpoints);
      if (!moved) return true;
      from->port = *moved;
    }
    if (auto* to = std::get_if<dest::Hw>(&c.to)) {
      const auto moved = readdress_port(to->port, AoipSide::Send, before_tx, endpoints);
      if (!moved) return true;
      to->port = *moved;
    }
    return false;
  });
  // Preamps belong to inputs, so their channels follow the receive side.
  std::erase_if(state.preamp_values, [&](PreampValue& v) {
    const auto moved = readdress_port(v.first, AoipSide::Receive, before_rx, endpoints);
    if (!moved) return true;
    v.first = *moved;
    return false;
  });
}

void move_aliases(MixerState& state, const std::vector<DeviceAlias>& aliases) {
  // Needs the old aliases still in the state, since the moves are the difference between the two
  // lists.
  const AliasMoves moves(state.aliases, aliases);
  // Leaving here also spares repeated routes, which move_connections would otherwise merge even
  // though nothing moved.
  if (moves.empty()) return;
  move_connections(state, moves);
  move_group_outputs(state, moves);
  if (state.record.pick) move_ports(*state.record.pick, moves, Kind::Input);
  move_ports(state.record.outs, moves, Kind::Output);
  std::erase_if(state.preamp_values, [&](PreampValue& v) {
    // Without this, a value already on a newly filled channel would sit beside the one moved
    // there, and two values would claim one channel.
    if (moves.stale(v.first, Kind::Input)) return true;
    const auto moved = moves.map(v.first, Kind::Input);
    if (!moved) return true;
    v.first = *moved;
    return false;
  });
}

}  // namespace proto
