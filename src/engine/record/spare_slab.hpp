#pragma once
// A take's slab made ahead of its start. Making a slab resident costs about 1 ms per 1.2 MB
// (≈ 320 ms for 256 tracks at 96 kHz), too long for the owner's task, which also turns the
// meters every 33 ms. While the recorder is idle the owner asks for the slab the next start
// would want; a helper thread makes it, and the start takes it when its shape still fits.

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "src/engine/record/slab.hpp"

namespace engine::record {

struct SlabShape {
  std::size_t channels = 0;
  std::size_t capacity = 0;
  bool operator==(const SlabShape&) const = default;
};

class SpareSlab {
 public:
  // Runs `job` beside the caller; false when no thread could be started.
  using Spawn = std::function<bool(std::function<void()>)>;

  // A detached helper thread ("slab").
  static bool spawn_thread(std::function<void()> job);

  // Asks for a slab of `shape` to be ready; returns at once. A spare of another shape is let
  // go; while one is being made, the new wish is made after it.
  static void want(const std::shared_ptr<SpareSlab>& self, SlabShape shape, const Spawn& spawn);
  // The ready slab of `shape`, or none (then the caller makes one). Nothing is wanted after:
  // the spare is not held beside a recording take's slab.
  std::shared_ptr<Slab> take(SlabShape shape);
  // A slab of `shape` waits to be taken.
  bool ready(SlabShape shape) const;

 private:
  void make();

  mutable std::mutex mu_;
  std::optional<SlabShape> wanted_;
  std::shared_ptr<Slab> ready_;
  bool busy_ = false;
};

}  // namespace engine::record
