// The control thread's request and presence sockets on the endpoint's interface.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "src/engine/net/ctrl.hpp"

namespace engine::net {
namespace {

// Owns one descriptor and closes it exactly once. It can be moved but not copied, and -1 means it
// holds nothing.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  // The source is left at -1, so its destructor does not close the descriptor that now lives here.
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // Without this check a self-move would close the descriptor it is meant to keep.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // 0 is a valid descriptor, so only negative values count as empty.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

// Reads errno, so it must run before any other call that can change it. In the returns below, the
// error is built before the local Fd is destroyed and calls close().
std::error_code last_error() { return {errno, std::system_category()}; }

// Takes host order and stores network order: port 4455 (0x1167) goes out as bytes 11 67.
sockaddr_in addr_of(std::uint32_t host, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(host);
  a.sin_port = htons(port);
  return a;
}

// On a failed bind the local Fd closes the new socket as the error is returned.
tl::expected<Fd, std::error_code> bound(std::uint32_t host, std::uint16_t port) {
  // Non-blocking, so that recv() on a drained socket returns at once instead of stalling the
  // control thread.
  Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return tl::unexpected(last_error());
  const sockaddr_in a = addr_of(host, port);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return tl::unexpected(last_error());
  return fd;
}

tl::expected<Fd, std::error_code> sender(std::uint32_t iface, std::uint32_t group,
                                         std::uint16_t port) {
  // Port 0 lets the kernel pick the source port, while the bind fixes the source address to the
  // interface.
  auto fd = bound(iface, 0);
  if (!fd) return fd;
  in_addr ifa{htonl(iface)};
  const unsigned char ttl = 1;
  if (::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0 ||
      ::setsockopt(fd->get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) != 0)
    return tl::unexpected(last_error());
  const sockaddr_in d = addr_of(group, port);
  // Connecting a UDP socket sends nothing; it stores the destination, so the presence calls can
  // use plain send().
  if (::connect(fd->get(), reinterpret_cast<const sockaddr*>(&d), sizeof d) != 0)
    return tl::unexpected(last_error());
  return fd;
}

class UdpCtrlPorts final : public CtrlPorts {
 public:
  explicit UdpCtrlPorts(const proto::Ipv4& iface)
      : iface_((std::uint32_t{iface.octets[0]} << 24) | (std::uint32_t{iface.octets[1]} << 16) |
               (std::uint32_t{iface.octets[2]} << 8) | iface.octets[3]) {
    find_interface();
  }

  std::optional<PortFailure> open_requests() override {
    // Our own sockets must go first, or binding the same ports again would fail with the address
    // in use.
    close_requests();
    // Sockets collect here and reach the member only once the three interface ports are bound; an
    // early return destroys the vector and closes them.
    std::vector<std::pair<std::uint16_t, Fd>> made;
    for (std::uint16_t p : {kFlowRequestPort, kArcRequestPort, kMonitorPort}) {
      auto fd = bound(iface_, p);
      if (!fd) return PortFailure{p, fd.error()};
      made.emplace_back(p, std::move(*fd));
    }
    loopback_.reset();
    if (iface_ == INADDR_LOOPBACK) {
      // The interface is loopback itself: its 4440 already serves local controllers.
    } else if (auto lo = bound(INADDR_LOOPBACK, kArcRequestPort))
      made.emplace_back(kArcRequestPort, std::move(*lo));
    else
      loopback_ = lo.error();
    socks_ = std::move(made);
    open_ = true;
    return std::nullopt;
  }
  std::optional<std::error_code> loopback_error() const override { return loopback_; }
  bool requests_open() const override { return open_; }
  void close_requests() override {
    socks_.clear();
    open_ = false;
  }

  std::optional<std::string> open_presence() override {
    auto a = sender(iface_, 0xE00000E7, 8702);  // 224.0.0.231
    if (!a) return a.error().message();
    // Both senders are made before either member changes, so a failure here closes the first and
    // leaves the members as they were.
    auto b = sender(iface_, 0xE00000E9, 8708);  // 224.0.0.233
    if (!b) return b.error().message();
    presence_ = std::move(*a);
    heartbeat_ = std::move(*b);
    return std::nullopt;
  }
  // Testing one is enough, since both senders are set and reset together.
  bool presence_open() const override { return presence_.get() >= 0; }
  void close_presence() override {
    presence_.reset();
    heartbeat_.reset();
  }
  // A failed presence send is dropped: nothing retries it.
  void send_presence(std::span<const std::uint8_t> b) override {
    if (presence_.get() >= 0) (void)::send(presence_.get(), b.data(), b.size(), MSG_DONTWAIT);
  }
  void send_heartbeat(std::span<const std::uint8_t> b) override {
    if (heartbeat_.get() >= 0) (void)::send(heartbeat_.get(), b.data(), b.size(), MSG_DONTWAIT);
  }

  std::array<std::uint8_t, 6> mac() const override { return mac_; }
  std::uint32_t netmask() const override { return netmask_; }

  void wait(std::uint64_t ns) override {
    // Rounds down to whole milliseconds: 50'000'000 ns gives 50, and anything under 1'000'000
    // gives 0, which does not wait.
    const int ms = static_cast<int>(ns / 1'000'000);
    if (!open_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    std::vector<pollfd> p;
    // The result of poll is not kept: a caller finds out which sockets have data by calling recv()
    // on each.
    for (auto& [port, fd] : socks_) p.push_back({fd.get(), POLLIN, 0});
    (void)::poll(p.data(), p.size(), ms);
  }

  std::size_t count() const override { return socks_.size(); }
  std::uint16_t port(std::size_t i) const override { return socks_[i].first; }
  // Empty means nothing is waiting or the read failed. A zero-length datagram still yields a
  // Request, with empty bytes.
  std::optional<Request> recv(std::size_t i) override {
    std::uint8_t buf[1500];
    sockaddr_in from{};
    ssize_t n = 0;
    do {
      // recvfrom overwrites the length, so it is set again on each turn.
      socklen_t len = sizeof from;
      // MSG_TRUNC makes the call return the datagram's real length: 1600 bytes report 1600 though
      // 1500 were stored, and the loop moves on to the next one. Exactly 1500 passes.
      n = ::recvfrom(socks_[i].second.get(), buf, sizeof buf, MSG_TRUNC,
                     reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) return std::nullopt;
      // A datagram longer than the buffer was cut: dropped, never read as a shorter one.
    } while (static_cast<std::size_t>(n) > sizeof buf);
    Request r;
    r.bytes.assign(buf, buf + n);
    r.from = ntohl(from.sin_addr.s_addr);
    r.port = ntohs(from.sin_port);
    return r;
  }
  tl::expected<std::optional<aoip::sock::Tx>, std::string> open_flow(
      aoip::native::Endpoint to) override {
    auto tx = aoip::sock::Tx::open(iface_, to.addr, to.port, 184);
    if (!tx) return tl::unexpected(tx.error().message());
    return std::optional<aoip::sock::Tx>(std::move(*tx));
  }
  void reply(std::size_t i, std::span<const std::uint8_t> b, const Request& to) override {
    // The answer leaves through the socket the request came in on, so the requester sees it come
    // from the port it addressed.
    const sockaddr_in d = addr_of(to.from, to.port);
    (void)::sendto(socks_[i].second.get(), b.data(), b.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&d), sizeof d);
  }

 private:
  // Two passes, because the system lists an interface's IPv4 address and its hardware address as
  // separate entries that share a name. Whatever is not found keeps its default.
  void find_interface() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return;
    std::string name;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
      if (ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr) != iface_) continue;
      name = i->ifa_name;
      if (i->ifa_netmask)
        netmask_ = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
      break;
    }
    // An empty name means no interface carries our address, so the second pass is skipped.
    for (ifaddrs* i = list; i && !name.empty(); i = i->ifa_next) {
      if (!i->ifa_addr || i->ifa_addr->sa_family != AF_PACKET || name != i->ifa_name) continue;
      const auto* ll = reinterpret_cast<sockaddr_ll*>(i->ifa_addr);
      // Other hardware address lengths do not fit the six bytes, so the MAC stays zero.
      if (ll->sll_halen == 6) std::memcpy(mac_.data(), ll->sll_addr, 6);
      break;
    }
    ::freeifaddrs(list);
  }

  std::uint32_t iface_;
  // Port and socket in bind order; the index taken by port(), recv() and reply() points here,
  // unchecked, and is void after a close or reopen.
  std::vector<std::pair<std::uint16_t, Fd>> socks_;
  std::optional<std::error_code> loopback_;
  bool open_ = false;
  Fd presence_, heartbeat_;
  std::array<std::uint8_t, 6> mac_{};
  std::uint32_t netmask_ = 0xFFFFFF00;
};

}  // namespace

std::unique_ptr<CtrlPorts> udp_ctrl_ports(const proto::Ipv4& iface) {
  return std::make_unique<UdpCtrlPorts>(iface);
}

}  // namespace engine::net
