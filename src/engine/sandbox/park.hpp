#pragma once
// Released member records wait here until the audio side has run a plan generation without
// them. A plan freed on the audio thread (the retired-plan queue full) then never drops the
// last reference to a record, so no audio thread ever unmaps or unlinks a segment.
// Owner task only.

#include <cstdint>
#include <memory>
#include <vector>

#include "src/engine/sandbox/rt.hpp"

namespace engine::sandbox {

class Parking {
 public:
  // `rt` left the pool while plan generation `generation` was the newest one handed to the
  // audio side: a plan of that generation or older may still hold it.
  void park(std::shared_ptr<SandboxRt> rt, std::uint32_t generation);
  // The audio side has adopted generation `adopted`: records released before it are dropped
  // here, on the owner task, when nothing else holds them any more. Gives how many went.
  std::size_t sweep(std::uint32_t adopted);
  std::size_t size() const { return parked_.size(); }

 private:
  struct Entry {
    std::shared_ptr<SandboxRt> rt;
    std::uint32_t generation = 0;
  };
  std::vector<Entry> parked_;
};

}  // namespace engine::sandbox
