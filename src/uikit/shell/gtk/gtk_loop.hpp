#pragma once
// The UI loop on the GLib main loop: posted work runs as idle sources, timers as timeout
// sources of the default main context. post may be called from any thread.

#include <map>
#include <mutex>

#include "src/uikit/task/loop.hpp"

namespace ui::shell {

class GtkLoop final : public task::UiLoop {
 public:
  ~GtkLoop() override;
  void post(std::function<void()> f) override;
  task::TimerId post_after(task::Duration delay, std::function<void()> f) override;
  void cancel(task::TimerId id) override;
  task::TimePoint now() const override { return task::Clock::now(); }

  struct Timer;
  // A timer's source has run: it is no longer cancellable.
  void fired(task::TimerId id);

 private:
  std::mutex m_;
  std::map<task::TimerId, unsigned> sources_;  // timer -> GLib source id
  task::TimerId next_ = 1;
};

}  // namespace ui::shell
