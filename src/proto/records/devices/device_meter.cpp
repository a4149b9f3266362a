/*
 * Supplies the derived values of a device meter: the meter of a lost follower, the length of a
 * frame and the slip count.
 */
#include "src/proto/records/devices/device_meter.hpp"

#include <algorithm>
#include <limits>

namespace proto {

DeviceMeter lost_meter(std::string id) {
  DeviceMeter m;
  m.id = std::move(id);
  m.lock = Lock::Lost;
  return m;
}

float frame_ms(const DeviceState& clock) {
  if (const auto* open = open_of(clock)) {
    // A rate of 0 would otherwise divide by zero.
    const std::uint32_t rate = open->rate < 2 ? 1 : open->rate;
    return 1000.0f / static_cast<float>(rate);
  }
  return 1000.0f / 48000.0f;
}

std::uint32_t meter_slips(std::optional<std::uint32_t> centred_in,
                          std::optional<std::uint32_t> centred_out) {
  std::uint64_t sum = 0;
  // A count of 0 is skipped, since 0 - 1 would wrap to 4294967295. Counts of 1 and 3 give 0 + 2 =
  // 2 slips.
  for (auto c : {centred_in, centred_out})
    if (c && *c > 0) sum += *c - 1;
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::DeviceMeter)
