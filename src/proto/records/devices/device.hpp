#pragma once
// An audio device as the console knows it, and how the block size of one device is chosen.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/records/limits.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// `id` is the identity every lookup uses ("coreaudio:" plus the device uid, "aoip:" plus an
// endpoint number, "link:" plus a link number); `name` is only for people.
struct DeviceInfo {
  std::string id;
  std::string name;
  bool operator==(const DeviceInfo&) const = default;
};
CV_RECORD(DeviceInfo, id, name)

namespace device_block {
// The device keeps the block size it has.
struct Own {
  bool operator==(const Own&) const = default;
};
CV_UNIT(Own)
// The device runs with exactly this many frames per callback.
struct Frames {
  std::uint32_t frames = 0;
  bool operator==(const Frames&) const = default;
};
CV_NEWTYPE(Frames, frames)
}  // namespace device_block

struct DeviceBlock : std::variant<device_block::Own, device_block::Frames> {
  using variant::variant;
  bool operator==(const DeviceBlock&) const = default;
};
CV_VARIANT(DeviceBlock)

// The order of the state's `devices`: by name, ties by id, both compared byte by byte.
void sort_devices(std::vector<DeviceInfo>& devices);

// One entry of the state's `device_blocks`: a device id and its block choice.
using DeviceBlockPair = std::pair<std::string, DeviceBlock>;

}  // namespace proto

CV_SERDE_EXTERN(proto::DeviceInfo)
CV_SERDE_EXTERN(proto::DeviceBlock)
CV_SERDE_EXTERN(proto::DeviceBlockPair)
