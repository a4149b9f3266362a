#pragma once
// The UI loop as tasks see it: post work, post work after a delay, read the UI clock. The
// desktop shell implements it on its event loop; tests use ManualLoop and move its clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace ui::task {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;
using Duration = Clock::duration;
using TimerId = std::uint64_t;

class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Runs f on the UI thread soon, after work posted before it. May be called from any thread.
  virtual void post(std::function<void()> f) = 0;
  // Runs f on the UI thread once `delay` has passed on the UI clock.
  virtual TimerId post_after(Duration delay, std::function<void()> f) = 0;
  virtual void cancel(TimerId id) = 0;
  virtual TimePoint now() const = 0;
  // Wall-clock milliseconds since the Unix epoch (0 before it), the clock the page's
  // Date.now() reads: what page-side animations are timed against.
  virtual std::int64_t wall_ms() const;
};

// The loop that tasks, timers and the UI's flush use. Set once at start (tests: per test).
void set_loop(UiLoop* loop);
UiLoop& loop();

// A fault (an exception) in one piece of the loop's work: a posted function, a timer, an event
// handler, a task. It ends that piece only. `line` goes to the UI's log at error level and the
// fault's text to the fault handler, which shows it to the person: a press that did nothing
// says why.
std::string what_of(std::exception_ptr e);
void report_fault(const std::string& line, const std::string& text);
// Where faults are shown besides the log (the main window offers a notice); empty: the log only.
void set_fault_handler(std::function<void(const std::string&)> handler);
// Runs one posted function or timer; a throw is reported as "ui: a posted task failed: …" and
// goes no further, so the work posted beside it still runs.
void run_guarded(const std::function<void()>& f);

// A loop that runs only when told: posted work by run_ready, timers as its clock advances.
class ManualLoop final : public UiLoop {
 public:
  ManualLoop();
  void post(std::function<void()> f) override;
  TimerId post_after(Duration delay, std::function<void()> f) override;
  void cancel(TimerId id) override;
  TimePoint now() const override { return now_; }
  std::int64_t wall_ms() const override { return wall_ms_; }
  // Sets the wall clock; `advance` moves it along with the monotonic one.
  void set_wall_ms(std::int64_t ms) { wall_ms_ = ms; }

  // Runs posted work, including work posted meanwhile, until none is left; returns how much ran.
  std::size_t run_ready();
  // Moves the clock forward by d, running each due timer at its own time, in order of due
  // time, with the posted work it causes.
  void advance(Duration d);
  // Moves the clock forward by d as a thread held that long sees it: the timers that fell due
  // run first, then the work posted meanwhile, as an event loop dispatches its older sources
  // first when it comes back.
  void stall(Duration d);
  std::size_t timers_pending() const { return timers_.size(); }
  std::size_t posted_pending() const;
  // Waits until work is posted, from any thread, or `bound` passes; true when some is pending.
  bool wait_posted(Duration bound);

 private:
  mutable std::mutex m_;
  std::condition_variable posted_cv_;
  std::vector<std::function<void()>> posted_;
  std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
  TimerId next_timer_ = 1;
  TimePoint now_;
  std::int64_t wall_ms_ = 0;
  void move_to(TimePoint t);
};

}  // namespace ui::task
