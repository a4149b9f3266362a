#pragma once
// The take player as the console state and the meters message carry it, and the transport
// actions a control can trigger on it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "src/proto/records/routing/port.hpp"
#include "src/serde/serde.hpp"

namespace proto {

// One transport action of the take player, the payload of the control target Player.
enum class Player : std::uint8_t { PlayPause, Stop, Back, Forward, MarkerBack, MarkerNext };
CV_ENUM(Player, PlayPause, Stop, Back, Forward, MarkerBack, MarkerNext)

// One playable (Input) track of the loaded take.
struct PlayTrack {
  std::uint16_t index = 0;  // position in the take's track list, from 0
  bool on = false;
  HwPort origin;  // the input it plays into: the track's plays_to, else its origin
  std::string label;
  bool operator==(const PlayTrack&) const = default;
};
CV_RECORD(PlayTrack, index, on, origin, label)

// Runtime status: reset to the default before a state is saved and after one is read.
struct Playback {
  std::optional<std::string> take;  // path below `recordings`; absent when nothing plays
  std::vector<PlayTrack> tracks;
  bool paused = false;
  bool operator==(const Playback&) const = default;
};
CV_RECORD(Playback, take, tracks, paused)

// The player's running counters, in the meters message while a take is loaded.
struct PlayMeter {
  std::uint64_t frame = 0;  // play position at the console's rate
  std::uint64_t len = 0;
  bool paused = false;
  std::uint32_t underruns = 0;
  bool operator==(const PlayMeter&) const = default;
};
CV_RECORD(PlayMeter, frame, len, paused, underruns)

}  // namespace proto

CV_SERDE_EXTERN(proto::Player)
CV_SERDE_EXTERN(proto::PlayTrack)
CV_SERDE_EXTERN(proto::Playback)
CV_SERDE_EXTERN(proto::PlayMeter)
