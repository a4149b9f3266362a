/*
 * Finds the display name for a counter row and instantiates the row's serde code.
 */
#include "src/proto/records/devices/device_counts.hpp"

namespace proto {

std::string counts_name(std::string_view id, const DeviceInfo* master,
                        std::span<const Secondary> secondaries) {
  // A null master is skipped; the master wins over a follower with the same id.
  if (master && master->id == id) return master->name;
  for (const auto& s : secondaries)
    if (s.device.id == id) return s.device.name;
  return std::string(id);
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::DeviceCounts)
