#pragma once
// The queues between threads, each named for its contract:
// - SpscRing: one producer, one consumer, fixed capacity, lock-free; for real-time threads.
// - BoundedMpmc: any number of producers and consumers, fixed capacity, lock-free; for
//   real-time threads.
// - MpscChannel: any number of senders, one receiver that waits, unbounded, under a lock; for
//   helper threads only, never a real-time one. Its ends are handles: the receiver learns when
//   no sender is left, a sender when the receiver is gone.
// The two lock-free ones take trivially copyable values (boxed records travel as pointers) and
// allocate only when built.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace rt {

// A full ring refuses a push, an empty one has nothing to pop; nothing waits.
template <class T>
class SpscRing {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit SpscRing(std::size_t capacity) : buf_(capacity == 0 ? 1 : capacity) {}
  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  std::size_t capacity() const noexcept { return buf_.size(); }
  // One consistent reading of both positions.
  std::size_t size() const noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_acquire);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    return static_cast<std::size_t>(tail - head);
  }

  // The producer.
  bool push(T v) noexcept {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= buf_.size()) return false;
    buf_[tail % buf_.size()] = v;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // The consumer.
  bool pop(T& out) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return false;
    out = buf_[head % buf_.size()];
    head_.store(head + 1, std::memory_order_release);
    return true;
  }
  // The consumer: drops up to n values; how many went.
  std::size_t discard(std::size_t n) noexcept {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    const std::uint64_t avail = tail_.load(std::memory_order_acquire) - head;
    const std::uint64_t k = n < avail ? n : avail;
    head_.store(head + k, std::memory_order_release);
    return static_cast<std::size_t>(k);
  }

 private:
  std::vector<T> buf_;
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

// A FIFO over an array of cells, each with a sequence number that says whose turn it is (2p:
// free for the push at position p; 2p + 1: holds the value pushed at p). A push or pop claims a
// position by compare-and-swap and hands the cell over with a release store, so every value is
// read only after it was written whole. The doubled numbers keep a single cell unambiguous.
// (Boost.Lockfree's queue reads a node's payload before it owns the node and mixes access
// sizes in its free list; ThreadSanitizer rightly reports both.)
template <class T>
class BoundedMpmc {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit BoundedMpmc(std::size_t capacity) : cells_(capacity == 0 ? 1 : capacity) {
    for (std::size_t i = 0; i < cells_.size(); ++i)
      cells_[i].seq.store(2 * i, std::memory_order_relaxed);
  }
  BoundedMpmc(const BoundedMpmc&) = delete;
  BoundedMpmc& operator=(const BoundedMpmc&) = delete;

  std::size_t capacity() const noexcept { return cells_.size(); }

  // False when every cell is taken (a pop that has claimed its cell but not yet released it
  // still counts).
  bool push(T v) noexcept {
    std::uint64_t pos = push_at_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % cells_.size()];
      const std::uint64_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::int64_t>(seq - 2 * pos);
      if (diff == 0) {
        if (push_at_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = push_at_.load(std::memory_order_relaxed);
      }
    }
    cell->value = v;
    cell->seq.store(2 * pos + 1, std::memory_order_release);
    return true;
  }

  // The oldest value, or false when none is ready.
  bool pop(T& out) noexcept {
    std::uint64_t pos = pop_at_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % cells_.size()];
      const std::uint64_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::int64_t>(seq - (2 * pos + 1));
      if (diff == 0) {
        if (pop_at_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = pop_at_.load(std::memory_order_relaxed);
      }
    }
    out = cell->value;
    cell->seq.store(2 * (pos + cells_.size()), std::memory_order_release);
    return true;
  }

 private:
  struct Cell {
    std::atomic<std::uint64_t> seq{0};
    T value{};
  };
  std::vector<Cell> cells_;
  alignas(64) std::atomic<std::uint64_t> push_at_{0};
  alignas(64) std::atomic<std::uint64_t> pop_at_{0};
};

// The receiver waits for a value; once every sender is gone (or one shut the channel) and it is
// empty, it reports the close.
template <class T>
class MpscChannel {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver = true;
    bool shut = false;
  };

 public:
  // Copies are further senders; the channel closes for the receiver when the last one goes.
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

    // False when the receiver is gone (or there is no channel): the value is dropped.
    bool send(T v) const {
      if (!s_) return false;
      {
        std::lock_guard lock(s_->mu);
        if (!s_->receiver) return false;
        s_->items.push_back(std::move(v));
      }
      s_->cv.notify_one();
      return true;
    }
    bool receiver_alive() const {
      if (!s_) return false;
      std::lock_guard lock(s_->mu);
      return s_->receiver;
    }
    // Closes the channel for good while senders remain, once the values before are taken (a
    // thread that ends a receiver living as long as the process).
    void shut() const {
      if (!s_) return;
      {
        std::lock_guard lock(s_->mu);
        s_->shut = true;
      }
      s_->cv.notify_all();
    }

   private:
    friend class MpscChannel;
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
    // The next value, waiting until `deadline` at most (none: without end).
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
    Got recv_for(std::chrono::steady_clock::duration wait) {
      return recv_until(std::chrono::steady_clock::now() + wait);
    }
    // The next value, without end: none once the channel is closed and empty.
    std::optional<T> receive() { return recv_until(std::nullopt).item; }
    // A value already queued, without waiting.
    std::optional<T> try_recv() {
      std::lock_guard lock(s_->mu);
      if (s_->items.empty()) return std::nullopt;
      std::optional<T> out(std::move(s_->items.front()));
      s_->items.pop_front();
      return out;
    }

   private:
    friend class MpscChannel;
    explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
    void close() {
      if (!s_) return;
      std::deque<T> gone;
      {
        std::lock_guard lock(s_->mu);
        s_->receiver = false;
        gone.swap(s_->items);  // dropped outside the lock: a value may hold a reply's sender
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

}  // namespace rt
