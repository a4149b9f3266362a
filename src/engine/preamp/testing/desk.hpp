// A console on the network for the preamp tests: "WING?" answered on UDP and the native
// protocol on TCP, both on every address of the network namespace it was made in, serving a
// tree of `channels` local inputs ("LCL 1 · Kick", "LCL 2 · Snare", …), card output k
// carrying input k. Knobs drop, reset or end its connection as a crashed desk would, turn a
// gain at the desk, or keep the gain against every write; it reports each input's gain and 48V.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/preamp/testing/fake_console.hpp"

namespace engine::preamp::testing {

class Desk {
 public:
  // `netns`: a path such as /proc/<pid>/ns/net whose namespace the sockets are made in; empty
  // for the caller's own.
  Desk(std::string serial, std::string address, std::uint16_t port, const std::string& netns = {},
       int channels = 1)
      : serial_(std::move(serial)),
        address_(std::move(address)),
        inputs_(static_cast<std::size_t>(channels)) {
    // Sockets belong to the namespace current when they are made: a thread of its own joins
    // the desk's, makes them and ends, so this thread never leaves its own.
    std::thread([&] {
      if (!netns.empty() && !platform::ns::testing::enter(netns)) return;
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int one = 1;
      ::setsockopt(tcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      bound_ = ::bind(udp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::bind(tcp_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
               ::listen(tcp_, 4) == 0;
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
  // A gain turned at the console on input `ch` (from 1), pushed on the desk's own thread.
  void turn(float db, int ch = 1) {
    std::lock_guard lock(m_);
    input(ch).turned = db;
  }
  // The desk keeps its gains whatever is written to them, as a channel locked at the desk does.
  void refuse_gain(bool on) { refuse_ = on; }
  // What input `ch` holds now; none before the first connection.
  std::optional<float> gain(int ch = 1) {
    std::lock_guard lock(m_);
    return input(ch).gain;
  }
  std::optional<bool> phantom(int ch = 1) {
    std::lock_guard lock(m_);
    return input(ch).phantom;
  }
  // Connections taken, and the gain writes heard on the current one.
  int connections() const { return connections_; }
  int gain_writes(int ch = 1) {
    std::lock_guard lock(m_);
    return input(ch).writes;
  }
  // Ends the connection: with a FIN, or with a reset (RST).
  void drop(bool reset = false) {
    std::lock_guard lock(m_);
    end_ = reset ? End::Reset : End::Close;
  }

 private:
  enum class End { None, Close, Reset };
  struct Input {
    std::optional<float> turned, gain;
    std::optional<bool> phantom;
    int writes = 0;
  };
  Input& input(int ch) { return inputs_.at(static_cast<std::size_t>(ch - 1)); }
  static std::string in_path(std::size_t ch) { return "/io/in/LCL/" + std::to_string(ch); }
  static std::string name_of(std::size_t ch) {
    static const char* const names[] = {"Kick", "Snare", "Hat",  "Tom",
                                        "Bass", "Gtr",   "Keys", "Vox"};
    return ch <= std::size(names) ? names[ch - 1] : "In " + std::to_string(ch);
  }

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
        for (std::size_t k = 1; k <= inputs_.size(); ++k) {
          const auto out = "/io/out/MOD/" + std::to_string(k);
          desk_->add(out + "/grp", 7, std::string("LCL"));
          desk_->add(out + "/in", 4, static_cast<std::int32_t>(k), 0, 64);
          // Each input its own gain, so two of them read apart.
          desk_->add(in_path(k) + "/g", 1, 30.0f - 4.0f * static_cast<float>(k - 1), -3.0f, 45.5f,
                     98);
          desk_->add(in_path(k) + "/vph", 4, std::int32_t{0}, 0, 1);
          desk_->add(in_path(k) + "/mute", 4, std::int32_t{0}, 0, 1);
          desk_->add(in_path(k) + "/pol", 4, std::int32_t{0}, 0, 1);
          desk_->add(in_path(k) + "/name", 7, name_of(k));
        }
        desk_->on_set = [this](const fake::Node& node,
                               const fake::Val& v) -> std::optional<fake::Val> {
          if (refuse_ && node.path.ends_with("/g")) return std::nullopt;
          return v;
        };
        std::lock_guard lock(m_);
        for (auto& in : inputs_) in.writes = 0;
      }
      if (!desk_) continue;
      desk_->serve();
      std::lock_guard lock(m_);
      for (std::size_t k = 1; k <= inputs_.size(); ++k) {
        auto& in = inputs_[k - 1];
        if (in.turned) desk_->push(in_path(k) + "/g", *std::exchange(in.turned, std::nullopt));
        const auto& g = desk_->at(in_path(k) + "/g");
        if (const float* f = std::get_if<float>(&g.value)) in.gain = *f;
        if (const auto* p = std::get_if<std::int32_t>(&desk_->at(in_path(k) + "/vph").value))
          in.phantom = *p != 0;
        for (auto r = seen_; r < desk_->requests.size(); ++r)
          if (desk_->requests[r].kind == fake::Request::Set && desk_->requests[r].hash == g.hash)
            ++in.writes;
      }
      seen_ = desk_->requests.size();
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
  std::vector<Input> inputs_;
  End end_ = End::None;
  std::atomic<int> connections_ = 0;
  std::atomic<bool> refuse_ = false;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace engine::preamp::testing
