#pragma once
// What the owner's parts share: the live state, the ports, the plan runtime, the clock device
// manager, and the one way a change leaves the owner (`emit`: applied, broadcast, the plan
// synced, the clock device followed). Owner task only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/audio/shared.hpp"
#include "src/engine/chan/broadcast.hpp"
#include "src/engine/chan/inbox.hpp"
#include "src/engine/owner/frame.hpp"
#include "src/engine/owner/intel.hpp"
#include "src/engine/owner/lines.hpp"
#include "src/engine/owner/notices.hpp"
#include "src/engine/owner/part.hpp"
#include "src/engine/owner/ports.hpp"
#include "src/engine/owner/prefs.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"

namespace rt {
class Clock;
}

namespace proto {
class Outcome;
struct Delta;
struct RoutesResult;
}  // namespace proto

namespace engine {

namespace plan {
class Rt;
struct Plan;
}  // namespace plan
namespace device {
class Device;
struct Event;
}  // namespace device
struct Req;
template <class T>
class Latest;
class LineWriter;

class DevicePart;
class SandboxPart;
class BenchPart;
class SessionsPart;
class ServicesPart;
class LoadsPart;
class FollowersPart;
class PreampsPart;

namespace audio {
template <class P>
struct BasicDuplex;
}

// How the owner's clock device manager runs; tests set both.
struct DeviceSetup {
  // The epoch its streams keep heartbeats on (default: the process's monotonic one).
  std::optional<audio::Time> time;
  // Where closed streams are dropped (default: a detached thread each): the clock device
  // manager's `Dropper`.
  std::function<void(audio::BasicDuplex<plan::Plan>)> drop;
};

struct OwnerCore {
  using Now = std::function<Clock::time_point()>;
  using CommandPath = std::function<proto::Outcome(proto::MixerState&, const proto::Command&,
                                                   const std::function<void(std::string_view)>&)>;

  OwnerCore(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now, CommandPath path,
            std::shared_ptr<Latest<MetersFrame>> meters, DeviceSetup device, Ports ports);
  ~OwnerCore();

  // How the plan follows an emitted delta: `Layout` lays the chains out first when the pool
  // runs (`sync_plan`); `PlanOnly` syncs the plan alone, for the pool's own view, whose chains
  // were laid out just now, so nothing of its publishing comes back into the layout.
  enum class Follow : std::uint8_t { Layout, PlanOnly };
  // A delta of the owner's own making, the one way a change leaves the owner: applied,
  // broadcast, the plan synced and the clock device followed (what the device writes on the way
  // goes out the same way). `to`: the connections the line goes to; none: every client.
  void emit(proto::Delta delta, Audience to = nullptr, Follow follow = Follow::Layout);
  void broadcast(proto::Delta delta, Audience to = nullptr);
  void notice(std::string text);
  void show_refusal(const std::string& text);
  // Parameter sync, and a plan when the graph changed; with plug-ins the pool lays the chains
  // out first and its view goes with the plan.
  void sync_plan();
  // With the clock device open the plan goes to its streams; without, it is freed here.
  void hand_over(std::unique_ptr<plan::Plan> plan);
  // One command through the guarded path: applied, broadcast and followed by the engine.
  Ran run(const proto::Command& command);
  // A batch of routing changes a template asked for, with its log line and notice.
  void routes(proto::RoutesResult result);
  void step(std::string_view name);
  void write_config(std::string_view stem, std::string text);
  bool benching() const;
  std::uint64_t now_ns() const;

  InboxReceiver<Req>& inbox;
  Broadcast& deltas;
  Now now;
  CommandPath path;
  std::shared_ptr<Latest<MetersFrame>> meters;

  proto::MixerState state;
  std::unique_ptr<rt::Clock> clock;  // the owner's clock, for what the runtime times
  // The audio epoch of the clock device's streams; its followers' streams keep theirs on it
  // too, since their rings set one side's instants against the other's.
  audio::Time audio_time;
  Ports ports;
  std::unique_ptr<plan::Rt> plan;
  std::unique_ptr<device::Device> device;
  SnapshotLines snapshots;
  // Writes the long delta lines apart from the turn; started by the first one.
  std::unique_ptr<LineWriter> line_writer;
  RefusalGate refusals;
  // The command held while its devices' patches are removed, with the moment it was held.
  std::optional<proto::Command> held;
  Clock::time_point held_at{};
  // Set by a request whose turn ends before the turn's end steps: a command held while its
  // devices' patches are removed, a template close that belongs to another session.
  bool skip_finish = false;
  // Raised whenever the console's content is replaced as a whole.
  std::uint64_t generation = 0;
  // The connection whose command this turn runs; 0 for any other turn.
  std::uint64_t asker = 0;
  std::uint32_t handed = 0;  // the newest plan generation handed to the audio side
  // What the last autosave wrote, the pool's counter then, and when.
  proto::MixerState autosaved;
  std::uint64_t autosaved_changes = 0;
  Clock::time_point autosaved_at{};
  // The clock device's performance events taken in the tick, folded by the load step.
  std::vector<device::Event> clock_events;
  EnginePrefs prefs;
  EnginePrefs last_settings;
  IntelHost intel_host;
  std::optional<std::string> start_message;

  // The parts the others reach by name; the owner registers and holds them.
  DevicePart* device_part = nullptr;
  SandboxPart* sandbox = nullptr;
  BenchPart* bench = nullptr;
  SessionsPart* sessions = nullptr;
  ServicesPart* services = nullptr;
  LoadsPart* loads = nullptr;
  FollowersPart* followers = nullptr;
  PreampsPart* preamps = nullptr;
};

}  // namespace engine
