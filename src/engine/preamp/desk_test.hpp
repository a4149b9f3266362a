// A console on the network for the preamp tests: "WING?" answered on UDP and the native
// protocol on TCP, both on every address of the network namespace it was made in, serving a
// one-input tree ("LCL 1 · Kick"). Knobs drop, reset or end its connection as a crashed desk
// would, turn a gain at the desk, or keep the gain against every write.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "src/engine/preamp/fake_console_test.hpp"

namespace engine::preamp::testing {

class Desk {
 public:
  // `netns`: a path such as /proc/<pid>/ns/net whose namespace the sockets are made in; empty
  // for the caller's own.
  Desk(std::string serial, std::string address, std::uint16_t port, const std::string& netns = {})
      : serial_(std::move(serial)), address_(std::move(address)) {
    // Sockets belong to the namespace current when they are made: a thread of its own joins
    // the desk's, makes them and ends, so this thread never leaves its own.
    std::thread([&] {
      if (!netns.empty()) {
        const int fd = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
      }
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      bound_ = ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(tcp_, 4) == 0;
    }).join();
    timeval tv{0, 5000};
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(tcp_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    thread_ = std::thread([this] { run(); });
  }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;
  // Its sockets close at once, as when the desk's process is killed.
  ~Desk() {
    stop_ = true;
    thread_.join();
    ::close(udp_);
    ::close(tcp_);
    if (conn_ >= 0) ::close(conn_);
  }

  bool bound() const { return bound_; }
  // A gain turned at the console, pushed on the desk's own thread.
  void turn(float db) {
    std::lock_guard lock(m_);
    turned_ = db;
  }
  // The desk keeps its gain whatever is written to it, as a channel locked at the desk does.
  void refuse_gain(bool on) { refuse_ = on; }
  std::optional<float> gain() {
    std::lock_guard lock(m_);
    return gain_;
  }
  // Connections taken, and the gain writes heard on the current one.
  int connections() const { return connections_; }
  int gain_writes() {
    std::lock_guard lock(m_);
    return gain_writes_;
  }
  // Ends the connection: with a FIN, or with a reset (RST).
  void drop(bool reset = false) {
    std::lock_guard lock(m_);
    end_ = reset ? End::Reset : End::Close;
  }

 private:
  enum class End { None, Close, Reset };

  void run() {
    while (!stop_) {
      char buf[64];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const auto n = ::recvfrom(udp_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 5 && std::string_view(buf, 5) == "WING?") {
        const auto r = "WING," + address_ + ",Desk,M1," + serial_ + ",2.1";
        ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
      }
      if (const int c = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0) {
        if (conn_ >= 0) ::close(conn_);
        conn_ = c;
        ++connections_;
        desk_.emplace(c);
        desk_->add("/$syscfg/tcplock", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/out/MOD/1/grp", 7, std::string("LCL"));
        desk_->add("/io/out/MOD/1/in", 4, std::int32_t{1}, 0, 64);
        desk_->add("/io/in/LCL/1/g", 1, 30.0f, -3.0f, 45.5f, 98);
        desk_->add("/io/in/LCL/1/vph", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/mute", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/pol", 4, std::int32_t{0}, 0, 1);
        desk_->add("/io/in/LCL/1/name", 7, std::string("Kick"));
        desk_->on_set = [this](const fake::Node& node, const fake::Val& v) -> std::optional<fake::Val> {
          if (refuse_ && node.path == "/io/in/LCL/1/g") return std::nullopt;
          return v;
        };
        std::lock_guard lock(m_);
        gain_writes_ = 0;
      }
      if (!desk_) continue;
      desk_->serve();
      std::lock_guard lock(m_);
      if (turned_) desk_->push("/io/in/LCL/1/g", *std::exchange(turned_, std::nullopt));
      if (const float* g = std::get_if<float>(&desk_->at("/io/in/LCL/1/g").value)) gain_ = *g;
      const auto gain_hash = desk_->at("/io/in/LCL/1/g").hash;
      for (; seen_ < desk_->requests.size(); ++seen_) {
        const auto& r = desk_->requests[seen_];
        if (r.kind == fake::Request::Set && r.hash == gain_hash) ++gain_writes_;
      }
      if (end_ != End::None) {
        if (end_ == End::Reset) {
          const linger l{1, 0};
          ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(conn_);
        conn_ = -1;
        desk_.reset();
        seen_ = 0;
        end_ = End::None;
      }
    }
  }

  std::string serial_, address_;
  int udp_ = -1, tcp_ = -1, conn_ = -1;
  bool bound_ = false;
  std::optional<fake::Console> desk_;
  std::size_t seen_ = 0;
  std::mutex m_;
  std::optional<float> turned_, gain_;
  int gain_writes_ = 0;
  End end_ = End::None;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> refuse_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace engine::preamp::testing
