/*
 * Decides whether a new list of follower devices or a new master can be accepted, and gives the
 * first fault as text for the user, or nothing when there is none. Both checks only read what the
 * caller passes in. follower_state links a listed device to its reported state by id, which the
 * sample-rate test relies on.
 */
#include "src/proto/records/devices/secondary.hpp"

#include "src/proto/records/chars.hpp"
#include "src/proto/records/naming_text.hpp"

namespace proto {

const DeviceState* follower_state(std::span<const SecondaryState> states, std::string_view id) {
  for (const auto& s : states)
    if (s.id == id) return &s.state;
  return nullptr;
}

std::optional<std::string> secondaries_refusal(std::span<const Secondary> list,
                                               const FollowerCheck& check) {
  if (list.size() > kMaxSecondaries)
    return "at most " + std::to_string(kMaxSecondaries) + " secondary devices";
  // This has to come before the tests below, which read the master's name and id through the
  // pointer.
  if (!check.master) return "pick a master device first";
  // While a follower holds the clock, the new list must still contain it. Its name is looked up in
  // the list now in force, with its id as the fallback when it is not there.
  if (check.acting_master) {
    const std::string& acting = *check.acting_master;
    bool kept = false;
    for (const auto& s : list) kept = kept || s.device.id == acting;
    if (!kept) {
      std::string name = acting;
      for (const auto& s : check.current)
        if (s.device.id == acting) {
          name = s.device.name;
          break;
        }
      const std::string& master = check.master->name;
      return text::fill("{} holds the clock while {} is away: make {} the master again first",
                        {name, master, master});
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DeviceInfo& d = list[i].device;
    // The id is limited in bytes but the name in characters, so a name with multi-byte characters
    // may take more bytes than its limit.
    if (d.id.size() > kDeviceIdBytes) return "that device id is too long";
    if (count_chars(d.name) > kDeviceNameChars) return "that device name is too long";
    if (d.id == check.master->id) return d.name + " is the master device";
    for (std::size_t j = 0; j < i; ++j)
      if (list[j].device.id == d.id) return d.name + " is listed twice";
  }
  // Rates are compared only when both devices are open. A follower without a report, or one that
  // is not open, passes whatever its rate may turn out to be.
  const auto* clock = check.clock_state ? open_of(*check.clock_state) : nullptr;
  if (clock) {
    for (const auto& s : list) {
      // Drift-corrected followers are resampled and may run at another rate; a Locked one at 44100
      // Hz beside a clock at 48000 Hz is refused.
      if (s.clock != Clock::Locked) continue;
      const DeviceState* state = follower_state(check.states, s.device.id);
      const auto* open = state ? open_of(*state) : nullptr;
      if (open && open->rate != clock->rate)
        return text::fill(
            "Locked needs the same sample rate: {} runs at {} Hz, the master at {} Hz",
            {s.device.name, std::to_string(open->rate), std::to_string(clock->rate)});
    }
  }
  return std::nullopt;
}

std::optional<std::string> select_device_refusal(const std::optional<DeviceInfo>& device,
                                                 std::span<const Secondary> secondaries) {
  // No device means clearing the master, which is allowed only with an empty follower list.
  if (!device) {
    if (!secondaries.empty()) return "pick a master or remove the secondary devices first";
    return std::nullopt;
  }
  for (const auto& s : secondaries)
    if (s.device.id == device->id)
      return device->name + " is a secondary device: take it out of the list first";
  return std::nullopt;
}

}  // namespace proto

CV_SERDE_INSTANTIATE(proto::Clock)
CV_SERDE_INSTANTIATE(proto::Secondary)
CV_SERDE_INSTANTIATE(proto::SecondaryState)
