#pragma once
// The UDP socket the inter-application link and the console listener open, and the pause
// that keeps a receive loop from spinning on a lasting error.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

namespace engine::menu_bar::udp {

// Owns one socket descriptor.
class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An IPv4 UDP socket bound to `port` on all interfaces, with address and port reuse and
// broadcast on (each of them required), asking for 4 MiB buffers and expedited-forwarding
// type of service (both best effort), and with receive time stamps on.
tl::expected<Socket, std::string> open(std::uint16_t port);

// After a failed receive with `error` (an errno value): back at once on a time-out,
// would-block, reset or interruption; otherwise after 1 ms.
void pause_after(int error);

}  // namespace engine::menu_bar::udp
