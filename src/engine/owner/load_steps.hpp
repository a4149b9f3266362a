#pragma once
// Load windows: while a load is under way (the outputs in the load mute, or plug-in chains not
// all running) glitches are filed to a window instead of counting as dropouts, and the
// window's close logs what happened inside it, in the 2 s before it and 12 s after it. The
// counters, the sampler and the window state machine are the performance records behind
// `PerfPort`; this side keeps the snapshots and writes the lines. Owner task only.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/engine/device/device.hpp"
#include "src/engine/perf/event.hpp"
#include "src/engine/perf/loads.hpp"
#include "src/proto/records/ids.hpp"

namespace proto {
struct MixerState;
}

namespace engine {

// The eight glitch figures of a counter snapshot, in the order the log lines print them; the
// performance records' own totals.
using LoadFigures = perf::Kinds;

using LoadClock = std::chrono::steady_clock;

// What the window state machine reports of a window that closed in a step.
struct WindowClosed {
  std::string reason;  // empty: a window without a reason label
  LoadClock::duration open{};
  LoadClock::duration muted{};
  LoadClock::duration held{};
  bool capped = false;
};

struct WindowStep {
  std::uint8_t state = 0;  // 0 idle, 1 a window is open and the outputs sound, 2 muted
  bool open = false;       // a window is open after the step (muted or not)
  std::optional<WindowClosed> closed;
};

// The performance records as the load steps drive them: the tally, the sampler and the
// window state machine with the pending events of the devices and the pool.
class PerfPort {
 public:
  virtual ~PerfPort() = default;
  // The state the window state machine holds now.
  virtual std::uint8_t window_state() const = 0;
  // What a step would give, on a copy: the machine itself is left as it is.
  virtual WindowStep try_step(bool muted, bool busy, LoadClock::time_point now) const = 0;
  virtual WindowStep step(bool muted, bool busy, LoadClock::time_point now) = 0;
  // Folds the pending events under `state`: counted at 0; filed otherwise, a filed event at
  // 1 raising the filed-quietly count. `clock` holds the clock device's events, taken by
  // the owner; the followers' and the pool's come from the records' own sources.
  virtual void fold(std::uint8_t state, std::uint64_t wall_s, std::vector<device::Event> clock) = 0;
  // The clock device lost or back: counted at once, whatever window is open or benchmark
  // runs, as a follower's loss and return are.
  virtual void count_device(const perf::Event& e, std::uint64_t wall_s) {
    (void)e;
    (void)wall_s;
  }
  // The sampler's window mark and its two window figures cleared: the loads are over.
  virtual void end_window() = 0;
  // The snapshot of the counters record built with a limit of 16 device rows.
  virtual LoadFigures figures() const = 0;
  // A window with a reason label closed: one closed window counted; the audible-glitch mark
  // cleared and, when it was set, one audible window counted with `wall_s` and the label.
  virtual void window_counted(const std::string& reason, std::uint64_t wall_s) = 0;
  // A request that loads the processor opens a window under `label` (a static text), or
  // restarts the open one's calm under it; an idle state becomes 1, a muted one stays.
  virtual void open_window(std::string_view label, LoadClock::time_point now) {
    (void)label;
    (void)now;
  }
  // The sandbox pool's events, taken by the next fold (or, while a benchmark runs, by the
  // run's meter) after the followers' ones.
  virtual void pool_events(std::vector<perf::Event> events) { (void)events; }
  // The meter tick's plug-in loads, (strip, fraction of a chunk) sorted by strip.
  virtual void fold_loads(std::span<const std::pair<proto::StripId, float>> loads) { (void)loads; }
  // Whether the plug-in figure takes part in the headroom: while every plug-in chain runs.
  virtual void plugins_settled(bool on) { (void)on; }
  // Where new counter rows take their device and strip names from: the owner's live state.
  virtual void names_from(std::function<const proto::MixerState&()> state) { (void)state; }
  // Where the network endpoints' and follower devices' pending events come from (each
  // fold takes them).
  virtual void followers_from(std::function<std::vector<device::SecEvent>()> take) {
    (void)take;
  }
};

// What the owner knows of the moment.
struct LoadInputs {
  bool muted = false;      // a load mute is under way, or no clock device is open
  bool busy = false;       // plug-in chains not all running, or chains held for strips downstream
  bool recording = false;  // a take records: muted stretches are filed as open windows
};

// The owner's side of the load watch: the 3 s history of snapshots, the open window's
// snapshots and the closed windows waiting for their 12 s line.
class LoadWindows {
 public:
  // One step; `cut` moves the device's counts so far to the side of a state change they
  // belong to, before `clock_events` takes the clock device's pending events for the fold.
  // Returns the lines it logged at INFO, in order.
  std::vector<std::string> step(PerfPort& perf, const LoadInputs& in, LoadClock::time_point now,
                                std::uint64_t wall_s,
                                const std::function<std::vector<device::Event>()>& clock_events,
                                const std::function<void()>& cut);

  // A request that loads the processor: from an idle state the device's counts so far are
  // cut and the pending events counted first, so nothing before the load is filed to it;
  // then the window opens under `label` (or the open one restarts under it). A new window's
  // snapshots are taken now, its "before" from the history.
  void open(PerfPort& perf, std::string_view label, LoadClock::time_point now, std::uint64_t wall_s,
            const std::function<std::vector<device::Event>()>& clock_events,
            const std::function<void()>& cut);

  std::size_t history_size() const { return history_.size(); }
  std::size_t closed_waiting() const { return closed_.size(); }

 private:
  // The oldest snapshot at most 2 s old, or `current` when there is none.
  LoadFigures before(LoadClock::time_point now, const LoadFigures& current) const;

  std::deque<std::pair<LoadClock::time_point, LoadFigures>> history_;
  bool taken_ = false;
  LoadFigures at_open_;
  LoadFigures before_open_;
  struct Closed {
    LoadClock::time_point deadline;
    std::string reason;
    LoadFigures at_close;
  };
  std::vector<Closed> closed_;
};

}  // namespace engine
