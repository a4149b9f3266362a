#pragma once
// Snapshots of every registered audio host (which devices play, which record, the defaults)
// and the watcher thread that compares one snapshot with the next every 2 s and sends one
// event per difference. Polling only.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "platform/audio/audio_io.hpp"
#include "platform/audio/clock.hpp"
#include "platform/rt/queues.hpp"

namespace ostrell {

struct AudioDevice {
  std::string id;
  std::string name;
  bool operator==(const AudioDevice&) const = default;
};

namespace event {
struct Added {
  AudioDevice device;
  bool operator==(const Added&) const = default;
};
struct Removed {
  AudioDevice device;
  bool operator==(const Removed&) const = default;
};
struct DefaultInputChanged {
  AudioDevice device;
  bool operator==(const DefaultInputChanged&) const = default;
};
struct DefaultOutputChanged {
  AudioDevice device;
  bool operator==(const DefaultOutputChanged&) const = default;
};
}  // namespace event
using AudioDeviceEvent = std::variant<event::Added, event::Removed, event::DefaultInputChanged,
                                      event::DefaultOutputChanged>;

namespace snapshot {

// (id prefix, host name)
using Failed = std::vector<std::pair<std::string, std::string>>;
using Devices = std::map<std::string, AudioDevice>;                 // by id
using Defaults = std::map<std::string, std::optional<std::string>>;  // host name → id

struct DeviceSnapshot {
  Failed failed_outputs, failed_inputs;
  Devices outputs, inputs;
  Defaults default_outputs, default_inputs;
};

// Every registered host, outputs first, then inputs. Never fails.
DeviceSnapshot build_snapshot();
AudioDevice device_from_host(const audio_io::Device& d);
// Keeps the previous devices and default of every host whose list could not be read.
void carry_over(Failed failed, const Devices& prev, const Defaults& prev_defaults, Devices& next,
                Defaults& next_defaults);
AudioDevice resolve_device_by_id(const std::string& id, const Devices& devices);
// The events of one pass, in the six groups' order. A device listed both ways is reported by
// the output groups only (matched by id, so a second unit of a model still shows).
std::vector<AudioDeviceEvent> changes(DeviceSnapshot& prev, DeviceSnapshot& next);

}  // namespace snapshot

// The watcher's events: sent by its thread, received by the device manager, closed when the
// thread ends.
using EventQueue = rt::MpscChannel<AudioDeviceEvent>;

class DeviceWatcher {
 public:
  virtual ~DeviceWatcher() = default;
  virtual EventQueue::Receiver start() = 0;
};

// Polls every 2 s on `clock`; dropping it sets the stop flag and joins the thread (after its
// current sleep).
class AudioDeviceWatcher final : public DeviceWatcher {
 public:
  static constexpr std::uint64_t kPeriodNs = 2'000'000'000;
  explicit AudioDeviceWatcher(
      const audio_io::WaitClock& clock = audio_io::MonotonicWaitClock::instance())
      : clock_(&clock) {}
  ~AudioDeviceWatcher() override;
  EventQueue::Receiver start() override;

 private:
  const audio_io::WaitClock* clock_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread thread_;
};

}  // namespace ostrell
