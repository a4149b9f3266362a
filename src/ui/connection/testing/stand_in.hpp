#pragma once
// For the browser test hosts: a stand-in engine on the host's UI loop. Each turn it takes the
// commands the page sent over a fake connection and carries them out on its state with the
// model's check, sending each delta back as the engine would.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/api.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/uikit/shell/http/testing/browser_host.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::connection::testing {

class StandIn {
 public:
  StandIn(task::UiLoop& loop, std::shared_ptr<FakeConn> to_page, proto::MixerState first)
      : state(std::move(first)), conn(std::move(to_page)), loop_(loop) {}
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  // Says hello as the engine of process `pid`, sends the state and starts the turns.
  void start(std::uint32_t pid = 1) {
    conn->hello(pid, 1);
    conn->snapshot(state);
    loop_.post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) turn();
    });
  }

  // One turn now: what has arrived is taken in and what is due carried out.
  void serve_now() {
    take_in();
    answer_due();
  }

  // Carries out one command on the state; false when the check refuses it or it changes
  // nothing.
  bool carry_out(const proto::Command& c) {
    auto out = proto::delta_for(state, c);
    if (!out.has_delta()) return false;
    proto::apply(state, out.delta());
    conn->delta(out.delta());
    return true;
  }

  proto::MixerState state;
  std::shared_ptr<FakeConn> conn;
  std::chrono::milliseconds period{5};
  // Each command is answered this long after it arrived.
  std::chrono::milliseconds delay{0};
  // While set, the commands that arrive wait; they are answered in order once it is cleared.
  bool holding = false;
  // Each command as it arrives is printed as "<echo> <json>"; nothing when empty.
  std::string echo;
  // Called for each command as it arrives, after its echo.
  std::function<void(const proto::Command&)> on_sent;
  // Answers a command in place of carrying it out; true when it did.
  std::function<bool(const proto::Command&)> answer;
  // Called at the end of every turn (meter frames).
  std::function<void()> on_turn;

 private:
  void take_in() {
    for (auto& c : std::exchange(conn->sent, {})) {
      if (!echo.empty()) shell::testing::say(echo + " " + serde::to_json(c));
      if (on_sent) on_sent(c);
      waiting_.emplace_back(loop_.now() + delay, std::move(c));
    }
  }
  void answer_due() {
    while (!holding && !waiting_.empty() && waiting_.front().first <= loop_.now()) {
      const auto c = std::move(waiting_.front().second);
      waiting_.pop_front();
      if (!answer || !answer(c)) carry_out(c);
    }
  }
  void turn() {
    serve_now();
    if (on_turn) on_turn();
    loop_.post_after(period, [this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.lock()) turn();
    });
  }

  task::UiLoop& loop_;
  std::deque<std::pair<task::TimePoint, proto::Command>> waiting_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace ui::connection::testing
