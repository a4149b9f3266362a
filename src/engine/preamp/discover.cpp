/*
 * Finds consoles by asking over UDP in passes and keeps a list of those heard lately. A pass sends
 * the question from one socket per broadcast network and from one more for the addresses asked
 * for, then reads replies for a second. Each reply is parsed and checked against its sender before
 * it enters the list. The list is then settled: silent consoles leave, and the engine is told if
 * anything changed. The rest of the ten seconds is spent waiting for a new address list, which
 * starts the next pass early.
 */
#include "src/engine/preamp/discover.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include <spdlog/spdlog.h>

#include "src/engine/io/os_error.hpp"

namespace engine::preamp {
namespace {

constexpr std::string_view kAsk = "WING?";
constexpr std::size_t kDatagram = 512;
constexpr int kPerSocket = 32;

// Returns a view into the caller's text, so it is valid only as long as that text.
std::string_view trim(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

sockaddr_in to_sockaddr(const proto::Ipv4& a, std::uint16_t port) {
  sockaddr_in s{};
  s.sin_family = AF_INET;
  s.sin_port = htons(port);
  s.sin_addr.s_addr = htonl(a.value());
  return s;
}

// The value is put in host order first, so the top byte is the first octet on any machine.
proto::Ipv4 from_sockaddr(const sockaddr_in& s) {
  const auto v = ntohl(s.sin_addr.s_addr);
  return proto::Ipv4::of(static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v));
}

class Socket {
 public:
  Socket() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
  // The source is left at -1, so a socket moved into the vector is closed by its new owner only.
  Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Socket set-up steps: 0 on success, else the errno.
int bind_to(int fd, const proto::Ipv4& address) {
  // Port 0 lets the kernel pick a free one; consoles reply to whatever port the question came
  // from.
  const auto a = to_sockaddr(address, 0);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
}
int short_wait(int fd) {
  // 20000 µs: a quiet socket costs 20 ms before the listening loop turns to the next one.
  timeval tv{0, 20000};
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0 ? 0 : errno;
}
int ask(int fd, const proto::Ipv4& to, std::uint16_t port) {
  const auto a = to_sockaddr(to, port);
  return ::sendto(fd, kAsk.data(), kAsk.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                  sizeof a) == static_cast<ssize_t>(kAsk.size())
             ? 0
             : errno;
}

struct Interface {
  proto::Ipv4 address;
  proto::Ipv4 broadcast;
};

std::vector<Interface> interfaces() {
  std::vector<Interface> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (auto* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    // Point-to-point links have no broadcast address to ask, so they are passed over.
    if (!(i->ifa_flags & IFF_BROADCAST) || !i->ifa_broadaddr) continue;
    const auto a = from_sockaddr(*reinterpret_cast<const sockaddr_in*>(i->ifa_addr));
    if (a.octets[0] == 127) continue;
    out.push_back({a, from_sockaddr(*reinterpret_cast<const sockaddr_in*>(i->ifa_broadaddr))});
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

// Counts characters, not bytes: the lead byte gives the length of a UTF-8 sequence, which is kept
// or skipped whole. "é" is 2 bytes but one of the 64, so the result can be up to 256 bytes long.
std::string line(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < text.size() && kept < 64;) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // A sequence cut off by the end of the text is shortened to what is there, which keeps the
    // index within bounds.
    len = std::min(len, text.size() - i);
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so they are recognised by the second byte.
    const bool control = c < 0x20 || c == 0x7F ||
                         (c == 0xC2 && len == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F);
    if (!control) {
      out.append(text.substr(i, len));
      ++kept;
    }
    i += len;
  }
  return out;
}

// The name may itself contain commas, so the last three fields are counted from the end and what
// lies between is the name. "WING,a,Main,Left,M1,S1,2.1" splits into 7 fields: model 4, serial 5,
// firmware 6, and fields 2 and 3 joined again as "Main,Left".
std::optional<proto::ConsoleInfo> parse_reply(std::span<const std::uint8_t> bytes) {
  const auto text = native::lossy_utf8(bytes);
  std::vector<std::string_view> fields;
  std::string_view rest = text;
  for (;;) {
    const auto comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const auto n = fields.size();
  // At least 6 fields also keeps n - 4 from wrapping below zero in the name loop.
  if (n < 6 || fields[0] != "WING") return std::nullopt;
  const auto address_text = trim(fields[1]);
  // The longest dotted address is 15 characters: four groups of three digits and three dots.
  if (address_text.size() > 15) return std::nullopt;
  const auto address = proto::Ipv4::parse(address_text);
  if (!address) return std::nullopt;
  proto::ConsoleInfo info;
  info.serial = line(fields[n - 2]);
  // The serial is the key of the list, so a reply without one is of no use.
  if (info.serial.empty()) return std::nullopt;
  std::string name;
  for (std::size_t i = 2; i <= n - 4; ++i) {
    if (i > 2) name += ',';
    name += fields[i];
  }
  info.name = line(name);
  info.model = line(fields[n - 3]);
  info.firmware = line(fields[n - 1]);
  info.address = *address;
  return info;
}

void Discovered::accept(const proto::Ipv4& sender, std::span<const std::uint8_t> bytes,
                        Instant now) {
  auto info = parse_reply(bytes);
  // A reply counts only if the address it names is the one it came from.
  if (!info || info->address != sender) return;
  // A console last heard 12 s ago at one address is not moved by a reply from another. Replies
  // from the old address renew its time, so the two cannot alternate.
  if (const auto it = found_.find(info->serial);
      it != found_.end() && it->second.first.address != info->address &&
      now - it->second.second < kSilence)
    return;  // believed at a new address only once the old one went quiet
  // A known serial is just refreshed. A new one, when 16 are held, takes the place of the console
  // heard longest ago.
  if (found_.size() >= kMax && !found_.contains(info->serial)) {
    const auto oldest = std::min_element(found_.begin(), found_.end(), [](const auto& a, const auto& b) {
      return a.second.second < b.second.second;
    });
    found_.erase(oldest);
  }
  // Copied before info is moved from, since the move may leave the string used as key empty.
  auto serial = info->serial;
  found_[serial] = {std::move(*info), now};
}

std::vector<proto::ConsoleInfo> Discovered::list() const {
  std::vector<proto::ConsoleInfo> out;
  for (const auto& [serial, entry] : found_) out.push_back(entry.first);
  return out;
}

bool Discovered::settle(Instant now,
                        const std::function<bool(const std::vector<proto::ConsoleInfo>&)>& tell) {
  std::erase_if(found_, [now](const auto& e) { return now - e.second.second >= kSilence; });
  // The map is ordered by serial, so the order in which replies came in never makes the lists
  // differ.
  auto now_list = list();
  if (now_list == told_) return true;
  // Whole records are compared here but only serials below, so a console with a changed record is
  // logged as found again and not as gone.
  for (const auto& c : now_list)
    if (std::find(told_.begin(), told_.end(), c) == told_.end())
      spdlog::info("preamp: {} ({}, {}) found", c.name, c.model, c.address.text());
  for (const auto& c : told_)
    if (std::none_of(now_list.begin(), now_list.end(),
                     [&c](const proto::ConsoleInfo& n) { return n.serial == c.serial; }))
      spdlog::info("preamp: {} ({}) gone", c.name, c.address.text());
  if (!tell(now_list)) return false;
  // Stored only after the engine took the list, so told_ is always what it really has.
  told_ = std::move(now_list);
  return true;
}

void run_discovery(DiscoveryEngine engine, rt::MpscChannel<std::vector<proto::Ipv4>>::Receiver asked_channel,
                   const rt::Clock& clock, std::uint16_t port) {
  const auto now = [&clock] { return Instant{static_cast<std::int64_t>(clock.now_ns())}; };
  Discovered found;
  std::vector<proto::Ipv4> asked;
  // Lives as long as the thread, so a failing interface is warned about once and not in every
  // pass.
  bool warned = false;
  bool senders = true;
  while (!engine.closed()) {
    const auto start = now();
    std::vector<Socket> sockets;
    // The interfaces are read anew in each pass, so a network that comes up later is asked too.
    for (const auto& i : interfaces()) {
      Socket s;
      int err = s.fd() < 0 ? errno : 0;
      const int one = 1;
      if (!err) err = bind_to(s.fd(), i.address);
      if (!err && ::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) err = errno;
      if (!err) err = short_wait(s.fd());
      if (!err) err = ask(s.fd(), i.broadcast, port);
      if (err) {
        if (!warned) spdlog::warn("preamp: no discovery on {}: {}", i.address.text(), io::os_error_text(err));
        warned = true;
        continue;
      }
      sockets.push_back(std::move(s));
    }
    if (!asked.empty()) {
      Socket s;
      if (s.fd() >= 0 && bind_to(s.fd(), proto::Ipv4{}) == 0 && short_wait(s.fd()) == 0) {
        // The list is kept between passes and asked again each time. Results are ignored, so one
        // unreachable address does not stop the others.
        for (const auto& a : asked) ask(s.fd(), a, port);
        sockets.push_back(std::move(s));
      }
    }
    const auto listen_end = start + std::chrono::seconds(1);
    std::uint8_t buffer[kDatagram];
    while (!sockets.empty() && now() < listen_end) {
      for (const auto& s : sockets) {
        // At most 32 datagrams are read in a row, so a busy network cannot keep the other sockets
        // waiting.
        for (int k = 0; k < kPerSocket; ++k) {
          if (now() >= listen_end) break;
          sockaddr_in from{};
          socklen_t len = sizeof from;
          const auto n = ::recvfrom(s.fd(), buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr*>(&from), &len);
          // Usually the 20 ms timeout: nothing is waiting here, so the next socket gets its turn.
          if (n < 0) break;
          if (from.sin_family != AF_INET) continue;
          found.accept(from_sockaddr(from), {buffer, static_cast<std::size_t>(n)}, now());
        }
      }
    }
    if (!found.settle(now(), engine.tell)) return;
    // Counted from the start of the pass, so the second of listening is part of the ten.
    const auto pass_end = start + std::chrono::seconds(10);
    while (now() < pass_end) {
      const auto left = pass_end - now();
      // A closed channel would return at once and make this loop spin, so the rest of the pass is
      // slept instead.
      if (!senders) {
        std::this_thread::sleep_for(left);
        break;
      }
      auto got = asked_channel.recv_for(left);
      if (got.item) {
        asked = std::move(*got.item);
        break;
      }
      if (got.closed) {
        // The registry closes the list's channel as it goes: the pass ends with it.
        if (engine.closed()) return;
        senders = false;
      }
    }
  }
}

}  // namespace engine::preamp
