#pragma once
// The plan hand-over of one stream: the owner pushes boxed plans, the audio side adopts them
// oldest first and hands every replaced plan back through the retired queue, so plans are freed
// on the owner's side. Both queues are bounded and lock-free. The plan queue has several
// consumers: the owner pops the oldest plan to make room while the audio side pops to adopt;
// a queue with one consumer would free a plan twice there.

#include <cstddef>
#include <memory>
#include <thread>

#include "platform/rt/queues.hpp"

namespace engine::plan {

struct Plan;

namespace detail {
// Logs "plan queue full: a plan was dropped, its fades may step" on the engine's log.
void warn_plan_dropped();
}  // namespace detail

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
  rt::BoundedMpmc<T*> plans_;
  rt::BoundedMpmc<T*> retired_;
};

using PlanQueue = BasicPlanQueue<Plan>;

}  // namespace engine::plan
