/*
 * Derives a configured link's device id and display name and joins them as a DeviceInfo, so id 2
 * without a name becomes "link:2", shown as "Tessarine".
 */
#include "src/proto/records/devices/link.hpp"

#include "src/proto/records/devices/device.hpp"

namespace proto {

std::string LinkConfig::device_name() const {
  return std::string(kPrefix) + std::to_string(id);
}

std::string LinkConfig::shown_name() const {
  return name.empty() ? std::string(kDefaultShownName) : name;
}

DeviceInfo LinkConfig::device() const {
  return DeviceInfo{device_name(), shown_name()};
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::LinkConfig)
CV_SERDE_INSTANTIATE(proto::LinkStatus)
CV_SERDE_INSTANTIATE(proto::LinkWant)
