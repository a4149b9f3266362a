#pragma once
// For the link's tests on the manual loop: a transport whose attempts the test answers, a
// connection whose engine side the test plays line by line, and the engine link over them.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "src/proto/wire/delta.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/connection/wire.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::connection::testing {

class FakeConn final : public wire::Conn {
 public:
  FakeConn() : q_(wire::IncomingQueue::make(task::loop())) {}

  std::optional<std::string> send(const proto::Command& c) override {
    if (write_error) return write_error;
    sent.push_back(c);
    return std::nullopt;
  }
  std::optional<std::string> write_failure() const override { return failure; }
  const std::shared_ptr<wire::IncomingQueue>& incoming() const override { return q_; }
  void close() override {
    closed = true;
    q_->close();
  }

  // The engine's side.
  void push(proto::ToUi m) { q_->push(std::move(m)); }
  void hello(std::uint32_t pid, std::uint64_t mtime, std::uint32_t version = proto::kProtocol) {
    push(proto::to_ui::Hello{{version, mtime, pid}});
  }
  void snapshot(proto::MixerState s) {
    push(proto::to_ui::Snapshot{std::make_shared<const proto::MixerState>(std::move(s))});
  }
  void delta(proto::Delta d) {
    push(proto::to_ui::Delta{std::make_shared<const proto::Delta>(std::move(d))});
  }
  void unreadable(std::string text) { q_->push(wire::Unreadable{std::move(text)}); }
  void hang_up() { q_->close(); }

  std::vector<proto::Command> sent;
  std::optional<std::string> write_error;
  std::optional<std::string> failure;  // a writer of its own that stopped
  bool closed = false;

 private:
  std::shared_ptr<wire::IncomingQueue> q_;
};

class FakeTransport final : public wire::Transport {
 public:
  // The next attempt is answered by `conn`; attempts without one are refused.
  std::shared_ptr<FakeConn> accept_next() {
    auto c = std::make_shared<FakeConn>();
    answers.push_back(c);
    return c;
  }
  task::Task<tl::expected<std::shared_ptr<wire::Conn>, std::string>> connect() override {
    return attempt(this);
  }

  std::deque<std::shared_ptr<FakeConn>> answers;
  std::vector<task::TimePoint> attempts;

 private:
  static task::Task<tl::expected<std::shared_ptr<wire::Conn>, std::string>> attempt(
      FakeTransport* t) {
    t->attempts.push_back(task::loop().now());
    if (t->answers.empty()) co_return tl::unexpected(std::string("Connection refused"));
    std::shared_ptr<wire::Conn> c = std::move(t->answers.front());
    t->answers.pop_front();
    co_return c;
  }
};

// An engine link over `transport` that starts no engine and takes its own executable's time as
// 1 (the fake engine's hello says which).
inline LinkOptions fake_link(std::shared_ptr<FakeTransport> transport) {
  LinkOptions o;
  o.transport = std::move(transport);
  o.spawn = [] {};
  o.own_mtime = 1;
  return o;
}

}  // namespace ui::connection::testing
