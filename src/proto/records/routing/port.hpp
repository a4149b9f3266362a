#pragma once
// Hardware ports: one channel, or a pair of adjacent channels, of one audio device, and the
// small values built from them (port pairs, stored preamp values, track map entries and
// the per-slot preamp entries of a strip).

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/strip/input.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct HwPort {
  // The device identifier: a Core Audio id, "aoip:<id>" or "link:<id>"; compared byte for
  // byte.
  std::string device;
  std::uint16_t channel = 0;
  Width width = Width::Mono;
  bool operator==(const HwPort&) const = default;

  // 1 for a mono port, 2 for a stereo pair.
  std::uint32_t span() const { return width == Width::Stereo ? 2u : 1u; }
  // The sums are taken without wrapping, so a pair at channel 65535 covers 65535 and 65536.
  bool covers(std::uint32_t c) const { return channel <= c && c < channel + span(); }
  bool overlaps(const HwPort& o) const {
    return device == o.device && channel < o.channel + o.span() && o.channel < channel + span();
  }
};
CV_RECORD(HwPort, device, channel, width)

// Preamp settings wanted for one input channel; an absent value wants nothing.
struct SavedPreamp {
  std::optional<float> gain_db;
  std::optional<bool> phantom;
  std::optional<bool> pad;
  bool operator==(const SavedPreamp&) const = default;
};
CV_RECORD(SavedPreamp, gain_db, phantom, pad)
CV_DEFAULTS(SavedPreamp)

using PortPair = std::pair<HwPort, HwPort>;
// A port and the preamp values stored for it.
using PreampValue = std::pair<HwPort, SavedPreamp>;
// A take's track number and the output it plays to, if any.
using TrackMapEntry = std::pair<std::uint16_t, std::optional<HwPort>>;
// The preamp values remembered for one strip's input slot, one record per channel.
using SlotPreamps = std::tuple<StripId, InputSlot, std::vector<SavedPreamp>>;

using PortPairs = std::vector<PortPair>;
using PreampValues = std::vector<PreampValue>;
using TrackMap = std::vector<TrackMapEntry>;
using SlotPreampList = std::vector<SlotPreamps>;

using HwPorts = std::vector<HwPort>;

}  // namespace proto

CV_SERDE_EXTERN(proto::HwPort)
CV_SERDE_EXTERN(proto::SavedPreamp)
CV_SERDE_EXTERN(std::vector<proto::HwPort>)
CV_SERDE_EXTERN(proto::PortPairs)
CV_SERDE_EXTERN(proto::PreampValues)
CV_SERDE_EXTERN(proto::TrackMap)
CV_SERDE_EXTERN(proto::SlotPreampList)
