#pragma once
// The engine cycle as the pacer sees it, without the engine's plan types.

#include <cstdint>
#include <span>

namespace engine::net {

// What the pacer runs once per tick in clock mode; the engine's plan type stays out of the
// pacer. Implementations never allocate, lock or block; one that throws ends the pace loop
// with the endpoint marked failed.
class CoreRunner {
 public:
  virtual ~CoreRunner() = default;
  virtual void run(std::span<const float> input, bool real, std::span<float> output,
                   std::uint64_t host) = 0;
};

// A follower endpoint's two directions to the engine's clock device, as the pacer drives them
// (the resampling directions of the follower link). `out` fills frames of the endpoint's output
// from the engine, `in` takes one tick of received input; `resync` asks both to start over
// after the grid locked again.
class Directions {
 public:
  virtual ~Directions() = default;
  virtual bool has_out() const = 0;
  virtual bool has_in() const = 0;
  virtual void out(std::span<float> frames, std::uint32_t count, std::uint64_t host) = 0;
  virtual void in(std::span<const float> frames, std::uint32_t count, std::uint64_t host) = 0;
  virtual void resync() = 0;
};

}  // namespace engine::net
