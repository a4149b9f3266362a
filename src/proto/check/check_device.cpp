// The clock device and its followers: which device holds the clock, which follow it, and
// which follower stands in as the backup clock. Opening the devices is the engine's work.

#include "src/proto/check/check_device.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/naming_text.hpp"

namespace proto {

namespace {

constexpr std::string_view kLinkPrefix = "link:";

// Devices that cannot hold the clock; the arms ask the two questions in their own order.
std::optional<std::string> follow_only(const MixerState& state, const DeviceInfo& device) {
  if (std::find(state.input_only.begin(), state.input_only.end(), device.id) !=
      state.input_only.end())
    return device.name + " can't hold the clock: it can only follow another device";
  return std::nullopt;
}
std::optional<std::string> link_follows(const DeviceInfo& device) {
  if (link_device(device.id))
    return device.name + " can't hold the clock: a Tessarine follows the engine";
  return std::nullopt;
}

// The result points into the caller's list and lasts no longer than it; null when no entry has the
// id.
const Secondary* follower(std::span<const Secondary> list, std::string_view id) {
  for (const auto& s : list)
    if (s.device.id == id) return &s;
  return nullptr;
}

std::string at_most_followers() {
  return "at most " + std::to_string(kMaxSecondaries) + " secondary devices";
}

}  // namespace

// The acting master comes before the selected device, which stays selected while another stands in
// for it. The pointer leads into the state; null means nothing holds the clock.
const std::string* clock_id(const MixerState& state) {
  if (state.acting_master) return &*state.acting_master;
  if (state.device) return &state.device->id;
  return nullptr;
}

bool link_device(std::string_view id) {
  return id.size() >= kLinkPrefix.size() && id.starts_with(kLinkPrefix);
}

// The master comes first, then the followers in list order. The pointers lead into the state, so
// use them before it changes.
std::vector<const DeviceInfo*> devices_in_use(const MixerState& state) {
  std::vector<const DeviceInfo*> list;
  if (state.device) list.push_back(&*state.device);
  for (const auto& s : state.secondaries) list.push_back(&s.device);
  return list;
}

// The clock holder's state is kept in device_state and the other devices' in secondary_states, so
// the id decides where to look. While an acting master holds the clock, the selected device is
// looked up among the followers. No value means the device isn't open.
std::optional<std::uint32_t> open_rate(const MixerState& state, std::string_view id) {
  if (const std::string* clock = clock_id(state); clock && *clock == id) {
    if (const auto* open = open_of(state.device_state)) return open->rate;
    return std::nullopt;
  }
  const DeviceState* s = follower_state(state.secondary_states, id);
  if (const auto* open = s ? open_of(*s) : nullptr) return open->rate;
  return std::nullopt;
}

// Compares each Locked entry that is open with the given rate. At 48000, a Locked follower running
// at 44100 is refused, while a drift-corrected one or one that isn't open passes. With clock_open
// false there is no rate to compare, and rate is ignored.
std::optional<std::string> check_locked_rates(const MixerState& state,
                                              std::span<const Secondary> list, bool clock_open,
                                              std::uint32_t rate) {
  if (!clock_open) return std::nullopt;
  const std::string* clock = clock_id(state);
  for (const auto& entry : list) {
    if (entry.clock != Clock::Locked) continue;
    std::optional<std::uint32_t> now;
    const auto* open = open_of(state.device_state);
    // An entry may be the very device that holds the clock, such as an acting master still in the
    // list; its rate is then in device_state.
    if (clock && *clock == entry.device.id && open) {
      now = open->rate;
    } else if (const DeviceState* s = follower_state(state.secondary_states, entry.device.id)) {
      if (const auto* o = open_of(*s)) now = o->rate;
    }
    if (now && *now != rate)
      return text::fill("Locked needs the same sample rate: {} runs at {} Hz, the master at {} Hz",
                        {entry.device.name, std::to_string(*now), std::to_string(rate)});
  }
  return std::nullopt;
}

Outcome arm(const MixerState& state, const cmd::SelectDevice& c) {
  if (auto bad = select_device_refusal(c.device, state.secondaries)) return refuse(std::move(*bad));
  if (!c.device) {
    if (!state.device) return {};
    return delta::DeviceSelected{std::nullopt};
  }
  const DeviceInfo& picked = *c.device;
  if (auto bad = follow_only(state, picked)) return refuse(std::move(*bad));
  if (auto bad = link_follows(picked)) return refuse(std::move(*bad));
  // Picking the selected device again means something only while an acting master stands in for
  // it.
  if (state.device && state.device->id == picked.id) {
    if (!state.acting_master) return {};
    // The master is back: it takes the clock over from the acting master.
    const auto rate = open_rate(state, picked.id);
    // Its own rate becomes the one the Locked followers must match, so it has to be open before it
    // can take the clock back.
    if (!rate) return refuse(picked.name + " isn't open yet");
    if (auto bad = check_locked_rates(state, state.secondaries, true, *rate))
      return refuse(std::move(*bad));
    return delta::ActingMaster{std::nullopt};
  }
  return delta::DeviceSelected{picked};
}

Outcome arm(const MixerState& state, const cmd::SetSecondaries& c) {
  const auto& list = c.secondaries;
  if (list.size() > kMaxSecondaries) return refuse(at_most_followers());
  if (!state.device) return refuse("pick a master device first");
  const DeviceInfo& master = *state.device;
  if (state.acting_master) {
    const std::string& acting = *state.acting_master;
    // Refused only when this command would drop the acting master. One that wasn't in the old list
    // doesn't block the change.
    if (follower(state.secondaries, acting) && !follower(list, acting)) {
      std::string name = acting;
      for (const DeviceInfo* d : devices_in_use(state))
        if (d->id == acting) {
          name = d->name;
          break;
        }
      return refuse(
          text::fill("{} holds the clock while {} is away: make {} the master again first",
                     {name, master.name, master.name}));
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const DeviceInfo& d = list[i].device;
    if (d.id.size() > kDeviceIdBytes) return refuse("that device id is too long");
    if (count_chars(d.name) > kDeviceNameChars) return refuse("that device name is too long");
    if (d.id == master.id) return refuse(d.name + " is the master device");
    // Comparing with the earlier entries finds every pair once; the size limit above keeps the
    // nested loop short.
    for (std::size_t j = 0; j < i; ++j)
      if (list[j].device.id == d.id) return refuse(d.name + " is listed twice");
  }
  const auto* open = open_of(state.device_state);
  // The 0 is never compared: the check returns at once when the clock device isn't open.
  if (auto bad = check_locked_rates(state, list, open != nullptr, open ? open->rate : 0))
    return refuse(std::move(*bad));
  // The comparison includes order, so the same followers in a new order still make a delta.
  if (list == state.secondaries) return {};
  return delta::Secondaries{list};
}

Outcome arm(const MixerState& state, const cmd::MakeMaster& c) {
  if (!state.device) return refuse("there is no master to swap with");
  const std::string& id = c.device;
  const bool acting = state.acting_master && *state.acting_master == id;
  const DeviceInfo* picked = nullptr;
  std::optional<std::size_t> place;
  for (std::size_t i = 0; i < state.secondaries.size(); ++i)
    if (state.secondaries[i].device.id == id) {
      picked = &state.secondaries[i].device;
      place = i;
      break;
    }
  // An acting master may be missing from the followers, so it is then looked up among the known
  // devices. No other device gets this second chance.
  if (!picked && acting)
    for (const auto& d : state.devices)
      if (d.id == id) {
        picked = &d;
        break;
      }
  if (!picked) return refuse("only a secondary device can become the master");
  if (auto bad = link_follows(*picked)) return refuse(std::move(*bad));
  if (auto bad = follow_only(state, *picked)) return refuse(std::move(*bad));
  const auto rate = open_rate(state, id);
  // The acting master may be promoted while it isn't open; it has no rate then, and the Locked
  // check below is skipped.
  if (!rate && !acting) return refuse(picked->name + " isn't open yet");

  std::vector<Secondary> list = state.secondaries;
  // Drift correction lets the old master follow at a different sample rate, since only Locked
  // entries must match.
  const Secondary old_master{*state.device, Clock::DriftCorrected};
  if (place) {
    // The old master takes the promoted device's position, so the others keep theirs: with master
    // M, promoting B in A, B, C gives A, M, C. The list is a copy, so picked still points at the
    // promoted device in the state.
    list[*place] = old_master;
  } else {
    // Nobody leaves the list in this case, so it needs room for one more.
    if (list.size() > kMaxSecondaries - 1) return refuse(at_most_followers());
    list.insert(list.begin(), old_master);
  }
  if (auto bad = check_locked_rates(state, list, rate.has_value(), rate.value_or(0)))
    return refuse(std::move(*bad));
  return delta::MasterSwapped{*picked, std::move(list)};
}

Outcome arm(const MixerState& state, const cmd::SetBackupClock& c) {
  if (!c.device) {
    if (!state.backup_clock) return {};
    return delta::BackupClock{std::nullopt};
  }
  // Looking only among the followers also rules out the master, which SetSecondaries keeps off
  // that list.
  const Secondary* f = follower(state.secondaries, *c.device);
  if (!f) return refuse("only a follower can be the backup clock");
  if (auto bad = link_follows(f->device)) return refuse(std::move(*bad));
  if (auto bad = follow_only(state, f->device)) return refuse(std::move(*bad));
  if (state.backup_clock == *c.device) return {};
  return delta::BackupClock{*c.device};
}

}  // namespace proto
