#pragma once
// The engine's device watcher: posts the host's device list (and which devices only record)
// to the owner at start and after every device that arrives or leaves.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/audio/clock.hpp"
#include "src/engine/device/watch.hpp"
#include "src/proto/records/devices/device.hpp"

namespace engine::device {

struct HostDevices {
  std::vector<proto::DeviceInfo> devices;  // by name, then id
  std::vector<std::string> input_only;     // ids, in the order of `devices`
  bool operator==(const HostDevices&) const = default;
};

// Sends to the owner; false when the owner has ended.
using PostDevices = std::function<bool(HostDevices)>;

using Known = std::map<std::string, proto::DeviceInfo>;

// The first list: outputs, then inputs not among them, sorted by name, then id.
std::vector<proto::DeviceInfo> list_devices(const ostrell::snapshot::DeviceSnapshot& s);
// Plays nothing, records something, not an "asio:" device (asked of the host each time).
bool input_only(const std::string& id);
bool post_devices(const Known& known, const PostDevices& post);

// The watcher's body: lists, posts, then follows the watcher's events until a posting is
// refused or the watcher ends. `clock` paces the watcher.
void watch_devices(const PostDevices& post, const audio_io::WaitClock& clock);
// Runs watch_devices on a detached thread.
void spawn_watcher(PostDevices post);

}  // namespace engine::device
