#pragma once
// For tests that meet real sockets and processes: a UI loop on the steady clock, run by the
// test's own thread in bounded turns.

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "src/uikit/rx/core.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::connection::testing {

class RealLoop final : public task::UiLoop {
 public:
  void post(std::function<void()> f) override {
    {
      std::lock_guard g(m_);
      posted_.push_back(std::move(f));
    }
    cv_.notify_all();
  }
  task::TimerId post_after(task::Duration d, std::function<void()> f) override {
    std::lock_guard g(m_);
    const task::TimerId id = next_++;
    timers_.emplace(std::pair{now() + d, id}, std::move(f));
    return id;
  }
  void cancel(task::TimerId id) override {
    std::lock_guard g(m_);
    std::erase_if(timers_, [&](auto& t) { return t.first.second == id; });
  }
  task::TimePoint now() const override { return task::Clock::now(); }

  // Runs posted work, due timers and pending effects until `done` holds or `limit` passes;
  // returns whether it holds.
  bool run_until(const std::function<bool()>& done, task::Duration limit) {
    const task::TimePoint until = now() + limit;
    for (;;) {
      for (;;) {
        std::function<void()> f;
        {
          std::lock_guard g(m_);
          if (!posted_.empty()) {
            f = std::move(posted_.front());
            posted_.pop_front();
          } else if (!timers_.empty() && timers_.begin()->first.first <= now()) {
            f = std::move(timers_.begin()->second);
            timers_.erase(timers_.begin());
          }
        }
        if (!f) break;
        f();
        rx::flush_effects();
      }
      rx::flush_effects();
      if (done()) return true;
      const task::TimePoint t = now();
      if (t >= until) return false;
      std::unique_lock l(m_);
      task::TimePoint wake = std::min(until, t + std::chrono::milliseconds(50));
      if (!timers_.empty()) wake = std::min(wake, timers_.begin()->first.first);
      cv_.wait_until(l, wake, [&] { return !posted_.empty(); });
    }
  }
  void run_for(task::Duration d) {
    run_until([] { return false; }, d);
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> posted_;
  std::map<std::pair<task::TimePoint, task::TimerId>, std::function<void()>> timers_;
  task::TimerId next_ = 1;
};

}  // namespace ui::connection::testing
