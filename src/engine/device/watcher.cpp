/*
 * Keeps an owner informed of the host's audio devices. A map of known devices is seeded from one
 * snapshot and then edited by the watcher's connect and disconnect events. After the seeding and
 * after each such event the whole map is posted again, not the difference. The owner ends the loop
 * by refusing a posting.
 */
#include "src/engine/device/watcher.hpp"

#include <algorithm>
#include <thread>

#include "src/engine/audio/log.hpp"

namespace engine::device {

namespace {
void by_name(std::vector<proto::DeviceInfo>& v) {
  // The list comes out of a map in id order, so a stable sort by name alone leaves equal names
  // ordered by id, as list_devices does.
  std::stable_sort(v.begin(), v.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
}
}  // namespace

std::vector<proto::DeviceInfo> list_devices(const ostrell::snapshot::DeviceSnapshot& s) {
  std::vector<proto::DeviceInfo> out;
  for (const auto& [id, d] : s.outputs) out.push_back({d.id, d.name});
  for (const auto& [id, d] : s.inputs)
    if (!s.outputs.count(id)) out.push_back({d.id, d.name});
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.id < b.id;
  });
  return out;
}

bool input_only(const std::string& id) {
  // An "asio:" id is answered from its prefix, before the host is asked to find the device.
  if (id.compare(0, 5, "asio:") == 0) return false;
  auto d = audio_io::find_device(id);
  if (!d) return false;
  auto outs = (*d)->configs(audio_io::Direction::Output);
  // A failed query counts as not input-only, so a device is flagged only when its empty output
  // list was actually read.
  if (!outs || !outs->empty()) return false;
  auto ins = (*d)->configs(audio_io::Direction::Input);
  return ins && !ins->empty();
}

bool post_devices(const Known& known, const PostDevices& post) {
  HostDevices h;
  for (const auto& [id, info] : known) h.devices.push_back(info);
  by_name(h.devices);
  for (const auto& d : h.devices)
    if (input_only(d.id)) h.input_only.push_back(d.id);
  return post(std::move(h));
}

void watch_devices(const PostDevices& post, const audio_io::WaitClock& clock) {
  Known known;
  for (auto& d : list_devices(ostrell::snapshot::build_snapshot())) known[d.id] = d;
  if (!post_devices(known, post)) return;
  ostrell::AudioDeviceWatcher watcher(clock);
  auto queue = watcher.start();
  while (auto e = queue.receive()) {
    if (auto* a = std::get_if<ostrell::event::Added>(&*e)) {
      audio::audio_log().info("device connected device={} ({})", a->device.name, a->device.id);
      known[a->device.id] = proto::DeviceInfo{a->device.id, a->device.name};
    } else if (auto* r = std::get_if<ostrell::event::Removed>(&*e)) {
      audio::audio_log().info("device disconnected device={} ({})", r->device.name,
                              r->device.id);
      known.erase(r->device.id);
    } else {
      // Other events post nothing, so an owner that has ended is noticed at the next arrival or
      // departure.
      continue;
    }
    if (!post_devices(known, post)) break;
  }
}

void spawn_watcher(PostDevices post) {
  std::thread([post = std::move(post)] {
    watch_devices(post, audio_io::MonotonicWaitClock::instance());
  }).detach();
}

}  // namespace engine::device
