#include "src/uikit/shell/browser/browser_loop.hpp"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>
#include <emscripten/html5.h>

#include <chrono>

namespace ui::shell {

namespace {

struct Fired {
  BrowserLoop* loop;
  task::TimerId id;
};

void on_posted(void* loop) {
  static_cast<BrowserLoop*>(loop)->run_posted();
}

void on_timer(void* p) {
  const Fired f = *static_cast<Fired*>(p);
  delete static_cast<Fired*>(p);
  f.loop->fire(f.id);
}

}  // namespace

void BrowserLoop::post(std::function<void()> f) {
  posted_.push_back(std::move(f));
  if (asked_) return;
  asked_ = true;
  // setImmediate where the page has one, else a message to itself: no 4 ms clamp.
  emscripten_set_immediate(on_posted, this);
}

void BrowserLoop::run_posted() {
  asked_ = false;
  // Work posted meanwhile waits for the next turn, so the page gets to paint.
  auto batch = std::move(posted_);
  posted_.clear();
  // Each piece alone: one that throws is reported with its text and the rest still run.
  for (auto& f : batch) task::run_guarded(f);
}

task::TimerId BrowserLoop::post_after(task::Duration delay, std::function<void()> f) {
  const task::TimerId id = next_++;
  const double ms = std::chrono::duration<double, std::milli>(delay).count();
  auto* arg = new Fired{this, id};
  timers_[id] = Timer{emscripten_set_timeout(on_timer, ms < 0 ? 0 : ms, arg), arg, std::move(f)};
  return id;
}

void BrowserLoop::cancel(task::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  emscripten_clear_timeout(it->second.page_id);
  delete static_cast<Fired*>(it->second.arg);
  timers_.erase(it);
}

void BrowserLoop::fire(task::TimerId id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto f = std::move(it->second.f);
  timers_.erase(it);
  task::run_guarded(f);
}

std::int64_t BrowserLoop::wall_ms() const {
  return static_cast<std::int64_t>(emscripten_date_now());
}

}  // namespace ui::shell
