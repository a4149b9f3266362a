#pragma once
// The owner: the one task that holds the live console state. Each turn it handles one
// request from its inbox, one 500 ms tick or one 33 ms meter tick; every change of the
// state leaves it as a delta that is applied and broadcast to every client.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <boost/asio/awaitable.hpp>

#include "src/engine/audio/shared.hpp"
#include "src/engine/mod/broadcast.hpp"
#include "src/engine/mod/inbox.hpp"
#include "src/engine/mod/lap.hpp"
#include "src/engine/mod/lines.hpp"
#include "src/engine/mod/notices.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/server.hpp"
#include "src/engine/mod/turns.hpp"
#include "src/proto/check/check.hpp"

namespace rt {
class Clock;
}

namespace engine {

namespace analyser {
class Analyser;
}

namespace plan {
class Rt;
struct Plan;
}  // namespace plan

// How the owner's clock device manager runs; tests set both.
struct DeviceSetup {
  // The epoch its streams keep heartbeats on (default: the process's monotonic one).
  std::optional<audio::Time> time;
  // Where closed streams are dropped (default: a detached thread each).
  device::Device::Dropper drop;
};

class Owner {
 public:
  using Now = std::function<Clock::time_point()>;
  // The model's guarded command path: a fault in the check or in applying comes back as the
  // refusal "it panicked", reported through the sink, with the state as it was.
  using CommandPath = std::function<proto::Outcome(proto::MixerState&, const proto::Command&,
                                                   const proto::LogSink&)>;

  // Tests hand in a clock they step by hand, and may stand in for the command path. Meter
  // frames go to `meters` when given; `device` sets up the clock device manager.
  Owner(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now = Clock::now,
        CommandPath path = proto::run_command,
        std::shared_ptr<Latest<MetersFrame>> meters = nullptr, DeviceSetup device = {});
  ~Owner();

  enum class Turned {
    Idle,    // no source was ready: wait on the inbox until next_due()
    Worked,  // one source's work is done
    Ended,   // a Shutdown has done its work
  };

  // One turn: the work of the first ready source, looking from `start` on (0 the inbox, 1 the
  // tick, 2 the meter tick) and wrapping around.
  Turned turn(unsigned start);

  // When the earlier of the two timers falls due.
  Clock::time_point next_due() const;

  const proto::MixerState& state() const { return state_; }
  // The plan runtime: every change of the state passes through it.
  const plan::Rt& plan_rt() const { return *plan_; }
  // At engine exit: the clock streams fade out and are dropped, waited for here.
  void shut_down_device();
  // The clock device manager.
  const device::Device& clock_device() const { return *device_; }
  // The spectrum analysers of the strips whose stage is watched, each built for its rate.
  const std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>>& analysers() const {
    return analysers_;
  }

 private:
  bool request(Req req);
  bool command_turn(const proto::Command& command);
  void follow_up(const proto::Command& command);
  void show_refusal(const std::string& text);
  void emit(proto::Delta delta);
  void broadcast(proto::Delta delta);
  void notice(std::string text);
  void subscribe(OneShot<Subscription>::Reply reply);
  void tick();
  void meter_turn();
  // The spectra of the watched stages, one analyser per strip.
  void spectra(proto::Meters& frame);
  // Stage matches that ended, told to every client.
  void finish_matches();
  // Parameter sync, and a plan when the graph changed.
  void sync_plan();
  // What the runtime does for the commands that watch and measure.
  void watch(const proto::Command& command);
  void hand_over(std::unique_ptr<plan::Plan> plan);
  // The clock device: one step of its manager, the watcher's list, an open's result.
  void device_tick();
  void host_devices(device::HostDevices list);
  void device_opened(device::Opened msg);
  void write_device_state(const proto::DeviceState& ds);
  // After a change of the state: a new clock device id closes what runs and ticks at once.
  void follow_device();
  device::View device_view() const;
  std::uint64_t now_ns() const;

  InboxReceiver<Req>& inbox_;
  Broadcast& deltas_;
  Now now_;
  CommandPath path_;
  std::shared_ptr<Latest<MetersFrame>> meters_;

  proto::MixerState state_;
  std::unique_ptr<rt::Clock> clock_;  // the owner's clock, for what the runtime times
  std::unique_ptr<plan::Rt> plan_;
  std::unique_ptr<device::Device> device_;
  device::Post post_opened_;
  std::optional<std::string> device_id_;  // the clock device id the manager last worked with
  bool following_ = false;
  std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>> analysers_;
  SnapshotLines snapshots_;
  RefusalGate refusals_;
  Periodic tick_;
  Periodic meter_;
  Lap::Duration worst_meter_turn_ = Lap::Duration::zero();
};

// The console's device lists: the host's, then one entry per network-audio endpoint and per
// link; links also record only.
device::HostDevices with_endpoint(const proto::MixerState& state,
                                  const device::HostDevices& hardware);

// The owner's task on the runtime: turns, in a random order of sources each time, until a
// Shutdown has done its work. Between turns the connections run.
asio::awaitable<void> owner(InboxReceiver<Req>& inbox, Broadcast& deltas,
                            std::shared_ptr<Latest<MetersFrame>> meters = nullptr);

}  // namespace engine
