#pragma once
// Device look-ups shared by the device, network, engine and preamp arms and by the strip
// edits: the clock, the devices in use and their rates, the host latency of a strip's
// plug-ins, whether a benchmark may start, and what can be done with a remote preamp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/preamp.hpp"
#include "src/proto/records/devices/secondary.hpp"
#include "src/proto/records/reports/bench_spec.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

// The id of the device that holds the clock: the acting master, else the master; none
// without either.
const std::string* clock_id(const MixerState& state);

// A Tessarine link device ("link:" and more); it always follows the engine.
bool link_device(std::string_view id);

// The master first when one is set, then each follower's device in list order.
std::vector<const DeviceInfo*> devices_in_use(const MixerState& state);

// The rate the device runs at now, when it is open.
std::optional<std::uint32_t> open_rate(const MixerState& state, std::string_view id);

// The first Locked follower of `list` that runs at another rate than the master; no check
// while the clock is not open.
std::optional<std::string> check_locked_rates(const MixerState& state,
                                              std::span<const Secondary> list, bool clock_open,
                                              std::uint32_t rate);

// The frames that running the strip's inserts in a plug-in host adds; 0 for a strip with
// every slot empty or while the clock device is not open with a usable block.
std::uint32_t host_for(const MixerState& state, const Strip& strip);

// Why a benchmark of these rows cannot start now.
std::optional<std::string> bench_refusal(const MixerState& state, const BenchSpec& spec);

// What the console may do with the preamp behind one input: only store a value (its
// console is offline or does not list it), or set it live.
struct PreampCtl {
  bool live = false;
  const Amp* amp = nullptr;  // the live settings; set only when live
};
serde::Result<PreampCtl> preamp_ctl(const MixerState& state, const HwPort& port);
// The gain a command stores, and the one the engine sends a live preamp, so that an input
// ends at the same value online and offline.
float preamp_gain(float db);

// One stored gain a command changes.
struct GainMove {
  std::string device;
  std::uint16_t channel = 0;
  float old_db = 0;
  float new_db = 0;
};

// What a change of stored gains does to the strips that track or follow their input gain:
// Strip deltas first, then the sends that follow, and the notes of values the limits cut.
struct GainFollow {
  std::vector<Delta> deltas;
  std::optional<std::string> notice;
};
GainFollow gain_moved(const MixerState& state, std::span<const GainMove> moves);

}  // namespace proto
