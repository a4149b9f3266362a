#pragma once
// What the link needs of the network stack: the one way a link socket is opened, the pause after
// a failed receive, absolute waits, and the addresses a link end beacons to.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <tl/expected.hpp>

namespace tessarine::net {

// An IPv4 socket address, the address in host order.
struct Addr {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
  bool operator==(const Addr&) const = default;
};
Addr make_addr(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, std::uint16_t port);
// "a.b.c.d:port"
std::string to_string(const Addr& a);
std::string ip_string(std::uint32_t ip);
inline std::uint8_t first_octet(std::uint32_t ip) {
  return static_cast<std::uint8_t>(ip >> 24);
}

// An owned socket descriptor, closed on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();
  int fd() const { return fd_; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  explicit operator bool() const { return fd_ >= 0; }

  tl::expected<std::uint16_t, std::error_code> local_port() const;
  tl::expected<void, std::error_code> set_recv_timeout_us(std::uint64_t us) const;
  // A close-on-exec duplicate, for a second thread that sends from the same port.
  tl::expected<Socket, std::error_code> duplicate() const;
  tl::expected<void, std::error_code> send_to(std::span<const std::uint8_t> bytes,
                                              const Addr& to) const;
  // One datagram into `buf`: its length and sender.
  tl::expected<std::size_t, std::error_code> recv_from(std::span<std::uint8_t> buf,
                                                       Addr& from) const;
  // The same without waiting: would-block when nothing is queued.
  tl::expected<std::size_t, std::error_code> try_recv_from(std::span<std::uint8_t> buf,
                                                           Addr& from) const;
  // Waits until a datagram is queued (true) or CLOCK_MONOTONIC reaches `deadline_ns` (false),
  // resuming after signals. A socket receive timeout counts in scheduler ticks and ends up to a
  // tick late; this wait ends on the high-resolution clock.
  tl::expected<bool, std::error_code> wait_readable_until_ns(std::uint64_t deadline_ns) const;

 private:
  int fd_ = -1;
};

// A UDP socket bound to 0.0.0.0:port with address and port reuse and broadcast (fatal when
// refused), 4 MiB buffers and TOS 0xB8 (ignored when refused), IP_MULTICAST_ALL off. Linux has
// no monotonic receive stamp nor service type option: receipt times come from the host clock.
tl::expected<Socket, std::error_code> open(std::uint16_t port);

// Returns at once for would-block, timed-out, interrupted and connection-reset errors;
// otherwise sleeps 1 ms (resumed after signals).
void pause_after(const std::error_code& e);
bool is_quiet_error(const std::error_code& e);

// Sleeps until `ns` on CLOCK_MONOTONIC (an absolute wait), resuming after signals.
void sleep_until_ns(std::uint64_t ns);
std::uint64_t monotonic_ns();

struct Interface {
  std::string name;
  std::uint32_t address = 0;
  std::uint32_t broadcast = 0;  // 0 when it has none
};
// The IPv4 interfaces of this computer; none when they cannot be listed.
std::vector<Interface> interfaces();

// The beacon targets for a link end's network: "lo" is loopback alone; empty is loopback,
// limited broadcast and every interface's broadcast; any other name that interface's
// broadcast. Without duplicates, in ascending order.
std::vector<std::uint32_t> beacon_targets(std::string_view network, std::span<const Interface> ifs);

}  // namespace tessarine::net
