#pragma once
// Channels between tasks of the UI thread: unbounded multi-producer, oneshot, one-slot
// broadcast and latest-value. Waking a receiver goes through the loop; a value is taken only
// when the receiver runs, so a receiver cancelled in between loses nothing.
// CrossQueue (cross_queue.hpp) is the one that other threads may send into.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/port/coroutine.hpp"
#include "src/uikit/task/task.hpp"

namespace ui::task {

namespace detail {
struct Waiter {
  std::weak_ptr<TaskState> state;
  cv::co::coroutine_handle<> h;
  void wake() const {
    if (auto s = state.lock()) s->wake(h);
  }
};
inline void wake_all(std::vector<Waiter>& ws) {
  auto taken = std::move(ws);
  ws.clear();
  for (auto& w : taken) w.wake();
}

template <class T>
struct ChanCore {
  std::deque<T> queue;
  std::vector<Waiter> waiters;
  std::size_t senders = 0;
  bool receiver = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChanCore<T>> c) : c_(std::move(c)) { ++c_->senders; }
  Sender(const Sender& o) : c_(o.c_) {
    if (c_) ++c_->senders;
  }
  Sender(Sender&& o) noexcept : c_(std::move(o.c_)) {}
  Sender& operator=(Sender o) {
    std::swap(c_, o.c_);
    return *this;
  }
  ~Sender() {
    if (c_ && --c_->senders == 0) detail::wake_all(c_->waiters);
  }
  // False when the receiver is gone.
  bool send(T v) const {
    if (!c_->receiver) return false;
    c_->queue.push_back(std::move(v));
    detail::wake_all(c_->waiters);
    return true;
  }

 private:
  std::shared_ptr<detail::ChanCore<T>> c_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChanCore<T>> c) : c_(std::move(c)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  ~Receiver() {
    if (c_) {
      c_->receiver = false;
      c_->queue.clear();
    }
  }

  // The next value; none once every sender is gone and the queue is empty.
  auto recv() {
    struct Awaiter {
      detail::ChanCore<T>* c;
      bool await_ready() const { return !c->queue.empty() || c->senders == 0; }
      void await_suspend(cv::co::coroutine_handle<> h) {
        c->waiters.push_back({detail::current_state(), h});
      }
      std::optional<T> await_resume() {
        if (c->queue.empty()) return std::nullopt;
        T v = std::move(c->queue.front());
        c->queue.pop_front();
        return v;
      }
    };
    return Awaiter{c_.get()};
  }
  bool holds() const { return !c_->queue.empty(); }
  std::optional<T> try_recv() {
    if (c_->queue.empty()) return std::nullopt;
    T v = std::move(c_->queue.front());
    c_->queue.pop_front();
    return v;
  }

 private:
  std::shared_ptr<detail::ChanCore<T>> c_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto c = std::make_shared<detail::ChanCore<T>>();
  return {Sender<T>(c), Receiver<T>(c)};
}

// Oneshot: one value, once.
namespace detail {
template <class T>
struct OnceCore {
  std::optional<T> value;
  bool sender = true;
  bool receiver = true;
  std::vector<Waiter> waiters;
};
}  // namespace detail

template <class T>
class OnceSender {
 public:
  explicit OnceSender(std::shared_ptr<detail::OnceCore<T>> c) : c_(std::move(c)) {}
  OnceSender(OnceSender&&) noexcept = default;
  OnceSender& operator=(OnceSender&&) noexcept = default;
  ~OnceSender() { close(); }
  // False when the receiver is gone or a value was already sent.
  bool send(T v) {
    if (!c_ || !c_->receiver) return false;
    c_->value.emplace(std::move(v));
    close();
    return true;
  }

 private:
  void close() {
    if (!c_) return;
    c_->sender = false;
    detail::wake_all(c_->waiters);
    c_.reset();
  }
  std::shared_ptr<detail::OnceCore<T>> c_;
};

template <class T>
class OnceReceiver {
 public:
  explicit OnceReceiver(std::shared_ptr<detail::OnceCore<T>> c) : c_(std::move(c)) {}
  OnceReceiver(OnceReceiver&&) noexcept = default;
  OnceReceiver& operator=(OnceReceiver&&) noexcept = default;
  ~OnceReceiver() {
    if (c_) c_->receiver = false;
  }
  // The value; none when the sender went away without sending.
  auto recv() {
    struct Awaiter {
      detail::OnceCore<T>* c;
      bool await_ready() const { return !c->sender; }
      void await_suspend(cv::co::coroutine_handle<> h) {
        c->waiters.push_back({detail::current_state(), h});
      }
      std::optional<T> await_resume() { return std::exchange(c->value, std::nullopt); }
    };
    return Awaiter{c_.get()};
  }

 private:
  std::shared_ptr<detail::OnceCore<T>> c_;
};

template <class T>
std::pair<OnceSender<T>, OnceReceiver<T>> oneshot() {
  auto c = std::make_shared<detail::OnceCore<T>>();
  return {OnceSender<T>(c), OnceReceiver<T>(c)};
}

// Broadcast with one slot: each receiver gets the newest value it has not seen; values sent
// while it was not looking are skipped and counted in `lagged`.
namespace detail {
template <class T>
struct CastCore {
  std::uint64_t seq = 0;
  std::optional<T> value;
  std::size_t senders = 0;
  std::vector<Waiter> waiters;
};
}  // namespace detail

template <class T>
class CastReceiver {
 public:
  CastReceiver(std::shared_ptr<detail::CastCore<T>> c, std::uint64_t seen)
      : c_(std::move(c)), seen_(seen) {}

  auto recv() {
    struct Awaiter {
      CastReceiver* r;
      bool await_ready() const { return r->c_->seq > r->seen_ || r->c_->senders == 0; }
      void await_suspend(cv::co::coroutine_handle<> h) {
        r->c_->waiters.push_back({detail::current_state(), h});
      }
      std::optional<T> await_resume() {
        auto& c = *r->c_;
        if (c.seq <= r->seen_) return std::nullopt;
        r->lagged_ += c.seq - r->seen_ - 1;
        r->seen_ = c.seq;
        return *c.value;
      }
    };
    return Awaiter{this};
  }
  std::uint64_t lagged() const { return lagged_; }

 private:
  std::shared_ptr<detail::CastCore<T>> c_;
  std::uint64_t seen_;
  std::uint64_t lagged_ = 0;
};

template <class T>
class Broadcast {
 public:
  Broadcast() : c_(std::make_shared<detail::CastCore<T>>()) { ++c_->senders; }
  Broadcast(const Broadcast& o) : c_(o.c_) { ++c_->senders; }
  Broadcast& operator=(Broadcast o) {
    std::swap(c_, o.c_);
    return *this;
  }
  Broadcast(Broadcast&& o) noexcept : c_(std::move(o.c_)) {}
  ~Broadcast() {
    if (c_ && --c_->senders == 0) detail::wake_all(c_->waiters);
  }
  void send(T v) const {
    c_->value.emplace(std::move(v));
    ++c_->seq;
    detail::wake_all(c_->waiters);
  }
  // A receiver of values sent from now on.
  CastReceiver<T> subscribe() const { return CastReceiver<T>(c_, c_->seq); }

 private:
  std::shared_ptr<detail::CastCore<T>> c_;
};

// Latest value: the receiver reads the newest value and can wait for the next change.
namespace detail {
template <class T>
struct LatestCore {
  T value{};
  std::uint64_t version = 0;
  std::size_t senders = 0;
  std::vector<Waiter> waiters;
};
}  // namespace detail

template <class T>
class LatestReceiver {
 public:
  explicit LatestReceiver(std::shared_ptr<detail::LatestCore<T>> c) : c_(std::move(c)) {}
  // The newest value; marks it seen.
  const T& get() {
    seen_ = c_->version;
    return c_->value;
  }
  // Waits for a value newer than the last one seen; false once the sender is gone.
  auto changed() {
    struct Awaiter {
      LatestReceiver* r;
      bool await_ready() const { return r->c_->version > r->seen_ || r->c_->senders == 0; }
      void await_suspend(cv::co::coroutine_handle<> h) {
        r->c_->waiters.push_back({detail::current_state(), h});
      }
      bool await_resume() const { return r->c_->version > r->seen_; }
    };
    return Awaiter{this};
  }

 private:
  std::shared_ptr<detail::LatestCore<T>> c_;
  std::uint64_t seen_ = 0;
};

template <class T>
class LatestSender {
 public:
  explicit LatestSender(T initial = T{}) : c_(std::make_shared<detail::LatestCore<T>>()) {
    c_->value = std::move(initial);
    ++c_->senders;
  }
  LatestSender(const LatestSender& o) : c_(o.c_) { ++c_->senders; }
  LatestSender(LatestSender&& o) noexcept : c_(std::move(o.c_)) {}
  LatestSender& operator=(LatestSender o) {
    std::swap(c_, o.c_);
    return *this;
  }
  ~LatestSender() {
    if (c_ && --c_->senders == 0) detail::wake_all(c_->waiters);
  }
  void set(T v) const {
    c_->value = std::move(v);
    ++c_->version;
    detail::wake_all(c_->waiters);
  }
  LatestReceiver<T> subscribe() const { return LatestReceiver<T>(c_); }

 private:
  std::shared_ptr<detail::LatestCore<T>> c_;
};

}  // namespace ui::task
