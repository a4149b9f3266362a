#pragma once
// What reacts to the owner: each part of it takes the requests that are its own, hears every
// command that went through the model's path, takes its steps of the 500 ms tick and finishes
// each request turn. The owner calls its parts in the order they were registered, so the list
// of who reacts to a command, and in which order, is written once.

#include <optional>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"

namespace engine {

struct Req;

// What the model's guarded path did with a command.
enum class Ran { Applied, Nothing, Refused };

// The 500 ms tick's steps in their order; later steps read what earlier ones changed. Each
// step is one line of `kTickSteps` (owner_ticks.cpp), with its journal name and its lap mark.
enum class TickStep {
  Device,
  DeviceEvents,  // the clock device's events, kept for the load step
  Consoles,
  PlaybackEnd,
  PlayerDetach,
  Recorder,
  ClockBookkeeping,
  ClockTakeover,
  Removing,
  DeviceList,
  Followers,
  LinkStatus,
  RecentTexts,
  LinkNotices,
  LinkRenames,
  FarEndChanges,
  Sandbox,    // the pool's supervision
  Watches,    // lapsed watches and finished matches
  Reconcile,  // the chains laid out again
  Ghosts,     // ghosts whose fades have played
  Templates,  // template editors
  Autosave,
  Thermal,
  SessionLoad,
  Benchmark,
  BenchEnd,     // a run that just ended, then the load watch
  Performance,  // headroom and the performance report
  Preamps,
  Report,
};

// The end of a request turn, in its order; each step is one line of `kFinishSteps`
// (owner_commands.cpp), with its journal name.
enum class FinishStep {
  SessionLoad,     // a session load that is done ends its mute
  PluginSettings,  // another session's plug-in settings go to the pool
  Preamps,         // the remote preamps' matching pass
  Loads,           // a host started by a command opens its window, then the load watch
  Lap,             // the turn's lap is reported (the owner's own step)
  Settings,        // a changed engine setting goes to the preferences file
};

// How a request turn went, for the parts that finish it.
struct TurnEnd {
  bool command = false;   // it was a client's command
  bool labelled = false;  // it opened a load window of its own
};

class Part {
 public:
  virtual ~Part() = default;
  // True when `req` was this part's to take (nobody after it sees it).
  virtual bool request(Req& req) {
    (void)req;
    return false;
  }
  // After the model's path: `before` is the strip a `SetStrip` changed, as it was.
  virtual void command(const proto::Command& command, Ran ran,
                       const std::optional<proto::Strip>& before) {
    (void)command, (void)ran, (void)before;
  }
  virtual void tick(TickStep step) { (void)step; }
  // At the end of every request turn that did not end the owner.
  virtual void finish(FinishStep step, const TurnEnd& turn) { (void)step, (void)turn; }
};

}  // namespace engine
