#pragma once
// The "aoip ctrl" thread of an endpoint with native channels: opens the request ports (4455,
// 4440, 28800, and 4440 on loopback) and the presence senders, lists the device over DNS-SD
// once a PTP leader is followed, tells presence, answers routing-control and monitoring
// requests, and hands controllers' subscription and name changes to the owner. `Ctrl` is one
// pass of its loop, stepped with the time over `CtrlPorts`, so tests script the sockets and the
// clock; `run_ctrl` is the thread body on real sockets and the system's DNS-SD daemon.
// Multicast flows come from the configuration and from controllers
// here: their datagrams count as unknown messages. Served flows (requests on 4455) go to the
// pacer through `NativeQ`.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "aoip/src/presence.hpp"
#include "src/engine/audio/follower.hpp"
#include "src/engine/net/ctrl_subs.hpp"
#include "src/engine/net/native_q.hpp"
#include "src/engine/net/records.hpp"
#include "src/engine/net/registrar.hpp"
#include "src/engine/net/tell.hpp"
#include "src/proto/records/devices/aoip.hpp"
#include "src/proto/wire/command.hpp"

namespace engine::net {

inline constexpr std::uint16_t kFlowRequestPort = 4455;
inline constexpr std::uint16_t kArcRequestPort = 4440;
inline constexpr std::uint16_t kMonitorPort = 28800;

struct PortFailure {
  std::uint16_t port = 0;
  std::error_code error;
};

struct Request {
  std::vector<std::uint8_t> bytes;
  std::uint32_t from = 0;  // host order
  std::uint16_t port = 0;
};

// The control thread's sockets.
class CtrlPorts {
 public:
  virtual ~CtrlPorts() = default;
  // Binds iface:4455, :4440, :28800 in this order (the first failure closes what was made),
  // then 127.0.0.1:4440, whose failure alone is kept in `loopback_error`.
  virtual std::optional<PortFailure> open_requests() = 0;
  virtual std::optional<std::error_code> loopback_error() const = 0;
  virtual bool requests_open() const = 0;
  virtual void close_requests() = 0;
  // The two presence senders (224.0.0.231:8702 and 224.0.0.233:8708, TTL 1); the first error.
  virtual std::optional<std::string> open_presence() = 0;
  virtual bool presence_open() const = 0;
  virtual void close_presence() = 0;
  virtual void send_presence(std::span<const std::uint8_t> bytes) = 0;
  virtual void send_heartbeat(std::span<const std::uint8_t> bytes) = 0;
  // The interface's MAC (zero when unknown) and netmask (host order; /24 when unknown).
  virtual std::array<std::uint8_t, 6> mac() const = 0;
  virtual std::uint32_t netmask() const = 0;
  // Sleeps with the request sockets closed, else waits on them, `ns` at most.
  virtual void wait(std::uint64_t ns) = 0;
  // The request sockets in list order (4455, 4440, 28800, loopback 4440).
  virtual std::size_t count() const = 0;
  virtual std::uint16_t port(std::size_t i) const = 0;
  virtual std::optional<Request> recv(std::size_t i) = 0;
  virtual void reply(std::size_t i, std::span<const std::uint8_t> bytes, const Request& to) = 0;
  // A served flow's socket towards `to` (type of service 184), or the system's text. Tests may
  // answer with no socket.
  virtual tl::expected<std::optional<aoip::sock::Tx>, std::string> open_flow(
      aoip::native::Endpoint to) = 0;
};

class Receiver;

// Real UDP sockets on the endpoint's interface address.
std::unique_ptr<CtrlPorts> udp_ctrl_ports(const proto::Ipv4& iface);

// A command for the owner as if a client had sent it; empty while the owner has no sender.
using OwnerSend = std::function<void(proto::Command)>;

// The owner's request sender, registered at start; until then controllers' changes stay local
// to the control thread. Registered once: a later sender (a second owner in the process) is
// dropped and the first stays. The registration's number (0: dropped), for its owner to give
// it back at its end.
std::uint64_t set_owner_send(OwnerSend send);
// At its owner's end: forgets the sender registered as `number` while it is still the one
// registered, so an owner started later registers its own.
void give_back_owner_send(std::uint64_t number);
// For tests: forgets the sender, so the next one registered is taken.
void forget_owner_send();
// Sends through the owner's sender when there is one.
void to_owner(proto::Command command);

struct CtrlSetup {
  char presence_mode = 'b';
  std::uint32_t fpp = 4;    // native frames per packet
  std::uint32_t depth = 2;  // native send depth in packets
};

class Ctrl {
 public:
  static constexpr std::uint64_t kPortRetryNs = 5'000'000'000;
  static constexpr std::uint64_t kUnknownEveryNs = 60'000'000'000;

  static constexpr std::size_t kLiveMax = 16;

  // One flow this endpoint serves.
  struct Served {
    std::string receiver, flow_name;
    std::array<std::uint16_t, 4> slots{};
    std::uint32_t handle = 0;
    std::uint16_t id = 0;
    aoip::native::Endpoint to;
  };

  // `native`: the pacer's queues (none: flow requests are unknown messages).
  Ctrl(const proto::AoipConfig& cfg, CtrlSetup setup, CtrlPorts& ports, Records& records,
       audio::NetCounts& counts, OwnerSend owner, CtrlLog log, std::uint64_t now,
       std::shared_ptr<NativeQ> native = nullptr);
  ~Ctrl();

  // One pass up to the wait, with the name cell's name; false once `stop` is set.
  bool pass(std::uint64_t now, bool stop, const std::string& name);
  // The receive side (an endpoint with native receive channels).
  void set_receiver(std::unique_ptr<Receiver> rx);
  // The wait of a pass: 50 ms while receive links or look-ups run, else 200 ms.
  std::uint64_t wait_ns() const;
  // Every readable request socket, read until drained.
  void serve(std::uint64_t now);
  // Records dropped, status Off, sockets closed.
  void shut_down();

  proto::NativeState status() const { return registrar_.status(); }
  const std::vector<proto::NativeSub>& subscriptions() const { return subs_; }
  const Registrar& registrar() const { return registrar_; }
  const Tell& tell() const { return tell_; }
  const std::vector<Served>& served() const { return served_; }
  // Takes back every flow the pacer ended, closing its socket here.
  void take_back_flows();

 private:
  void open_requests(std::uint64_t now);
  aoip::presence::Info info() const;
  void serve_arc(std::size_t i, const Request& r);
  void serve_monitor(std::size_t i, const Request& r);
  void serve_flow(std::size_t i, const Request& r);
  void grant_new(std::size_t i, const Request& r, const aoip::native::Request& q,
                 const std::array<std::uint16_t, 4>& slots, std::uint32_t handle);
  std::vector<SentFlow> sent_flows() const;
  std::uint64_t rx_digest(std::uint64_t now) const;
  void unknown(std::size_t port_index, const Request& r, std::uint64_t now);
  std::vector<RecordSpec> specs(const std::string& name) const;

  proto::AoipConfig cfg_;
  CtrlSetup setup_;
  CtrlPorts& ports_;
  audio::NetCounts& counts_;
  OwnerSend owner_;
  CtrlLog log_;
  aoip::presence::DeviceId device_{};
  Registrar registrar_;
  Tell tell_;
  std::vector<proto::NativeSub> subs_;
  std::uint64_t ports_retry_at_;
  bool presence_tried_ = false;
  std::uint32_t latency_ns_ = 0;
  std::vector<std::uint16_t> answered_;
  bool hello_logged_ = false;
  std::optional<std::uint64_t> warned_at_;
  std::uint64_t now_ = 0;
  std::uint64_t start_;
  std::optional<std::uint64_t> reported_at_;
  std::shared_ptr<NativeQ> native_;
  std::vector<Served> served_;
  std::vector<std::uint32_t> pending_stops_;
  std::unique_ptr<Receiver> rx_;
  bool flows_handed_ = false;
  std::vector<records::Shape> running_;  // multicast flows sent, configuration order
  void hand_flows();
  std::optional<std::string> make_flow(std::uint16_t id, const std::vector<std::uint16_t>& channels,
                                       std::vector<std::uint16_t>& changed);
  void delete_flows(std::uint16_t first, std::uint16_t last, std::vector<std::uint16_t>& changed);
  void finish_flow_changes(std::size_t before, std::vector<std::uint16_t>& changed);
  bool complete_ = false;  // the records were complete when the message arrived
};

// The thread body: until the stop request, then the shut-down (waiting up to 2 s for the pace
// thread's `stopped` or `failed`). Only the owner writes `name`: a controller's rename reaches
// the records once the owner has stored it.
void run_ctrl(const proto::AoipConfig& cfg, CtrlSetup setup, const std::atomic<std::uint8_t>& stop,
              const std::atomic<std::uint8_t>& stopped, const std::atomic<std::uint8_t>& failed,
              audio::NetCounts& counts, std::pair<std::mutex, std::string>& name, OwnerSend owner,
              CtrlLog log, std::shared_ptr<NativeQ> native = nullptr);

}  // namespace engine::net
