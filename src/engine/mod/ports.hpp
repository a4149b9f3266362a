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

#include "src/engine/mod/intel.hpp"
#include "src/engine/record/writer_handle.hpp"
#include "src/engine/scan/scanner.hpp"
#include "src/proto/records/reports/thermal.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace engine {

namespace session {
class Files;
}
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
  // Posts a request into the owner's inbox after a wait (the settle tasks); empty: at once.
  std::function<void(Req, std::chrono::milliseconds)> defer;
  // Every step the owner takes in its tick and start-up, by name, in order.
  std::function<void(std::string_view)> journal;
};

}  // namespace engine
