#pragma once
// The UI loop of the browser build: posted work and timers on the page's own timers, the UI
// clock the page's monotonic one. Single-threaded, as the page is.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>

#include "src/uikit/task/loop.hpp"

namespace ui::shell {

class BrowserLoop final : public task::UiLoop {
 public:
  void post(std::function<void()> f) override;
  task::TimerId post_after(task::Duration delay, std::function<void()> f) override;
  void cancel(task::TimerId id) override;
  task::TimePoint now() const override { return task::Clock::now(); }
  std::int64_t wall_ms() const override;

  // Called from the page's timers.
  void run_posted();
  void fire(task::TimerId id);

 private:
  std::deque<std::function<void()>> posted_;
  bool asked_ = false;
  struct Timer {
    long page_id = 0;
    void* arg = nullptr;  // freed when it fires or is cancelled
    std::function<void()> f;
  };
  std::map<task::TimerId, Timer> timers_;
  task::TimerId next_ = 1;
};

}  // namespace ui::shell
