#pragma once
// The thin OS layer of the media path: IPv4 UDP receivers that join a group and report the
// kernel's arrival time of each datagram, senders with a fixed destination, the tick timebase
// and real-time promotion. Nothing here logs: failures go back to the caller.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

namespace aoip::sock {

// IPv4 address in host order (a.b.c.d is a << 24 | … | d).
using Ip4 = std::uint32_t;
constexpr Ip4 ip4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return (Ip4{a} << 24) | (Ip4{b} << 16) | (Ip4{c} << 8) | Ip4{d};
}
std::string to_string(Ip4 ip);
std::optional<Ip4> parse_ip4(const std::string& text);
constexpr bool is_multicast(Ip4 ip) {
  return (ip >> 28) == 0xE;
}

template <class T>
using Result = tl::expected<T, std::error_code>;

struct Datagram {
  std::optional<std::uint64_t> at;  // kernel arrival time, ns of CLOCK_MONOTONIC
  std::size_t len = 0;
  Ip4 from = 0;
  std::uint16_t port = 0;
};

// Room for several datagrams received by one call, made once and reused, so a receive loop
// on a real-time thread allocates nothing. Each slot holds any datagram of `slot` bytes.
class RxBatch {
 public:
  RxBatch(std::size_t count, std::size_t slot);
  RxBatch(RxBatch&&) noexcept;
  RxBatch& operator=(RxBatch&&) noexcept;
  ~RxBatch();

  std::size_t capacity() const { return meta_.size(); }
  // The i-th datagram of the last receive.
  const Datagram& datagram(std::size_t i) const { return meta_[i]; }
  std::span<const std::uint8_t> bytes(std::size_t i) const {
    return {data_.data() + i * slot_, meta_[i].len};
  }

 private:
  friend class Rx;
  struct Os;  // the kernel's message headers, kept out of this header
  std::size_t slot_;
  std::vector<std::uint8_t> data_;
  std::vector<Datagram> meta_;
  std::unique_ptr<Os> os_;
};

class Rx {
 public:
  // With a group: bound to group:port with address and port reuse (several endpoints share
  // the PTP ports, several streams one port), the group joined on `iface`, and only that
  // group's datagrams delivered.
  // Without one: bound to iface:port alone, so a port taken by anyone is refused.
  static Result<Rx> open(std::uint16_t port, std::optional<Ip4> group, Ip4 iface);

  // Never blocks. A datagram longer than `buf` is skipped (counted in truncated()); after 16 of
  // them in a row, would-block.
  Result<Datagram> try_recv(std::span<std::uint8_t> buf);
  // Never blocks: up to `max` (at most the batch's capacity) datagrams in one system call, in
  // arrival order, as `datagram(i)`/`bytes(i)` for i below the count returned; 0 when none
  // waits. A datagram longer than a slot is skipped and counted in truncated(), as above.
  Result<std::size_t> try_recv_many(RxBatch& batch, std::size_t max);

  int fd() const { return fd_; }
  std::uint16_t local_port() const;
  std::uint64_t truncated() const { return truncated_; }

  Rx(Rx&& o) noexcept : fd_(std::exchange(o.fd_, -1)), truncated_(o.truncated_) {}
  Rx& operator=(Rx&& o) noexcept;
  Rx(const Rx&) = delete;
  Rx& operator=(const Rx&) = delete;
  ~Rx();

 private:
  explicit Rx(int fd) : fd_(fd) {}
  int fd_ = -1;
  std::uint64_t truncated_ = 0;
};

class Tx {
 public:
  // Bound to iface with an ephemeral port, non-blocking. To a group: multicast interface
  // `iface`, TTL 16, loopback on. The type-of-service byte for every destination.
  static Result<Tx> open(Ip4 iface, Ip4 dest, std::uint16_t port, std::uint8_t tos);

  Result<std::size_t> send(std::span<const std::uint8_t> bytes);
  Result<void> set_ttl();

  int fd() const { return fd_; }
  Ip4 dest() const { return dest_; }
  std::uint16_t port() const { return port_; }
  std::uint16_t local_port() const;

  Tx(Tx&& o) noexcept : fd_(std::exchange(o.fd_, -1)), dest_(o.dest_), port_(o.port_) {}
  Tx& operator=(Tx&& o) noexcept;
  Tx(const Tx&) = delete;
  Tx& operator=(const Tx&) = delete;
  ~Tx();

 private:
  Tx(int fd, Ip4 dest, std::uint16_t port) : fd_(fd), dest_(dest), port_(port) {}
  int fd_ = -1;
  Ip4 dest_ = 0;
  std::uint16_t port_ = 0;
};

// Platform ticks to ns: numer / denom. Linux clocks count ns, so (1, 1).
std::pair<std::uint64_t, std::uint64_t> timebase();
std::uint64_t ticks_to_ns(std::uint64_t ticks);
std::uint64_t ns_to_ticks(std::uint64_t ns);

// The calling thread to the real-time class for cycles of `frames` at `rate` (0 read as 1).
bool promote(std::uint32_t frames, std::uint32_t rate);

// Now on the clock receive times are given in.
std::uint64_t now_ns();

}  // namespace aoip::sock
