#pragma once
// Test fixture: a network MIDI unit written from the byte tables alone (it uses none of the
// library's encoders or decoders, so a fault there cannot be mirrored here). It lives in a
// member namespace of the bridge fixture, on the control and data ports there; it answers
// invitations and clock exchanges as told, records every datagram, injects MIDI, goes
// silent, says goodbye, and can also invite a listening console.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/serde/big_endian.hpp"

namespace rtpmidi::testing {

namespace be = serde::be;

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

using platform::ns::testing::enter;

// A UDP socket bound to `port` inside the named namespace (made on a thread that enters it;
// an empty name: the caller's own namespace).
inline int socket_in(const std::string& ns, std::uint16_t port) {
  int fd = -1;
  std::thread([&] {
    if (!ns.empty() && !enter(ns)) return;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1, buffer = 8 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Room for a burst of a few hundred packets while the fake's thread is not reading.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0)
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      fd = -1;
    }
  }).join();
  return fd;
}

inline sockaddr_in ip4(const std::string& ip, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
  return a;
}

// FF FF, two letters, version 2, token, SSRC, and for IN and OK the name and a zero.
inline Bytes session_bytes(const char* cmd, std::uint32_t token, std::uint32_t ssrc,
                           const std::string* name = nullptr) {
  Bytes b = {0xFF, 0xFF, static_cast<std::uint8_t>(cmd[0]), static_cast<std::uint8_t>(cmd[1]), 0, 0, 0, 2};
  be::append32(b, token);
  be::append32(b, ssrc);
  if (name) {
    b.insert(b.end(), name->begin(), name->end());
    b.push_back(0);
  }
  return b;
}

inline Bytes ck_bytes(std::uint32_t ssrc, std::uint8_t count, std::uint64_t t1, std::uint64_t t2,
                      std::uint64_t t3) {
  Bytes b = {0xFF, 0xFF, 'C', 'K'};
  be::append32(b, ssrc);
  b.insert(b.end(), {count, 0, 0, 0});
  for (std::uint64_t t : {t1, t2, t3}) {
    be::append64(b, t);
  }
  return b;
}

struct Datagram {
  Clock::time_point at;          // when the fake read it
  std::chrono::nanoseconds sent;  // when the kernel took it in (for spacings)
  char port;  // 'c' control, 'd' data, 'x' the extra port
  Bytes bytes;
  sockaddr_in from;

  bool is(const char* cmd) const {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == cmd[0] &&
           bytes[3] == cmd[1];
  }
  std::uint32_t token() const { return bytes.size() >= 12 ? be::read32(bytes, 8) : 0; }
  int ck_count() const { return is("CK") && bytes.size() >= 36 ? bytes[8] : -1; }
  // The MIDI list of a data packet without CSRC words (one- or two-byte header).
  Bytes midi() const {
    if (bytes.size() < 13 || bytes[0] != 0x80 || bytes[1] != 0x61) return {};
    const std::size_t list = (bytes[12] & 0x80) ? 14 : 13;
    if (bytes.size() < list) return {};
    return Bytes(bytes.begin() + static_cast<long>(list), bytes.end());
  }
};

class FakeUnit {
 public:
  enum class Answer { Ok, No, Silent, WrongToken, FromOther, OtherPort };

  // A unit at `ip` in namespace `ns` with its ports `port` and `port` + 1 (and 6000 for
  // answers from another port).
  FakeUnit(const std::string& ns, std::string ip, std::uint16_t port = 5004)
      : ip_(std::move(ip)), port_(port) {
    ctl_ = socket_in(ns, port);
    data_ = socket_in(ns, static_cast<std::uint16_t>(port + 1));
    extra_ = socket_in(ns, 6000);
    ok_ = ctl_ >= 0 && data_ >= 0 && extra_ >= 0;
    thread_ = std::thread([this] { loop(); });
  }
  ~FakeUnit() {
    stop_ = true;
    thread_.join();
    for (int fd : {ctl_, data_, extra_})
      if (fd >= 0) ::close(fd);
  }
  bool ok() const { return ok_; }

  std::uint32_t ssrc = 0x5EED0001;
  std::atomic<Answer> ctl_answer{Answer::Ok};
  std::atomic<Answer> data_answer{Answer::Ok};
  std::atomic<bool> clock{true};    // answer CK0 with CK1
  std::atomic<bool> silent{false};  // answer nothing at all
  std::atomic<FakeUnit*> other{nullptr};  // answers for Answer::FromOther
  void set_name(std::string n) {
    std::lock_guard l(addr_m_);
    name_ = std::move(n);
  }
  std::string name() {
    std::lock_guard l(addr_m_);
    return name_;
  }

  std::vector<Datagram> got() {
    std::lock_guard l(m_);
    return got_;
  }
  // Waits (up to 20 s) until `pred` holds for what was recorded.
  bool wait(const std::function<bool(const std::vector<Datagram>&)>& pred) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return pred(got_); });
  }
  std::size_t count(char port, const char* cmd) {
    std::size_t n = 0;
    for (const auto& d : got())
      if (d.port == port && d.is(cmd)) ++n;
    return n;
  }

  // The console's addresses, learnt from its invitations (or set for a listening console).
  sockaddr_in console_ctl{}, console_data{};

  void send_ctl(const Bytes& b, const sockaddr_in& to) { sendto(ctl_, b, to); }
  void send_data(const Bytes& b, const sockaddr_in& to) { sendto(data_, b, to); }
  void send_extra(const Bytes& b, const sockaddr_in& to) { sendto(extra_, b, to); }
  // An RTP-MIDI packet with this list to the console's data port.
  void inject(const Bytes& list) {
    Bytes p = {0x80, 0x61, static_cast<std::uint8_t>(seq_ >> 8), static_cast<std::uint8_t>(seq_)};
    ++seq_;
    be::append32(p, 0);
    be::append32(p, ssrc);
    if (list.size() > 15) p.push_back(static_cast<std::uint8_t>(0x80 | list.size() >> 8));
    p.push_back(static_cast<std::uint8_t>(list.size()));
    p.insert(p.end(), list.begin(), list.end());
    std::lock_guard l(addr_m_);
    sendto(data_, p, console_data);
  }
  void bye(std::uint32_t token = 0) {
    std::lock_guard l(addr_m_);
    sendto(ctl_, session_bytes("BY", token, ssrc), console_ctl);
  }
  // Invites a listening console at `ip`: the control port, then (with data) the data port.
  void invite(const std::string& console_ip, std::uint32_t token, bool data_port) {
    {
      std::lock_guard l(addr_m_);
      console_ctl = ip4(console_ip, 5004);
      console_data = ip4(console_ip, 5005);
    }
    const std::string n = name();
    const Bytes in = session_bytes("IN", token, ssrc, &n);
    sendto(data_port ? data_ : ctl_, in, data_port ? console_data : console_ctl);
  }

 private:
  static void sendto(int fd, const Bytes& b, const sockaddr_in& to) {
    (void)::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }

  void answer_in(int fd, const Datagram& d, Answer how) {
    const std::uint32_t t = d.token();
    const std::string name = this->name();
    FakeUnit* const other_unit = other.load();
    switch (how) {
      case Answer::Ok:
        sendto(fd, session_bytes("OK", t, ssrc, &name), d.from);
        break;
      case Answer::No:
        sendto(fd, session_bytes("NO", t, ssrc), d.from);
        break;
      case Answer::WrongToken:
        sendto(fd, session_bytes("OK", t + 1, ssrc, &name), d.from);
        break;
      case Answer::FromOther:
        if (other_unit) sendto(other_unit->ctl_, session_bytes("OK", t, ssrc, &name), d.from);
        break;
      case Answer::OtherPort:
        sendto(extra_, session_bytes("OK", t, ssrc, &name), d.from);
        break;
      case Answer::Silent:
        break;
    }
  }

  void handle(int fd, char port, Datagram& d) {
    if (silent) return;
    if (d.is("IN")) {
      {
        std::lock_guard l(addr_m_);
        (port == 'c' ? console_ctl : console_data) = d.from;
      }
      answer_in(fd, d, port == 'c' ? ctl_answer.load() : data_answer.load());
    } else if (port == 'd' && d.ck_count() == 0 && clock) {
      sendto(fd, ck_bytes(ssrc, 1, be::read64(d.bytes, 12), 42, 0), d.from);
    }
  }

  void loop() {
    std::vector<std::uint8_t> buf(9000);
    while (!stop_) {
      pollfd p[3] = {{ctl_, POLLIN, 0}, {data_, POLLIN, 0}, {extra_, POLLIN, 0}};
      if (::poll(p, 3, 20) <= 0) continue;
      const char ports[3] = {'c', 'd', 'x'};
      for (int i = 0; i < 3; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        sockaddr_in from{};
        iovec iov{buf.data(), buf.size()};
        alignas(cmsghdr) char control[64];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(p[i].fd, &msg, MSG_DONTWAIT);
        if (n < 0) continue;
        std::chrono::nanoseconds sent{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts{};
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            sent = std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
          }
        Datagram d{Clock::now(), sent, ports[i], Bytes(buf.begin(), buf.begin() + n), from};
        // Logged before it is answered: what the console does on the answer finds it there.
        {
          std::lock_guard l(m_);
          got_.push_back(d);
        }
        cv_.notify_all();
        handle(p[i].fd, ports[i], d);
      }
    }
  }

  std::string ip_;
  std::uint16_t port_;
  std::string name_ = "Fake X-Touch";
  int ctl_ = -1, data_ = -1, extra_ = -1;
  bool ok_ = false;
  std::uint16_t seq_ = 1;
  std::atomic<bool> stop_{false};
  std::mutex m_, addr_m_;
  std::condition_variable cv_;
  std::vector<Datagram> got_;
  std::thread thread_;
};

}  // namespace rtpmidi::testing
