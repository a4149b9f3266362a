/*
 * Opens a configured IPv4 UDP socket and paces a receive loop after an error. The descriptor goes
 * into an owning Socket as soon as it exists, so an early return from open closes it. Failures
 * come back as text, and pause_after depends on the errno value alone.
 */
#include "src/engine/menu_bar/udp.hpp"

#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace engine::menu_bar::udp {

// Closes the descriptor held so far before taking the other's, and leaves -1 behind so that it is
// closed once. Without the self check, assigning a socket to itself would close it.
Socket& Socket::operator=(Socket&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// Reads errno, so it has to run straight after the failing call, before another one can overwrite
// it.
std::string failed(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

tl::expected<Socket, std::string> open(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
  if (s.fd() < 0) return tl::make_unexpected(failed("socket"));
  const int on = 1;
  auto set = [&](int level, int name, int value) {
    return ::setsockopt(s.fd(), level, name, &value, sizeof value) == 0;
  };
  // Both reuse options must be set before bind, which is where they take effect.
  if (!set(SOL_SOCKET, SO_REUSEADDR, on)) return tl::make_unexpected(failed("address reuse"));
  if (!set(SOL_SOCKET, SO_REUSEPORT, on)) return tl::make_unexpected(failed("port reuse"));
  if (!set(SOL_SOCKET, SO_BROADCAST, on)) return tl::make_unexpected(failed("broadcast"));
  // Best effort: the kernel caps the buffers, and the network may ignore the marking.
  (void)set(SOL_SOCKET, SO_RCVBUF, 4 << 20);
  (void)set(SOL_SOCKET, SO_SNDBUF, 4 << 20);
  (void)set(IPPROTO_IP, IP_TOS, 0xB8);
  // The kernel's own time stamp of each arrival; this system has no monotonic variant.
  if (!set(SOL_SOCKET, SO_TIMESTAMPNS, on)) return tl::make_unexpected(failed("time stamps"));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return tl::make_unexpected(failed("bind"));
  return s;
}

void pause_after(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names share one value, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
    case ECONNRESET:
    case EINTR:
      return;
    default:
      // A lasting error would fail again at once; the pause holds the caller's loop to about 1000
      // rounds a second.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace engine::menu_bar::udp
