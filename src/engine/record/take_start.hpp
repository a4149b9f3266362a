#pragma once
// What the recorder thread does with a take of its own: opening it on a start request, and
// the upkeep tick it runs while the take records (drain, a few files synced, the peak file and
// the disk check every 10 s, the slow-disk notice). Reports come back as values, in the order
// they are to be sent to the owner.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/rt/rt.hpp"
#include "src/engine/record/file_io.hpp"
#include "src/engine/record/recording.hpp"
#include "src/engine/record/slab.hpp"
#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

// A take may start when ten minutes of it fit after this reserve, and stops when the free
// space falls under it.
inline constexpr std::uint64_t kDiskReserve = std::uint64_t{1} << 31;
inline constexpr std::uint64_t kMinutesNeeded = 10;
inline constexpr std::uint64_t kCheckEveryNs = 10'000'000'000;

struct StartReq {
  proto::Take take;
  std::string folder;  // below the recordings folder, "" for the top
  std::string key;     // the take's path below the recordings folder
  std::shared_ptr<Slab> slab;
  std::uint64_t time_ref = 0;  // frames since local midnight at the start
};

// What the recorder's disk work needs: the file layer, the monotonic clock, the recordings
// folder, and where a notice goes at once (none: it comes back in the tick's reports).
struct RecorderEnv {
  FileIo& io;
  const rt::Clock& clock;
  std::filesystem::path recordings;
  std::function<void(std::string)> notify = {};
};

// The owner's messages a start or a tick produces, sent in this order.
struct RecordingFailed {
  std::string key;
  std::string text;  // "Recording not started: …" or "Recording stopped: …"
  bool operator==(const RecordingFailed&) const = default;
};
struct Reports {
  std::optional<std::string> notice;
  std::optional<RecordingFailed> failed;
  std::optional<std::vector<proto::TakeInfo>> takes;
};

// Opens the take: parent folder, disk check, take folder, the sidecar (marked open) before
// any track file, then the track files. On failure everything but the parent folder is
// removed, the warning is logged and the reports say so (with the fresh list of takes).
tl::expected<Recording, Reports> open_take(const RecorderEnv& env, StartReq req);

// The opening's failure text alone, for callers that report themselves.
tl::expected<Recording, std::string> open_take_steps(const RecorderEnv& env, StartReq req);

// One upkeep tick of the current take. When it fails, the take is finished and `current`
// emptied; the reports carry the failure and the list of takes. The slow-disk notice leaves
// as soon as the drain meets the take's first loss, before that gap's silence and the rest of
// the drain go to the disk.
Reports upkeep(const RecorderEnv& env, std::optional<Recording>& current);

}  // namespace engine::record
