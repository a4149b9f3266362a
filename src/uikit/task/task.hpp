#pragma once
// Coroutine tasks of the UI thread.
//
// A task is spawned into a scope that owns it: when the scope ends (a component unmounts),
// the task is cancelled, which destroys its coroutine frames where they are suspended; it
// never resumes, so no continuation runs after its owner is gone. Tasks start on the next
// turn of the UI loop, and every wake-up (timer, channel, answer) goes through the loop.
//
//   task::spawn(scope, [](Signal<int> s) -> task::Task<void> {
//     co_await task::sleep(std::chrono::seconds(1));
//     s.set(1);
//   }(sig));

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/port/coroutine.hpp"
#include "src/uikit/rx/core.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::task {

// What every coroutine frame of one spawned task shares.
struct TaskState : std::enable_shared_from_this<TaskState> {
  UiLoop* loop = nullptr;
  bool cancelled = false;
  bool done = false;
  cv::co::coroutine_handle<> root;
  // Resumptions in progress, and a root frame whose destruction waits for them to return:
  // a task may be cancelled from inside its own step (it disposes its owner).
  int running = 0;
  cv::co::coroutine_handle<> doomed;
  // The scope that owns the task and the token of its clean-up there: a task that finishes
  // takes it back (the owner outlives it, or it would have been cancelled).
  rx::Scope* owner = nullptr;
  std::uint64_t owner_token = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> on_cancel;
  std::uint64_t next_hook = 1;

  // Runs f if the task is cancelled before remove_cancel_hook.
  std::uint64_t add_cancel_hook(std::function<void()> f) {
    on_cancel.emplace_back(next_hook, std::move(f));
    return next_hook++;
  }
  void remove_cancel_hook(std::uint64_t id) {
    std::erase_if(on_cancel, [&](auto& h) { return h.first == id; });
  }

  void cancel();
  // Resumes h on the loop unless the task was cancelled meanwhile.
  void wake(cv::co::coroutine_handle<> h);
};
using StatePtr = std::shared_ptr<TaskState>;

namespace detail {
struct PromiseBase {
  StatePtr state;
  cv::co::coroutine_handle<> continuation;
  std::exception_ptr error;
};

void report_root_failure(std::exception_ptr e);

template <class T>
struct PromiseValue : PromiseBase {
  std::optional<T> value;
  template <class U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() { return std::move(*value); }
};
template <>
struct PromiseValue<void> : PromiseBase {
  void return_void() {}
  void take() {}
};

// Awaiting a task and finishing one hand the next frame to the resumption that runs now
// instead of resuming it nested (symmetric transfer needs tail calls, which the browser build
// lacks): a long chain of awaits then runs in constant stack.
void hand_over(cv::co::coroutine_handle<> next) noexcept;

struct FinalAwaiter {
  bool await_ready() noexcept { return false; }
  template <class P>
  void await_suspend(cv::co::coroutine_handle<P> h) noexcept {
    auto& p = h.promise();
    if (p.continuation) return hand_over(p.continuation);
    // A spawned root: it ends here and frees its own frame.
    StatePtr st = std::move(p.state);
    if (p.error) report_root_failure(p.error);
    st->done = true;
    st->root = nullptr;
    if (st->doomed == h) st->doomed = nullptr;
    if (st->owner) st->owner->drop_cleanup(st->owner_token);
    st->owner = nullptr;
    h.destroy();
  }
  void await_resume() noexcept {}
};

// The task whose frames are running now; awaiters learn from it whom they suspend. Every
// resumption goes through resume(), which sets it.
const StatePtr& current_state();
void resume(const StatePtr& st, cv::co::coroutine_handle<> h);
}  // namespace detail

template <class T = void>
class [[nodiscard]] Task {
 public:
  struct promise_type : detail::PromiseValue<T> {
    Task get_return_object() {
      return Task(cv::co::coroutine_handle<promise_type>::from_promise(*this));
    }
    cv::co::suspend_always initial_suspend() noexcept { return {}; }
    detail::FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { this->error = std::current_exception(); }
  };
  using Handle = cv::co::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : h_(h) {}
  Task(Task&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      if (h_) h_.destroy();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Task() {
    if (h_) h_.destroy();
  }

  // Awaiting a task runs it as part of the awaiting task (same cancellation).
  auto operator co_await() && {
    struct Awaiter {
      Handle h;
      bool await_ready() { return false; }
      void await_suspend(cv::co::coroutine_handle<> parent) {
        h.promise().state = detail::current_state();
        h.promise().continuation = parent;
        detail::hand_over(h);
      }
      T await_resume() {
        if (h.promise().error) std::rethrow_exception(h.promise().error);
        return h.promise().take();
      }
    };
    return Awaiter{h_};
  }

  Handle release() { return std::exchange(h_, {}); }
  explicit operator bool() const { return static_cast<bool>(h_); }

 private:
  Handle h_;
};

// A spawned task as its owner sees it.
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(StatePtr s) : s_(std::move(s)) {}
  void cancel() const {
    if (s_) s_->cancel();
  }
  bool done() const { return s_ && s_->done; }
  bool cancelled() const { return s_ && s_->cancelled; }

 private:
  StatePtr s_;
};

// Starts t on the next loop turn, owned by `owner` (cancelled when it ends).
TaskHandle spawn(rx::Scope& owner, Task<void> t);
// Owned by the current scope.
TaskHandle spawn(Task<void> t);
// Owned by nobody: runs until it ends (process-wide loops).
TaskHandle spawn_detached(Task<void> t);

// Sleeps on the UI clock.
struct SleepAwaiter {
  Duration delay;
  bool await_ready() const { return false; }
  void await_suspend(cv::co::coroutine_handle<> h) { suspend(detail::current_state(), h); }
  void await_resume() const {}
  void suspend(const StatePtr& st, cv::co::coroutine_handle<> h);
};
inline SleepAwaiter sleep(Duration d) {
  return SleepAwaiter{d};
}

// Runs the tasks side by side; the first to end wins and the others are cancelled. Returns
// the winner's index (and its value).
Task<std::size_t> when_any(std::vector<Task<void>> tasks);

namespace detail {
// GCC 12's false -Wsubobject-linkage: a coroutine's frame, which no other file sees, holds
// the types it is made for, which may be of a caller's anonymous namespace.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
template <class T>
Task<void> store_into(Task<T> t, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(t));
}
}  // namespace detail

template <class T>
Task<std::pair<std::size_t, T>> when_any(std::vector<Task<T>> tasks) {
  std::vector<std::shared_ptr<std::optional<T>>> outs;
  std::vector<Task<void>> wrapped;
  for (auto& t : tasks) {
    outs.push_back(std::make_shared<std::optional<T>>());
    wrapped.push_back(detail::store_into(std::move(t), outs.back()));
  }
  const std::size_t i = co_await when_any(std::move(wrapped));
  co_return std::pair<std::size_t, T>(i, std::move(**outs[i]));
}
#pragma GCC diagnostic pop

}  // namespace ui::task
