/*
 * Implements the loop's shared plumbing and the hand-driven ManualLoop. Posted functions and
 * timers both run through run_guarded, which turns a throw into a log line and a call to the fault
 * handler, so the rest of the queue goes on. ManualLoop keeps posted work in a vector under a
 * mutex, while its timers and clocks have no lock and belong to the thread that drives it. The
 * global loop pointer is not owned, so whoever sets it keeps the loop alive.
 */
#include "src/uikit/task/loop.hpp"

#include <algorithm>
#include <stdexcept>

#include "src/uikit/rx/log.hpp"

namespace ui::task {
namespace {
UiLoop* g_loop = nullptr;
std::function<void(const std::string&)>& fault_handler() {
  static std::function<void(const std::string&)> handler;
  return handler;
}
}  // namespace

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

void report_fault(const std::string& line, const std::string& text) {
  rx::log(rx::Level::Error, line);
  // A copy: the handler may replace itself.
  if (auto handler = fault_handler()) {
    // A throw from the handler is only logged: passing it to report_fault would call the same
    // handler again.
    try {
      handler(text);
    } catch (...) {
      rx::log(rx::Level::Error, "ui: showing a fault failed: " + what_of(std::current_exception()));
    }
  }
}

void set_fault_handler(std::function<void(const std::string&)> handler) {
  fault_handler() = std::move(handler);
}

void run_guarded(const std::function<void()>& f) {
  try {
    f();
  } catch (...) {
    const std::string what = what_of(std::current_exception());
    report_fault("ui: a posted task failed: " + what, what);
  }
}

void set_loop(UiLoop* l) {
  g_loop = l;
}

std::int64_t UiLoop::wall_ms() const {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

UiLoop& loop() {
  if (!g_loop) throw std::logic_error("no UI loop set");
  return *g_loop;
}

// Starts the clock far from zero so that code subtracting durations never sees negative times.
ManualLoop::ManualLoop() : now_(TimePoint{} + std::chrono::hours(1)) {}

void ManualLoop::post(std::function<void()> f) {
  // Woken under the lock: a detached poster may be the last to touch the loop before the
  // thread that drains it destroys it.
  std::lock_guard l(m_);
  posted_.push_back(std::move(f));
  posted_cv_.notify_all();
}

bool ManualLoop::wait_posted(Duration bound) {
  std::unique_lock l(m_);
  return posted_cv_.wait_for(l, bound, [&] { return !posted_.empty(); });
}

TimerId ManualLoop::post_after(Duration delay, std::function<void()> f) {
  // A negative delay counts as zero, so no timer is due before the present time.
  if (delay < Duration::zero()) delay = Duration::zero();
  const TimerId id = next_timer_++;
  // Ids grow, so timers due at the same instant run in the order they were posted.
  timers_.emplace(std::pair{now_ + delay, id}, std::move(f));
  return id;
}

void ManualLoop::cancel(TimerId id) {
  // The map is sorted by due time, so finding an id takes a full scan; an id that has already run
  // matches nothing.
  std::erase_if(timers_, [&](auto& t) { return t.first.second == id; });
}

std::size_t ManualLoop::posted_pending() const {
  std::lock_guard l(m_);
  return posted_.size();
}

std::size_t ManualLoop::run_ready() {
  std::size_t ran = 0;
  for (;;) {
    std::vector<std::function<void()>> batch;
    {
      std::lock_guard l(m_);
      // The batch is taken under the lock and run without it, because a function that posts again
      // locks the same mutex. What it posts runs in the next round.
      batch.swap(posted_);
    }
    if (batch.empty()) return ran;
    for (auto& f : batch) {
      run_guarded(f);
      ++ran;
    }
  }
}

void ManualLoop::advance(Duration d) {
  const TimePoint end = now_ + d;
  run_ready();
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    // Taken out of the map before it runs, so the callback may add or cancel timers freely.
    auto node = timers_.extract(timers_.begin());
    move_to(node.key().first);
    run_guarded(node.mapped());
    run_ready();
  }
  move_to(end);
}

void ManualLoop::stall(Duration d) {
  const TimePoint end = now_ + d;
  // The clock jumps first, so every late timer reads the end time, not its own due time.
  move_to(end);
  while (!timers_.empty() && timers_.begin()->first.first <= end) {
    auto node = timers_.extract(timers_.begin());
    run_guarded(node.mapped());
  }
  run_ready();
}

void ManualLoop::move_to(TimePoint t) {
  wall_ms_ += std::chrono::duration_cast<std::chrono::milliseconds>(t - now_).count();
  now_ = t;
}

}  // namespace ui::task
