#pragma once
// The receive side of the control thread: subscriptions become receive flows. Look-up answers
// fill the routes, the wants are compared with the running links, links are re-mapped, closed
// or created (at most 16), and each unicast link asks its transmitter for a flow, watches for
// the grant, notices silence and sends keep-alives. Each link's audio arrives in its twin
// `RxFlow` on the pace thread. Stepped with the time over `RxSockets`, so tests script them.

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/lookup.hpp"
#include "src/engine/net/native_q.hpp"
#include "src/engine/net/rx_plan.hpp"

namespace engine::net {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// What one receive link opens: its flow's receive socket (for the pace thread), the keep-alive
// descriptor of that socket and the control socket.
struct LinkSockets {
  std::optional<aoip::sock::Rx> rx;
  std::uint16_t port = 0;
  UniqueFd keepalive, control;
};

class RxSockets {
 public:
  virtual ~RxSockets() = default;
  // Unicast (no group): the first port of 14336-14399 not in `used` that opens ("no free
  // receive port"); with a group: joined on the interface ("joining {}: {}").
  virtual tl::expected<LinkSockets, std::string> open(
      std::optional<std::pair<std::uint32_t, std::uint16_t>> group,
      const std::vector<std::uint16_t>& used) = 0;
  virtual void send(const UniqueFd& from, std::span<const std::uint8_t> bytes, std::uint32_t addr,
                    std::uint16_t port) = 0;
  // The next datagram waiting on the control socket.
  virtual std::optional<Request> recv(const UniqueFd& control) = 0;
};

std::unique_ptr<RxSockets> udp_rx_sockets(const proto::Ipv4& iface);

struct RxLink {
  std::string device;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> pairs;
  bool granted = false;
  std::uint32_t handle = 0;
  std::uint64_t retry_at = 0;
  std::uint64_t seen_packets = 0;
  std::uint64_t last_progress = 0;
  std::optional<std::uint64_t> unwanted_since;
  std::shared_ptr<std::atomic<std::uint64_t>> source, packets;
  std::array<std::uint16_t, 4> tx_channels{};
  std::optional<std::uint16_t> bundle;
  UniqueFd control, keepalive;
  std::uint32_t flow_id = 0;
  std::uint32_t listen_addr = 0;
  std::uint32_t tx_latency_ns = 0;
  std::uint16_t channel_count = 4;
  std::uint16_t rx_port = 0;
  std::uint32_t peer_addr = 0;
  std::uint16_t peer_port = 0;
  std::uint16_t seq = 0;
};

class Receiver {
 public:
  static constexpr std::size_t kLinksMax = 16;
  // Starts one look-up; false when it could not start.
  using Ask = std::function<bool(const RouteKey&)>;

  Receiver(const proto::AoipConfig& cfg, std::shared_ptr<NativeQ> native, RxSockets& sockets,
           std::shared_ptr<BundleTable> table, std::shared_ptr<LookResults> results, Ask ask,
           CtrlLog log, std::uint64_t now);
  ~Receiver();

  // One loop iteration: retired flows, look-up answers, the receive step when due, the
  // keep-alive tick and the links' upkeep.
  void iteration(std::uint64_t now, const std::vector<proto::NativeSub>& subs);
  // A controller changed the subscriptions: plan again at once.
  void replan() { due_ = true; }
  // A controller subscribed to `channel` of `device` anew: its route and every flow of the
  // device known to the look-ups are forgotten, so the next look-up reads them afresh.
  void forget(const std::string& device, std::uint16_t channel);
  // Links or look-ups in flight: the control loop waits 50 ms, not 200.
  bool busy() const { return !links_.empty() || !pending_.empty(); }
  // Shut-down: every link closed at once (granted ones send their stop).
  void close_all();

  bool alive(const RxLink& l, std::uint64_t now) const;
  const std::vector<RxLink>& links() const { return links_; }
  const Lookups& lookups() const { return look_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  void step(std::uint64_t now, const std::vector<proto::NativeSub>& subs,
            std::vector<Looked> answers);
  void upkeep(std::uint64_t now, bool tick);
  void request(RxLink& l, std::uint64_t now);
  bool close(RxLink& l, bool graceful);
  std::optional<std::string> create(const Want& w, std::uint64_t now);
  void failed(const std::string& device, const std::string& text, std::uint64_t now);
  bool is_failed(const std::string& device) const;

  proto::AoipConfig cfg_;
  std::shared_ptr<NativeQ> native_;
  RxSockets& sockets_;
  std::shared_ptr<BundleTable> table_;
  std::shared_ptr<LookResults> results_;
  Ask ask_;
  CtrlLog log_;
  std::uint32_t iface_;
  std::uint32_t aes67_rx_ = 0;
  std::uint32_t tick_ = 48;
  Lookups look_;
  std::vector<RxLink> links_;
  std::vector<std::tuple<std::string, std::uint16_t, std::uint64_t>> pending_;
  bool due_ = true;
  std::uint64_t next_step_, next_30s_, next_tick_ = 0;
  std::uint64_t round_ = 0;
  bool capped_ = false;
  std::optional<std::string> last_failure_;
  std::uint32_t next_flow_id_ = 1;
  std::vector<Looked> answers_;
};

}  // namespace engine::net
