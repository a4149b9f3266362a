/*
 * Puts the device list in its fixed order and instantiates the serde code of the device records.
 */
#include "src/proto/records/devices/device.hpp"

#include <algorithm>
#include <tuple>

namespace proto {

void sort_devices(std::vector<DeviceInfo>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
    // The id is compared only when the names are equal; entries equal in both keep their given
    // order.
    return std::tie(a.name, a.id) < std::tie(b.name, b.id);
  });
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::DeviceInfo)
CV_SERDE_INSTANTIATE(proto::DeviceBlock)
CV_SERDE_INSTANTIATE(proto::DeviceBlockPair)
