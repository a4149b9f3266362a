/*
 * Ranks strips by how much trouble their plug-ins made and cuts the ranking to a limit. One
 * comparison function defines the order, and the sort relies on it.
 */
#include "src/proto/records/devices/counters.hpp"

#include <algorithm>
#include <limits>

namespace proto {

namespace {

std::uint32_t gone(const StripRow& r) {
  // Summed in 64 bits, because two 32-bit counts can exceed 32 bits before the clamp.
  const std::uint64_t sum = std::uint64_t{r.crashed.n} + r.hung.n;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

bool worse_strip(const StripRow& a, const StripRow& b) {
  if (gone(a) != gone(b)) return gone(a) > gone(b);
  if (a.late.n != b.late.n) return a.late.n > b.late.n;
  // Ids settle full ties, so std::sort, which is not stable, still gives a repeatable order for
  // distinct ids.
  return a.id < b.id;
}

std::vector<StripRow> worst_strips(std::vector<StripRow> rows, std::size_t limit) {
  std::sort(rows.begin(), rows.end(), worse_strip);
  // Without the check, resize would pad a shorter list with empty rows.
  if (rows.size() > limit) rows.resize(limit);
  return rows;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::EngineCounts)
CV_SERDE_INSTANTIATE(proto::StripRow)
CV_SERDE_INSTANTIATE(proto::StripTotals)
CV_SERDE_INSTANTIATE(proto::LoadCounts)
CV_SERDE_INSTANTIATE(proto::Counters)
