#pragma once
// Reading a take's peak file for the screen, and the overview thread ("take overview") that
// builds the peak file of a finished take that has none by reading its track files back.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/record/file_io.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

inline constexpr std::uint64_t kMaxPeakFileBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kShownPeaks = 4000;
inline constexpr std::uint64_t kOverviewBins = 16000;

struct Peaks {
  float seconds = 0;
  std::vector<std::uint8_t> points;  // at most 4000
  bool operator==(const Peaks&) const = default;
};

// The peak file of the take `key` names: its length in seconds from the sidecar's rate and
// its bytes, shrunk to 4000 by keeping the loudest (smallest) byte of each stretch. Never
// fails: a refused key, a file over 64 MiB or one that does not read give no bytes.
Peaks read_peaks(FileIo& io, const std::filesystem::path& recordings, std::string_view key);

// `bytes` shrunk to `to` bytes, each the smallest of its stretch; unchanged when not longer.
std::vector<std::uint8_t> shrink_peaks(std::span<const std::uint8_t> bytes,
                                       std::size_t to = kShownPeaks);

// One track file read back as floats at the take's own rate.
class TrackReader {
 public:
  virtual ~TrackReader() = default;
  virtual std::uint64_t frames() const = 0;
  // `count` frames from `frame` (zeros past the end).
  virtual tl::expected<std::span<const float>, std::string> read_at(std::uint64_t frame,
                                                                    std::size_t count) = 0;
};
// Opens a track file at the take's rate, or the reader's error text.
using TrackOpener = std::function<tl::expected<std::unique_ptr<TrackReader>, std::string>(
    const std::filesystem::path& file, std::uint32_t rate)>;

// The overview's bytes: one per 1024 frames of the shortest track, at most 16 000 of them
// measured (each bin by its first 1024 frames). Stops with "a take started recording" once
// `stop` is set.
tl::expected<std::vector<std::uint8_t>, std::string> measure_overview(
    const std::filesystem::path& folder, const proto::Take& take, const TrackOpener& open,
    const std::atomic<bool>& stop);

// The overview thread's work for one take, short of its answer: measured and written, or the
// failure logged as "take overview not built: {}"; a take deleted meanwhile leaves no peak file
// and, when empty, no folder.
void build_overview(FileIo& io, const std::filesystem::path& folder, const std::string& key,
                    const TrackOpener& open, const std::atomic<bool>& stop);

// The recorder thread's record of overview threads: at most one runs, each take at most once
// between two take starts.
class Overviews {
 public:
  // Starts a thread named "take overview"; false when none started.
  using Spawn = std::function<bool(std::function<void()>)>;

  // Starts the overview of a finished take when it is due; reports nothing.
  void want(FileIo& io, const std::filesystem::path& recordings, const std::string& key,
            const RecSender& tx, const TrackOpener& open, const Spawn& spawn);
  // A take started recording: a running overview stops at its next bin, and every take may
  // be tried again.
  void take_started() {
    stop->store(true, std::memory_order_relaxed);
    requested.clear();
  }

  std::set<std::string> requested;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  bool busy = false;
};

// A detached thread named "take overview" running `job`; false when it did not start.
bool spawn_overview_thread(std::function<void()> job);

}  // namespace engine::record
