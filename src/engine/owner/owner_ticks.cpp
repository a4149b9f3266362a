// The owner's ticks, its meter turn, subscribing and shutdown: apart from owner.cpp and
// owner_commands.cpp, so each compiles in a part of the memory.
#include "src/engine/owner/owner.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/analyser/analyser.hpp"
#include "src/engine/chan/latest.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/owner/bench_rig.hpp"
#include "src/engine/owner/follower_devices.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/meter_frame.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/preamps.hpp"
#include "src/engine/owner/promotion.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/owner/services.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/owner/thermal.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/make/meter_read.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/wire/hello.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/serde/api.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

using namespace std::chrono_literals;

void Owner::subscribe(OneShot<Subscription>::Reply reply, std::uint64_t conn) {
  // The line and the receiver in this one turn: no delta falls between them.
  // The start-up message holds only while the Mute All it explains stays on.
  if (!h_.state.mute_all) h_.start_message.reset();
  std::optional<std::string> message = h_.start_message;
  if (const auto n = h_.ports.files ? h_.ports.files->newer_autosave() : std::nullopt)
    message = fmt::format(
        "The last autosave is from a newer Corvalune (protocol {}, this one {}): it is kept for "
        "that build, and this one autosaves beside it. Save your session by hand to open it in "
        "the other build",
        *n, proto::kProtocol);
  reply.send(
      Subscription{h_.snapshots.of(h_.state), h_.deltas.subscribe(conn), std::move(message)});
}

namespace {

// One step of the tick: the name the journal gets before it (none for a step inside another)
// and the lap mark after it (none: the lap goes on).
struct StepLine {
  TickStep step;
  const char* journal;
  const char* lap;
};

constexpr StepLine kTickSteps[] = {
    {TickStep::Device, "device", nullptr},
    {TickStep::DeviceEvents, nullptr, "device"},
    {TickStep::Consoles, "consoles", nullptr},
    {TickStep::PlaybackEnd, "playback end", nullptr},
    {TickStep::PlayerDetach, "player detach", nullptr},
    {TickStep::Recorder, "recorder", nullptr},
    {TickStep::ClockBookkeeping, "clock bookkeeping", nullptr},
    {TickStep::ClockTakeover, "clock takeover", nullptr},
    {TickStep::Removing, "removing", "removing"},
    {TickStep::DeviceList, "device list", nullptr},
    {TickStep::Followers, "followers", nullptr},
    {TickStep::LinkStatus, "link status", nullptr},
    {TickStep::RecentTexts, "recent texts", nullptr},
    {TickStep::LinkNotices, "link notices", nullptr},
    {TickStep::LinkRenames, "link renames", nullptr},
    {TickStep::FarEndChanges, "far-end changes", "secondaries"},
    {TickStep::Sandbox, "sandbox", nullptr},
    {TickStep::Watches, nullptr, "sandbox tick"},
    {TickStep::Reconcile, nullptr, "reconcile"},
    {TickStep::Ghosts, nullptr, "ghosts"},
    {TickStep::Templates, nullptr, nullptr},
    {TickStep::Autosave, "autosave", "autosave"},
    {TickStep::Thermal, "thermal", "thermal"},
    {TickStep::SessionLoad, "session load", nullptr},
    {TickStep::Benchmark, "benchmark and performance", "benchmark"},
    {TickStep::BenchEnd, nullptr, nullptr},
    {TickStep::Performance, nullptr, nullptr},
    {TickStep::Preamps, "preamps", nullptr},
    {TickStep::Report, "report", nullptr},
};

}  // namespace

// The 500 ms tick: one ordered list of steps; later steps read what earlier ones changed.
void Owner::tick() {
  Lap lap(h_.now());
  for (const StepLine& line : kTickSteps) {
    if (line.journal) h_.step(line.journal);
    for (Part* part : parts_) part->tick(line.step);
    if (line.lap) lap.mark(line.lap, h_.now());
  }
  // A slow tick is logged always, and counted only while no benchmark runs and the load watch
  // is steady: a benchmark or a change the watch follows slows the tick by design.
  const bool slow = lap.report("the tick", worst_meter_turn_, h_.now());
  const bool steady = !h_.ports.perf || h_.ports.perf->window_state() == 0;
  if (slow && steady && !h_.benching() && h_.ports.slow_tick) h_.ports.slow_tick();
  worst_meter_turn_ = Lap::Duration::zero();
}

// Shut-down: the clients hear it first; then the devices close on their own threads while
// the last autosave is written and flushed; the device threads get until 3 s from the start.
void Owner::shutdown() {
  log().info("shutdown requested");
  h_.emit(proto::delta::Stopping{});
  std::optional<std::thread> closing = h_.device->shut_down();
  followers_->shut_down();
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  // A strip file asked for just before must not be lost with the engine.
  sessions_->desk().save_waiting();
  bench_->shut_down();
  if (h_.ports.files) {
    h_.ports.files->autosave(bench_->leaving());
    h_.ports.files->flush();
  }
  services_->leave();
  // Every plug-in host ends with the engine.
  sandbox_->end();
  // The clock device's opens and earlier closes still running end too, within 5 s (any left
  // are logged), after what the device's own close gets.
  const auto end_device_threads = [&] { h_.device->end_own_threads(5s); };
  if (!closing) {
    end_device_threads();
    return;
  }
  // A done flag, not a timed join: a thread that overruns is left to finish on its own.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread waiter([t = std::move(*closing), done]() mutable {
    t.join();
    done->store(true, std::memory_order_release);
  });
  while (!done->load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  if (done->load(std::memory_order_acquire))
    waiter.join();
  else
    waiter.detach();
  end_device_threads();
}

void Owner::meter_turn() {
  const auto start = h_.now();
  // Without an open clock device nothing is measured: no frame, and the history waits.
  if (proto::open_of(h_.state.device_state)) {
    proto::Meters frame;
    read_levels(h_.plan->records(), h_.state, frame);
    if (const auto& watch = h_.plan->input_watch())
      frame.inputs = read_inputs(h_.plan->records().input_meters, watch->first);
    // The layout is worked out only while someone watches the outputs.
    auto& outs = h_.plan->records().output_meters;
    if (outs.window && outs.window->load(std::memory_order_relaxed) != 0)
      frame.outputs = read_outputs(outs, plan::hw_layout(h_.state), h_.state);
    services_->meters(frame);
    frame.sections = plan::section_meters(h_.plan->records(), h_.state);
    h_.plan->write_history(plan::reductions_of(frame.sections));
    watch_->spectra(frame);
    // The frame's plug-in loads, to the run's sampler and the owner's.
    sandbox_->read_loads(frame);
    bench_->levels(frame);
    if (h_.ports.perf) h_.ports.perf->fold_loads(frame.load);
    followers_->meters(frame);
    // A clock device that is a network endpoint has its entry as a follower endpoint does,
    // after the followers' and locked: it is the clock.
    if (auto clock = h_.device->net_meter()) {
      clock->lock = proto::Lock::Locked;
      frame.devices.push_back(std::move(*clock));
    }
    if (h_.meters)
      h_.meters->set(std::make_shared<const MetersFrame>(MetersFrame{std::move(frame), {}}));
  }
  const auto took = h_.now() - start;
  if (took > worst_meter_turn_) worst_meter_turn_ = took;
}

}  // namespace engine
