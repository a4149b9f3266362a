#pragma once
// The owner's narrow doors to the parts of the engine around it. Each is a plain function a
// test can record through; an empty one stands for a part not running (nothing is written,
// nothing is running, nothing changed), so the real engine runs without it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "src/engine/owner/intel.hpp"
#include "src/engine/perf/event.hpp"
#include "src/engine/record/writer_handle.hpp"
#include "src/engine/scan/scanner.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine {

namespace session {
class Files;
}
namespace sandbox {
class Pool;
struct PoolConfig;
}  // namespace sandbox
namespace device {
struct Event;
}
class PerfPort;
struct Req;
class Preamps;
struct Req;
template <class T>
class InboxSender;

struct Ports {
  // The session file service. With it, start-up reads the autosave back and the tick writes
  // it; without it nothing is read or written.
  session::Files* files = nullptr;
  // Start flags: `--safe` sets the autosave aside before it is read.
  bool safe = false;
  bool respawn = false;

  // Whether a benchmark or soak runs now (the autosave waits for its end).
  std::function<bool()> benchmark_running;
  // The sandbox pool's change counter: plug-in settings and template files saved beside the
  // state.
  std::function<std::uint64_t()> pool_changes;
  // Makes the plug-in sandbox pool from the owner's half of its set-up (clock, host events,
  // host exits); the maker adds where control tasks run and how hosts start. Empty: no
  // plug-in runs, and the counter above stands in for the pool's.
  std::function<std::unique_ptr<sandbox::Pool>(sandbox::PoolConfig)> pool;
  // The system's thermal state; empty: the kernel's thermal zones.
  std::function<proto::Thermal()> thermal;
  // Decides whether the Intel plug-in host can be used; empty: this process's own probe.
  std::function<IntelHost()> intel_host;
  // Switches the system's network input polling on a thread of its own and reports once:
  // none when it was applied, else why not. Empty: this system has no such setting.
  std::function<void(bool on, std::function<void(std::optional<std::string>)> report)> rx_poll;
  // Starts the recorder thread, whose reports go to the sink; empty: no recorder runs, and a
  // take start is refused as with a recorder that is gone.
  std::function<record::Writer(record::ReportSink)> recorder;
  // Starts one plug-in scan on a thread of its own; empty: no scan can start.
  scan::Scanner::Start scan;
  // The remote preamp registry, made at start-up with the sender its threads report
  // through. Empty: no console is looked for or talked to.
  std::function<std::unique_ptr<Preamps>(InboxSender<Req>)> preamps;
  // Starts the network-audio discovery thread, which posts what it finds through the sender.
  // Empty: nothing looks at the network.
  std::function<void(InboxSender<Req>)> discovery;
  // Posts a request into the owner's inbox after a wait (the settle tasks); empty: at once.
  std::function<void(Req, std::chrono::milliseconds)> defer;
  // The performance records the load windows drive; empty: no load watch runs.
  std::shared_ptr<PerfPort> perf;
  // Beside those records (each empty: no performance figures): the spare capacity now; one
  // report for the clients that watch performance (the port keeps its 0.9 s pace by the
  // monotonic nanoseconds given), with the plug-in host processes (pid, member strips) whose
  // loads and footprints it shows; ResetCounters; a client that fell behind the deltas; a
  // tick that ran slow.
  std::function<proto::Headroom(bool device_open)> headroom;
  std::function<void(bool device_open, std::uint64_t now_ns, const perf::ProcessList& processes)>
      perf_report;
  std::function<void(bool device_open)> perf_reset;
  std::function<void()> ui_lost;
  std::function<void()> slow_tick;
  // While a benchmark runs, the clock device's events (and the followers' and the pool's)
  // go to the run's meter through `to_meter` (none: to nobody); the live figures only move
  // their baselines. Empty: the meter gets the clock device's events alone.
  std::function<void(const std::vector<device::Event>& clock, std::uint64_t wall_s,
                     const std::function<void(const perf::Event&)>& to_meter)>
      bench_follow;
  // A run has just ended: the device's last counts move the live baselines, and the running
  // block figures start again. Empty: nothing to do.
  std::function<void(const std::vector<device::Event>& clock, std::uint64_t wall_s)> bench_ended;
  // Every step the owner takes in its start-up, its tick and a request turn's end, by name,
  // in order.
  std::function<void(std::string_view)> journal;
};

}  // namespace engine
