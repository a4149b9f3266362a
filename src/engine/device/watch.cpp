/*
 * Turns the polled device lists of the audio hosts into a stream of events. The watcher's thread
 * builds a snapshot per period, and changes() first fills the gaps of unreadable hosts from the
 * previous one, then compares the two. The new snapshot, gaps filled, becomes the base of the next
 * pass.
 */
#include "src/engine/device/watch.hpp"

#include <algorithm>
#include <cctype>

namespace ostrell {
namespace snapshot {
namespace {

std::string prefix_of(const audio_io::Host& h) { return std::string(h.name()) + ":"; }

void collect(audio_io::Direction dir, Failed& failed, Devices& devices, Defaults& defaults) {
  for (const auto& host : audio_io::hosts()) {
    auto list = host->devices();
    if (!list) {
      // An unreadable host is noted and skipped, default included. Its missing devices would
      // otherwise look like removals.
      failed.emplace_back(prefix_of(*host), std::string(host->name()));
      continue;
    }
    for (const auto& d : *list) {
      auto ranges = d->configs(dir);
      // A device counts for a direction only if it has a configuration there, so one that cannot
      // record stays out of the inputs.
      if (ranges && !ranges->empty()) {
        AudioDevice a = device_from_host(*d);
        devices[a.id] = a;
      }
    }
    const auto def = host->default_device(dir);
    defaults[std::string(host->name())] =
        def ? std::optional<std::string>(device_from_host(*def).id) : std::nullopt;
  }
}

}  // namespace

AudioDevice device_from_host(const audio_io::Device& d) {
  AudioDevice a;
  a.id = d.id();
  a.name = d.name();
  if (a.name.empty()) a.name = a.id;
  return a;
}

DeviceSnapshot build_snapshot() {
  DeviceSnapshot s;
  collect(audio_io::Direction::Output, s.failed_outputs, s.outputs, s.default_outputs);
  collect(audio_io::Direction::Input, s.failed_inputs, s.inputs, s.default_inputs);
  return s;
}

void carry_over(Failed failed, const Devices& prev, const Defaults& prev_defaults, Devices& next,
                Defaults& next_defaults) {
  for (const auto& [prefix, host] : failed) {
    for (const auto& [id, dev] : prev)
      if (id.compare(0, prefix.size(), prefix) == 0) next[id] = dev;
    if (auto it = prev_defaults.find(host); it != prev_defaults.end())
      next_defaults[host] = it->second;
  }
}

AudioDevice resolve_device_by_id(const std::string& id, const Devices& devices) {
  // The snapshot answers first, then the hosts; an id unknown to both stands in as its own name,
  // so the event still has a device.
  if (auto it = devices.find(id); it != devices.end()) return it->second;
  if (auto d = audio_io::find_device(id)) return device_from_host(**d);
  return AudioDevice{id, id};
}

std::vector<AudioDeviceEvent> changes(DeviceSnapshot& prev, DeviceSnapshot& next) {
  carry_over(next.failed_outputs, prev.outputs, prev.default_outputs, next.outputs,
             next.default_outputs);
  carry_over(next.failed_inputs, prev.inputs, prev.default_inputs, next.inputs,
             next.default_inputs);
  std::vector<AudioDeviceEvent> out;
  for (const auto& [id, d] : next.outputs)
    if (!prev.outputs.count(id)) out.emplace_back(event::Added{d});
  for (const auto& [id, d] : next.inputs)
    if (!prev.inputs.count(id) && !next.outputs.count(id)) out.emplace_back(event::Added{d});
  for (const auto& [id, d] : prev.outputs)
    if (!next.outputs.count(id)) out.emplace_back(event::Removed{d});
  for (const auto& [id, d] : prev.inputs)
    if (!next.inputs.count(id) && !prev.outputs.count(id)) out.emplace_back(event::Removed{d});
  const auto defaults = [&](const Defaults& was, const Defaults& now, const Devices& devs,
                            bool output) {
    for (const auto& [host, id] : now) {
      std::optional<std::string> old;
      if (auto it = was.find(host); it != was.end()) old = it->second;
      // A host seen for the first time without a default compares equal to "none" and sends
      // nothing.
      if (old == id) continue;
      const AudioDevice d = id ? resolve_device_by_id(*id, devs) : AudioDevice{};
      if (output)
        out.emplace_back(event::DefaultOutputChanged{d});
      else
        out.emplace_back(event::DefaultInputChanged{d});
    }
  };
  defaults(prev.default_outputs, next.default_outputs, next.outputs, true);
  defaults(prev.default_inputs, next.default_inputs, next.inputs, false);
  return out;
}

}  // namespace snapshot

AudioDeviceWatcher::~AudioDeviceWatcher() {
  stop_->store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

EventQueue::Receiver AudioDeviceWatcher::start() {
  auto [events, received] = EventQueue::make();
  // The thread holds its own copies of the stop flag and the clock pointer and never touches the
  // watcher. Call start() once: assigning over a running std::thread ends the process.
  thread_ = std::thread([events = std::move(events), stop = stop_, clock = clock_] {
    // The first snapshot is only the base: devices present at the start produce no events.
    snapshot::DeviceSnapshot prev = snapshot::build_snapshot();
    for (;;) {
      clock->sleep_until(clock->now_ns() + kPeriodNs);
      // Checked right after the sleep, so a stop skips the next poll.
      if (stop->load(std::memory_order_relaxed)) break;
      snapshot::DeviceSnapshot next = snapshot::build_snapshot();
      for (auto& e : snapshot::changes(prev, next)) events.send(std::move(e));
      prev = std::move(next);
    }
    events.shut();
  });
  // The move is spelled out because a structured binding is not moved implicitly on return.
  return std::move(received);
}

}  // namespace ostrell
