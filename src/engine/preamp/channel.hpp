// An unbounded queue between threads with a closed state on both sides: the receiver learns
// when no sender is left, a sender when the receiver is gone. The preamp threads block on it
// with time-outs; nothing here runs on an audio thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace engine::preamp {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  int senders = 0;
  bool receiver = true;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(s_, o.s_);
    return *this;
  }
  ~Sender() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    if (--s_->senders == 0) s_->ready.notify_all();
  }
  // False when the receiver is gone.
  bool send(T value) const {
    std::lock_guard lock(s_->mutex);
    if (!s_->receiver) return false;
    s_->queue.push_back(std::move(value));
    s_->ready.notify_one();
    return true;
  }
  bool closed() const {
    std::lock_guard lock(s_->mutex);
    return !s_->receiver;
  }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  std::shared_ptr<ChannelState<T>> s_;
};

// What a receive gave: a value, nothing yet, or the end (no sender left and nothing queued).
enum class Got { Value, Empty, Closed };

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelState<T>> s) : s_(std::move(s)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    s_->receiver = false;
    s_->queue.clear();
  }
  Got try_recv(T& out) { return recv_for(out, std::chrono::nanoseconds(0)); }
  Got recv_for(T& out, std::chrono::nanoseconds wait) {
    std::unique_lock lock(s_->mutex);
    s_->ready.wait_for(lock, wait, [this] { return !s_->queue.empty() || s_->senders == 0; });
    if (!s_->queue.empty()) {
      out = std::move(s_->queue.front());
      s_->queue.pop_front();
      return Got::Value;
    }
    return s_->senders == 0 ? Got::Closed : Got::Empty;
  }

 private:
  std::shared_ptr<ChannelState<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace engine::preamp
