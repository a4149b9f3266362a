/*
 * Moves a playback from pending to current to detached, on the owner's task. `play` starts a
 * reader under a new serial, and `ready` or `failed` is matched against that serial, so a late
 * report from a replaced reader changes nothing. Stopping pauses the player and sets a deadline; a
 * later `tick` past it drops the reader and the player.
 */
#include "src/engine/play/port.hpp"

#include <algorithm>
#include <utility>

namespace engine::play {

void Port::stop_pending() {
  if (pending_) pending_->reader.stop();
  pending_.reset();
}

void Port::play(std::string take, std::optional<std::vector<std::uint16_t>> tracks,
                std::uint32_t rate) {
  // The old player stays attached, fading, until the new one is ready or the deadline passes.
  stop_pending();
  stop_playback();
  ++serial_;
  pending_.emplace(
      Pending{hooks_.spawn(std::move(take), std::move(tracks), rate, serial_), serial_, rate});
}

void Port::stop_command() {
  stop_pending();
  stop_playback();
}

// The transport acts on the current player until it is detached, also during the 200 ms
// after a stop.
void Port::pause(bool on) {
  if (!current_) return;
  current_->player->paused.store(on, std::memory_order_relaxed);
  proto::Playback p = hooks_.shown();
  p.paused = on;
  hooks_.playback(std::move(p));
}

void Port::seek(std::uint64_t frame) {
  if (current_) current_->reader.seek(frame);
}

void Port::set_track(std::uint16_t index, bool on) {
  if (!current_) return;
  proto::Playback p = hooks_.shown();
  const auto it = std::find_if(p.tracks.begin(), p.tracks.end(),
                               [&](const proto::PlayTrack& t) { return t.index == index; });
  if (it == p.tracks.end()) return;
  // The ring goes by place in the list, not by index: with indices 0 and 2, index 2 is place 1.
  const auto at = static_cast<std::size_t>(it - p.tracks.begin());
  if (at >= current_->player->tracks()) return;
  current_->player->on(at).store(on, std::memory_order_relaxed);
  it->on = on;
  hooks_.playback(std::move(p));
}

void Port::ready(PlayerReady r) {
  if (!pending_ || pending_->serial != r.serial) return;  // a later Play or a stop came first
  Pending p = std::move(*pending_);
  pending_.reset();
  if (current_) current_->reader.stop();
  current_.reset();
  // A deadline left from the stopped playback would make the next ticks detach the new player.
  deadline_.reset();
  std::vector<proto::HwPort> ports;
  ports.reserve(r.tracks.size());
  for (const proto::PlayTrack& t : r.tracks) ports.push_back(t.origin);
  hooks_.set_player(r.player, std::move(ports));
  current_.emplace(Current{std::move(p.reader), p.serial, p.rate, r.player});
  hooks_.playback(proto::Playback{std::move(r.take), std::move(r.tracks), false});
  hooks_.plan_changed();
}

// A pending reader's failure leaves a fading player alone; a current one's failure stops it like a
// command would.
void Port::failed(const PlayerFailed& f) {
  if (pending_ && pending_->serial == f.serial) {
    pending_.reset();
    hooks_.notice(f.text);
  } else if (current_ && current_->serial == f.serial) {
    stop_playback();
    hooks_.notice(f.text);
  }
}

void Port::stop_playback() {
  const proto::Playback& shown = hooks_.shown();
  if (!shown.take) return;
  if (current_) current_->player->paused.store(true, std::memory_order_relaxed);
  // The record is built in full before the hook runs, since the hook may overwrite what `shown`
  // refers to.
  hooks_.playback(proto::Playback{std::nullopt, shown.tracks, shown.paused});
  deadline_ = clock_->now_ns() + kDetachNs;
}

void Port::tick(std::optional<std::uint32_t> open_rate) {
  if (current_) {
    const Player& P = *current_->player;
    // Stopping here sets a deadline 200 ms ahead, so the detach below falls to a later tick.
    if (P.played.load(std::memory_order_relaxed) >= P.length.load(std::memory_order_relaxed) ||
        (open_rate && *open_rate != current_->rate))
      stop_playback();
  }
  if (deadline_ && clock_->now_ns() >= *deadline_) {
    deadline_.reset();
    if (current_) current_->reader.stop();
    current_.reset();
    hooks_.set_player(nullptr, {});
    hooks_.playback(proto::Playback{});
    hooks_.plan_changed();
  }
}

void Port::meters(proto::Meters& m) {
  if (!current_) return;
  Player& P = *current_->player;
  m.playback = proto::PlayMeter{
      P.played.load(std::memory_order_relaxed), P.length.load(std::memory_order_relaxed),
      P.paused.load(std::memory_order_relaxed), P.underruns.load(std::memory_order_relaxed)};
  m.play_levels.clear();
  // `take` resets each peak, so a second reader of these meters would steal levels from the first.
  for (std::size_t t = 0; t < P.tracks(); ++t) m.play_levels.push_back(P.meter(t).take());
}

}  // namespace engine::play
