#pragma once
// A clock end: one link end whose clock is the engine's. A peer claims it; audio flows both
// ways through the counted handle; the end paces its sends by the engine's blocks. Three
// threads: "rx" (claims, audio in, asks), "tick" (ticks, audio out, losses, reports) and
// "chores" (beacons, events, the Auto leeway). They meet the engine through the counted
// handle, the Status and the Host.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "tessarine/src/counted.hpp"
#include "tessarine/src/net.hpp"
#include "tessarine/src/rules.hpp"
#include "tessarine/src/wire.hpp"

namespace tessarine::settings {

// A peer's pending ask: sequence, leeway, period (0: unchanged), Auto.
struct Ask {
  std::uint32_t seq = 0;
  std::uint32_t leeway = 0;
  std::uint16_t period = 0;
  bool automatic = false;
  bool operator==(const Ask&) const = default;
};

}  // namespace tessarine::settings

namespace tessarine::clock_end {

struct Config {
  std::string label;
  std::string name;
  std::string network;
  std::vector<std::uint16_t> beacon_ports;
  std::array<std::uint8_t, 4> app = {'T', 'S', 'Q', 'E'};
  std::uint32_t link_id = 0;
  std::uint64_t machine = 0;
  std::uint64_t nonce = 0;
  std::uint32_t ask_min = 8;
  std::uint32_t ask_max = 19200;
  bool auto_ok = true;
  std::uint8_t peer_control = 0;
  std::uint32_t rate = 48000;
  std::uint32_t leeway = 4800;
  std::uint32_t auto_max = 0;
  std::uint32_t period = 256;
  std::uint32_t max_block = 1024;
  std::uint16_t control_port = 0;
  bool add_extra = false;
  bool always_beacon = true;
  bool follow_peer = false;
  bool own_asks = false;
  std::uint8_t ins = 2;
  std::uint8_t outs = 2;
  std::uint8_t role = 2;
};

// The ten-second statistics.
struct Stats {
  std::optional<std::int64_t> margin_min_us;
  std::string claimed;
  std::uint64_t claims = 0, releases = 0, ticks = 0, tick_lag_max_us = 0, packets = 0, landed = 0,
                saved_by_repeat = 0, held = 0, late = 0, ahead = 0, holes_total = 0,
                empty_total = 0, beacon_errors = 0, tick_send_errors = 0, outages = 0,
                gap_max_ms = 0, gaps_50 = 0, gaps_100 = 0, gaps_200 = 0, gaps_500 = 0,
                gaps_1000 = 0, nacks = 0, dropouts = 0, hole_run_max_ms = 0, sent = 0,
                nonfinite = 0;
};

struct FirstPacket {
  std::uint64_t offset = 0;
  std::int64_t margin_us = 0;  // the smallest value when there was none
  std::uint16_t landed = 0, late = 0, held = 0;
  bool repeat = false;
};
inline constexpr std::size_t kFirstPackets = 48;

namespace ev {
struct Claimed {
  net::Addr from;
  std::string name;
};
struct Released {
  net::Addr from;
};
struct ClaimTimedOut {};
struct Refused {
  std::uint32_t block = 0, max_block = 0;
};
struct BeaconNotSent {
  std::string error;
};
struct BeaconTargets {
  std::vector<std::uint32_t> targets;
};
struct FirstPackets {
  std::array<FirstPacket, kFirstPackets> packets{};
};
struct Dropout {
  std::uint64_t position = 0;
  double missing_ms = 0, span_ms = 0;
  std::uint64_t gap_ms = 0;
  double fill_ms = 0, leeway_ms = 0;
};
struct NameChanged {
  std::string name;
};
struct Rebound {
  std::uint64_t hi = 0, lo = 0;
};
struct LeewaySet {
  std::uint32_t leeway = 0, ceiling = 0;
};
struct LeewayGrew {
  double from_ms = 0, to_ms = 0;
  std::uint64_t gap_ms = 0;
};
struct LeewayShrank {
  double from_ms = 0, to_ms = 0, need_ms = 0;
};
}  // namespace ev

using ClockEvent =
    std::variant<ev::Claimed, ev::Released, ev::ClaimTimedOut, ev::Refused, ev::BeaconNotSent,
                 ev::BeaconTargets, Stats, ev::FirstPackets, ev::Dropout, ev::NameChanged,
                 ev::Rebound, ev::LeewaySet, ev::LeewayGrew, ev::LeewayShrank>;

// What the engine gives a link end.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::uint64_t now_ns() = 0;
  virtual bool promote(std::uint32_t period) = 0;
  virtual bool stopping() = 0;
  virtual void heartbeat() = 0;
  virtual void stopped() = 0;
  virtual void event(const ClockEvent& e) = 0;
};

// A value behind its own mutex.
template <class T>
class Guarded {
 public:
  T get() const {
    std::lock_guard l(m_);
    return v_;
  }
  void set(T v) {
    std::lock_guard l(m_);
    v_ = std::move(v);
  }
  // Stores when the lock is free at once; the real-time threads never wait for it.
  bool try_set(T v) {
    std::unique_lock l(m_, std::try_to_lock);
    if (!l.owns_lock()) return false;
    v_ = std::move(v);
    return true;
  }
  T take() requires requires(T t) { t.reset(); } {
    std::lock_guard l(m_);
    T out = std::move(v_);
    v_.reset();
    return out;
  }
  std::mutex& mutex() const { return m_; }

 private:
  mutable std::mutex m_;
  T v_{};
};

inline constexpr std::int64_t kNoMargin = INT64_MAX;

class Status {
 public:
  struct Peer {
    std::string name;
    std::string address;
  };
  Guarded<Peer> peer;
  Guarded<std::optional<wire::Identity>> pending_identity;
  Guarded<wire::Identity> identity;
  Guarded<std::optional<wire::Name>> rename;
  Guarded<std::optional<wire::Name>> pending_name;
  Guarded<std::string> name;
  Guarded<std::string> network;
  Guarded<std::optional<settings::Ask>> ask;

  std::atomic<std::uint64_t> late{0}, holes{0}, empty{0}, saved{0};
  std::atomic<std::int64_t> margin{kNoMargin}, report_margin{kNoMargin};
  std::atomic<std::uint64_t> answer{0};
  std::atomic<std::uint32_t> answers{0};
  std::atomic<std::uint64_t> leeway{0};
  std::atomic<std::uint32_t> base_leeway{0}, auto_max{0};
  std::atomic<bool> connected{false}, no_beacons{false}, leeway_changed{false},
      ask_applied{false};

  void set_name(std::string n) { name.set(std::move(n)); }
  void set_network(std::string n) { network.set(std::move(n)); }
  // An empty name is stored as "Unnamed"; control characters never reach readers.
  void set_peer(std::string name_text, std::string address);
  std::optional<std::string> take_rename();
  std::optional<settings::Ask> take_ask() { return ask.take(); }
  // Stores an answer to ask `seq` (code in bits 24..31, the 24-bit value below), then raises
  // `answers` so the tick thread reports it: the answer is visible before the count moves.
  void answer_ask(std::uint8_t code, std::uint32_t seq, std::uint32_t value = 0);
  // Dropouts of the last hour: (count, largest missing frames); older entries are removed.
  std::pair<std::uint32_t, std::uint64_t> last_hour(std::uint64_t now_ns);
  void add_dropout(std::uint64_t now_ns, std::uint64_t missing);

 private:
  std::mutex dropouts_mu_;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> dropouts_;
};

// The end's state shared by its three threads and the engine.
struct Dev {
  Dev(Config c, std::shared_ptr<Host> h, std::shared_ptr<Counted> k);

  const Config cfg;
  const std::shared_ptr<Host> host;
  const std::shared_ptr<Counted> counted;
  Status status;

  std::mutex claim_mu;
  std::optional<Holder> claim;
  std::mutex reply_mu;
  std::optional<std::pair<std::uint32_t, net::Addr>> reply;

  std::atomic<std::uint64_t> packets{0}, landed{0}, held{0}, ahead{0}, ticks{0},
      tick_lag_max_ns{0}, claims{0}, releases{0}, claim_timeouts{0}, beacon_errors{0},
      tick_send_errors{0}, outages{0}, gap_max_ns{0}, gap_max_dropout_ns{0}, gaps_50{0},
      gaps_100{0}, gaps_200{0}, gaps_500{0}, gaps_1000{0}, nacks{0}, dropouts{0},
      hole_run_max_frames{0}, sent{0}, nonfinite{0};
  std::atomic<std::int64_t> margin_min_us{kNoMargin};

  // Last heard stream: the claim id in the low 32 bits, bit 32 set when present.
  std::atomic<std::uint64_t> heard_stream{0};
  std::atomic<std::uint64_t> heard_top{0};

  std::array<FirstPacket, kFirstPackets> first_packets{};
  std::atomic<std::uint32_t> first_count{0};
  std::uint64_t first_base = 0;  // rx only
  std::atomic<bool> first_reported{false};

  std::atomic<std::uint64_t> last_audio_ns{0};

  std::array<DropoutRecord, 4> dropout_ring{};
  std::atomic<std::uint32_t> dropout_count{0};

  std::atomic<std::uint32_t> refused_block{0};
  std::atomic<bool> stop{false};
  std::uint64_t nonce = 0;
  std::uint16_t port = 0;

  bool stopping() const { return stop.load(std::memory_order_relaxed) || host->stopping(); }
  std::optional<Holder> holder();
  bool heard(const net::Addr& from, std::uint32_t id);
  bool release(const net::Addr& from, std::uint32_t id);
  // Bookkeeping of an ended claim; the caller holds the claim lock.
  void freed();
  void close_gap(std::uint64_t now);
  void count_gap(std::uint64_t gap_ns);
  bool short_leeway_now() const;
};

struct End {
  std::shared_ptr<Dev> dev;
  std::vector<std::thread> threads;
  // Sets the stop flag and waits for the threads (the tick thread sends its Release).
  void stop_and_join();
};

// Opens the sockets and starts "rx", "tick" and "chores", named "tess <role> <label>".
tl::expected<End, std::string> open(Config cfg, std::shared_ptr<Counted> counted,
                                    std::shared_ptr<Host> host);

// A random 64-bit value: a randomly keyed SipHash-1-3 of the monotonic clock.
std::uint64_t nonce();
// SipHash-1-3 of `bytes` under (k0, k1).
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> bytes);

// Test hook: fail the n-th thread start (1-based; 0 never).
void fail_thread_start_for_test(int n);

}  // namespace tessarine::clock_end
