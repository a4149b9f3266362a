#pragma once
// The plan hand-over of one stream: the owner pushes boxed plans, the audio side adopts them
// oldest first and hands every replaced plan back through the retired queue, so plans are freed
// on the owner's side. Both queues are bounded and lock-free. The plan queue has several
// consumers: the owner pops the oldest plan to make room while the audio side pops to adopt;
// a queue with one consumer would free a plan twice there.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

namespace engine::plan {

struct Plan;

namespace detail {
// Logs "plan queue full: a plan was dropped, its fades may step" on the engine's log.
void warn_plan_dropped();
}  // namespace detail

// A bounded multi-producer, multi-consumer FIFO of trivially copyable values: an array of
// cells, each with a sequence number that says whose turn it is (2p: free for the push at
// position p; 2p + 1: holds the value pushed at p). A push or pop claims a position by
// compare-and-swap and hands the cell over with a release store, so every value is read only
// after it was written whole. The doubled numbers keep a single cell unambiguous. Fixed
// capacity, no allocation after construction.
// (Boost.Lockfree's queue reads a node's payload before it owns the node and mixes access
// sizes in its free list; ThreadSanitizer rightly reports both.)
template <class T>
class BoundedQueue {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit BoundedQueue(std::size_t capacity) : cells_(capacity == 0 ? 1 : capacity) {
    for (std::size_t i = 0; i < cells_.size(); ++i)
      cells_[i].seq.store(2 * i, std::memory_order_relaxed);
  }
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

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

// T is the boxed plan; tests use a counting stand-in.
template <class T>
class BasicPlanQueue {
 public:
  using Free = void (*)(T*);
  static constexpr std::size_t kPlans = 64;  // the clock device's stream and the network clock
  static constexpr std::size_t kFollowerPlans = 1;

  // `free` releases a plan (on the owner side, and on the audio side only when the retired
  // queue is full). The retired queue holds twice the plans.
  explicit BasicPlanQueue(Free free, std::size_t plans = kPlans)
      : free_(free), plans_(plans), retired_(2 * plans) {}
  ~BasicPlanQueue() {
    drain_retired();
    T* p = nullptr;
    while (plans_.pop(p)) free_(p);
  }
  BasicPlanQueue(const BasicPlanQueue&) = delete;
  BasicPlanQueue& operator=(const BasicPlanQueue&) = delete;

  struct Pushed {
    std::size_t freed = 0;  // retired plans freed first
    bool dropped = false;   // the oldest queued plan was dropped to make room
  };

  // ----- owner side -----

  // Frees the retired plans, then queues `plan` (owned from here). When the queue is full its
  // oldest plan is dropped with one warning; the newest plan is never the one dropped. The
  // owner is the only producer.
  Pushed push_plan(T* plan) {
    Pushed out;
    out.freed = drain_retired();
    while (!plans_.push(plan)) {
      T* oldest = nullptr;
      if (!out.dropped && plans_.pop(oldest)) {
        free_(oldest);
        out.dropped = true;
        continue;
      }
      // Room is being made: an adoption has claimed its cell and is about to release it. One
      // drop per push is enough; more would throw away plans the audio side is taking.
      std::this_thread::yield();
    }
    if (out.dropped) detail::warn_plan_dropped();
    return out;
  }
  Pushed push_plan(std::unique_ptr<T> plan) { return push_plan(plan.release()); }

  // Frees every plan the audio side has handed back; their count.
  std::size_t drain_retired() {
    std::size_t n = 0;
    T* p = nullptr;
    while (retired_.pop(p)) {
      free_(p);
      ++n;
    }
    return n;
  }

  // ----- audio side -----

  // The oldest queued plan, now owned by the caller, or null.
  T* pop_plan() noexcept {
    T* p = nullptr;
    return plans_.pop(p) ? p : nullptr;
  }

  // Hands a replaced plan back. False when the retired queue was full and the plan was freed
  // here, on the caller's thread.
  bool retire(T* plan) {
    if (retired_.push(plan)) return true;
    free_(plan);
    return false;
  }

 private:
  Free free_;
  BoundedQueue<T*> plans_;
  BoundedQueue<T*> retired_;
};

using PlanQueue = BasicPlanQueue<Plan>;

}  // namespace engine::plan
