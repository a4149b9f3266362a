#pragma once
// What the next take records (the one recorder record the user sets and sessions keep), the
// recorder's status in the state, and its running counters in the meters message.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "src/proto/records/ids.hpp"
#include "src/proto/records/routing/port.hpp"
#include "src/proto/records/sessions/take.hpp"
#include "src/serde/serde.hpp"

namespace proto {

struct RecordSettings {
  bool float_ = false;  // 32-bit float files, else 24-bit integer
  // Absent: every patched input. Present: exactly these inputs, none when empty.
  std::optional<std::vector<HwPort>> pick;
  std::vector<HwPort> outs;
  std::vector<StripId> strips;
  bool operator==(const RecordSettings&) const = default;
};
CV_RECORD(RecordSettings, float_, pick, outs, strips)
CV_DEFAULTS(RecordSettings)

namespace recorder {
struct Idle {
  bool operator==(const Idle&) const = default;
};
CV_UNIT(Idle)
struct Recording {
  std::string take;  // the take's path below `recordings`, its listing name
  std::string started;
  std::vector<TrackInfo> tracks;
  bool operator==(const Recording&) const = default;
};
CV_RECORD(Recording, take, started, tracks)
}  // namespace recorder

// Runtime status: reset to Idle before a state is saved and after one is read.
struct Recorder : std::variant<recorder::Idle, recorder::Recording> {
  using variant::variant;
  bool operator==(const Recorder&) const = default;
};
CV_VARIANT(Recorder)

struct RecMeter {
  std::uint64_t frames = 0;  // lost frames included
  std::uint64_t dropped = 0;
  // Until the recorder measured the volume for the running take: the largest value.
  std::uint64_t free_bytes = std::numeric_limits<std::uint64_t>::max();
  bool operator==(const RecMeter&) const = default;
};
CV_RECORD(RecMeter, frames, dropped, free_bytes)

}  // namespace proto

CV_SERDE_EXTERN(proto::RecordSettings)
CV_SERDE_EXTERN(proto::Recorder)
CV_SERDE_EXTERN(proto::RecMeter)
