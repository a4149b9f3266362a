/*
 * Turns a recorded take on disk into frames in the shared Player's ring. `open` checks the
 * sidecar, opens the sources and builds the Player; `fill` then reads the sources in step until
 * enough is buffered or the take ends. A seek has a fixed order: `ask_seek` posts the target,
 * `seeking` is polled until the audio side has taken it, and `finish_seek` moves the sources
 * before the next `fill`. File positions are in take frames and ring positions in engine frames,
 * with `scale` converting between them.
 */
#include "src/engine/play/feed.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "src/engine/play/log.hpp"
#include "src/engine/record/listing.hpp"
#include "src/proto/check/check_recorder.hpp"

namespace engine::play {

namespace fs = std::filesystem;

namespace {

// ⌊a × b / c⌋ for rates b and c (32 bits), without overflow on the way.
std::uint64_t scale(std::uint64_t a, std::uint32_t b, std::uint32_t c) {
  if (c == 0) return 0;
  // The remainder is below c, so its product with b fits 64 bits. For a = 100000, b = 48000, c =
  // 44100: 96000 + 11800 × 48000 / 44100 = 96000 + 12843 = 108843.
  return a / c * b + a % c * b / c;
}

// Writes n frames of `from` (zeros past its end) into `row` from `pos`, wrapping once.
void put(std::span<float> row, std::uint64_t pos, std::uint64_t n, std::span<const float> from) {
  // n must not exceed the row's size, or the call would overwrite its own first frames.
  const std::uint64_t cap = row.size();
  for (std::uint64_t i = 0; i < n; ++i) row[(pos + i) % cap] = i < from.size() ? from[i] : 0.0f;
}

}  // namespace

std::optional<fs::path> take_folder(const fs::path& config_dir, const std::string& take) {
  const fs::path name(take);
  // Joining a path that is absolute or has a root name can discard the left side, so such names
  // are refused before the join.
  if (take.empty() || name.is_absolute() || name.has_root_name()) return std::nullopt;
  // Whole components are compared: `a/../b` is refused, `a..b` passes.
  for (const fs::path& part : name)
    if (part == "..") return std::nullopt;
  return config_dir / "recordings" / name;
}

tl::expected<Feed, std::string> Feed::open(const fs::path& folder, std::string take,
                                           const std::optional<std::vector<std::uint16_t>>& list,
                                           std::uint32_t rate) {
  using tl::unexpected;
  const auto sidecar = record::read_take(folder);
  if (!sidecar)
    return unexpected(
        fmt::format("its folder is gone, or its {} can't be read", proto::kTakeSidecarFile));
  if (sidecar->open) return unexpected(std::string("it is still recording"));
  if (sidecar->rate == 0) return unexpected(std::string("no rate in its sidecar"));
  const auto& infos = sidecar->tracks;
  if (list)
    for (const std::uint16_t n : *list) {
      if (n >= infos.size()) return unexpected(std::string("the take has no such track"));
      if (!std::holds_alternative<proto::track_kind::Input>(infos[n].kind))
        return unexpected(fmt::format("{} isn't playable, it's for a DAW", infos[n].label));
    }

  Feed f;
  f.take = std::move(take);
  f.take_rate = sidecar->rate;
  for (std::size_t i = 0; i < infos.size(); ++i) {
    if (!std::holds_alternative<proto::track_kind::Input>(infos[i].kind)) continue;
    proto::PlayTrack t;
    // The index is the track's place in the sidecar, while rings and sources go by place in
    // `tracks`: with an output followed by two inputs, indices 1 and 2 sit at places 0 and 1.
    t.index = static_cast<std::uint16_t>(i);
    t.label = infos[i].label;
    t.origin = infos[i].plays_to ? *infos[i].plays_to : infos[i].origin;
    t.on = !list || std::find(list->begin(), list->end(), t.index) != list->end();
    f.tracks.push_back(std::move(t));
  }
  if (f.tracks.empty()) return unexpected(std::string("it holds only outputs, for a DAW"));

  std::optional<std::uint64_t> shortest;
  for (const proto::PlayTrack& t : f.tracks) {
    const std::string& file = infos[t.index].file;
    auto src = Src::open(folder / file, f.take_rate, rate);
    if (!src) {
      if (t.on) return unexpected(fmt::format("{}: {}", file, src.error()));
      log().warn("track not opened: {} file={}", src.error(), file);
      // The empty slot keeps `srcs_` parallel to `tracks`; `fill` writes zeros for it.
      f.srcs_.emplace_back();
      continue;
    }
    if (t.on) shortest = std::min(shortest.value_or(src->frames), src->frames);
    f.srcs_.emplace_back(std::move(*src));
  }
  f.frames = shortest.value_or(0);

  f.player =
      std::make_shared<Player>(rate, f.tracks.size(), rate, scale(f.frames, rate, f.take_rate));
  for (std::size_t t = 0; t < f.tracks.size(); ++t) {
    f.player->on(t).store(f.tracks[t].on, std::memory_order_relaxed);
    f.player->gain(t).store(f.tracks[t].on ? 1.0f : 0.0f);
  }
  f.player->fade.store(0.0f);
  // A full fade takes 5 ms: at 48000 the step is 1000 / 240000, which reaches 1 in 240 samples.
  f.player->fade_step.store(1000.0f /
                            (5.0f * static_cast<float>(std::max<std::uint32_t>(rate, 1))));
  f.player->paused.store(false, std::memory_order_relaxed);
  f.player->flush.store(false, std::memory_order_relaxed);
  f.ahead_ = rate / 4;
  // A chunk must fit beside what is buffered once resampled, or at a large enough ratio
  // between the rates every chunk would be lost for lack of room and the take never end.
  f.chunk_ = std::max<std::uint64_t>(
      1, scale(f.player->capacity() - std::min(f.ahead_, f.player->capacity() - 1) - 1, f.take_rate,
               std::max<std::uint32_t>(rate, 1)) /
             2);
  return f;
}

tl::expected<void, std::string> Feed::fill() {
  Player& P = *player;
  const std::uint64_t cap = P.capacity();
  // Once `at_` reaches `frames` the loop does nothing until a seek moves it back, so the tail
  // isn't written again on every call.
  while (at_ < frames) {
    if (P.written.load(std::memory_order_relaxed) - P.read.load(std::memory_order_acquire) >=
        ahead_)
      return {};
    const std::uint64_t n = std::min({frames - at_, kChunkFrames, chunk_});
    std::optional<std::uint64_t> made;
    for (auto& s : srcs_) {
      if (!s) continue;
      if (auto r = s->read(n); !r) return tl::unexpected(r.error());
      // The smallest count wins, so that no open source's row gets padded in mid-take because
      // another yielded more.
      made = std::min<std::uint64_t>(made.value_or(s->samples.size()), s->samples.size());
    }
    at_ += n;
    const std::uint64_t m = made.value_or(0);
    std::uint64_t w = P.written.load(std::memory_order_relaxed);
    if (w + m - P.read.load(std::memory_order_acquire) > cap) {
      P.dropped.fetch_add(m, std::memory_order_relaxed);
    } else {
      for (std::size_t t = 0; t < srcs_.size(); ++t)
        put(P.ring(t), w % cap, m,
            srcs_[t] ? std::span<const float>(srcs_[t]->samples) : std::span<const float>{});
      w += m;
      // Stored after the samples are in place: with release order, a reader that acquires the new
      // count also sees them.
      P.written.store(w, std::memory_order_release);
    }
    if (at_ == frames) {
      // The last seek's target plus the frames made since, without the tail. With target 48000,
      // mark 60000 and 156000 made in total, the length becomes 144000.
      P.length.store(target_ + P.dropped.load(std::memory_order_relaxed) + w - mark_,
                     std::memory_order_relaxed);
      if (w - P.read.load(std::memory_order_acquire) + kTailFrames <= cap) {
        for (std::size_t t = 0; t < srcs_.size(); ++t) put(P.ring(t), w % cap, kTailFrames, {});
        P.written.store(w + kTailFrames, std::memory_order_release);
      } else {
        P.dropped.fetch_add(kTailFrames, std::memory_order_relaxed);
      }
    }
  }
  return {};
}

void Feed::ask_seek(std::uint64_t frame) {
  Player& P = *player;
  target_ = std::min(frame, P.length.load(std::memory_order_relaxed));
  // The target goes first, so whoever sees the flag with acquire order sees this target or a later
  // one.
  P.seek_to.store(target_, std::memory_order_relaxed);
  P.flush.store(true, std::memory_order_release);
  // For target 96000, engine rate 48000 and take rate 44100 this is 88200.
  seek_at_ = std::min(scale(target_, take_rate, P.rate()), frames);
}

bool Feed::seeking() const {
  const Player& P = *player;
  if (P.flush.load(std::memory_order_acquire)) return true;
  // The audio side may have taken a target that a later ask replaced while it cleared the
  // flag: it then stands at the older one, and nothing plays until the ring is filled again,
  // so asking once more is safe.
  if (P.played.load(std::memory_order_relaxed) != target_) {
    player->seek_to.store(target_, std::memory_order_relaxed);
    player->flush.store(true, std::memory_order_release);
    return true;
  }
  return false;
}

void Feed::finish_seek() {
  Player& P = *player;
  at_ = seek_at_;
  // The counters run on across seeks, so `fill` subtracts this mark to count just what was made
  // after this one.
  mark_ = P.dropped.load(std::memory_order_relaxed) + P.written.load(std::memory_order_relaxed);
  for (auto& s : srcs_)
    if (s)
      if (auto r = s->seek(at_); !r) log().warn("seek failed: {} take={}", r.error(), take);
}

}  // namespace engine::play
