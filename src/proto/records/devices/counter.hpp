#pragma once
// One event counter with the time of its latest increase: the element of the engine's,
// the devices' and the network endpoints' counters.

#include <cstdint>

#include "src/serde/serde.hpp"

namespace proto {

struct Count {
  std::uint32_t n = 0;
  std::uint64_t at = 0;  // Unix seconds of the latest increase; 0 while n never grew

  // Adds `by` occurrences seen at `now`, saturating at 4294967295. Adding nothing leaves
  // the time alone; a saturated count still moves its time on.
  void add(std::uint32_t by, std::uint64_t now);

  bool operator==(const Count&) const = default;
};
CV_RECORD(Count, n, at)

}  // namespace proto

CV_SERDE_EXTERN(proto::Count)
