/*
 * Opens a take on disk and keeps it going while it records. open_take_steps does the disk work and
 * undoes it on failure; open_take turns its error text into the owner's reports. upkeep then runs
 * once per tick on the resulting Recording: it drains the slab, syncs when due, writes peaks and
 * checks the disk, and finishes the take at the first failure.
 */
#include "src/engine/record/take_start.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/sync.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::record {

namespace fs = std::filesystem;

namespace {

std::vector<proto::TakeInfo> list_takes(const fs::path& recordings) {
  std::vector<proto::TakeInfo> out;
  walk(recordings, "", 0, out);
  return out;
}

// Wraps the clock's nanoseconds for sync_due, which only compares and subtracts, so the epoch does
// not matter.
std::chrono::steady_clock::time_point at(std::uint64_t ns) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns));
}

}  // namespace

tl::expected<Recording, std::string> open_take_steps(const RecorderEnv& env, StartReq req) {
  FileIo& io = env.io;
  proto::Take& take = req.take;
  const fs::path parent = req.folder.empty() ? env.recordings : env.recordings / req.folder;
  if (auto r = io.make_dirs(parent); !r)
    return tl::unexpected(
        fmt::format("{} not made: {}", parent.string(), io::os_error_text(r.error())));

  // If the free space cannot be read, the check is skipped and the start goes on.
  if (const auto free = io.free_space(parent)) {
    const std::uint64_t usable = *free > kDiskReserve ? *free - kDiskReserve : 0;
    // Bytes per second over all tracks: 2 tracks at 48000 Hz in 24 bits need 288000, so ten
    // minutes take 172.8 MB. With no tracks this is 0 and the comparison below is false, so the
    // division in the message is not reached.
    const std::uint64_t need =
        static_cast<std::uint64_t>(take.tracks.size()) * take.rate * (take.float_ ? 4u : 3u);
    if (usable < need * kMinutesNeeded * 60)
      return tl::unexpected(fmt::format("{} min of disk left for {} tracks", usable / (need * 60),
                                        take.tracks.size()));
    if (req.slab) req.slab->free_bytes.store(*free, std::memory_order_relaxed);
  }

  const fs::path folder = parent / take.name;
  // This failure returns without start_cleanup, so whatever already lies at that path is left
  // alone.
  if (auto r = io.make_dir(folder); !r)
    return tl::unexpected(
        fmt::format("{} not made: {}", folder.string(), io::os_error_text(r.error())));

  // The sidecar comes first, marked open: a folder cut off while its files are made is then
  // still a take, which recovery closes and the console can delete.
  take.open = true;
  const auto text = sidecar_text(take);
  const auto written = text ? io.write_atomic(folder / proto::kTakeSidecarFile, *text)
                            : IoResult<void>(tl::unexpected(EINVAL));
  if (!written) {
    const std::string why = text ? io::os_error_text(written.error()) : text.error();
    return tl::unexpected(start_cleanup(io, take.tracks, folder,
                                        fmt::format("{}: {}", proto::kTakeSidecarFile, why)));
  }

  std::vector<Track> tracks;
  tracks.reserve(take.tracks.size());
  for (const proto::TrackInfo& info : take.tracks) {
    auto t = Track::create(io, folder, info, take, req.time_ref);
    if (!t) {
      tracks.clear();  // closes the files made so far
      return tl::unexpected(start_cleanup(io, take.tracks, folder, std::move(t.error())));
    }
    tracks.push_back(std::move(*t));
  }

  // The take is moved into the recording below, and the failure path still needs the file names
  // for its message and the cleanup.
  const std::vector<proto::TrackInfo> infos = take.tracks;
  Recording rec(io, std::move(req.key), folder, std::move(take), std::move(tracks),
                std::move(req.slab), env.clock.now_ns());
  // Room for a full ring from the start: a disk without it stops every track at frame 0.
  if (const auto f = rec.reserve(0)) {
    std::string error = fmt::format("{}: {}", infos[f->track].file, io::os_error_text(f->error));
    rec.tracks.clear();  // closes the files
    return tl::unexpected(start_cleanup(io, infos, folder, std::move(error)));
  }
  return rec;
}

tl::expected<Recording, Reports> open_take(const RecorderEnv& env, StartReq req) {
  // Copied first, because the request is moved away before the failure reports need the key.
  std::string key = req.key;
  auto rec = open_take_steps(env, std::move(req));
  if (rec) return std::move(*rec);
  log().warn("recording not started: {} take={}", rec.error(), key);
  Reports out;
  out.failed = RecordingFailed{key, "Recording not started: " + rec.error()};
  out.takes = list_takes(env.recordings);
  return tl::unexpected(std::move(out));
}

Reports upkeep(const RecorderEnv& env, std::optional<Recording>& current) {
  Reports out;
  if (!current) return out;
  Recording& rec = *current;

  // Passed to the drain and also called at the end of the tick; the flag keeps it to one notice
  // per take, with the loss count as it stood then.
  const auto slow = [&] {
    if (rec.take.dropped == 0 || rec.slow_reported) return;
    rec.slow_reported = true;
    std::string text = fmt::format(
        "The disk is too slow for the recording: {} frames lost so far (silence in the files)",
        rec.take.dropped);
    if (env.notify)
      env.notify(std::move(text));
    else
      out.notice = std::move(text);
  };

  const auto failure = [&]() -> std::optional<std::string> {
    if (auto f = rec.stage(false, slow)) return f;
    const std::uint64_t now = env.clock.now_ns();
    if (sync_due(at(rec.last_sync), at(now))) {
      // Set before the pass runs, so the time the pass takes counts towards the next interval.
      rec.last_sync = now;
      if (auto s = sync_pass(rec.tracks, rec.sync_turn, rec.take.float_); !s) return s.error();
    }
    // The first comparison guards the unsigned subtraction, which would wrap to a huge value if
    // the clock read earlier than `last_peaks`.
    if (now >= rec.last_peaks && now - rec.last_peaks >= kCheckEveryNs) {
      rec.last_peaks = now;
      rec.write_peaks();
      if (const auto free = env.io.free_space(rec.folder_path)) {
        if (rec.slab) rec.slab->free_bytes.store(*free, std::memory_order_relaxed);
        // The shift turns bytes into units of 2^20, so the message shows at most 2047.
        if (*free < kDiskReserve)
          return fmt::format("the disk is nearly full ({} MB left)", *free >> 20);
      }
    }
    return std::nullopt;
  }();

  if (failure) {
    log().warn("recording stopped: {} take={}", *failure, rec.key);
    // The take leaves `current` before it is finished, so the caller's slot is already empty
    // whatever finishing does. The key is copied because finish consumes the recording.
    Recording done = std::move(*current);
    current.reset();
    const std::string key = done.key;
    std::move(done).finish();
    out.failed = RecordingFailed{key, "Recording stopped: " + *failure};
    // Listed after finish, so the list is read from the folder as the finished take left it.
    out.takes = list_takes(env.recordings);
    return out;
  }

  // Catches losses that are in the count but were not reported during the drain.
  slow();
  return out;
}

}  // namespace engine::record
