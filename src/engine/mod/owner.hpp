#pragma once
// The owner: the one task that holds the live console state. Each turn it handles one
// request from its inbox, one 500 ms tick or one 33 ms meter tick; every change of the
// state leaves it as a delta that is applied and broadcast to every client.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

// Only what the declarations need: every file of the owner and its tests pays for these.
#include "src/engine/audio/shared.hpp"
#include "src/engine/device/watcher.hpp"
#include "src/engine/chan/broadcast.hpp"
#include "src/engine/mod/frame.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/engine/mod/lap.hpp"
#include "src/engine/mod/lines.hpp"
#include "src/engine/mod/notices.hpp"
#include "src/engine/chan/oneshot.hpp"
#include "src/engine/mod/ports.hpp"
#include "src/engine/mod/prefs.hpp"
#include "src/engine/mod/slot_copies.hpp"
#include "src/engine/mod/turns.hpp"
#include "src/engine/play/reader.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"

namespace rt {
class Clock;
}

namespace proto {
class Outcome;
struct Delta;
struct RoutesResult;
struct BenchSpec;
struct Meters;
struct DeviceState;
}  // namespace proto

namespace engine {

class Preamps;
class FollowerDevices;

namespace sandbox {
class Pool;
}
struct BenchSide;
class OwnerRig;

namespace benchmark {
struct Runner;
}

namespace analyser {
class Analyser;
}

namespace plan {
class Rt;
struct Plan;
}  // namespace plan

namespace audio {
template <class P>
struct BasicDuplex;
}
namespace device {
class Device;
struct Opened;
struct View;
struct Event;
}  // namespace device
namespace record {
class Port;
class Writer;
}  // namespace record
namespace play {
class Port;
}
namespace session {
struct Reply;
}
struct Req;
struct SessionHands;
class SessionDesk;
class LoadWindows;
class PluginLoads;
template <class T>
class Latest;

// How the owner's clock device manager runs; tests set both.
struct DeviceSetup {
  // The epoch its streams keep heartbeats on (default: the process's monotonic one).
  std::optional<audio::Time> time;
  // Where closed streams are dropped (default: a detached thread each): the clock device
  // manager's `Dropper`.
  std::function<void(audio::BasicDuplex<plan::Plan>)> drop;
};

// How the owner starts a plug-in scan: the port's, else a start that always fails.
scan::Scanner::Start scan_start(const Ports& ports);

class Owner {
 public:
  using Now = std::function<Clock::time_point()>;
  // The model's guarded command path: a fault in the check or in applying comes back as the
  // refusal "it panicked", reported through the sink, with the state as it was.
  using CommandPath = std::function<proto::Outcome(
      proto::MixerState&, const proto::Command&, const std::function<void(std::string_view)>&)>;
  // `proto::run_command`, the default path.
  static CommandPath model_path();

  // Tests hand in a clock they step by hand, and may stand in for the command path. Meter
  // frames go to `meters` when given; `device` sets up the clock device manager.
  Owner(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now = Clock::now,
        CommandPath path = model_path(),
        std::shared_ptr<Latest<MetersFrame>> meters = nullptr, DeviceSetup device = {},
        Ports ports = {});
  ~Owner();

  enum class Turned {
    Idle,    // no source was ready: wait on the inbox until next_due()
    Worked,  // one source's work is done
    Ended,   // a Shutdown has done its work
  };

  // One turn: the work of the first ready source, looking from `start` on (0 the inbox, 1 the
  // tick, 2 the meter tick) and wrapping around.
  Turned turn(unsigned start);

  // The 500 ms work at once, whether or not its timer is due.
  void force_tick() { tick(); }

  // When the earlier of the two timers falls due.
  Clock::time_point next_due() const;

  const proto::MixerState& state() const { return state_; }
  // The command waiting while the patches on the devices it removes go first.
  const std::optional<proto::Command>& held_command() const { return held_; }
  // What the engine preferences file holds, as last read or written.
  const EnginePrefs& prefs() const { return prefs_; }
  const IntelHost& intel_host() const { return intel_host_; }
  // Raised whenever the console's content is replaced as a whole.
  std::uint64_t session_generation() const { return generation_; }
  // The plan runtime: every change of the state passes through it.
  const plan::Rt& plan_rt() const { return *plan_; }
  // At engine exit: the clock streams fade out and are dropped, waited for here.
  void shut_down_device();
  // The clock device manager.
  const device::Device& clock_device() const { return *device_; }
  // The plug-in sandbox pool; none without its port.
  const sandbox::Pool* pool() const { return pool_.get(); }
  // The benchmark or soak running now, if any.
  const benchmark::Runner* bench_runner() const;
  // The spectrum analysers of the strips whose stage is watched, each built for its rate.
  const std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>>& analysers() const {
    return analysers_;
  }

 private:
  bool request(Req req);
  bool command_turn(const proto::Command& command);
  // The commands about the engine itself, taken before the common path; false when
  // `command` is none of them.
  bool early(const proto::Command& command);
  enum class Ran { Applied, Nothing, Refused };
  // One command through the guarded path: applied, broadcast and followed by the engine.
  Ran command(const proto::Command& command);
  void follow_up(const proto::Command& command, std::optional<proto::Strip> before);
  // A batch of routing changes a template asked for, with its log line and notice.
  void routes(proto::RoutesResult result);
  void shutdown();
  void start_up();
  void step(std::string_view name);
  // Tick steps that stand alone.
  void held_tick();
  void device_list_tick();
  void autosave_tick();
  void thermal_tick();
  // One step of the load watch (tick, and the tail of every request turn).
  void step_loads();
  // Plug-in chains not all running, or chains held for strips downstream.
  bool plugins_busy() const;
  // A request that loads the processor opens a load window under its label (a static text).
  void open_load_window(std::string_view label);
  // The pool's pending events to the performance records (dropped without them).
  void pool_events_out();
  // Whether the pool started a host process since the last call.
  bool pool_started_host();
  // The benchmark (bench_rig.cpp): whether one runs, its commands, its gate and its tick.
  friend class OwnerRig;
  bool benching() const;
  bool bench_gate(const Req& req);
  void start_benchmark(proto::BenchSpec spec);
  void set_bench_spec(proto::BenchSpec spec);
  void cancel_benchmark();
  void bench_tick_step();
  void bench_shut_down();
  // A meter frame while a run goes on: its plug-in loads and its loudest output.
  void bench_levels(const proto::Meters& frame);
  // The state the shut-down autosaves: the user's own while a run keeps it aside.
  proto::MixerState leaving() const;
  void write_config(std::string_view stem, std::string text);
  // The recorder, the take player and the plug-in scan (services.cpp).
  std::filesystem::path config_dir() const;
  void start_recorder();
  void make_player();
  void start_scan();
  scan::IntelHost scan_intel() const;
  void scan_settings_changed();
  // After a command's common path: what the services do with it.
  void service_command(const proto::Command& command);
  void recorder_report(record::RecReport report);
  void player_report(play::Report report);
  void scan_report(scan::Report report);
  void player_tick();
  void recorder_tick();
  void service_meters(proto::Meters& frame);
  void leave_services();
  // Steps 6 and 7: whether to be impatient about a lost clock, and who takes the clock.
  void clock_takeover_tick();
  void disk_reply(session::Reply reply);
  // After every request turn: a changed engine setting goes to the preferences file.
  void settings_follow_up();
  // One input polling thread at a time; a wish made meanwhile runs after it.
  void start_poll(bool on);
  void poll_done(std::optional<std::string> error);
  void show_refusal(const std::string& text);
  // `to`: the connections the line goes to; none: every client.
  void emit(proto::Delta delta, Audience to = nullptr);
  // The remote preamps' matching pass, after every request and tick.
  void sync_preamps();
  void broadcast(proto::Delta delta, Audience to = nullptr);
  void notice(std::string text);
  void subscribe(OneShot<Subscription>::Reply reply, std::uint64_t conn);
  void tick();
  void meter_turn();
  // The frame's plug-in loads, to the run's sampler and the owner's.
  void plugin_loads(proto::Meters& frame);
  // The spectra of the watched stages, one analyser per strip.
  void spectra(proto::Meters& frame);
  // Stage matches that ended, told to every client.
  void finish_matches();
  // Parameter sync, and a plan when the graph changed.
  void sync_plan();
  // What the runtime does for the commands that watch and measure.
  void watch(const proto::Command& command);
  void hand_over(std::unique_ptr<plan::Plan> plan);
  // The plug-in pool (sandboxes.cpp): made at start-up, laid out again after changes, its
  // view published; host reports and the plug-in commands.
  void start_pool();
  void pool_hands(SessionHands& hands);
  void reconcile_pool();
  void pool_changed();
  void pool_tick();
  void pool_request(Req& req);
  void pool_command_turn(const proto::Command& command);
  void relayout_step();
  // At a request's end: another session's plug-in settings go to the pool.
  void pool_after_turn();
  std::uint64_t pool_changes() const;
  // A saved copy with the plug-in settings the pool holds now.
  proto::MixerState with_pool_states(proto::MixerState saved) const;
  std::uint32_t device_tag() const;
  // The clock device: one step of its manager, the watcher's list, an open's result.
  void device_tick();
  void host_devices(device::HostDevices list);
  void device_opened(device::Opened msg);
  void write_device_state(const proto::DeviceState& ds);
  std::optional<std::string> device_notice(const proto::DeviceState& ds);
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
  Ports ports_;
  std::unique_ptr<plan::Rt> plan_;
  // None without the port: no plug-in runs.
  std::unique_ptr<sandbox::Pool> pool_;
  bool publishing_ = false;  // inside pool_changed: its own deltas do not publish again
  // The clock stream's serial for the pool: new at each open, 0 while none is open.
  mutable const void* tag_stream_ = nullptr;
  mutable std::uint32_t tag_ = 0, tags_ = 0;
  std::uint32_t handed_ = 0;  // the newest plan generation handed to the audio side
  std::uint64_t pool_generation_ = 0;  // the session whose plug-in settings the pool has
  std::optional<std::uint64_t> states_synced_;  // the pool's counter the state's copy is of
  // An optimise: asked at this moment, its hosts not dropped yet while `relayout_` is set.
  std::optional<Clock::time_point> relayout_since_;
  bool relayout_ = false;
  std::uint64_t hosts_seen_ = 0;  // the newest host process number a request turn has seen
  GangSets gang_sets_;
  std::unique_ptr<device::Device> device_;
  // The session commands, the disk thread's answers and opening another session.
  std::unique_ptr<SessionDesk> sessions_;
  std::unique_ptr<Preamps> preamps_;  // none: no console is looked for or talked to
  std::unique_ptr<FollowerDevices> followers_;
  std::function<bool(device::Opened&)> post_opened_;  // a `device::Post`
  std::optional<std::string> device_id_;  // the clock device id the manager last worked with
  bool following_ = false;
  std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>> analysers_;
  SnapshotLines snapshots_;
  RefusalGate refusals_;
  // The command held while its devices' patches are removed, with the moment it was held.
  std::optional<proto::Command> held_;
  Clock::time_point held_at_{};
  std::uint64_t generation_ = 0;
  // The connection whose command this turn runs; 0 for any other turn.
  std::uint64_t asker_ = 0;
  // The watcher's last lists, once one arrived.
  std::optional<device::HostDevices> hardware_;
  // What the last autosave wrote, the pool's counter then, and when.
  proto::MixerState autosaved_;
  std::uint64_t autosaved_changes_ = 0;
  Clock::time_point autosaved_at_{};
  std::optional<proto::Thermal> thermal_override_;
  EnginePrefs prefs_;
  std::optional<std::string> reported_lost_;
  std::optional<std::string> start_message_;
  // Devices that held the clock during this loss, and the wait before trying them again.
  std::set<std::string> tried_clocks_;
  std::optional<Clock::time_point> tried_retry_at_;
  std::optional<Clock::time_point> lost_since_,
      open_since_;  // for new clients while Mute All stays on  // the clock device whose loss was
                    // told
  EnginePrefs last_settings_;
  IntelHost intel_host_;
  std::optional<bool> polling_;      // the value the running polling thread applies
  std::optional<bool> poll_wanted_;  // the latest value asked for while it runs
  Clock::time_point perf_until_{};
  Periodic tick_;
  Periodic meter_;
  Lap::Duration worst_meter_turn_ = Lap::Duration::zero();
  std::unique_ptr<record::Port> recorder_;
  std::unique_ptr<LoadWindows> loads_;
  std::unique_ptr<PluginLoads> plugin_loads_;
  // The clock device's performance events taken in the tick, folded by the load step.
  std::vector<device::Event> clock_events_;
  std::unique_ptr<play::Port> player_;
  scan::Scanner scanner_{scan_start(ports_)};
  std::unique_ptr<BenchSide> bench_;
};

// The real recorder thread on `config_dir`'s recordings folder.
record::Writer spawn_recorder(const std::filesystem::path& config_dir, record::ReportSink sink);

// The console's device lists: the host's, then one entry per network-audio endpoint and per
// link; links also record only.
device::HostDevices with_endpoint(const proto::MixerState& state,
                                  const device::HostDevices& hardware);

// The connections a command would leave patched on devices it removes: for
// `SetSecondaries`, every connection, in order, with a hardware end on a follower device the
// new list no longer holds.
std::vector<proto::ConnId> patched_on_removed(const proto::MixerState& state,
                                              const proto::Command& command);

// The state as a session file would hold it, without the session's identity: no name and
// not dirty. Two contents compare equal when a save would write the same console.
proto::MixerState content(const proto::MixerState& state);

// The owner's task on the runtime: turns, in a random order of sources each time, until a
// Shutdown has done its work. Between turns the connections run.
asio::awaitable<void> owner(InboxReceiver<Req>& inbox, Broadcast& deltas,
                            std::shared_ptr<Latest<MetersFrame>> meters = nullptr,
                            Ports ports = {});

}  // namespace engine
