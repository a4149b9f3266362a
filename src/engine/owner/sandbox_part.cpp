// The owner's plug-in sandbox pool: made at start-up through its port, supervised and laid out
// again every tick and after every change, its view published through `sandboxes_changed`,
// host reports and the plug-in commands handed to it.
#include "src/engine/owner/sandbox_part.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/bundle/folders.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/device/view.hpp"
#include "src/engine/owner/device_part.hpp"
#include "src/engine/owner/load_steps.hpp"
#include "src/engine/owner/log.hpp"
#include "src/engine/owner/meter_frame.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/sandbox/sandboxes.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/rules/slot_peers.hpp"

namespace engine {

PlanHands plan_hands(plan::Rt& rt, const proto::MixerState& state,
                     std::function<void(std::unique_ptr<plan::Plan>)> hand_over) {
  return {
      [&rt](std::unordered_map<proto::StripId, sandbox::Handle> handles) {
        rt.set_handles(std::move(handles));
      },
      [&rt, &state, hand_over = std::move(hand_over)] { hand_over(rt.sync(state)); },
      [&state] { return plan::plan_rate(state); },
  };
}

SandboxPart::SandboxPart(OwnerCore& h) : h_(h), plugin_loads_(std::make_unique<PluginLoads>()) {}

SandboxPart::~SandboxPart() = default;

bool SandboxPart::request(Req& req) {
  if (!std::holds_alternative<req::HostSaid>(req) &&
      !std::holds_alternative<req::SandboxLost>(req) &&
      !std::holds_alternative<req::HostExited>(req))
    return false;
  host_request(req);
  return true;
}

void SandboxPart::command(const proto::Command& command, Ran ran,
                          const std::optional<proto::Strip>&) {
  if (const auto* burn = std::get_if<proto::cmd::TestBurn>(&command);
      burn && ran == Ran::Nothing && pool_)
    pool_->burn(burn->strip, burn->us);
  pool_command_turn(command);
}

void SandboxPart::copy_states(proto::StripId from, proto::StripId to) {
  if (!pool_) return;
  proto::PluginStates copies;
  for (auto& [slot, kind, blob] : pool_->states_of(from))
    copies.push_back(proto::PluginState{to, slot, std::move(kind), std::move(blob)});
  // One load for them all: the pool's counter moves once.
  if (!copies.empty()) (void)pool_->load_states(copies, false, 0);
}

void SandboxPart::tick(TickStep step) {
  if (step == TickStep::Sandbox) supervise();
  if (step == TickStep::Reconcile) reconcile();
}

void SandboxPart::finish(FinishStep step, const TurnEnd&) {
  if (step == FinishStep::PluginSettings) after_turn();
}

void SandboxPart::handed(std::uint32_t generation) {
  if (pool_) pool_->handed(generation);
}

void SandboxPart::new_stream() {
  tag_stream_ = nullptr;
}

void SandboxPart::end() {
  pool_.reset();
}

bool SandboxPart::busy() const {
  return pool_ && (!pool_->all_chains_running(h_.state) || !pool_->holding().empty());
}

void SandboxPart::read_loads(proto::Meters& frame) {
  if (!pool_) return;
  std::vector<LoadMember> members;
  members.reserve(pool_->sandboxes().size());
  for (const auto& [id, sb] : pool_->sandboxes()) members.push_back({id, sb.member, sb.rt.get()});
  frame.load = plugin_loads_->read(members, plan::plan_rate(h_.state),
                                   [this](proto::StripId strip, std::uint32_t busy_us) {
                                     pool_->raise_load_peak(strip, busy_us);
                                   });
}

void SandboxPart::start() {
  if (!h_.ports.pool) return;
  sandbox::PoolConfig cfg;
  cfg.clock = h_.clock.get();
  const auto sender = h_.inbox.sender();
  cfg.events.message = [sender](std::uint32_t strip, std::uint64_t member, shm::FromHost msg) {
    (void)sender.post(req::HostSaid{strip, member, std::move(msg)});
  };
  cfg.events.gone = [sender](std::uint32_t strip, std::uint64_t member, const std::string& why) {
    (void)sender.post(req::SandboxLost{strip, member, why});
  };
  cfg.host_exited = [sender] { (void)sender.post(req::HostExited{}); };
  cfg.intel_only = [](const std::string& bundle) { return platform::bundle::intel_only(bundle); };
  // The audio side's count of processed blocks gives a member's phase in the load log.
  cfg.processed_blocks = [] { return plan::block_tick().load(std::memory_order_relaxed); };
  pool_ = h_.ports.pool(std::move(cfg));
  if (!pool_) return;
  // What the autosave brought back goes with each strip's first chain.
  if (const auto refused = pool_->load_states(h_.state.plugin_states, false, 0))
    log().warn("plugin settings too large to keep: {}", refused);
  std::vector<std::pair<std::uint32_t, proto::StripFile>> templates;
  for (const auto& t : h_.state.templates) templates.emplace_back(t.id, t.file);
  pool_->set_templates(std::move(templates));
  pool_generation_ = h_.generation;
  intel_changed();
}

void SandboxPart::intel_changed() {
  if (!pool_) return;
  // The pool has the host only while the setting is on: with it off, the strips holding such a
  // plug-in run natively and the plug-in doesn't load.
  const IntelHost choice = intel_choice(h_.intel_host, h_.state.intel_plugins);
  if (const auto* host = std::get_if<ForeignHost>(&choice)) {
    auto command = host->command();
    const std::string program = command.front();
    command.erase(command.begin());
    pool_->set_intel_host(sandbox::HostLauncher{program, std::move(command)});
  } else {
    pool_->set_intel_host(std::nullopt);
  }
  pool_->set_foreign_refusal(h_.state.intel_plugins &&
                                     std::holds_alternative<std::string>(h_.intel_host)
                                 ? std::optional(std::string(kIntelUnusable))
                                 : std::nullopt);
}

// The session desk's reach into the pool: settings captured now, templates' full files.
void SandboxPart::hands(SessionHands& all) {
  auto& hands = all.pool;
  hands.capture = [this](proto::StripId strip) {
    if (pool_) pool_->capture_now(strip);
  };
  hands.template_file = [this](std::uint32_t id) -> std::optional<proto::StripFile> {
    if (!pool_) return std::nullopt;
    const auto it = pool_->templates().find(id);
    if (it == pool_->templates().end()) return std::nullopt;
    return it->second;
  };
  hands.states_of = [this](proto::StripId strip) {
    return pool_ ? pool_->states_of(strip) : proto::SlotStates{};
  };
  hands.settings = [this]() -> std::optional<proto::PluginStates> {
    if (!pool_) return std::nullopt;
    return pool_->plugin_states();
  };
  hands.store_template = [this](std::uint32_t id, proto::StripFile file) {
    if (pool_) pool_->set_template(id, std::move(file));
  };
  hands.load_states = [this](const proto::PluginLoads& loads, bool only_changed,
                             std::optional<std::uint32_t> glide) -> std::size_t {
    if (!pool_) return 0;
    proto::PluginStates states;
    for (const auto& [strip, slot_state] : loads) {
      const auto& [slot, kind, blob] = slot_state;
      if (only_changed) {
        const auto held = pool_->states().find({strip, slot});
        if (held != pool_->states().end() && held->second.first.same(kind) &&
            held->second.second == blob)
          continue;
      }
      states.push_back(proto::PluginState{strip, slot, kind, blob});
    }
    if (states.empty()) return 0;
    return pool_->load_states(states, glide.has_value(), glide.value_or(0));
  };
  hands.opened = [this](const proto::MixerState& next) {
    session_opened(next.strips, next.plugin_states);
  };
  hands.chains_running = [this] { return !pool_ || pool_->all_chains_running(h_.state); };
  hands.relaying_out = [this] { return relayout_; };
  hands.relay_out = [this] { relay_out(); };
  hands.took_switch = [this] {
    if (pool_) pool_generation_ = h_.generation;
  };
  hands.set_templates = [this](const std::vector<proto::Template>& templates) {
    set_templates(templates);
  };
}

void SandboxPart::set_templates(const std::vector<proto::Template>& templates) {
  if (!pool_) return;
  std::vector<std::pair<std::uint32_t, proto::StripFile>> files;
  for (const auto& t : templates) files.emplace_back(t.id, t.file);
  pool_->set_templates(std::move(files));
}

std::uint64_t SandboxPart::changes() const {
  if (pool_) return pool_->changes();
  return h_.ports.pool_changes ? h_.ports.pool_changes() : 0;
}

std::uint32_t SandboxPart::device_tag() const {
  const auto* d = h_.device->duplex();
  const void* stream = d ? static_cast<const void*>(d->shared.get()) : nullptr;
  if (stream != tag_stream_) {
    tag_stream_ = stream;
    tag_ = stream ? ++tags_ : 0;
  }
  return tag_;
}

// Lays the chains out against the state and the open clock stream, then publishes. While the
// stream is about to be reopened the pool places nothing.
void SandboxPart::reconcile() {
  if (!pool_) return;
  lay_out();
  changed();
}

void SandboxPart::lay_out() {
  pool_->set_tempo(h_.state.tempo_bpm);
  const device::View view = h_.device_part->view();
  const bool reopening = h_.device->reopening(view);
  pool_->reconcile(h_.state, device_tag(), reopening);
}

// An open's lay-out hands the plan runtime only the pool's new lanes: the open's own rebuild
// binds them and is the one plan of the open. The pool's view goes out with the tick's
// reconcile, which publishes whatever the state lacks.
void SandboxPart::reconcile_for_open() {
  if (!pool_) return;
  lay_out();
  if (pool_->take_handles_changed()) {
    const auto handles = pool_->handles();
    h_.plan->set_handles({handles.begin(), handles.end()});
  }
}

// An optimise, once the outputs are silent: every host goes and the chains are placed
// afresh. The session desk ends the mute as it ends a load's.
void SandboxPart::relay_out() {
  relayout_ = false;
  if (!pool_) return;
  log().info("sandboxes laid out afresh members={} processes={}", pool_->sandboxes().size(),
             pool_->processes().size());
  pool_->drop_all();
  reconcile();
}

void SandboxPart::changed() {
  if (!pool_) return;
  // The view's own deltas sync the plan alone: the chains were laid out just now.
  sandboxes_changed(
      h_.state, *pool_,
      [this](proto::Delta d) { h_.emit(std::move(d), nullptr, OwnerCore::Follow::PlanOnly); },
      plan_hands(*h_.plan, h_.state,
                 [this](std::unique_ptr<plan::Plan> p) { h_.hand_over(std::move(p)); }));
  // Saves write the state: its copy of the plug-in settings follows the pool's, except while
  // another session is landing (its settings reach the pool at the turn's end).
  if (h_.generation == pool_generation_ && states_synced_ != pool_->changes()) {
    states_synced_ = pool_->changes();
    h_.state.plugin_states = pool_->plugin_states();
    h_.snapshots.changed();
  }
}

void SandboxPart::session_opened(const std::vector<proto::Strip>& strips,
                                 const proto::PluginStates& states) {
  pool_generation_ = h_.generation;
  // Spreads noted in the last session must not hold back the first changes of this one.
  gang_sets_.clear();
  if (!pool_) return;
  if (const auto refused = pool_->session_opened(strips, states))
    log().warn("plugin settings too large to keep: {}", refused);
}

// A console replaced without a file opened muted (a new session, a benchmark's) reaches the
// pool at the turn's end.
void SandboxPart::after_turn() {
  if (!pool_ || h_.generation == pool_generation_) return;
  session_opened(h_.state.strips, h_.state.plugin_states);
  reconcile();
}

// The tick's sandbox stretch: supervision, the parameter watches groups keep alive, finished
// gain matches. The reconcile follows in the tick.
void SandboxPart::supervise() {
  expire_gang_sets(gang_sets_, h_.now());
  if (!pool_) return;
  pool_->tick(h_.state);
  // Inserts a group shares keep their parameter values coming without a client watching.
  for (const auto& [strip, slot] : group_shared_slots(h_.state)) pool_->watch_params(strip, slot);
  // Parameter lists nobody watches any more leave the state.
  for (const auto& [strip, slot] : pool_->lapse_param_watches()) {
    const bool listed =
        std::any_of(h_.state.params.begin(), h_.state.params.end(),
                    [&](const auto& l) { return l.strip == strip && l.slot == slot; });
    if (listed) h_.emit(proto::delta::Params{strip, slot, std::nullopt});
  }
  for (auto& m : std::exchange(pool_->matched(), {})) {
    proto::MatchOutcome out = proto::match_outcome::Err{""};
    if (m.result)
      out = proto::match_outcome::Ok{*m.result};
    else
      out = proto::match_outcome::Err{m.result.error()};
    h_.broadcast(proto::delta::Matched{
        m.strip, proto::MatchTarget{proto::match_target::Slot{m.slot}}, std::move(out)});
  }
  events_out();
  // Records released before the plan now playing go; a plan still holding one keeps it.
  pool_->adopted(h_.handed + 1);
}

// Crashes, hangs, restarts and late chunks go to the performance records, which count them
// or file them to a load window; the pool's list is emptied either way.
void SandboxPart::events_out() {
  if (!pool_ || pool_->events().empty()) return;
  const auto events = std::exchange(pool_->events(), {});
  for (const auto& e : events)
    log().debug("sandbox event strip={} kind={} count={}", e.strip.value, e.kind, e.count);
  if (h_.ports.perf) h_.ports.perf->pool_events(perf_events(events));
}

bool SandboxPart::started_host() {
  if (!pool_ || pool_->processes().empty()) return false;
  const std::uint64_t newest = pool_->processes().rbegin()->first;
  if (newest <= hosts_seen_) return false;
  hosts_seen_ = newest;
  return true;
}

void SandboxPart::host_request(Req& req) {
  if (std::holds_alternative<req::HostExited>(req)) {
    // A host ended: its members are found out now, not at the next tick.
    if (!pool_) return;
    pool_->tick(h_.state);
    reconcile();
    return;
  }
  if (!pool_) return;
  if (auto* lost = std::get_if<req::SandboxLost>(&req)) {
    (void)host_gone(*pool_, h_.state, proto::StripId{lost->strip}, lost->member, lost->why);
    reconcile();
    return;
  }
  if (auto* said = std::get_if<req::HostSaid>(&req)) {
    const bool quiet = std::holds_alternative<shm::from_host::EditorFailed>(said->msg) ||
                       std::holds_alternative<shm::from_host::Menu>(said->msg);
    host_message(
        *pool_, h_.state, proto::StripId{said->strip}, said->member, said->msg,
        [this](proto::Delta d) { h_.emit(std::move(d)); }, &gang_sets_, h_.now());
    // A refused setting drops the strip's chain at once: lay out now.
    if (std::holds_alternative<shm::from_host::StateRefused>(said->msg))
      reconcile();
    else if (quiet)
      for (auto& text : std::exchange(pool_->notices(), {}))
        h_.emit(proto::delta::Notice{std::move(text)});
    else
      changed();
  }
}

void SandboxPart::pool_command_turn(const proto::Command& command) {
  if (std::holds_alternative<proto::cmd::OptimizePlugins>(command)) {
    log().info("plugin sandboxes: optimise asked");
    if (!pool_) return;
    relayout_ = true;
    h_.sessions->desk().mute_for_load();
    return;
  }
  if (const auto* set = std::get_if<proto::cmd::SetParam>(&command)) {
    // Only a parameter the clients were shown as settable, for the plug-in there now.
    if (!pool_ || !settable(h_.state, set->strip, set->slot, set->id)) return;
    pool_->set_param(set->strip, set->slot, set->id, set->value);
    const auto peers = proto::slot_peers(h_.state, set->strip, set->slot);
    for (const auto peer :
         gang_set(set->strip, set->slot, set->id, peers, h_.state, gang_sets_, h_.now()))
      pool_->set_param(peer, set->slot, set->id, set->value);
    return;
  }
  if (!pool_) return;
  const bool layout =
      pool_command(*pool_, h_.state, command, [this](proto::Delta d) { h_.emit(std::move(d)); });
  if (layout) {
    reconcile();
  } else if (!pool_->notices().empty()) {
    for (auto& text : std::exchange(pool_->notices(), {}))
      h_.emit(proto::delta::Notice{std::move(text)});
  }
}

}  // namespace engine
