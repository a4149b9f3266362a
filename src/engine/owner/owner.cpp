/*
 * Builds the owner from its parts, wires them to one shared core, restores the saved console and
 * picks the work of each turn. The constructor makes the parts on `h_`, puts plain pointers to
 * several of them there so they can reach each other, hands the sessions part a set of callbacks
 * and ends by running `start_up`. From then on `turn` does the work of one ready source per call,
 * and `next_due` tells the caller how long it may wait when nothing is ready. The free functions
 * before the constructor only read the state they are given and return new values.
 */
#include "src/engine/owner/owner.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "platform/rt/cpu.hpp"
#include "platform/rt/role.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/owner/bench_files.hpp"
#include "src/engine/owner/bench_rig.hpp"
#include "src/engine/owner/device_part.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/owner/services.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/serde/api.hpp"

namespace engine {

using namespace std::chrono_literals;

// With followers a and b in the state and a new list of b and c, the result is just a: an added
// device plays no part. A command other than `SetSecondaries` gives an empty list.
std::vector<std::string> removed_by(const proto::MixerState& state,
                                    const proto::Command& command) {
  const auto* set = std::get_if<proto::cmd::SetSecondaries>(&command);
  if (!set) return {};
  std::vector<std::string> removed;
  for (const auto& s : state.secondaries) {
    // Compared by id alone, so a follower listed again under a new display name counts as kept and
    // its patches stay.
    const bool kept =
        std::any_of(set->secondaries.begin(), set->secondaries.end(),
                    [&](const proto::Secondary& n) { return n.device.id == s.device.id; });
    if (!kept) removed.push_back(s.device.id);
  }
  return removed;
}

// `command_turn` acts on this list: empty lets the command run at once, otherwise each connection
// is disconnected first and the command is held. The ids are copies, so the caller can remove
// connections while walking them.
std::vector<proto::ConnId> patched_on_removed(const proto::MixerState& state,
                                              const proto::Command& command) {
  const std::vector<std::string> removed = removed_by(state, command);
  if (removed.empty()) return {};
  const auto on_removed = [&](const proto::HwPort& p) {
    return std::find(removed.begin(), removed.end(), p.device) != removed.end();
  };
  std::vector<proto::ConnId> out;
  for (const auto& c : state.connections) {
    // Null when that end is not a hardware port, hence the pointer tests before each port is read.
    const auto* from = std::get_if<proto::source::Hw>(&c.from);
    const auto* to = std::get_if<proto::dest::Hw>(&c.to);
    // One test for both ends, so a connection running between two removed devices is still listed
    // once.
    if ((from && on_removed(from->port)) || (to && on_removed(to->port))) out.push_back(c.id);
  }
  return out;
}

proto::MixerState content(const proto::MixerState& state) {
  proto::MixerState out = proto::saved(state);
  // Cleared on the copy, so neither the name nor the dirty flag can make two contents differ.
  out.session.name.reset();
  out.session.dirty = false;
  return out;
}

device::HostDevices with_endpoint(const proto::MixerState& state,
                                  const device::HostDevices& hardware) {
  // The host's entries come first and keep their positions; endpoints and then links are appended.
  device::HostDevices out = hardware;
  for (const auto& e : state.endpoints) out.devices.push_back(e.device());
  for (const auto& l : state.links) {
    out.devices.push_back(l.device());
    // Must spell the id the same way as `l.device()` does, because this list refers to devices by
    // id: link 2 is "link:2" in both.
    out.input_only.push_back("link:" + std::to_string(l.id));
  }
  return out;
}

// Members are initialised in the order the header declares them: `h_` first, since every part
// takes it, and `tick_` before `meter_`, which starts from `tick_.next()`. `sessions_` stays null
// until the body, because it needs the finished callbacks. The part pointers in `h_` are also set
// only in the body, so a part's constructor cannot rely on them.
Owner::Owner(InboxReceiver<Req>& inbox, Broadcast& deltas, Now now, CommandPath path,
             std::shared_ptr<Latest<MetersFrame>> meters, DeviceSetup device, Ports ports)
    : h_(inbox, deltas, std::move(now), std::move(path), std::move(meters), std::move(device),
         std::move(ports)),
      sandbox_(std::make_unique<SandboxPart>(h_)),
      device_(std::make_unique<DevicePart>(h_)),
      preamps_(std::make_unique<PreampsPart>(h_)),
      followers_(std::make_unique<FollowersPart>(h_)),
      watch_(std::make_unique<WatchPart>(h_)),
      services_(std::make_unique<ServicesPart>(h_)),
      loads_(std::make_unique<LoadsPart>(h_)),
      network_(std::make_unique<NetworkPart>(h_)),
      thermal_(std::make_unique<ThermalPart>(h_)),
      settings_(std::make_unique<SettingsPart>(h_)),
      held_(std::make_unique<HeldPart>(h_)),
      bench_(std::make_unique<BenchPart>(h_)),
      tick_(h_.now(), 500ms, Periodic::Missed::Delay),
      meter_(tick_.next(), 33ms, Periodic::Missed::Skip) {
  h_.device_part = device_.get();
  h_.sandbox = sandbox_.get();
  h_.bench = bench_.get();
  h_.services = services_.get();
  h_.loads = loads_.get();
  h_.followers = followers_.get();
  h_.preamps = preamps_.get();
  if (h_.ports.perf)
    h_.ports.perf->names_from([this]() -> const proto::MixerState& { return h_.state; });
  if (h_.ports.perf)
    h_.ports.perf->followers_from([this] {
      // The clock device's network events first: it is the endpoint that runs the console.
      auto events = h_.device->take_net_events();
      followers_->take_events(events);
      return events;
    });
  SessionHands hands;
  hands.state = [this]() -> const proto::MixerState& { return h_.state; };
  hands.emit = [this](proto::Delta d) { h_.emit(std::move(d)); };
  hands.emit_to = [this](proto::Delta d, Audience to) { h_.emit(std::move(d), std::move(to)); };
  // Read at the time of the call. `request` sets the asker for a command's turn and puts it back
  // to 0 as that turn ends, even when it throws.
  hands.asker = [this] { return h_.asker; };
  hands.now = h_.now;
  // Without a port for delays the wait is dropped and the request posted at once. It still arrives
  // through the inbox, in a later turn, and does not run inside the caller.
  hands.defer = h_.ports.defer ? h_.ports.defer
                               : [sender = inbox.sender()](Req r, std::chrono::milliseconds) {
                                   (void)sender.post(std::move(r));
                                 };
  hands.post = [sender = inbox.sender()](Req r) { (void)sender.post(std::move(r)); };
  // A held command was meant for the console being replaced, so it is dropped before it can run on
  // the new one.
  hands.replaced = [this] {
    h_.held.reset();
    ++h_.generation;
    // An opened session is another session: a crashed run's link leeways are not its own.
    if (followers_) followers_->forget_resume();
  };
  hands.generation = [this] { return h_.generation; };
  hands.autosave_again = [this] { h_.autosaved = proto::MixerState{}; };
  hands.load_mute = [this](bool on) { h_.device->set_load_mute(on); };
  // With no streams open nothing can sound, so the answer is true at once and a caller waiting for
  // silence is not kept waiting for a flag.
  hands.output_silent = [this] {
    const auto* d = h_.device->duplex();
    return !d || d->shared->mute_reached.load(std::memory_order_acquire) != 0;
  };
  hands.routes = [this](proto::RoutesResult r) { h_.routes(std::move(r)); };
  hands.glide = [this](float ms) { h_.plan->request_glide(ms); };
  hands.marker = [this](std::string label) { services_->marker(std::move(label)); };
  hands.end_matches = [this](std::string why) { watch_->end_matches(why); };
  hands.reset_plan = [this] {
    h_.plan->reset_session();
    watch_->forget_analysers();
  };
  hands.files = h_.ports.files;
  // Has to come before the move into the sessions part, which takes the callbacks out of `hands`.
  if (h_.ports.pool) sandbox_->hands(hands);
  sessions_ = std::make_unique<SessionsPart>(h_, std::move(hands));
  h_.sessions = sessions_.get();
  // The order every part hears a command in, and takes a request in.
  parts_ = {device_.get(),    bench_.get(),    loads_.get(),   thermal_.get(), preamps_.get(),
            followers_.get(), watch_.get(),    sandbox_.get(), network_.get(), sessions_.get(),
            services_.get(),  settings_.get(), held_.get()};
  // Last, because the start-up steps call into the parts and use the pointers set above.
  start_up();
}

// Start-up in its fixed order. Nothing here touches the audio hardware: the clock device is
// made closed and the first tick opens it. Steps of parts not running yet are named in the
// journal and do nothing.
void Owner::start_up() {
  h_.step("config folder");  // the runner chose it when it made the session files
  h_.step("session files");
  h_.step("recorder");
  services_->start_recorder();
  services_->make_player();
  h_.step("request sender");
  // Controllers' changes on network endpoints come back as the engine's own commands.
  owner_send_ = net::set_owner_send([sender = h_.inbox.sender()](proto::Command c) {
    // Posted, not run here, so the change gets a request turn like a client's command.
    sender.post(Req{req::Command{std::move(c)}});
  });
  h_.step("network discovery");
  if (h_.ports.discovery) h_.ports.discovery(h_.inbox.sender());
  h_.step("preamp discovery");
  preamps_->start();
  // The safe start sets the autosave aside inside the read-back, before anything is read.
  h_.step("safe start");
  h_.step("autosave");
  if (h_.ports.files) {
    if (auto restored = h_.ports.files->load_autosave(h_.ports.safe))
      h_.state = std::move(*restored);
  }
  h_.step("defaults");
  // Applies to a restored state and a fresh one alike: without files or an autosave, the state is
  // still as constructed here.
  proto::ensure_defaults(h_.state);
  h_.step("engine preferences");
  // The record keeps the file's values; a safe start shows its own in the state only.
  if (h_.ports.files) h_.prefs = read_prefs(h_.ports.files->dir());
  // If the file says 3, a normal start shows 3, while a safe start shows 0 and `h_.prefs` still
  // holds 3. An unset preference stays unset in a normal start, which is not the same as 0.
  h_.state.engine_threads =
      h_.ports.safe ? std::optional<std::uint8_t>(0) : h_.prefs.engine_threads;
  h_.state.plugin_processes =
      h_.ports.safe ? std::optional<std::uint8_t>(0) : h_.prefs.plugin_processes;
  const rt::AutoThreads& workers = rt::auto_threads();
  log().info("{}", workers.text());
  h_.state.engine_threads_auto = static_cast<std::uint8_t>(workers.workers);
  h_.state.plugin_processes_auto = auto_plugin_processes(memory_size());
  h_.state.intel_plugins = h_.prefs.intel_plugins && !h_.ports.safe;
  h_.step("intel host");
  h_.intel_host = h_.ports.intel_host ? h_.ports.intel_host() : decide_intel_host(intel_probe());
  // The text alternative means there is no host, and the text is the reason shown to clients.
  if (const auto* why = std::get_if<std::string>(&h_.intel_host)) {
    h_.state.intel_host_why = *why;
    log().info("Intel plugins unavailable: {}", *why);
  } else {
    h_.state.intel_host_why.reset();
  }
  h_.step("plugin scan");
  services_->start_scan();
  // Taken from the state, not from `h_.prefs`, so after a safe start it holds the zeros and not
  // the file's values.
  h_.last_settings = {h_.state.engine_threads, h_.state.plugin_processes, h_.state.intel_plugins};
  h_.step("benchmark files");
  if (h_.ports.files) load_bench_files(h_.ports.files->dir(), h_.state.benchmark);
  h_.step("link leeways");
  followers_->start();
  h_.step("autosave bookkeeping");
  // The baseline is taken after the restore, the defaults and the benchmark files. Mute All, set
  // further down after an interrupted soak, comes later than it.
  h_.autosaved = proto::saved(h_.state);
  h_.autosaved_at = h_.now();
  if (h_.ports.files) {
    h_.ports.files->send(session::Io{session::job::ListSessions{}});
    h_.ports.files->send(session::Io{session::job::ListStrips{}});
  }
  h_.step("plan and sandboxes");
  sandbox_->start();
  h_.autosaved_changes = sandbox_->changes();
  device_->start();
  h_.sync_plan();
  h_.step("interrupted soak");
  // A console left alone during a soak must not play again by itself after a crash.
  if (const auto held = close_interrupted_soak(h_.state.benchmark)) {
    log().warn("a soak was interrupted: Mute All on held={}", *held);
    // One line, as every benchmark file is written.
    if (auto text = bench_file_text(*h_.state.benchmark.soak))
      h_.write_config(kSoakFile, std::move(*text));
    else
      log().warn("the soak's record not saved: {}", text.error());
    (void)proto::run_command(h_.state, proto::cmd::SetMuteAll{true});
    // The command above ran on the state directly, so no part has heard it and the device must be
    // told here. Passing the state's own value keeps the two in agreement whatever the command's
    // result was.
    h_.device->set_mute_all(h_.state.mute_all);
    h_.start_message = std::string(kSoakRestarted);
  }
  h_.step("timers");
  h_.step("performance");
  // What a start loads (the autosave's console, its plug-ins) is filed to a window of its own.
  loads_->open_window("start");
}

Owner::CommandPath Owner::model_path() {
  return proto::run_command;
}

// Streams still open are closed off this thread, before any part goes. The controllers'
// sender it registered goes with it, so a later owner's is taken.
Owner::~Owner() {
  net::give_back_owner_send(owner_send_);
  h_.device->close();
}

// Does one source's work at most. With `start` 1, the inbox and the meter ready and the tick not
// due, the search goes tick, meter, inbox: the meter runs and the request waits for a later turn.
// Varying `start` keeps a busy inbox from starving the timers.
Owner::Turned Owner::turn(unsigned start) {
  CV_EXPECT_ROLE(rt::Role::Owner, "Owner::turn");
  const auto at = h_.now();
  const auto source = pick({h_.inbox.ready(), tick_.due(at), meter_.due(at)}, start);
  if (!source) return Turned::Idle;
  switch (*source) {
    case Source::Inbox:
      // An inbox that yields nothing after all still counts as worked. Faults in a request are
      // caught inside `request`, so only a Shutdown ends the owner here.
      if (auto req = h_.inbox.try_take(); req && !request(std::move(*req))) return Turned::Ended;
      break;
    case Source::Tick:
      // Marked as taken before the work and with the same `at` that found it due, so a step that
      // throws does not leave this tick pending.
      tick_.taken(at);
      tick();
      break;
    case Source::Meter:
      meter_.taken(at);
      meter_turn();
      break;
  }
  return Turned::Worked;
}

// If the tick is due in 120 ms and the meter in 20 ms, this is the meter's time; a longer wait
// would make the meter frame late.
Clock::time_point Owner::next_due() const {
  return std::min(tick_.next(), meter_.next());
}

// Separate from the destructor, which still closes the device afterwards.
void Owner::shut_down_device() {
  device_->shut_down();
}

const sandbox::Pool* Owner::pool() const {
  return sandbox_->pool();
}

const benchmark::Runner* Owner::bench_runner() const {
  return bench_->runner();
}

// A reference to the live map, not a copy. Resetting the plan for a session makes the watch part
// forget its analysers, so don't keep pointers from it across turns.
const std::unordered_map<proto::StripId, std::unique_ptr<analyser::Analyser>>& Owner::analysers()
    const {
  return watch_->analysers();
}

}  // namespace engine
