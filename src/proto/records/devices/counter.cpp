/*
 * Grows an event count that sticks at its top instead of wrapping, stamped with the caller's time.
 */
#include "src/proto/records/devices/counter.hpp"

#include <limits>

namespace proto {

void Count::add(std::uint32_t by, std::uint64_t now) {
  if (by == 0) return;
  constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
  // Comparing with the room left avoids overflow: at n = 4294967290 the room is 5, so adding 10
  // gives the top.
  n = by > top - n ? top : n + by;
  at = now;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Count)
