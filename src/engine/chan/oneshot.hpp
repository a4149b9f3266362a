#pragma once
// A one-shot reply slot between two tasks on the runtime thread. The waiting side learns
// whether the other side answered or dropped the slot unanswered.

#include <memory>
#include <optional>

#include "src/engine/chan/wakeup.hpp"

namespace engine {

template <class T>
class OneShot {
  struct State {
    explicit State(const asio::any_io_executor& ex) : wakeup(ex) {}
    std::optional<T> value;
    bool done = false;
    Wakeup wakeup;
  };

 public:
  // The answering end; dropping it unanswered wakes the waiter with nothing.
  class Reply {
   public:
    Reply(Reply&& o) noexcept : s_(std::move(o.s_)) {}
    Reply& operator=(Reply&&) = delete;
    Reply(const Reply&) = delete;
    ~Reply() { finish(); }
    void send(T v) {
      if (!s_) return;
      s_->value = std::move(v);
      finish();
    }

   private:
    friend class OneShot;
    explicit Reply(std::shared_ptr<State> s) : s_(std::move(s)) {}
    void finish() {
      if (!s_) return;
      s_->done = true;
      s_->wakeup.notify();
      s_.reset();
    }
    std::shared_ptr<State> s_;
  };

  explicit OneShot(const asio::any_io_executor& ex) : s_(std::make_shared<State>(ex)) {}

  Reply reply() { return Reply(s_); }

  // The answer, or nothing when the slot was dropped unanswered.
  asio::awaitable<std::optional<T>> get() {
    while (!s_->done) co_await s_->wakeup.wait();
    co_return std::move(s_->value);
  }

 private:
  std::shared_ptr<State> s_;
};

}  // namespace engine
