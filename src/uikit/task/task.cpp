#include "src/uikit/task/task.hpp"

#include <stdexcept>
#include <string>

#include "src/uikit/rx/log.hpp"

namespace ui::task {

void TaskState::cancel() {
  if (done || cancelled) return;
  auto keep = shared_from_this();  // the root frame holds the last reference
  cancelled = true;
  auto hooks = std::move(on_cancel);
  for (auto& h : hooks) h.second();
  // Destroying the root frame destroys the frames of every task it awaits, where they stand;
  // a frame that is running now goes when its step returns.
  if (auto r = std::exchange(root, nullptr)) {
    if (running > 0)
      doomed = r;
    else
      r.destroy();
  }
}

void TaskState::wake(cv::co::coroutine_handle<> h) {
  if (cancelled || done) return;
  loop->post([self = weak_from_this(), h] {
    if (auto s = self.lock()) detail::resume(s, h);
  });
}

namespace detail {
namespace {
StatePtr& current() {
  static StatePtr c;
  return c;
}
// The frame the running resumption goes on with once the frame that handed it over has
// suspended; null outside resume().
cv::co::coroutine_handle<>* next_slot = nullptr;
}  // namespace

void hand_over(cv::co::coroutine_handle<> next) noexcept {
  if (next_slot)
    *next_slot = next;
  else
    next.resume();
}

const StatePtr& current_state() {
  if (!current()) throw std::logic_error("awaited outside a spawned task");
  return current();
}

void resume(const StatePtr& st, cv::co::coroutine_handle<> h) {
  if (st->cancelled || st->done) return;
  StatePtr prev = std::exchange(current(), st);
  cv::co::coroutine_handle<> next;
  auto* const outer = std::exchange(next_slot, &next);
  ++st->running;
  h.resume();
  // A step that cancels its own task ends the chain: the frames it would go on with are doomed.
  while (next && !st->cancelled) std::exchange(next, nullptr).resume();
  --st->running;
  next_slot = outer;
  current() = std::move(prev);
  if (st->running == 0)
    if (auto d = std::exchange(st->doomed, nullptr)) d.destroy();
}

void report_root_failure(std::exception_ptr e) {
  const std::string what = task::what_of(e);
  report_fault("task failed: " + what, what);
}
}  // namespace detail

namespace {
TaskHandle start(rx::Scope* owner, Task<void> t, UiLoop* l) {
  auto st = std::make_shared<TaskState>();
  st->loop = l;
  auto h = t.release();
  if (!h) return TaskHandle(st);
  h.promise().state = st;
  st->root = h;
  if (owner) {
    std::weak_ptr<TaskState> w = st;
    st->owner = owner;
    st->owner_token = owner->on_cleanup([w] {
      if (auto s = w.lock()) {
        s->owner = nullptr;  // the owner is ending: nothing to take back
        s->cancel();
      }
    });
  }
  st->wake(h);
  return TaskHandle(st);
}
}  // namespace

TaskHandle spawn(rx::Scope& owner, Task<void> t) {
  return start(&owner, std::move(t), &loop());
}

TaskHandle spawn(Task<void> t) {
  rx::Scope* s = rx::current_scope();
  if (!s) throw std::logic_error("a task needs a scope");
  return spawn(*s, std::move(t));
}

TaskHandle spawn_detached(Task<void> t) {
  return start(nullptr, std::move(t), &loop());
}

void SleepAwaiter::suspend(const StatePtr& st, cv::co::coroutine_handle<> h) {
  st->loop->post_after(delay, [w = std::weak_ptr<TaskState>(st), h] {
    if (auto s = w.lock()) detail::resume(s, h);
  });
}

namespace {
struct AnyShared {
  std::optional<std::size_t> winner;
  cv::co::coroutine_handle<> waiter;
  std::weak_ptr<TaskState> parent;
  std::uint64_t hook = 0;
  std::vector<StatePtr> children;
};

void finish(const std::shared_ptr<AnyShared>& any, std::size_t i) {
  if (any->winner) return;
  any->winner = i;
  auto children = any->children;
  for (std::size_t j = 0; j < children.size(); ++j)
    if (j != i) children[j]->cancel();
  if (auto p = any->parent.lock(); p && any->waiter) p->wake(any->waiter);
}

Task<void> run_child(Task<void> t, std::shared_ptr<AnyShared> any, std::size_t i) {
  co_await std::move(t);
  finish(any, i);
}

struct AnyAwaiter {
  std::shared_ptr<AnyShared> any;
  std::vector<Task<void>>* tasks;
  bool await_ready() const { return false; }
  void await_suspend(cv::co::coroutine_handle<> h) {
    const StatePtr& parent = detail::current_state();
    any->parent = parent;
    any->waiter = h;
    std::vector<cv::co::coroutine_handle<>> roots;
    for (std::size_t i = 0; i < tasks->size(); ++i) {
      auto st = std::make_shared<TaskState>();
      st->loop = parent->loop;
      auto child = run_child(std::move((*tasks)[i]), any, i).release();
      child.promise().state = st;
      st->root = child;
      any->children.push_back(st);
      roots.push_back(child);
    }
    any->hook = parent->add_cancel_hook([a = any] {
      auto children = a->children;
      for (auto& c : children) c->cancel();
    });
    for (std::size_t i = 0; i < roots.size(); ++i) any->children[i]->wake(roots[i]);
  }
  void await_resume() const {
    if (auto p = any->parent.lock()) p->remove_cancel_hook(any->hook);
    any->children.clear();
  }
};
}  // namespace

// GCC 12's false -Wsubobject-linkage: the coroutine's frame, which no other file sees, holds
// types of this file's anonymous namespace.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
#endif
Task<std::size_t> when_any(std::vector<Task<void>> tasks) {
  if (tasks.empty()) throw std::logic_error("when_any of no tasks");
  auto any = std::make_shared<AnyShared>();
  // A named awaiter: GCC 12 destroys some temporaries of a co_await operand twice.
  AnyAwaiter awaiter{any, &tasks};
  co_await awaiter;
  const std::size_t winner = *any->winner;
  co_return winner;
}
#pragma GCC diagnostic pop

}  // namespace ui::task
