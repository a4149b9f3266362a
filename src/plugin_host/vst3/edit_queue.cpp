/*
 * A ring in which a slot's sequence number equals the push position when it is free and one more
 * when it is filled. try_push and pop claim a position by advancing tail_ or head_, then hand the
 * slot on with a release store that the other side's acquire load pairs with.
 */
#include "src/plugin_host/vst3/edit_queue.hpp"

namespace plugin_host::vst3 {

// A sequence number per slot tells producers and consumers whose turn the slot is, so
// neither side ever waits on the other.
EditQueue::EditQueue() {
  for (std::size_t i = 0; i < kSlots; ++i) slots_[i].seq.store(i, std::memory_order_relaxed);
}

bool EditQueue::try_push(Edit e) {
  std::size_t pos = tail_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = slots_[pos % kSlots];
    const std::size_t seq = s.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos);
    if (diff == 0) {
      if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        s.edit = e;
        s.seq.store(pos + 1, std::memory_order_release);
        return true;
      }
    } else if (diff < 0) {
      return false;
    } else {
      pos = tail_.load(std::memory_order_relaxed);
    }
  }
}

void EditQueue::push_overwrite(Edit e) {
  while (!try_push(e)) (void)pop();
}

std::optional<Edit> EditQueue::pop() {
  std::size_t pos = head_.load(std::memory_order_relaxed);
  for (;;) {
    Slot& s = slots_[pos % kSlots];
    const std::size_t seq = s.seq.load(std::memory_order_acquire);
    const auto diff = static_cast<std::ptrdiff_t>(seq) - static_cast<std::ptrdiff_t>(pos + 1);
    if (diff == 0) {
      if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
        const Edit e = s.edit;
        // Frees the slot for the push one lap later: slot 5, filled at position 5 and marked 6,
        // becomes 1029, the next tail value that maps to it.
        s.seq.store(pos + kSlots, std::memory_order_release);
        return e;
      }
    } else if (diff < 0) {
      return std::nullopt;
    } else {
      pos = head_.load(std::memory_order_relaxed);
    }
  }
}

}  // namespace plugin_host::vst3
