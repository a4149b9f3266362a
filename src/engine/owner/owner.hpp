#pragma once
// The owner: the one task that holds the live console state. Each turn it handles one
// request from its inbox, one 500 ms tick or one 33 ms meter tick; every change of the
// state leaves it as a delta that is applied and broadcast to every client. The owner is a
// hub of parts (`part.hpp`): it takes the model's command path itself and hands each request,
// each applied command, each tick step and each turn's end to its parts in their order.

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
#include "src/engine/chan/broadcast.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/engine/chan/oneshot.hpp"
#include "src/engine/device/watcher.hpp"
#include "src/engine/owner/core.hpp"
#include "src/engine/owner/frame.hpp"
#include "src/engine/owner/lap.hpp"
#include "src/engine/owner/lines.hpp"
#include "src/engine/owner/part.hpp"
#include "src/engine/owner/ports.hpp"
#include "src/engine/owner/prefs.hpp"
#include "src/engine/owner/turns.hpp"
#include "src/engine/play/reader.hpp"
#include "src/engine/record/rec_req.hpp"
#include "src/proto/records/ids.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"

namespace engine {

namespace sandbox {
class Pool;
}
namespace benchmark {
struct Runner;
}
namespace analyser {
class Analyser;
}
namespace plan {
class Rt;
}
namespace device {
class Device;
}
namespace record {
class Writer;
}
struct Req;
class DevicePart;
class SandboxPart;
class BenchPart;
class ServicesPart;
class LoadsPart;
class SessionsPart;
class FollowersPart;
class PreampsPart;
class NetworkPart;
class ThermalPart;
class SettingsPart;
class HeldPart;
class WatchPart;

// How the owner starts a plug-in scan: the port's, else a start that always fails.
scan::Scanner::Start scan_start(const Ports& ports);

class Owner {
 public:
  using Now = OwnerCore::Now;
  // The model's guarded command path: a fault in the check or in applying comes back as the
  // refusal "it panicked", reported through the sink, with the state as it was.
  using CommandPath = OwnerCore::CommandPath;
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

  const proto::MixerState& state() const { return h_.state; }
  // The command waiting while the patches on the devices it removes go first.
  const std::optional<proto::Command>& held_command() const { return h_.held; }
  // What the engine preferences file holds, as last read or written.
  const EnginePrefs& prefs() const { return h_.prefs; }
  const IntelHost& intel_host() const { return h_.intel_host; }
  // Raised whenever the console's content is replaced as a whole.
  std::uint64_t session_generation() const { return h_.generation; }
  // The plan runtime: every change of the state passes through it.
  const plan::Rt& plan_rt() const { return *h_.plan; }
  // At engine exit: the clock streams fade out and are dropped, waited for here.
  void shut_down_device();
  // The clock device manager.
  const device::Device& clock_device() const { return *h_.device; }
  // The plug-in sandbox pool; none without its port.
  const sandbox::Pool* pool() const;
  // The benchmark or soak running now, if any.
  const benchmark::Runner* bench_runner() const;
  // The spectrum analysers of the strips whose stage is watched, each built for its rate.
  const std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>>& analysers() const;

 private:
  // Start-up in its fixed order (owner.cpp).
  void start_up();
  // One request turn (owner_commands.cpp): its own part's work, then every part's end of turn.
  bool request(Req req);
  // A client's command: the engine's own ones go to the part that takes them; the rest runs
  // the model's guarded path and is heard by every part in order.
  bool command_turn(Req& req);
  // The ticks (owner_ticks.cpp): the 500 ms steps in their order, and the meter frame.
  void tick();
  void meter_turn();
  void subscribe(OneShot<Subscription>::Reply reply, std::uint64_t conn);
  void shutdown();

  OwnerCore h_;
  // Declared in the order the owner's members had before it was made of parts, so they are
  // torn down in the same order: the benchmark first, the pool last.
  std::unique_ptr<SandboxPart> sandbox_;
  std::unique_ptr<DevicePart> device_;
  std::unique_ptr<SessionsPart> sessions_;
  std::unique_ptr<PreampsPart> preamps_;
  std::unique_ptr<FollowersPart> followers_;
  std::unique_ptr<WatchPart> watch_;
  std::unique_ptr<ServicesPart> services_;
  std::unique_ptr<LoadsPart> loads_;
  std::unique_ptr<NetworkPart> network_;
  std::unique_ptr<ThermalPart> thermal_;
  std::unique_ptr<SettingsPart> settings_;
  std::unique_ptr<HeldPart> held_;
  std::unique_ptr<BenchPart> bench_;
  // Who reacts, in order: the request it takes, the commands it hears, its end of a turn.
  std::vector<Part*> parts_;
  Periodic tick_;
  Periodic meter_;
  Lap::Duration worst_meter_turn_ = Lap::Duration::zero();
  // The registration of the network controllers' sender made at start-up (0: another owner's
  // stands).
  std::uint64_t owner_send_ = 0;
};

// The real recorder thread on `config_dir`'s recordings folder.
record::Writer spawn_recorder(const std::filesystem::path& config_dir, record::ReportSink sink);

// The console's device lists: the host's, then one entry per network-audio endpoint and per
// link; links also record only.
device::HostDevices with_endpoint(const proto::MixerState& state,
                                  const device::HostDevices& hardware);

// The follower devices a command removes: for `SetSecondaries`, each follower of the state
// the new list no longer holds.
std::vector<std::string> removed_by(const proto::MixerState& state, const proto::Command& command);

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
