/*
 * Opens, reads and writes IPv4 UDP sockets and converts between clocks. Each open function builds
 * its socket inside an Fd guard and hands the descriptor to an Rx or Tx only after the last
 * required option is set; from then on that object closes it. Receiving goes either one datagram
 * at a time into the caller's buffer or in batches into an RxBatch, and both ways move the
 * kernel's realtime stamp onto the monotonic clock that now_ns reads. System errors travel back as
 * error codes taken from errno.
 */
#include "aoip/src/sock.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/rt/promote.hpp"

namespace aoip::sock {
namespace {

// Wide enough for any product of two 64-bit values; __extension__ keeps pedantic builds quiet
// about the non-standard type.
__extension__ using u128 = unsigned __int128;

// Reads errno, so it has to run before any other system call. In a failing open the error is built
// before the Fd guard closes the socket, so that close cannot replace it.
std::error_code last_error() {
  return {errno, std::system_category()};
}

sockaddr_in addr_of(Ip4 ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(ip);
  return a;
}

// Closes the descriptor unless released: every failing open step leaves nothing open.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  // Leaves -1 behind, which turns the destructor into a no-op.
  int release() { return std::exchange(fd, -1); }
};

bool set_int(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

// Gives 0 when the socket has no readable address, for instance after its owner was moved from.
std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

std::uint64_t read_clock(clockid_t id) {
  timespec ts{};
  ::clock_gettime(id, &ts);
  // The seconds are widened before the multiplication: 2 s and 5 ns become 2,000,000,005.
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

std::string to_string(Ip4 ip) {
  return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 255) + "." +
         std::to_string((ip >> 8) & 255) + "." + std::to_string(ip & 255);
}

std::optional<Ip4> parse_ip4(const std::string& text) {
  in_addr a{};
  // inet_pton takes only the full four-part dotted form; host names and shortened forms yield
  // nullopt.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

Result<Rx> Rx::open(std::uint16_t port, std::optional<Ip4> group, Ip4 iface) {
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
  if (s.fd < 0) return tl::unexpected(last_error());
  // Linux spreads unicast datagrams over reuse-port sockets, so only group receivers share.
  if (group &&
      (!set_int(s.fd, SOL_SOCKET, SO_REUSEADDR, 1) || !set_int(s.fd, SOL_SOCKET, SO_REUSEPORT, 1)))
    return tl::unexpected(last_error());
  // Bound to the group itself: with a wildcard bind, port reuse spreads the datagrams of every
  // group on the port over the sockets sharing it, so one stream's socket hears another's.
  const sockaddr_in a = addr_of(group ? *group : iface, port);
  // The reuse options above must already be set, since bind is where the kernel checks whether the
  // port may be shared.
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return tl::unexpected(last_error());
  if (group) {
    ip_mreq m{};
    m.imr_multiaddr.s_addr = htonl(*group);
    m.imr_interface.s_addr = htonl(iface);
    if (::setsockopt(s.fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0)
      return tl::unexpected(last_error());
    // Otherwise the socket would also hear every group any other socket joined on the port.
    if (!set_int(s.fd, IPPROTO_IP, IP_MULTICAST_ALL, 0)) return tl::unexpected(last_error());
  }
  // Makes the kernel attach the SCM_TIMESTAMPNS control message that both receive methods look
  // for; without it `at` would stay empty.
  if (!set_int(s.fd, SOL_SOCKET, SO_TIMESTAMPNS, 1)) return tl::unexpected(last_error());
  (void)set_int(s.fd, SOL_SOCKET, SO_RCVBUF, 4 * 1024 * 1024);  // the default size will do
  // One second at most for a blocking read made directly on fd(); the receive methods here pass
  // MSG_DONTWAIT and do not wait for it.
  timeval tv{1, 0};
  if (::setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    return tl::unexpected(last_error());
  return Rx(s.release());
}

Result<Datagram> Rx::try_recv(std::span<std::uint8_t> buf) {
  // The bound keeps a flood of oversized datagrams from holding the caller in this loop.
  for (int attempt = 0; attempt < 16; ++attempt) {
    sockaddr_in from{};
    iovec iov{buf.data(), buf.size()};
    // Aligned because the CMSG macros read cmsghdr structures straight out of these bytes.
    alignas(cmsghdr) unsigned char control[64];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
    // An empty queue comes back as an error here, EAGAIN, whereas try_recv_many reports it as a
    // count of 0.
    if (n < 0) return tl::unexpected(last_error());
    // The kernel has already removed the cut datagram from the queue, so the next attempt reads
    // the one after it.
    if (msg.msg_flags & MSG_TRUNC) {
      ++truncated_;
      continue;
    }
    Datagram d;
    d.len = static_cast<std::size_t>(n);
    d.from = ntohl(from.sin_addr.s_addr);
    d.port = ntohs(from.sin_port);
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
          c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        // The kernel stamps on the realtime clock; move it to the monotonic one by the
        // present distance between the two.
        const std::uint64_t real = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
                                   static_cast<std::uint64_t>(ts.tv_nsec);
        const std::uint64_t mono = read_clock(CLOCK_MONOTONIC);
        const std::uint64_t real_now = read_clock(CLOCK_REALTIME);
        // A realtime clock set back since arrival would make the age negative; it counts as 0
        // instead. Normally a stamp of 5000 read at realtime 5300 and monotonic 900 has age 300
        // and becomes 600.
        const std::uint64_t age = real_now > real ? real_now - real : 0;
        d.at = mono > age ? mono - age : 0;
        break;
      }
    }
    return d;
  }
  return tl::unexpected(std::error_code(EWOULDBLOCK, std::system_category()));
}

// Parallel arrays with one entry per slot: message header i points at buffer, sender and control
// entry i.
struct RxBatch::Os {
  std::vector<mmsghdr> msgs;
  std::vector<iovec> iov;
  std::vector<sockaddr_in> from;
  struct alignas(cmsghdr) Control {
    unsigned char bytes[64];
  };
  std::vector<Control> control;
};

// All allocation happens here. The payload is one block, slot i starting at i * slot, so 32 slots
// of 1500 bytes take 48,000.
RxBatch::RxBatch(std::size_t count, std::size_t slot)
    : slot_(slot), data_(count * slot), meta_(count), os_(std::make_unique<Os>()) {
  os_->msgs.resize(count);
  os_->iov.resize(count);
  os_->from.resize(count);
  os_->control.resize(count);
}
// Defaulted here rather than in the header, because destroying the unique_ptr needs the complete
// Os type.
RxBatch::RxBatch(RxBatch&&) noexcept = default;
RxBatch& RxBatch::operator=(RxBatch&&) noexcept = default;
RxBatch::~RxBatch() = default;

Result<std::size_t> Rx::try_recv_many(RxBatch& b, std::size_t max) {
  RxBatch::Os& os = *b.os_;
  const std::size_t want = std::min(max, b.capacity());
  if (want == 0) return 0;
  // Headers are rebuilt for every call: the kernel overwrites the name and control lengths with
  // what it actually stored, and stale ones would shrink the room for the next datagram.
  for (std::size_t i = 0; i < want; ++i) {
    os.iov[i] = {b.data_.data() + i * b.slot_, b.slot_};
    msghdr& m = os.msgs[i].msg_hdr;
    m = {};
    m.msg_name = &os.from[i];
    m.msg_namelen = sizeof(sockaddr_in);
    m.msg_iov = &os.iov[i];
    m.msg_iovlen = 1;
    m.msg_control = os.control[i].bytes;
    m.msg_controllen = sizeof os.control[i].bytes;
  }
  const int n = ::recvmmsg(fd_, os.msgs.data(), static_cast<unsigned>(want), MSG_DONTWAIT, nullptr);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return tl::unexpected(last_error());
  }
  // One reading of the distance between the clocks serves every stamp of the call.
  std::uint64_t mono = 0, real_now = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    const msghdr& m = os.msgs[i].msg_hdr;
    if (m.msg_flags & MSG_TRUNC) {
      ++truncated_;
      continue;
    }
    // Filled in place: a copy of one built on the stack from narrow stores reads it back
    // before those stores reach the cache, and stalls on every datagram.
    Datagram& d = b.meta_[kept];
    // Entries are reused, so a datagram without a stamp would otherwise show the one from an
    // earlier receive.
    d.at.reset();
    d.len = os.msgs[i].msg_len;
    d.from = ntohl(os.from[i].sin_addr.s_addr);
    d.port = ntohs(os.from[i].sin_port);
    for (const cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr;
         c = CMSG_NXTHDR(const_cast<msghdr*>(&m), const_cast<cmsghdr*>(c))) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS &&
          c->cmsg_len >= CMSG_LEN(sizeof(timespec))) {
        timespec ts{};
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        // Zero marks the clocks as not read yet, so a call without stamps skips both readings.
        if (mono == 0) {
          mono = read_clock(CLOCK_MONOTONIC);
          real_now = read_clock(CLOCK_REALTIME);
        }
        const std::uint64_t real = static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u +
                                   static_cast<std::uint64_t>(ts.tv_nsec);
        const std::uint64_t age = real_now > real ? real_now - real : 0;
        d.at = mono > age ? mono - age : 0;
        break;
      }
    }
    // Kept datagrams close up over skipped ones, so slot and index agree.
    if (kept != i)
      std::memcpy(b.data_.data() + kept * b.slot_, b.data_.data() + i * b.slot_, d.len);
    // With three received and the middle one cut, the third moves to slot 1 and the result is 2.
    // If all were cut the result is 0, the same as for an empty queue.
    ++kept;
  }
  return kept;
}

std::uint16_t Rx::local_port() const {
  return port_of(fd_);
}

Rx& Rx::operator=(Rx&& o) noexcept {
  // Without this check, self-assignment would close the descriptor it is meant to keep.
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left at -1, so just one object closes the descriptor.
    fd_ = std::exchange(o.fd_, -1);
    truncated_ = o.truncated_;
  }
  return *this;
}

Rx::~Rx() {
  if (fd_ >= 0) ::close(fd_);
}

Result<Tx> Tx::open(Ip4 iface, Ip4 dest, std::uint16_t port, std::uint8_t tos) {
  Fd s{::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (s.fd < 0) return tl::unexpected(last_error());
  // Port 0 lets the kernel choose; local_port reads the choice back.
  const sockaddr_in a = addr_of(iface, 0);
  if (::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
    return tl::unexpected(last_error());
  // These options affect group traffic only, so a unicast sender skips them.
  if (is_multicast(dest)) {
    in_addr ifa{};
    ifa.s_addr = htonl(iface);
    if (::setsockopt(s.fd, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa) != 0)
      return tl::unexpected(last_error());
    if (!set_int(s.fd, IPPROTO_IP, IP_MULTICAST_TTL, 16) ||
        !set_int(s.fd, IPPROTO_IP, IP_MULTICAST_LOOP, 1))
      return tl::unexpected(last_error());
  }
  if (!set_int(s.fd, IPPROTO_IP, IP_TOS, tos)) return tl::unexpected(last_error());
  return Tx(s.release(), dest, port);
}

Result<std::size_t> Tx::send(std::span<const std::uint8_t> bytes) {
  // Refused before the system call with the code the kernel uses for oversized messages.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX))
    return tl::unexpected(std::error_code(EMSGSIZE, std::system_category()));
  const sockaddr_in a = addr_of(dest_, port_);
  const ssize_t n =
      ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  // The socket is non-blocking, so a full send buffer surfaces here as an error instead of a wait.
  if (n < 0) return tl::unexpected(last_error());
  return static_cast<std::size_t>(n);
}

Result<void> Tx::set_ttl() {
  // Replaces the 16 set in open, so group datagrams no longer pass a router. Unicast traffic keeps
  // its own TTL.
  if (!set_int(fd_, IPPROTO_IP, IP_MULTICAST_TTL, 1)) return tl::unexpected(last_error());
  return {};
}

std::uint16_t Tx::local_port() const {
  return port_of(fd_);
}

Tx& Tx::operator=(Tx&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    dest_ = o.dest_;
    port_ = o.port_;
  }
  return *this;
}

Tx::~Tx() {
  if (fd_ >= 0) ::close(fd_);
}

std::pair<std::uint64_t, std::uint64_t> timebase() {
  return {1, 1};
}

std::uint64_t ticks_to_ns(std::uint64_t ticks) {
  const auto [numer, denom] = timebase();
  // Multiplying first in 128 bits avoids overflow and rounds down only once, at the division. With
  // a 1/1 timebase 5000 ticks are 5000 ns.
  return static_cast<std::uint64_t>(static_cast<u128>(ticks) * numer / denom);
}

std::uint64_t ns_to_ticks(std::uint64_t ns) {
  const auto [numer, denom] = timebase();
  // The same ratio inverted, so numer must not be zero.
  return static_cast<std::uint64_t>(static_cast<u128>(ns) * denom / numer);
}

bool promote(std::uint32_t frames, std::uint32_t rate) {
  return rt::promote(frames, rate == 0 ? 1 : rate);
}

std::uint64_t now_ns() {
  // The clock `at` is converted to, so the two can be subtracted directly.
  return read_clock(CLOCK_MONOTONIC);
}

}  // namespace aoip::sock
