#pragma once
// The engine's live performance records behind the owner's load steps: the tally, the
// sampler and the load window state machine, with the folding of pending events into them
// (counted when no load runs, filed during a load) and the performance report.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/device/device.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/perf/event.hpp"
#include "src/engine/perf/loads.hpp"
#include "src/engine/perf/sampler.hpp"
#include "src/engine/perf/tally.hpp"
#include "src/proto/records/reports/perf_meter.hpp"

namespace proto {
struct MixerState;
}

namespace engine::perf {

// A clock device's event as the tally and sampler take it.
Event from_device(const device::Event& e);
// A follower device's or network endpoint's event as the tally and sampler take it; the
// counters snapshot becomes the endpoint's totals.
Event from_follower(const device::SecEvent& e);

class Records final : public PerfPort {
 public:
  using Source = std::function<std::vector<Event>()>;
  using FollowerSource = std::function<std::vector<device::SecEvent>()>;
  struct Sources {
    std::function<const proto::MixerState&()> state;  // names for new rows
    FollowerSource followers;  // pending events of the follower devices and network endpoints
    Source pool;               // pending events of the sandbox pool
  };

  Records(Sources sources, std::uint64_t since, bool respawned, std::uint8_t p_cores,
          Host host = system_host());

  std::uint8_t window_state() const override { return loads_.state(); }
  WindowStep try_step(bool muted, bool busy, LoadClock::time_point now) const override;
  WindowStep step(bool muted, bool busy, LoadClock::time_point now) override;
  void fold(std::uint8_t state, std::uint64_t wall_s, std::vector<device::Event> clock) override;
  void count_device(const Event& e, std::uint64_t wall_s) override;
  void end_window() override { sampler_.end_window(); }
  LoadFigures figures() const override;
  void window_counted(const std::string& reason, std::uint64_t wall_s) override;
  void open_window(std::string_view label, LoadClock::time_point now) override;
  void pool_events(std::vector<Event> events) override;
  void fold_loads(std::span<const std::pair<proto::StripId, float>> loads) override {
    sampler_.fold_loads(loads);
  }
  void plugins_settled(bool on) override { sampler_.set_plugin_flag(on); }
  void names_from(std::function<const proto::MixerState&()> state) override {
    sources_.state = std::move(state);
  }
  void followers_from(std::function<std::vector<device::SecEvent>()> take) override {
    sources_.followers = std::move(take);
  }

  // One event under a window state: counted at 0, filed at 1 and 2; a loss or a return is
  // counted at once.
  void fold_one(const Event& e, std::uint8_t state, std::uint64_t wall_s);
  // One event of a follower on its way out (marked `leaving` by the followers' tick: being
  // removed, or found lost until it closes): its loss, return and close are kept; what its
  // counts raised only moves their baselines, heard by nobody.
  void leave_one(const Event& e, std::uint64_t wall_s);
  // While a benchmark runs: its meter counts the events (`to_meter`); the live tally only
  // moves its baselines and the live sampler takes only the network endpoints' totals and
  // timing, so none of the run's trouble reaches the user's counters or headroom. A loss or a
  // return is the device's, not the run's: counted at once.
  void follow(const std::vector<device::Event>& clock, std::uint64_t wall_s,
              const std::function<void(const Event&)>& to_meter);
  // ResetCounters.
  void reset(std::uint64_t wall_s, bool device_open);
  // A client connection fell behind the delta stream.
  void ui_lost(std::uint64_t wall_s) { tally_.ui_drops().add(1, wall_s); }
  // A pass of the owner's tick whose own work or longest meter turn took 50 ms or more.
  void slow_tick(std::uint64_t wall_s) { tally_.engine().slow_ticks.add(1, wall_s); }
  proto::PerfMeter meter(bool device_open, std::uint64_t wall_s, std::uint64_t last_dropout);
  // The spare capacity now; dropouts are recent for 60 s after the last counted one.
  proto::Headroom headroom(bool device_open, std::uint64_t wall_s) const {
    return sampler_.headroom_at(device_open, wall_s, last_dropout_);
  }
  // A report for watching clients at most once every 0.9 s (`now_ns` monotonic), its process
  // rows and footprints from the plug-in host processes listed (pid, member strips).
  std::optional<proto::PerfMeter> report(bool device_open, std::uint64_t wall_s,
                                         std::uint64_t now_ns, const ProcessList& processes = {});
  std::uint64_t last_dropout() const { return last_dropout_; }

  Tally& tally() { return tally_; }
  Sampler& sampler() { return sampler_; }
  const Tally& tally() const { return tally_; }
  bool audible() const { return audible_; }

 private:
  // The console that names the events' strips and devices.
  const proto::MixerState& names_state() const;
  // A device lost or back, counted at once whatever window is open or benchmark runs: no
  // glitch, and a loss kept from the counters would leave its return counted alone. False
  // for any other event.
  bool presence(const Event& e, std::uint64_t wall_s);
  static WindowStep convert(const Step& s, bool open);

  Sources sources_;
  Tally tally_;
  Sampler sampler_;
  Loads loads_;
  std::uint8_t p_cores_ = 0;
  bool audible_ = false;            // an audible glitch was filed in the window now open
  std::uint64_t last_dropout_ = 0;  // wall second of the last counted audible glitch
  std::optional<std::uint64_t> reported_ns_;
  std::vector<Event> pool_queue_;  // the pool's events handed over since the last fold
};

}  // namespace engine::perf
