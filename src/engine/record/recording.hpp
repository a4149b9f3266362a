#pragma once
// The recorder thread's view of the take being recorded: it drains the take's slab into the
// track files, gathers the overview sums for the peak file, turns dropped frames into gaps of
// silence and keeps the sidecar current. It belongs to the recorder thread alone.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/record/file_io.hpp"
#include "src/engine/record/slab.hpp"
#include "src/engine/record/track.hpp"
#include "src/proto/records/sessions/take.hpp"

namespace engine::record {

inline constexpr std::uint64_t kBinFrames = 1024;
inline constexpr std::string_view kPeaksFile = "peaks.u8";

// The peak file's byte for a power sum p: half-decibel steps below full scale, halves away
// from zero, limited to 0 … 240; 240 also for no level (p not above 0, or NaN).
std::uint8_t level_byte(float p);

// The sidecar's text: the take record in the file notation, pretty layout.
tl::expected<std::string, std::string> sidecar_text(const proto::Take& take);

class Recording {
 public:
  Recording(FileIo& io, std::string key, std::filesystem::path folder_path, proto::Take take,
            std::vector<Track> tracks, std::shared_ptr<Slab> slab, std::uint64_t now_ns);
  Recording(Recording&&) noexcept = default;
  Recording& operator=(Recording&&) noexcept = default;
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // One drain of the slab; pending data reaches the files at 256 KiB or with `force`. The
  // text of the first failure, or nothing; a failed track keeps its pending bytes.
  // `on_loss` runs for each gap once the take record counts it and before any of its files is
  // written, so whoever reports the loss is not held up by a slow disk.
  // Unforced, the files first reserve room for what is drained now and for a full ring more;
  // when the disk has no room for that, nothing is drained and the failure comes back, and
  // the closing drain still fits in what was reserved before. So a full disk stops every
  // track at the same frame.
  std::optional<std::string> stage(bool force, const std::function<void()>& on_loss = {});
  // Every track's file owns room for `frames` more frames than it holds and staged, and a full
  // ring more; the first track also keeps the room of the closing sidecar and peak file. The
  // failing track and the error text, or nothing. A file system that cannot reserve is
  // written without.
  struct ReserveFailure {
    std::size_t track = 0;
    int error = 0;
  };
  std::optional<ReserveFailure> reserve(std::uint64_t frames);
  // Closes the take for good: last drain, every file closed with its final sizes, the take's
  // frames set to what the shortest file holds, the room reserved ahead given back, the
  // sidecar closed, the peak file written. The files and the slab are released.
  void finish() &&;
  // Both log their failures and never return them.
  void write_sidecar();
  void write_peaks();

  std::size_t bytes_per_sample() const { return take.float_ ? 4 : 3; }
  FileIo& io() const { return *io_; }

  std::optional<std::size_t> selected;  // the first track that is not an input
  std::vector<std::uint64_t> counters;  // frames per track, dropped ones included
  std::vector<float> sums;              // per bin: squares of every track
  std::vector<float> selected_sums;     // per bin: squares of the selected track
  std::vector<std::uint32_t> counts;    // per bin: frames of track 0
  std::uint64_t bin_frames = kBinFrames;
  std::filesystem::path folder_path;
  std::string key;
  proto::Take take;
  std::vector<Track> tracks;
  std::uint64_t last_sync = 0;   // monotonic ns
  std::uint64_t last_peaks = 0;  // monotonic ns
  std::shared_ptr<Slab> slab;
  std::uint64_t lost_seen = 0;
  std::uint64_t sync_turn = 0;
  bool slow_reported = false;

 private:
  // Consumes the ring's frames `from` … `to` − 1 into the pending bytes and the overview, then
  // hands their space back to the audio side.
  void drain(std::uint64_t from, std::uint64_t to);
  // Appends a gap of `d` silent frames to every track file after its pending bytes; the first
  // failure goes into `failure`.
  void gap(std::uint64_t d, std::optional<std::string>& failure,
           const std::function<void()>& on_loss);

  // Writes the sidecar atomically; the error (a formatting failure, logged here, is EINVAL).
  IoResult<void> put_sidecar();
  // Cuts every track file to `frames` frames with its sizes rewritten: the room a full disk
  // needs for the closing sidecar when its file system reserved none.
  void cut_tracks(std::uint64_t frames);

  FileIo* io_;
  std::size_t sidecar_bytes_ = 0;  // the sidecar's size when last formatted
};

// The clean-up of a take whose opening failed: the file of every track the take names (made
// or not), its sidecar, then the take folder when it is empty, each removal's error ignored.
// Returns `text` unchanged.
std::string start_cleanup(FileIo& io, const std::vector<proto::TrackInfo>& tracks,
                          const std::filesystem::path& folder, std::string text);

}  // namespace engine::record
