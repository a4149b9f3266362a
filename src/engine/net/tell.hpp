#pragma once
// What the control thread tells the network through presence once the device is listed: clock
// state changes, renames, the one-time push (mode `c`), receive-state and sent-flow notices
// (told only once stable for one 250 ms check), heartbeats once a second (modes `b`, `c`) with
// the lateness report, and answers to presence queries. Stepped with the time; sends through
// two functions (the 8702 and 8708 sockets).

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "aoip/src/presence.hpp"

namespace engine::net {

// `CORVALUNE_PRESENCE`'s first character when a, b or c; else b.
char presence_mode(const char* env);

// One flow this endpoint sends, as presence sees it: slots, id, destination address and port.
using SentFlow = std::tuple<std::uint64_t, std::uint16_t, std::uint32_t, std::uint16_t>;

struct TellInputs {
  bool listed = false;  // listed and the native status is Listed
  bool rename_to_tell = false;
  std::string name;
  std::uint64_t listed_at = 0;
  std::uint64_t rx_digest = 0;
  std::vector<SentFlow> flows;
  // Heartbeat inputs, read only when one is due.
  std::int64_t worst_latency_us = 0;  // taken and reset by the caller
  std::int64_t worst_sync_late_ns = 0;
  std::uint64_t tx_bytes = 0, rx_bytes = 0;  // running totals
  std::uint32_t rate = 48000;
  std::uint32_t deadline_us = 1000;
};

class Tell {
 public:
  using Send = std::function<void(const aoip::presence::Bytes&)>;
  using Log = std::function<void(bool warn, const std::string&)>;

  Tell(char mode, Send presence, Send heartbeat, Log log, std::uint64_t start_ns)
      : mode_(mode),
        presence_(std::move(presence)),
        heartbeat_(std::move(heartbeat)),
        log_(std::move(log)),
        last_beat_(start_ns) {}

  void pass(std::uint64_t now, const aoip::presence::Info& info, const TellInputs& in);
  // A datagram on port 28800 that starts FF FF; false when it is not an answered query.
  bool query(std::span<const std::uint8_t> datagram, const aoip::presence::Info& info,
             bool has_sockets);

  // A heartbeat goes out at a listed pass at `now`: the caller takes the lateness windows only
  // then, so none is swapped out unreported.
  bool beat_due(std::uint64_t now) const {
    return mode_ != 'a' && now - last_beat_ >= 1'000'000'000;
  }
  std::uint16_t sequence() const { return seq_; }
  std::uint32_t heartbeats() const { return beats_; }

 private:
  void send(const aoip::presence::Bytes& b) { presence_(b), ++seq_; }
  void notices(const aoip::presence::Info& info, const TellInputs& in);
  void beat(std::uint64_t now, const aoip::presence::Info& info, const TellInputs& in);

  char mode_;
  Send presence_, heartbeat_;
  Log log_;
  std::uint16_t seq_ = 0;
  std::optional<bool> told_locked_;
  bool pushed_ = false;
  std::optional<std::uint64_t> last_check_;
  std::optional<std::uint64_t> digest_prev_, digest_told_;
  std::optional<std::vector<SentFlow>> flows_prev_, flows_told_;
  std::uint64_t last_beat_;
  std::uint32_t beats_ = 0;
  std::uint64_t tx_prev_ = 0, rx_prev_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lateness_;
  std::set<std::uint16_t> answered_;
};

}  // namespace engine::net
