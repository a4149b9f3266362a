#include "src/engine/record/recording.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <utility>

#include "src/engine/io/os_error.hpp"
#include "src/engine/record/log.hpp"
#include "src/engine/record/sync.hpp"
#include "src/engine/record/wav.hpp"
#include "src/proto/check/check_recorder.hpp"
#include "src/serde/api.hpp"

namespace engine::record {

namespace fs = std::filesystem;

std::uint8_t level_byte(float p) {
  if (!(p > 0.0f)) return 240;
  const float v = std::round(-20.0f * std::log10(p));
  if (!(v > 0.0f)) return 0;
  return v >= 240.0f ? 240 : static_cast<std::uint8_t>(v);
}

tl::expected<std::string, std::string> sidecar_text(const proto::Take& take) {
  return serde::to_text(take);
}

Recording::Recording(FileIo& io, std::string key_, fs::path folder, proto::Take take_,
                     std::vector<Track> tracks_, std::shared_ptr<Slab> slab_, std::uint64_t now)
    : counters(take_.tracks.size(), 0),
      folder_path(std::move(folder)),
      key(std::move(key_)),
      take(std::move(take_)),
      tracks(std::move(tracks_)),
      last_sync(now),
      last_peaks(now),
      slab(std::move(slab_)),
      io_(&io) {
  for (std::size_t i = 0; i < take.tracks.size(); ++i)
    if (!std::holds_alternative<proto::track_kind::Input>(take.tracks[i].kind)) {
      selected = i;
      break;
    }
  // Blocks lost while the take was still opening are the take's too (its frame 0 is the
  // slab's first), so lost_seen starts at 0 and the first drain turns them into silence.
}

void Recording::drain(std::uint64_t from, std::uint64_t to) {
  if (to <= from) return;
  const std::size_t channels = std::min(tracks.size(), slab->channels());
  const std::uint64_t available = to - from;
  const std::uint64_t cap = slab->capacity();
  const std::uint64_t at = from % cap;
  const std::uint64_t first = std::min(available, cap - at);
  for (std::size_t c = 0; c < channels; ++c) {
    const std::span<const float> ring = std::as_const(*slab).track(c);
    for (const std::span<const float> run :
         {ring.subspan(at, first), ring.subspan(0, available - first)}) {
      if (run.empty()) continue;
      std::size_t i = 0;
      while (i < run.size()) {
        // One bin at a time: the sums are added once per bin piece.
        const std::uint64_t bin = counters[c] / bin_frames;
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(bin_frames - counters[c] % bin_frames, run.size() - i));
        if (bin >= sums.size()) sums.resize(bin + 1, 0.0f);
        if (bin >= selected_sums.size()) selected_sums.resize(bin + 1, 0.0f);
        if (bin >= counts.size()) counts.resize(bin + 1, 0);
        float s = 0.0f;
        for (std::size_t j = i; j < i + n; ++j)
          if (std::isfinite(run[j])) s += run[j] * run[j];
        sums[bin] += s;
        if (selected == c) selected_sums[bin] += s;
        if (c == 0) counts[bin] += static_cast<std::uint32_t>(n);
        counters[c] += n;
        i += n;
      }
      wav::encode(run, take.float_, tracks[c].pending);
    }
  }
  // The ring space goes back to the audio side before any file is written.
  slab->read.store(to, std::memory_order_release);
  take.frames += available;
}

void Recording::gap(std::uint64_t d, std::optional<std::string>& failure,
                    const std::function<void()>& on_loss) {
  const auto note = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  take.add_gap(d);
  for (std::uint64_t& k : counters) k += d;
  if (on_loss) on_loss();
  const std::uint64_t silence = d * bytes_per_sample();
  for (Track& t : tracks) {
    auto flushed = t.write(false, 0);
    if (!flushed) {
      note(flushed.error());
      continue;
    }
    t.pending.clear();
    if (auto z = t.silence(silence); !z) note(z.error());
  }
}

std::optional<std::string> Recording::stage(bool force, const std::function<void()>& on_loss) {
  std::optional<std::string> failure;
  const auto note = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  if (slab) {
    const std::uint64_t w = slab->written.load(std::memory_order_acquire);
    // Loaded before the records: every drop this count holds has its record in sight.
    const std::uint64_t lost = slab->dropped.load(std::memory_order_acquire);
    std::array<Slab::Drop, Slab::kDropSlots> records;
    const std::size_t n = slab->drops(records);
    std::uint64_t at = slab->read.load(std::memory_order_relaxed);
    bool gaps = false;
    bool later = false;  // a record of a loss after the frames drained now
    // Each loss is silence at the place the dropped blocks would have had: the frames
    // committed before it, the gap, then the frames committed after it.
    for (std::size_t i = 0; i < n; ++i) {
      const Slab::Drop& e = records[i];
      if (e.at > w) {
        later = true;
        break;
      }
      const std::uint64_t total = std::min(e.total, lost);
      if (total <= lost_seen) continue;
      // A record grown while every slot was full may lie behind what was drained already.
      const std::uint64_t to = std::max(e.at, at);
      drain(at, to);
      at = to;
      gap(total - lost_seen, failure, on_loss);
      lost_seen = total;
      gaps = true;
    }
    drain(at, w);
    // A count with no record behind it (a producer that only counts) goes after the drain.
    if (!later && lost > lost_seen) {
      gap(lost - lost_seen, failure, on_loss);
      lost_seen = lost;
      gaps = true;
    }
    slab->retire_drops(w);
    if (gaps) write_sidecar();
  }

  for (Track& t : tracks) {
    if (t.pending.empty() || (!force && t.pending.size() < kWriteAt)) continue;
    if (auto w = t.write(false, 0); !w)
      note(w.error());
    else
      t.pending.clear();
  }
  return failure;
}

void Recording::write_sidecar() {
  const auto text = sidecar_text(take);
  if (!text) {
    log().warn("take sidecar not made: {}", text.error());
    return;
  }
  const fs::path path = folder_path / proto::kTakeSidecarFile;
  auto w = io_->write_atomic(path, *text);
  // A full disk has no room for the new copy, yet the take must still be closed: the old
  // sidecar's blocks take the new text.
  if (!w && (w.error() == ENOSPC || w.error() == EDQUOT)) w = rewrite_in_place(*io_, path, *text);
  if (!w)
    log().warn("take sidecar not written: {} take={}", io::os_error_text(w.error()), take.name);
}

IoResult<void> rewrite_in_place(FileIo& io, const fs::path& path, std::string_view text) {
  const auto fd = io.open_rw(path);
  if (!fd) return tl::unexpected(fd.error());
  struct Closer {
    FileIo& io;
    int fd;
    ~Closer() { io.close(fd); }
  } closer{io, *fd};
  const auto old_size = io.size(*fd);
  if (!old_size) return tl::unexpected(old_size.error());
  std::string old(static_cast<std::size_t>(*old_size), '\0');
  for (std::size_t at = 0; at < old.size();) {
    const auto n = io.pread(*fd, old.data() + at, old.size() - at, at);
    if (!n && n.error() == EINTR) continue;
    if (!n) return tl::unexpected(n.error());
    if (*n == 0) {
      old.resize(at);
      break;
    }
    at += *n;
  }
  const auto put = [&](std::string_view bytes) -> IoResult<void> {
    for (std::size_t at = 0; at < bytes.size();) {
      const auto n = io.pwrite(*fd, bytes.data() + at, bytes.size() - at, at);
      if (!n && n.error() == EINTR) continue;
      if (!n) return tl::unexpected(n.error());
      if (*n == 0) return tl::unexpected(ENOSPC);
      at += *n;
    }
    return {};
  };
  if (auto r = put(text); !r) {
    // Best effort: the old text back, so a torn file does not replace a readable one.
    (void)put(old);
    (void)io.truncate(*fd, old.size());
    return r;
  }
  if (auto r = io.truncate(*fd, text.size()); !r) return r;
  return io.full_sync(*fd);
}

void Recording::write_peaks() {
  const bool use_selected =
      std::any_of(selected_sums.begin(), selected_sums.end(), [](float v) { return v > 0.0f; });
  const std::vector<float>& source = use_selected ? selected_sums : sums;
  const std::size_t n = std::min(source.size(), counts.size());
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i)
    bytes[i] = static_cast<char>(
        level_byte(source[i] / static_cast<float>(std::max<std::uint32_t>(counts[i], 1))));
  if (auto w = io_->write_atomic(folder_path / kPeaksFile, bytes); !w)
    log().warn("take overview not written: {} take={}", io::os_error_text(w.error()), take.name);
}

void Recording::finish() && {
  if (auto f = stage(true)) log().warn("last frames not written: {} take={}", *f, take.name);
  for (Track& t : tracks)
    if (auto c = close_track(t, take.float_); !c)
      log().warn("a file not closed: {} take={}", c.error(), take.name);
  // What the files hold, not what was staged: after a failed write the shortest file is the
  // take's true length (recovery uses the same rule).
  if (!tracks.empty()) {
    std::uint64_t shortest = tracks.front().data_len;
    for (const Track& t : tracks) shortest = std::min(shortest, t.data_len);
    take.frames = shortest / bytes_per_sample();
  }
  take.open = false;
  write_sidecar();
  write_peaks();
  log().info("recording stopped take={} frames={} dropped={}", take.name, take.frames,
             take.dropped);
  Recording gone = std::move(*this);
}

std::string start_cleanup(FileIo& io, const std::vector<proto::TrackInfo>& tracks,
                          const fs::path& folder, std::string text) {
  for (const proto::TrackInfo& t : tracks)
    if (proto::track_file_ok(t.file)) (void)io.remove(folder / t.file);
  (void)io.remove(folder / proto::kTakeSidecarFile);
  (void)io.remove(folder);
  return text;
}

}  // namespace engine::record
