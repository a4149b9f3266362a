#pragma once
// The owner's part for the clock device manager: each tick's step of the manager, the
// watcher's lists, an open's result, the device state and its notices, and who takes the
// clock while the master is lost. After every change of the state it follows the clock id.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/engine/device/watcher.hpp"
#include "src/engine/owner/core.hpp"
#include "src/engine/owner/part.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {
struct DeviceState;
}

namespace engine {

namespace device {
struct Opened;
struct View;
}  // namespace device

// The one "lost once, then back" of a device's state changes, for the clock device's notice
// and for its counts. A loss is noted once; its device's open is its return.
class LossMark {
 public:
  enum class Keeps : std::uint8_t {
    // The notice: the mark stays over a close and over another device's open, and another
    // device's loss is news of its own.
    UntilBack,
    // The counts: one loss at a time, forgotten at a close or at any open.
    UntilOpenOrClose,
  };
  enum class Edge : std::uint8_t { None, Lost, Back };

  explicit LossMark(Keeps keeps) : keeps_(keeps) {}
  // What the new state `ds` of the device `id` (none: no device in question) is to the mark.
  Edge step(const proto::DeviceState& ds, const std::optional<std::string>& id);
  // The device `id` is back elsewhere than as the clock: true when it was the one noted.
  bool forget(const std::string& id);

 private:
  Keeps keeps_;
  std::optional<std::string> noted_;
};

class DevicePart final : public Part {
 public:
  // Where the part's deltas go: the core's `emit`, or the path of the one who asked.
  using DeltaOut = std::function<void(proto::Delta)>;

  explicit DevicePart(OwnerCore& h);

  // At start-up: the clock device id the manager starts from.
  void start();
  bool request(Req& req) override;
  void tick(TickStep step) override;

  // The view the manager works with: the state's device and the thread count to run with.
  device::View view() const;
  // After a change of the state: a new clock device id closes what runs and ticks at once.
  // What that tick writes goes out through `out` (default: the core's `emit`).
  void follow();
  void follow(const DeltaOut& out);
  // At engine exit: the clock streams fade out and are dropped, waited for here.
  void shut_down();
  // A follower just opened. When its loss was told as the clock device's (a master that a
  // takeover made a follower), this is its return: told now, unless the followers' own
  // notice told it (`told`), and not again when it holds the clock once more.
  void follower_opened(const std::string& id, bool told);

 private:
  void tick_device();
  void tick_device(const DeltaOut& out);
  void host_devices(device::HostDevices list);
  void device_opened(device::Opened msg);
  void rebuild_plan(const DeltaOut& out);
  void device_notes(const DeltaOut& out);
  void write_state(const proto::DeviceState& ds, const DeltaOut& out);
  std::optional<std::string> notice_of(const proto::DeviceState& ds);
  std::optional<std::string> label_of(const std::string& id) const;
  void count_loss(const proto::DeviceState& ds);
  void list_tick();
  // Whether to be impatient about a lost clock, and who takes the clock.
  void takeover_tick();

  OwnerCore& h_;
  DeltaOut core_out_;
  std::function<bool(device::Opened&)> post_opened_;  // a `device::Post`
  std::optional<std::string> device_id_;  // the clock device id the manager last worked with
  bool following_ = false;
  // The watcher's last lists, once one arrived.
  std::optional<device::HostDevices> hardware_;
  LossMark told_{LossMark::Keeps::UntilBack};            // the clock device's loss told
  LossMark counted_{LossMark::Keeps::UntilOpenOrClose};  // and counted
  // Devices that held the clock during this loss, and the wait before trying them again.
  std::set<std::string> tried_clocks_;
  std::optional<Clock::time_point> tried_retry_at_;
  std::optional<Clock::time_point> lost_since_;
  std::optional<Clock::time_point> open_since_;
  // The device notes last shown when the clock device opened.
  std::vector<std::string> notes_shown_;
};

}  // namespace engine
