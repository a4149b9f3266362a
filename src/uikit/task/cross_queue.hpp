#pragma once
// The one way other threads hand values to the UI thread: push from any thread, and the UI
// loop is woken to deliver them to the task that waits in recv.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "src/port/coroutine.hpp"
#include "src/uikit/task/channel.hpp"

namespace ui::task {

template <class T>
class CrossQueue : public std::enable_shared_from_this<CrossQueue<T>> {
 public:
  static std::shared_ptr<CrossQueue> make(UiLoop& l) {
    return std::shared_ptr<CrossQueue>(new CrossQueue(l));
  }

  // Any thread. False once closed.
  bool push(T v) {
    bool post = false;
    {
      std::lock_guard g(m_);
      if (closed_) return false;
      q_.push_back(std::move(v));
      post = !wake_posted_;
      wake_posted_ = true;
    }
    if (post) post_wake();
    return true;
  }
  // Any thread: the receiver gets what is queued, then none.
  void close() {
    bool post = false;
    {
      std::lock_guard g(m_);
      closed_ = true;
      post = !wake_posted_;
      wake_posted_ = true;
    }
    if (post) post_wake();
  }

  // UI thread.
  auto recv() {
    struct Awaiter {
      CrossQueue* q;
      bool await_ready() {
        std::lock_guard g(q->m_);
        return !q->q_.empty() || q->closed_;
      }
      bool await_suspend(cv::co::coroutine_handle<> h) {
        std::lock_guard g(q->m_);
        if (!q->q_.empty() || q->closed_) return false;
        q->waiters_.push_back({detail::current_state(), h});
        return true;
      }
      std::optional<T> await_resume() { return q->try_recv(); }
    };
    return Awaiter{this};
  }
  // UI thread: whether values wait that no wake has delivered yet.
  bool holds() {
    std::lock_guard g(m_);
    return !q_.empty();
  }
  // GCC 12's false -Wmaybe-uninitialized: the value moved out of the queue is whole; it
  // follows the move of a variant's alternative the value does not hold.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<T> try_recv() {
    std::lock_guard g(m_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }
#pragma GCC diagnostic pop

 private:
  explicit CrossQueue(UiLoop& l) : loop_(l) {}

  void post_wake() {
    loop_.post([w = this->weak_from_this()] {
      auto self = w.lock();
      if (!self) return;
      std::vector<detail::Waiter> ws;
      {
        std::lock_guard g(self->m_);
        self->wake_posted_ = false;
        // The reader may have taken this wake's items already, on an earlier wake: waking
        // it now would hand it an empty, open queue, which reads as closed.
        if (self->q_.empty() && !self->closed_) return;
        ws.swap(self->waiters_);
      }
      for (auto& x : ws) x.wake();
    });
  }

  UiLoop& loop_;
  std::mutex m_;
  std::deque<T> q_;
  bool closed_ = false;
  bool wake_posted_ = false;
  std::vector<detail::Waiter> waiters_;
};

}  // namespace ui::task
