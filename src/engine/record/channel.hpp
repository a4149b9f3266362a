#pragma once
// An unbounded queue with many senders and one receiver: the recorder's way in. Sending never
// waits; a send fails only once the receiver is gone. The receiver waits with a deadline and
// learns when every sender is gone (or a test shut the queue).

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace engine::record {

template <class T>
class Channel {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver = true;
    bool shut = false;
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& o) : s_(o.s_) { attach(); }
    Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
    Sender& operator=(Sender o) noexcept {
      std::swap(s_, o.s_);
      return *this;
    }
    ~Sender() { detach(); }

    // False when the receiver is gone (or there is no queue): the item is dropped.
    bool send(T item) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver) return false;
        s_->items.push_back(std::move(item));
      }
      s_->cv.notify_one();
      return true;
    }
    bool receiver_alive() const {
      if (!s_) return false;
      std::lock_guard lock(s_->mu);
      return s_->receiver;
    }
    // Ends the receiver's waits for good once the items before are taken (tests and
    // benchmarks end a thread that otherwise lives as long as the process).
    void shut() const {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->shut = true;
      }
      s_->cv.notify_all();
    }

   private:
    friend class Channel;
    explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
    void attach() {
      if (!s_) return;
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
    void detach() {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        --s_->senders;
      }
      s_->cv.notify_all();
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      close();
      s_ = std::move(o.s_);
      return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { close(); }

    struct Got {
      std::optional<T> item;
      bool closed = false;  // no sender left, or shut: nothing more will come
    };
    // The next item, waiting until `deadline` at most (none: without end).
    Got recv_until(std::optional<std::chrono::steady_clock::time_point> deadline) {
      std::unique_lock lock(s_->mu);
      const auto ready = [&] { return !s_->items.empty() || s_->senders == 0 || s_->shut; };
      if (deadline)
        s_->cv.wait_until(lock, *deadline, ready);
      else
        s_->cv.wait(lock, ready);
      if (!s_->items.empty()) {
        Got g{std::move(s_->items.front()), false};
        s_->items.pop_front();
        return g;
      }
      return Got{std::nullopt, s_->senders == 0 || s_->shut};
    }
    // An item already queued, without waiting.
    std::optional<T> try_recv() {
      std::lock_guard lock(s_->mu);
      if (s_->items.empty()) return std::nullopt;
      std::optional<T> out(std::move(s_->items.front()));
      s_->items.pop_front();
      return out;
    }

   private:
    friend class Channel;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void close() {
      if (!s_) return;
      std::deque<T> gone;
      {
        std::lock_guard lock(s_->mu);
        s_->receiver = false;
        gone.swap(s_->items);  // dropped outside the lock: an item may hold a reply sender
      }
      s_.reset();
    }
    std::shared_ptr<Shared> s_;
  };

  static std::pair<Sender, Receiver> make() {
    auto s = std::make_shared<Shared>();
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace engine::record
