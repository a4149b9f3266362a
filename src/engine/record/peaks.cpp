/*
 * Loads a take's peak bytes for display, and measures them from the track files for finished
 * takes. `Overviews::want` decides whether a job is due and spawns it; the job runs
 * `build_overview`, which measures, writes the peak file and cleans up after a deleted take. It
 * then sends `OverviewDone` whatever the outcome. The job shares the `stop` flag with `Overviews`,
 * so a take that starts recording can cut the measuring short.
 */
#include "src/engine/record/peaks.hpp"

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/io/os_error.hpp"
#include "src/engine/record/listing.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/recording.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/proto/records/sessions/take_path.hpp"

namespace engine::record {

namespace fs = std::filesystem;

std::vector<std::uint8_t> shrink_peaks(std::span<const std::uint8_t> bytes, std::size_t to) {
  if (bytes.size() <= to) return {bytes.begin(), bytes.end()};
  std::vector<std::uint8_t> out(to);
  const std::uint64_t size = bytes.size();
  for (std::size_t j = 0; j < to; ++j) {
    // Each stretch begins where the last one ended, so no byte is skipped: 10000 bytes to 4000
    // gives [0,2), [2,5), [5,7) and so on.
    const std::uint64_t a = size * j / to;
    const std::uint64_t b = std::max(size * (j + 1) / to, a + 1);
    out[j] = *std::min_element(bytes.begin() + a, bytes.begin() + b);
  }
  return out;
}

namespace {

// All or nothing: a failed open or read, a file above the limit or one that ends early gives an
// empty vector.
std::vector<std::uint8_t> read_file(FileIo& io, const fs::path& file) {
  const auto fd = io.open_read(file);
  if (!fd) return {};
  std::vector<std::uint8_t> out;
  const auto size = io.size(*fd);
  if (size && *size <= kMaxPeakFileBytes) {
    out.resize(*size);
    std::size_t got = 0;
    while (got < out.size()) {
      const auto n = io.pread(*fd, out.data() + got, out.size() - got, got);
      if (!n && n.error() == EINTR) continue;
      // Reading 0 bytes here means the file shrank after its size was taken, so the partial data
      // is dropped.
      if (!n || *n == 0) {
        out.clear();
        break;
      }
      got += *n;
    }
  }
  io.close(*fd);
  return out;
}

}  // namespace

Peaks read_peaks(FileIo& io, const fs::path& recordings, std::string_view key) {
  const auto path = proto::take_path(key);
  if (!path) return {};
  const fs::path folder = recordings / *path;
  const std::vector<std::uint8_t> bytes = read_file(io, folder / kPeaksFile);
  Peaks out;
  // The length uses the byte count before shrinking: 10000 bytes at rate 48000 are 213.33 seconds,
  // though 4000 points are returned. Without a usable sidecar or rate the length stays 0 and the
  // points are still given.
  if (const auto take = read_take(folder); take && take->rate != 0)
    out.seconds = static_cast<float>(static_cast<double>(bytes.size()) * kBinFrames / take->rate);
  out.points = shrink_peaks(bytes);
  return out;
}

tl::expected<std::vector<std::uint8_t>, std::string> measure_overview(
    const fs::path& folder, const proto::Take& take, const TrackOpener& open,
    const std::atomic<bool>& stop) {
  std::vector<std::unique_ptr<TrackReader>> readers;
  for (const proto::TrackInfo& t : take.tracks) {
    auto r = open(folder / t.file, take.rate);
    if (!r) return tl::unexpected(std::move(r.error()));
    readers.push_back(std::move(*r));
  }
  // A take without tracks succeeds with no bytes, and `readers[0]` below is not touched.
  if (readers.empty()) return std::vector<std::uint8_t>{};
  std::uint64_t length = readers[0]->frames();
  for (const auto& r : readers) length = std::min(length, r->frames());
  // A last partial bin is dropped: 48000 frames give 46 bytes. Below 1024 frames both counts are 0
  // and the loop, with its division by `bins`, does not run.
  const std::uint64_t size = length / kBinFrames;
  const std::uint64_t bins = std::min(size, kOverviewBins);
  std::vector<std::uint8_t> bytes(size, 240);
  for (std::uint64_t w = 0; w < bins; ++w) {
    if (stop.load(std::memory_order_relaxed)) return tl::unexpected<std::string>("a take started recording");
    // With 19531 bytes in 16000 bins, bin 4 covers bytes [4,6). Only the frames of byte 4 are
    // read, and byte 5 gets the same value.
    const std::uint64_t first = size * w / bins;
    const std::uint64_t last = size * (w + 1) / bins;
    double sum = 0;
    for (const auto& r : readers) {
      const auto s = r->read_at(first * kBinFrames, kBinFrames);
      if (!s) return tl::unexpected(s.error());
      for (const float x : *s) sum += static_cast<double>(x) * x;
    }
    // Squares are summed over all tracks but divided by the frames of one, so two full-scale
    // tracks give 2, not 1.
    const std::uint8_t v = level_byte(static_cast<float>(sum / kBinFrames));
    std::fill(bytes.begin() + first, bytes.begin() + last, v);
  }
  return bytes;
}

void build_overview(FileIo& io, const fs::path& folder, const std::string& key,
                    const TrackOpener& open, const std::atomic<bool>& stop) {
  // Gathers every failure into one result, so that each is logged once and the cleanup below still
  // runs.
  const auto outcome = [&]() -> tl::expected<void, std::string> {
    const auto take = read_take(folder);
    if (!take) return tl::unexpected<std::string>("no take there");
    auto bytes = measure_overview(folder, *take, open, stop);
    if (!bytes) return tl::unexpected(std::move(bytes.error()));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto w = io.write_atomic(folder / kPeaksFile, text); !w)
      return tl::unexpected(io::os_error_text(w.error()));
    return {};
  }();
  if (!outcome) log().warn("take overview not built: {} take={}", outcome.error(), key);
  std::error_code ec;
  if (!fs::exists(folder / proto::kTakeSidecarFile, ec)) {
    // Deleted while we read it: what we may have written must not bring the folder back.
    (void)io.remove(folder / kPeaksFile);
    // Only an empty folder is removed; if it is already gone, `is_empty` reports an error and
    // nothing is done.
    if (fs::is_empty(folder, ec) && !ec) (void)io.remove(folder);
  }
}

bool spawn_overview_thread(std::function<void()> job) {
  try {
    // The constructor throws when no thread can be started, which becomes `false` for the caller.
    // Being detached, the thread is not joined; its end is known only by what the job sends.
    std::thread([job = std::move(job)] {
      rt::name_thread("take overview");
      rt::set_role(rt::Role::Disk);
      job();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    log().warn("take overview not started: {}", e.code().message());
    return false;
  }
}

void Overviews::want(FileIo& io, const fs::path& recordings, const std::string& key,
                     const RecSender& tx, const TrackOpener& open, const Spawn& spawn) {
  const auto path = proto::take_path(key);
  if (!path || !open) return;
  const fs::path folder = recordings / *path;
  const auto take = read_take(folder);
  if (!take || take->open || busy) return;
  // Comes after the `busy` check, so a take turned away by a running job does not use up its one
  // try.
  if (!requested.insert(key).second) return;
  // Clears what `take_started` left set. Doing this while a job ran would undo its order to stop,
  // hence the `busy` check first.
  stop->store(false, std::memory_order_relaxed);
  // `io` is held by reference and must outlive the job; the rest are copies, and the shared
  // pointer keeps the flag alive.
  auto job = [&io, folder, key, open, stop = stop, tx] {
    // An exception leaving a detached thread would end the process, and would skip the message
    // below.
    try {
      build_overview(io, folder, key, open, *stop);
    } catch (const std::exception& e) {
      log().warn("take overview not built: {} take={}", e.what(), key);
    } catch (...) {
      log().warn("take overview not built: unknown exception take={}", key);
    }
    tx.send(rec::OverviewDone{key});
  };
  // A spawner may run the job at once; its message then waits in the channel until after `busy` is
  // set here. When no thread starts, `busy` stays false but the key remains in `requested`.
  busy = spawn ? spawn(std::move(job)) : spawn_overview_thread(std::move(job));
}

}  // namespace engine::record
