#pragma once
// The owner's inbox: an unbounded queue with many senders on any thread and one receiver on
// the runtime thread. Posting never waits; requests come out in the order they were posted.

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>

#include "src/engine/chan/wakeup.hpp"

namespace engine {

template <class T>
class InboxReceiver;

template <class T>
class InboxSender {
 public:
  InboxSender() = default;

  // False only when the receiver is gone (the owner has ended); the value is then dropped.
  bool post(T value) const { return post_if_open(value); }

  // As `post`, but the value is moved from only when it was queued: a refused one stays with
  // the caller, which can close what it holds its own way (streams off the poster's thread).
  bool post_if_open(T& value) const {
    if (!s_) return false;
    std::lock_guard lock(s_->m);
    if (!s_->open) return false;
    s_->queue.push_back(std::move(value));
    if (!s_->ringing) {
      s_->ringing = true;
      // Posted under the lock, so a receiver that closes meanwhile is ordered after it.
      asio::post(s_->ex, [s = s_] {
        Wakeup* w = nullptr;
        {
          std::lock_guard held(s->m);
          s->ringing = false;
          w = s->wakeup;
        }
        if (w) w->notify();
      });
    }
    return true;
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  friend class InboxReceiver<T>;
  struct State {
    explicit State(asio::any_io_executor e) : ex(std::move(e)) {}
    std::mutex m;
    std::deque<T> queue;
    bool open = true;
    bool ringing = false;
    Wakeup* wakeup = nullptr;  // the receiver's; touched on the runtime thread only
    asio::any_io_executor ex;
  };
  explicit InboxSender(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

template <class T>
class InboxReceiver {
 public:
  explicit InboxReceiver(const asio::any_io_executor& ex)
      : s_(std::make_shared<typename InboxSender<T>::State>(ex)), wakeup_(ex) {
    s_->wakeup = &wakeup_;
  }
  InboxReceiver(const InboxReceiver&) = delete;
  InboxReceiver& operator=(const InboxReceiver&) = delete;

  // Closes the inbox and drops what is still queued, so that anyone waiting on a reply
  // carried by a request sees it dropped.
  ~InboxReceiver() {
    std::deque<T> left;
    {
      std::lock_guard lock(s_->m);
      s_->open = false;
      s_->wakeup = nullptr;
      left.swap(s_->queue);
    }
  }

  InboxSender<T> sender() const { return InboxSender<T>(s_); }
  // The runtime the receiver waits on, for work posted to its thread.
  const asio::any_io_executor& executor() const { return s_->ex; }

  bool ready() const {
    std::lock_guard lock(s_->m);
    return !s_->queue.empty();
  }

  std::optional<T> try_take() {
    std::lock_guard lock(s_->m);
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

  // Returns when something may have been posted, or at the deadline; the caller polls again.
  asio::awaitable<void> wait_until(Clock::time_point deadline) {
    if (ready()) co_return;
    co_await wakeup_.wait_until(deadline);
  }

  asio::awaitable<void> wait() { return wait_until(Clock::time_point::max()); }

 private:
  std::shared_ptr<typename InboxSender<T>::State> s_;
  Wakeup wakeup_;
};

}  // namespace engine
