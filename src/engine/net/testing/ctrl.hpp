/*
 * Stands in for the control thread's sockets with plain containers: a test fills `opens` and
 * `inbox`, runs the code that uses the ports, then reads what was sent and replied. Calls name a
 * port by index, while `inbox` and `replies` are keyed by the port number that `port` gives for
 * it. Nothing blocks and nothing is locked, so two threads must not use one object at once.
 */
#pragma once
// For the control thread's tests: its ports scripted, with the time as a number. Opening the
// request ports answers from a script, then succeeds; requests wait in an inbox per port; what
// the thread sends and replies is kept.

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "src/engine/net/ctrl.hpp"

namespace engine::net::test {

struct FakePorts final : CtrlPorts {
  // One entry is used up per attempt, and an empty one is a success in its place: {failure,
  // nullopt, failure} fails, opens, fails, and later attempts open.
  std::deque<std::optional<PortFailure>> opens;  // scripted answers; then success
  int attempts = 0;
  bool open = false, presence = false;
  std::vector<std::vector<std::uint8_t>> presence_sent, heartbeats;
  std::map<std::uint16_t, std::deque<Request>> inbox;
  std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>> replies;

  std::optional<PortFailure> open_requests() override {
    ++attempts;
    if (!opens.empty()) {
      auto r = opens.front();
      opens.pop_front();
      if (r) return r;
    }
    open = true;
    return std::nullopt;
  }
  std::optional<std::error_code> loopback_error() const override { return std::nullopt; }
  bool requests_open() const override { return open; }
  void close_requests() override { open = false; }
  std::optional<std::string> open_presence() override {
    presence = true;
    return std::nullopt;
  }
  bool presence_open() const override { return presence; }
  void close_presence() override { presence = false; }
  void send_presence(std::span<const std::uint8_t> b) override {
    presence_sent.emplace_back(b.begin(), b.end());
  }
  void send_heartbeat(std::span<const std::uint8_t> b) override {
    heartbeats.emplace_back(b.begin(), b.end());
  }
  std::array<std::uint8_t, 6> mac() const override { return {2, 0, 0, 0, 0, 1}; }
  std::uint32_t netmask() const override { return 0xFFFFFF00; }
  // Returns at once, so a loop that waits here spins without any real time passing.
  void wait(std::uint64_t) override {}
  std::size_t count() const override { return 3; }
  std::uint16_t port(std::size_t i) const override {
    return i == 0 ? kFlowRequestPort : i == 1 ? kArcRequestPort : kMonitorPort;
  }
  // Does not look at `open`: a queued request is handed out even while the request ports are
  // closed.
  std::optional<Request> recv(std::size_t i) override {
    auto& q = inbox[port(i)];
    if (q.empty()) return std::nullopt;
    auto r = q.front();
    q.pop_front();
    return r;
  }
  void reply(std::size_t i, std::span<const std::uint8_t> b, const Request& to) override {
    replies.emplace_back(port(i), std::vector<std::uint8_t>(b.begin(), b.end()));
    reply_to.push_back(to.from);
  }
  // Grows in step with `replies`: entry k is the sender that reply k went to.
  std::vector<std::uint32_t> reply_to;
  // Succeeds without a socket, so a caller sees neither an error nor a Tx.
  tl::expected<std::optional<aoip::sock::Tx>, std::string> open_flow(
      aoip::native::Endpoint) override {
    return std::optional<aoip::sock::Tx>();
  }
};

}  // namespace engine::net::test
