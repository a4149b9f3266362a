/*
 * Wraps the Linux socket, clock and interface calls a link end uses. `open` gives a configured and
 * bound `Socket`, whose methods send, receive and wait, returning failures as error codes.
 * Addresses are in host order everywhere outside the system calls, and the waits share the
 * monotonic clock. `interfaces` lists what `beacon_targets` turns into broadcast destinations.
 */
#include "tessarine/src/net.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace tessarine::net {
namespace {

// Call it straight after the failed call, before anything else can overwrite `errno`.
std::error_code last_error() { return {errno, std::system_category()}; }

sockaddr_in to_sockaddr(const Addr& a) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_addr.s_addr = htonl(a.ip);
  s.sin_port = htons(a.port);
  return s;
}

}  // namespace

Addr make_addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
               std::uint16_t port) {
  // The octets are widened before the shift, since a first octet of 128 or more would not fit a
  // signed int. 127, 0, 0, 1 gives 0x7F000001.
  return {std::uint32_t{a} << 24 | std::uint32_t{b} << 16 | std::uint32_t{c} << 8 | d, port};
}

std::string ip_string(std::uint32_t ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
         std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

std::string to_string(const Addr& a) { return ip_string(a.ip) + ":" + std::to_string(a.port); }

Socket& Socket::operator=(Socket&& o) noexcept {
  // Without this check a self-move would close the descriptor and then keep its stale number.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

// Tells which port the kernel chose when the socket was opened with port 0.
tl::expected<std::uint16_t, std::error_code> Socket::local_port() const {
  sockaddr_in s{};
  socklen_t len = sizeof s;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&s), &len) != 0) {
    return tl::unexpected(last_error());
  }
  return ntohs(s.sin_port);
}

// The time is split into seconds and microseconds: 1 500 000 gives 1 s and 500 000 us. A value of
// 0 means no timeout, so a receive then waits without limit.
tl::expected<void, std::error_code> Socket::set_recv_timeout_us(std::uint64_t us) const {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us / 1'000'000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1'000'000);
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    return tl::unexpected(last_error());
  }
  return {};
}

// The duplicate refers to the same kernel socket, so options and the receive queue are shared,
// while each `Socket` closes its own descriptor.
tl::expected<Socket, std::error_code> Socket::duplicate() const {
  const int f = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (f < 0) return tl::unexpected(last_error());
  return Socket(f);
}

tl::expected<void, std::error_code> Socket::send_to(std::span<const std::uint8_t> bytes,
                                                    const Addr& to) const {
  const sockaddr_in s = to_sockaddr(to);
  // MSG_NOSIGNAL turns a possible SIGPIPE into an ordinary error code.
  if (::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&s),
               sizeof s) < 0) {
    return tl::unexpected(last_error());
  }
  return {};
}

namespace {

// Shared by the waiting and non-waiting receives, which differ only in `flags`. An empty datagram
// is a success of length 0, and one longer than `buf` is cut to fit. `from` changes only on
// success.
tl::expected<std::size_t, std::error_code> receive(int fd, std::span<std::uint8_t> buf, Addr& from,
                                                   int flags) {
  sockaddr_in s{};
  socklen_t len = sizeof s;
  const ssize_t n =
      ::recvfrom(fd, buf.data(), buf.size(), flags, reinterpret_cast<sockaddr*>(&s), &len);
  if (n < 0) return tl::unexpected(last_error());
  from = {ntohl(s.sin_addr.s_addr), ntohs(s.sin_port)};
  return static_cast<std::size_t>(n);
}

}  // namespace

tl::expected<std::size_t, std::error_code> Socket::recv_from(std::span<std::uint8_t> buf,
                                                             Addr& from) const {
  return receive(fd_, buf, from, 0);
}

tl::expected<std::size_t, std::error_code> Socket::try_recv_from(std::span<std::uint8_t> buf,
                                                                 Addr& from) const {
  return receive(fd_, buf, from, MSG_DONTWAIT);
}

tl::expected<bool, std::error_code> Socket::wait_readable_until_ns(std::uint64_t deadline_ns) const {
  for (;;) {
    const std::uint64_t now = monotonic_ns();
    // The remaining time is worked out afresh on each pass, so signals and early wake-ups do not
    // lengthen the wait. A deadline already past gives 0, which still polls once and finds a
    // datagram that is queued.
    const std::uint64_t left = deadline_ns > now ? deadline_ns - now : 0;
    const timespec ts{static_cast<time_t>(left / 1'000'000'000ull),
                      static_cast<long>(left % 1'000'000'000ull)};
    pollfd p{fd_, POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return true;
    if (r == 0) {
      if (monotonic_ns() >= deadline_ns) return false;
      continue;  // woke early: wait out the rest
    }
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

tl::expected<Socket, std::error_code> open(std::uint16_t port) {
  // Owned from the start, so each early return below closes the descriptor.
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s) return tl::unexpected(last_error());
  const int on = 1;
  // These come before the bind because address and port reuse are judged at that moment.
  for (int opt : {SO_REUSEADDR, SO_REUSEPORT, SO_BROADCAST}) {
    if (::setsockopt(s.fd(), SOL_SOCKET, opt, &on, sizeof on) != 0) {
      return tl::unexpected(last_error());
    }
  }
  const int buf = 4 * 1024 * 1024;
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
  (void)::setsockopt(s.fd(), SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  const int tos = 0xB8;
  (void)::setsockopt(s.fd(), IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  const int off = 0;
  (void)::setsockopt(s.fd(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
  const sockaddr_in a = to_sockaddr({INADDR_ANY, port});
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    return tl::unexpected(last_error());
  }
  return s;
}

// Compares bare numbers, so it expects codes made from `errno`. These are errors a receive loop
// can meet in normal running and simply retry.
bool is_quiet_error(const std::error_code& e) {
  const int v = e.value();
  return v == EAGAIN || v == EWOULDBLOCK || v == ETIMEDOUT || v == EINTR || v == ECONNRESET ||
         v == ECONNREFUSED;
}

// The short sleep keeps a loop from spinning when a receive fails at once each time.
void pause_after(const std::error_code& e) {
  if (is_quiet_error(e)) return;
  sleep_until_ns(monotonic_ns() + 1'000'000);
}

// This clock is not moved when the wall time is set, and its values compare directly with the
// deadlines given to the waits here.
std::uint64_t monotonic_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

void sleep_until_ns(std::uint64_t ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000ull);
  ts.tv_nsec = static_cast<long>(ns % 1'000'000'000ull);
  // The target is absolute, so restarting after a signal adds no drift, and a time already past
  // returns at once. The error is the return value here, not `errno`.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

std::vector<Interface> interfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // An interface can be listed without an address, so the pointer is checked before its family.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    Interface f;
    f.name = i->ifa_name;
    f.address = ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
    // The flag must be tested first: on a point-to-point interface the same field holds the peer's
    // address.
    if ((i->ifa_flags & IFF_BROADCAST) && i->ifa_broadaddr != nullptr &&
        i->ifa_broadaddr->sa_family == AF_INET) {
      f.broadcast =
          ntohl(reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr)->sin_addr.s_addr);
    }
    // There is one entry per IPv4 address, so an interface with two addresses appears twice under
    // the same name.
    out.push_back(std::move(f));
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<std::uint32_t> beacon_targets(std::string_view network,
                                          std::span<const Interface> ifs) {
  constexpr std::uint32_t kLoopback = 0x7F000001u;
  // Handled apart because the loopback interface normally has no broadcast address and the loop
  // below would skip it.
  if (network == "lo") return {kLoopback};
  std::vector<std::uint32_t> out;
  if (network.empty()) out = {kLoopback, 0xFFFFFFFFu};
  for (const auto& f : ifs) {
    // A name that matches no interface leaves the list empty; loopback is not added in its place.
    if (!network.empty() && f.name != network) continue;
    if (f.broadcast == 0 || f.broadcast == f.address) continue;
    // Two addresses in one subnet share a broadcast address, which would otherwise be beaconed to
    // twice.
    if (std::find(out.begin(), out.end(), f.broadcast) == out.end()) out.push_back(f.broadcast);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tessarine::net
