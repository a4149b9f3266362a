#pragma once
// The microphone preamps of outside consoles, as the engine publishes them for every linked
// input port, and the stored preamp values kept for ports whose console can't take them now.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/proto/records/limits.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/serde/api.hpp"
#include "src/serde/codec.hpp"

namespace proto {

// One preamp's settings as the console reports them.
struct Amp {
  std::string group;        // "LCL", "A", "B", "C", "SC"
  std::uint16_t input = 0;  // within its group, from 1
  float gain_db = 0;
  std::array<float, 3> range{};  // minimum, maximum, step in dB
  bool phantom = false;
  std::optional<bool> pad;  // absent when the console reports none
  bool mute = false;
  bool polarity = false;
  bool operator==(const Amp&) const = default;
};
CV_RECORD(Amp, group, input, gain_db, range, phantom, pad, mute, polarity)

// What feeds one linked mixer input at its console.
struct Preamp {
  HwPort port;
  std::uint32_t alias = 0;  // the alias whose input run holds the port
  bool online = false;      // the console is connected and has answered for this channel
  std::string source;       // what feeds the channel, or why no preamp is known
  std::optional<Amp> amp;   // present when a preamp of the console feeds it
  bool locked = false;      // the console's remote lock: read only
  bool operator==(const Preamp&) const = default;
};
CV_RECORD(Preamp, port, alias, online, source, amp, locked)
CV_DEFAULT_FIELDS(Preamp, locked)
CV_POSITIONAL_COMPLETE(Preamp)

// The gain range of a preamp group (minimum, maximum, step); none for a group without
// preamps.
std::optional<std::array<float, 3>> amp_range(std::string_view group);

// What an online channel without a preamp says: its source as it stands when that already
// explains itself, else "No preamp: " and the source.
std::string no_amp_text(std::string_view source);

// The entry of `port`'s device and channel in the stored values (its width does not
// count), added as a mono entry with nothing wanted when there is none. Refused when a new
// entry would pass 1024; the list is then unchanged. The pointer lasts until the list
// changes.
serde::Result<SavedPreamp*> preamp_entry(PreampValues& values, const HwPort& port);

}  // namespace proto

CV_SERDE_EXTERN(proto::Amp)
CV_SERDE_EXTERN(proto::Preamp)
