#pragma once
// The owner's side of take playback: the pending and the current player, the player serial,
// the detach deadline, and what the commands, the reader's reports, the 500 ms tick and the
// meter tick do with them. It runs on the owner's task only; what it changes outside itself
// goes through the hooks (the state's playback record, notices, the plan's player).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/play/player.hpp"
#include "src/engine/play/reader.hpp"
#include "src/proto/records/sessions/playback.hpp"
#include "src/proto/wire/meters.hpp"

namespace engine::play {

// A stopped player stays attached, fading out, this long before it is detached.
inline constexpr std::uint64_t kDetachNs = 200'000'000;

struct PortHooks {
  // The state's playback record as it is now.
  std::function<const proto::Playback&()> shown;
  // Publishes a new playback record (Delta::Playback).
  std::function<void(proto::Playback)> playback;
  std::function<void(std::string)> notice;
  // Hands the plan a player and the input port of each of its tracks; null: no player.
  std::function<void(std::shared_ptr<Player>, std::vector<proto::HwPort>)> set_player;
  // The plan changed: the sandboxes are told.
  std::function<void()> plan_changed;
  // Starts a reader: take, tracks, rate, serial.
  std::function<Reader(std::string, std::optional<std::vector<std::uint16_t>>, std::uint32_t,
                       std::uint64_t)>
      spawn;
};

class Port {
 public:
  Port(const rt::Clock& clock, PortHooks hooks) : clock_(&clock), hooks_(std::move(hooks)) {}

  // Commands.
  void play(std::string take, std::optional<std::vector<std::uint16_t>> tracks, std::uint32_t rate);
  void stop_command();
  void pause(bool on);
  void seek(std::uint64_t frame);
  void set_track(std::uint16_t index, bool on);

  // The reader's reports.
  void ready(PlayerReady r);
  void failed(const PlayerFailed& f);

  // Pauses the current player, shows no take and sets the detach deadline; nothing when no
  // take is shown, so a second call does not push the deadline back.
  void stop_playback();

  // Tick steps 3 and 4: the end of the take or a device at another rate stops the playback;
  // a passed deadline detaches the player. `open_rate`: the clock device's rate when open.
  void tick(std::optional<std::uint32_t> open_rate);

  // The meter tick's player rows: counters, and each track's level taken and reset.
  void meters(proto::Meters& m);

  bool pending() const { return pending_.has_value(); }
  const std::shared_ptr<Player>* current() const { return current_ ? &current_->player : nullptr; }
  std::uint64_t serial() const { return serial_; }
  std::optional<std::uint64_t> deadline() const { return deadline_; }

 private:
  struct Pending {
    Reader reader;
    std::uint64_t serial = 0;
    std::uint32_t rate = 0;
  };
  struct Current {
    Reader reader;
    std::uint64_t serial = 0;
    std::uint32_t rate = 0;
    std::shared_ptr<Player> player;
  };
  void stop_pending();

  const rt::Clock* clock_;
  PortHooks hooks_;
  std::optional<Pending> pending_;
  std::optional<Current> current_;
  std::uint64_t serial_ = 0;
  std::optional<std::uint64_t> deadline_;  // monotonic ns
};

}  // namespace engine::play
