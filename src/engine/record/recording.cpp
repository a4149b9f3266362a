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
  if (const auto text = sidecar_text(take)) sidecar_bytes_ = text->size();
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

std::optional<Recording::ReserveFailure> Recording::reserve(std::uint64_t frames) {
  const std::uint64_t bps = bytes_per_sample();
  const std::uint64_t ring = slab ? slab->capacity() : 0;
  // Grown a second of the ring at a time, so a take reserves a few times a minute.
  const std::uint64_t step = ring / 4 * bps + kWriteAt;
  // The closing sidecar and peak file go into the first track's room once it is given back.
  const std::uint64_t closing = 2 * sidecar_bytes_ + counts.size() + 65536;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    Track& t = tracks[i];
    if (!t.reservable) continue;
    const std::uint64_t end = t.header_len + t.data_len;
    const std::uint64_t need =
        end + t.pending.size() + (frames + ring) * bps + (i == 0 ? closing : 0);
    if (need <= t.reserved) continue;
    const std::uint64_t from = std::max(t.reserved, end);
    const std::uint64_t to = need + step;
    if (auto r = io_->reserve(t.fd(), from, to - from); !r) {
      if (r.error() == EOPNOTSUPP || r.error() == ENOSYS) {
        t.reservable = false;
        continue;
      }
      return ReserveFailure{i, r.error()};
    }
    t.reserved = to;
  }
  return std::nullopt;
}

std::optional<std::string> Recording::stage(bool force, const std::function<void()>& on_loss) {
  std::optional<std::string> failure;
  const auto note = [&](std::string text) {
    if (!failure) failure = std::move(text);
  };
  if (slab) {
    // Loaded before `written`: a loss this count holds that no frame drained now is marked
    // with came after all of them, so its silence goes at their end.
    const std::uint64_t lost = slab->dropped.load(std::memory_order_acquire);
    const std::uint64_t w = slab->written.load(std::memory_order_acquire);
    std::uint64_t at = slab->read.load(std::memory_order_relaxed);
    if (!force)
      if (const auto f = reserve(w - at)) return engine::io::os_error_text(f->error);
    bool gaps = false;
    // Each loss is silence at the place the dropped blocks would have had: the frames
    // committed before it, the gap, then the frames committed after it. The marks rise with
    // the frames, so the first frame after each loss is found by halving.
    while (slab->marked() && at < w && slab->mark(w - 1) > lost_seen) {
      std::uint64_t lo = at, hi = w - 1;
      while (lo < hi) {
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (slab->mark(mid) > lost_seen)
          hi = mid;
        else
          lo = mid + 1;
      }
      const std::uint64_t total = slab->mark(lo);
      drain(at, lo);
      at = lo;
      gap(total - lost_seen, failure, on_loss);
      lost_seen = total;
      gaps = true;
    }
    drain(at, w);
    if (lost > lost_seen) {
      gap(lost - lost_seen, failure, on_loss);
      lost_seen = lost;
      gaps = true;
    }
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

IoResult<void> Recording::put_sidecar() {
  const auto text = sidecar_text(take);
  if (!text) {
    log().warn("take sidecar not made: {}", text.error());
    return tl::unexpected(EINVAL);
  }
  sidecar_bytes_ = text->size();
  return io_->write_atomic(folder_path / proto::kTakeSidecarFile, *text);
}

void Recording::write_sidecar() {
  if (auto w = put_sidecar(); !w && w.error() != EINVAL)
    log().warn("take sidecar not written: {} take={}", io::os_error_text(w.error()), take.name);
}

void Recording::cut_tracks(std::uint64_t frames) {
  const std::uint64_t len = frames * bytes_per_sample();
  for (Track& t : tracks) {
    if (t.data_len <= len) continue;
    t.data_len = len;
    if (auto r = io_->truncate(t.fd(), t.header_len + len); !r) continue;
    (void)wav::set_sizes(*io_, t.fd(), t.header_len, len, wav::block_align(take.float_));
    (void)io_->full_sync(t.fd());
  }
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
  std::uint64_t shortest = 0;
  bool ragged = false;
  if (!tracks.empty()) {
    shortest = tracks.front().data_len;
    for (const Track& t : tracks) {
      ragged = ragged || t.data_len != shortest;
      shortest = std::min(shortest, t.data_len);
    }
    shortest /= bytes_per_sample();
    take.frames = shortest;
  }
  // The room kept ahead goes back, and with it the closing sidecar's.
  for (Track& t : tracks)
    if (t.reserved > t.header_len + t.data_len)
      (void)io_->truncate(t.fd(), t.header_len + t.data_len);
  take.open = false;
  auto side = put_sidecar();
  if (!side && (side.error() == ENOSPC || side.error() == EDQUOT) && ragged) {
    // No room was reserved: what the longer tracks hold past the take's end makes the room.
    cut_tracks(shortest);
    side = put_sidecar();
  }
  if (!side && side.error() != EINVAL)
    log().warn("take sidecar not written: {} take={}", io::os_error_text(side.error()), take.name);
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
