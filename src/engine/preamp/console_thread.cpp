/*
 * Keeps one console's session going and tells the owner when its preamps change. Each pass empties
 * the inbox into the session, then ticks the open link or, without one, waits on the inbox until
 * an attempt is due. An attempt probes the address over UDP and opens the link only when the reply
 * carries the expected serial. The pass then builds the entries and posts them if they differ from
 * the last accepted post.
 */
#include "src/engine/preamp/console_thread.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <spdlog/spdlog.h>

#include "src/engine/io/os_error.hpp"

namespace engine::preamp {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Owns the UDP descriptor. Copying is deleted because two owners would close the same number
// twice.
class Probe {
 public:
  Probe() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  ~Probe() {
    if (fd_ >= 0) ::close(fd_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  // 0 or the errno of the failed step.
  int bind_any() {
    if (fd_ < 0) return errno;
    // Address and port stay zero, so the kernel picks a free port and answers are taken on any
    // local address.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    return ::bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

sockaddr_in to_sockaddr(const proto::Ipv4& a, std::uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  s.sin_addr.s_addr = htonl(a.value());
  return s;
}

// Asks "WING?" at the address and waits up to 250 ms for the answer from there.
std::optional<std::vector<std::uint8_t>> probe(const Probe& p, const sockaddr_in& to, const rt::Clock& clock) {
  static constexpr char kAsk[] = "WING?";
  if (::sendto(p.fd(), kAsk, 5, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 5) return std::nullopt;
  // The deadline is fixed once, so stray datagrams and interrupted waits use up the 250 ms instead
  // of starting it again.
  const auto end = clock.now_ns() + 250'000'000ull;
  std::uint8_t buf[512];
  for (;;) {
    const auto now = clock.now_ns();
    if (now >= end) return std::nullopt;
    // A zero SO_RCVTIMEO means wait without end, so at least 1000 ns is kept, which gives tv_usec
    // = 1. With the full 250 ms left, tv_sec is 0 and tv_usec is 250000.
    const auto left = std::max<std::uint64_t>(end - now, 1000);
    timeval tv{static_cast<time_t>(left / 1'000'000'000ull), static_cast<suseconds_t>((left % 1'000'000'000ull) / 1000)};
    if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1;
    ::setsockopt(p.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const auto n = ::recvfrom(p.fd(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (from.ss_family != AF_INET) continue;
    const auto& f = reinterpret_cast<const sockaddr_in&>(from);
    // Both sides are in network byte order and compare without conversion. A datagram from another
    // host or port is dropped and the wait goes on.
    if (f.sin_addr.s_addr != to.sin_addr.s_addr || f.sin_port != to.sin_port) continue;
    return std::vector<std::uint8_t>(buf, buf + n);
  }
}

}  // namespace

void run_console(const std::string& serial, rt::MpscChannel<ToConsole>::Receiver inbox, Report engine, const rt::Clock& clock,
                 std::uint16_t port) {
  Probe probe_socket;
  if (const int err = probe_socket.bind_any(); err != 0) {
    spdlog::warn("preamp: {}: no socket: {}", serial, io::os_error_text(err));
    return;
  }
  Console c(serial, clock);
  // What the owner last accepted, kept to decide whether the next report would say anything new.
  struct Last {
    std::vector<proto::Preamp> entries;
    std::uint64_t generation = 0;
    std::vector<proto::HwPort> recalling;
  };
  std::optional<Last> last;
  for (;;) {
    // Drain what is waiting.
    bool closed = false;
    for (;;) {
      auto got = inbox.recv_for({});
      if (got.item) {
        c.take(std::move(*got.item));
        continue;
      }
      closed = got.closed;
      break;
    }
    if (closed) {
      c.close("its link went");
      return;
    }
    if (c.link) {
      if (!c.tick()) continue;
    } else {
      const auto now = c.now();
      const auto until = c.next_attempt > now ? c.next_attempt - now : Duration{};
      // Waiting on the inbox lets a message cut the wait short. With the next attempt 30 s away
      // this still wakes after 1 s, and that pass goes on to the report.
      auto got = inbox.recv_for(std::min<Duration>(until, seconds(1)));
      if (got.item) {
        // Back to the draining loop, so messages that came together are all taken before an
        // attempt acts on them.
        c.take(std::move(*got.item));
        continue;
      }
      if (got.closed) return;
      if (c.now() >= c.next_attempt) {
        // A connection attempt.
        if (!c.saved_known) {
          c.next_attempt = c.now() + seconds(1);
        } else if (!c.address) {
          c.next_attempt = c.now() + seconds(30);
        } else {
          const auto where = to_sockaddr(*c.address, port);
          const auto answer = probe(probe_socket, where, clock);
          const auto info = answer ? parse_reply(*answer) : std::nullopt;
          // An unreadable reply and a wrong serial are treated alike: no link is opened and the
          // address is probed again in a second.
          if (!info || info->serial != serial) {
            const char* reason = answer ? "another console answers there" : "nothing answers WING? there";
            if (c.said.first("away"))
              spdlog::warn("preamp: {}: {}: {}; nothing is read or written there; asked every second", serial,
                           c.address->text(), reason);
            c.next_attempt = c.now() + seconds(1);
          } else {
            // Forgetting the key lets the warning be logged again the next time the console goes
            // away.
            c.said.forget("away");
            if (info->firmware != c.tree.firmware) {
              if (!c.tree.firmware.empty())
                spdlog::info("preamp: {}: firmware now {}: its tree is read again", serial, info->firmware);
              // The tree belongs to one firmware, so it is emptied before the link opens. On the
              // first contact the stored firmware is empty and nothing is logged.
              c.tree = Tree{};
              c.tree.firmware = info->firmware;
            }
            auto l = Link::open(serial, where, c.now());
            if (l) {
              c.link.emplace(std::move(*l));
            } else {
              c.failed(l.error());
            }
          }
        }
      }
    }
    // The report.
    const Link* l = c.link ? &*c.link : nullptr;
    std::vector<proto::HwPort> recalling;
    auto entries = c.entries(l, &recalling);
    std::optional<Instant> heard;
    if (l)
      for (const auto& e : entries)
        if (const auto h = c.heard(e); h && (!heard || *h > *heard)) heard = h;
    // Entries are paired by position; the port check keeps a reordered list from being logged as a
    // new source. Channels count from 0 and are logged from 1.
    for (std::size_t i = 0; i < std::min(entries.size(), c.preamps.size()); ++i) {
      const auto& now_e = entries[i];
      const auto& was = c.preamps[i];
      if (now_e.online && was.online && now_e.port == was.port && now_e.source != was.source)
        spdlog::info("preamp: {}: input {} now from {} (was {})", serial, now_e.port.channel + 1, now_e.source,
                     was.source);
    }
    c.preamps = entries;
    // The heard time is not compared, so a newer time alone sends no report, while a notice or a
    // given-up port does.
    if (last && last->generation == c.saved_generation && last->entries == entries && last->recalling == recalling &&
        !c.notice && c.gave_up.empty())
      continue;
    // The exchanges empty gave_up and notice, so each goes out in one report. The entries and
    // recalling are copied here because last takes them over below.
    Post post{entries, std::exchange(c.gave_up, {}), std::exchange(c.notice, std::nullopt), heard,
              c.saved_generation, recalling};
    if (!engine(serial, std::move(post))) return;
    last = Last{std::move(entries), c.saved_generation, std::move(recalling)};
  }
}

}  // namespace engine::preamp
