#pragma once
// One meter frame, the engine's Meters message: levels of the strips and connections a
// client watches, per-device figures and the recorder's, player's and oscillators' levels.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/records/routing/connection.hpp"
#include "src/proto/records/sessions/playback.hpp"
#include "src/proto/records/sessions/recorder.hpp"
#include "src/proto/records/strip/keyed.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// A device name with one level per channel.
using DeviceLevels = std::pair<std::string, std::vector<float>>;

struct Meters {
  StripMeters strips;
  ConnMeters connections;
  std::uint32_t clips = 0;
  StripLevels load;
  std::vector<DeviceMeter> devices;
  std::vector<std::pair<std::uint8_t, float>> limiters;  // limiter number, its figure
  SectionMeters sections;
  StripLevels automix;
  std::optional<RecMeter> recorder;
  std::optional<PlayMeter> playback;
  std::vector<float> play_levels;
  std::optional<DeviceLevels> inputs;
  std::vector<DeviceLevels> outputs;
  Spectra spectra;
  std::vector<float> oscs;
  bool operator==(const Meters&) const = default;
};
CV_RECORD(Meters, strips, connections, clips, load, devices, limiters, sections, automix, recorder,
          playback, play_levels, inputs, outputs, spectra, oscs)
// Frames of engines that predate the later fields leave them out.
CV_DEFAULT_FIELDS(Meters, limiters, sections, automix, recorder, playback, play_levels, inputs,
                  outputs, spectra, oscs)

}  // namespace proto

CV_SERDE_EXTERN(proto::Meters)
