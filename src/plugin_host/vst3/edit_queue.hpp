#pragma once
// Parameter edits from a plug-in's editor on their way to the lane: a bounded lock-free
// queue that any thread may push to and pop from. When it is full the oldest edit goes, so
// the newest value of a parameter is never lost to a burst.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace plugin_host::vst3 {

struct Edit {
  std::uint32_t id = 0;
  double value = 0;
  bool operator==(const Edit&) const = default;
};

class EditQueue {
 public:
  static constexpr std::size_t kSlots = 1024;
  EditQueue();
  bool try_push(Edit e);
  // Pushes, dropping the oldest entries while the queue is full.
  void push_overwrite(Edit e);
  std::optional<Edit> pop();

 private:
  struct Slot {
    std::atomic<std::size_t> seq;
    Edit edit;
  };
  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace plugin_host::vst3
