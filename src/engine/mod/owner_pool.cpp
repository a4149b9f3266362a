// The owner's plug-in sandbox pool: made at start-up through its port, supervised and laid out
// again every tick and after every change, its view published through `sandboxes_changed`,
// host reports and the plug-in commands handed to it.

#include <algorithm>

#include <fmt/format.h>

#include "platform/bundle/folders.hpp"
#include "src/engine/mod/log.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/engine/mod/sandboxes.hpp"
#include "src/engine/plan/layout.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/engine/plan/process.hpp"
#include "src/engine/plan/rt.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/device/device.hpp"
#include "src/engine/mod/load_steps.hpp"
#include "src/engine/mod/req.hpp"
#include "src/engine/mod/session_desk.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/strip_load.hpp"

namespace engine {

void Owner::start_pool() {
  if (!ports_.pool) return;
  sandbox::PoolConfig cfg;
  cfg.clock = clock_.get();
  const auto sender = inbox_.sender();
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
  pool_ = ports_.pool(std::move(cfg));
  if (!pool_) return;
  // What the autosave brought back goes with each strip's first chain.
  if (const auto refused = pool_->load_states(state_.plugin_states, false, 0))
    log().warn("plugin settings too large to keep: {}", refused);
  std::vector<std::pair<std::uint32_t, proto::StripFile>> templates;
  for (const auto& t : state_.templates) templates.emplace_back(t.id, t.file);
  pool_->set_templates(std::move(templates));
  pool_generation_ = generation_;
  if (const auto* path = std::get_if<std::filesystem::path>(&intel_host_))
    pool_->set_intel_host(path->string());
}

// The session desk's reach into the pool: settings captured now, templates' full files.
void Owner::pool_hands(SessionHands& all) {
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
  hands.took_switch = [this] {
    if (pool_) pool_generation_ = generation_;
  };
  hands.set_templates = [this](const std::vector<proto::Template>& templates) {
    if (!pool_) return;
    std::vector<std::pair<std::uint32_t, proto::StripFile>> files;
    for (const auto& t : templates) files.emplace_back(t.id, t.file);
    pool_->set_templates(std::move(files));
  };
}

proto::MixerState Owner::with_pool_states(proto::MixerState saved) const {
  if (pool_) saved.plugin_states = pool_->plugin_states();
  return saved;
}

std::uint64_t Owner::pool_changes() const {
  if (pool_) return pool_->changes();
  return ports_.pool_changes ? ports_.pool_changes() : 0;
}

std::uint32_t Owner::device_tag() const {
  const auto* d = device_->duplex();
  const void* stream = d ? static_cast<const void*>(d->shared.get()) : nullptr;
  if (stream != tag_stream_) {
    tag_stream_ = stream;
    tag_ = stream ? ++tags_ : 0;
  }
  return tag_;
}

// Lays the chains out against the state and the open clock stream, then publishes. While the
// stream is about to be reopened the pool places nothing.
void Owner::reconcile_pool() {
  if (!pool_) return;
  pool_->set_tempo(state_.tempo_bpm);
  const device::View view = device_view();
  const bool reopening = device_->reopening(view);
  pool_->reconcile(state_, device_tag(), reopening);
  pool_changed();
}

// An optimise drops every host once the outputs are silent, and ends its mute when every
// chain runs again, or after 5 s.
void Owner::relayout_step() {
  if (!relayout_since_ || !pool_) return;
  const auto* d = device_->duplex();
  const bool silent = !d || d->shared->mute_reached.load(std::memory_order_acquire) != 0;
  const bool late = now_() - *relayout_since_ >= kLoadMuteAtMost;
  if (relayout_) {
    if (!silent && !late) return;
    relayout_ = false;
    log().info("sandboxes laid out afresh members={} processes={}", pool_->sandboxes().size(),
               pool_->processes().size());
    pool_->drop_all();
    reconcile_pool();
    return;
  }
  if (!late && !pool_->all_chains_running(state_)) return;
  relayout_since_.reset();
  device_->set_load_mute(false);
  proto::SessionInfo info = state_.session;
  info.loading = false;
  emit(proto::delta::Session{std::move(info)});
}

void Owner::pool_changed() {
  if (!pool_ || publishing_) return;
  publishing_ = true;
  try {
    sandboxes_changed(
        state_, *pool_, *plan_, [this](proto::Delta d) { emit(std::move(d)); },
        [this](std::unique_ptr<plan::Plan> p) { hand_over(std::move(p)); });
  } catch (...) {
    publishing_ = false;
    throw;
  }
  publishing_ = false;
  // Saves write the state: its copy of the plug-in settings follows the pool's, except while
  // another session is landing (its settings reach the pool at the turn's end).
  if (generation_ == pool_generation_ && states_synced_ != pool_->changes()) {
    states_synced_ = pool_->changes();
    state_.plugin_states = pool_->plugin_states();
    snapshots_.changed();
  }
  relayout_step();
}

void Owner::pool_after_turn() {
  if (!pool_ || generation_ == pool_generation_) return;
  pool_generation_ = generation_;
  pool_->forget_states();
  if (const auto refused = pool_->load_states(state_.plugin_states, false, 0))
    log().warn("plugin settings too large to keep: {}", refused);
  reconcile_pool();
}

// The tick's sandbox stretch: supervision, the parameter watches groups keep alive, finished
// gain matches. The reconcile follows in the tick.
void Owner::pool_tick() {
  expire_gang_sets(gang_sets_, now_());
  if (!pool_) return;
  pool_->tick(state_);
  // Inserts a group shares keep their parameter values coming without a client watching.
  for (const auto& [strip, slot] : group_shared_slots(state_)) pool_->watch_params(strip, slot);
  // Parameter lists nobody watches any more leave the state.
  for (const auto& [strip, slot] : pool_->lapse_param_watches()) {
    const bool listed = std::any_of(state_.params.begin(), state_.params.end(), [&](const auto& l) {
      return l.strip == strip && l.slot == slot;
    });
    if (listed) emit(proto::delta::Params{strip, slot, std::nullopt});
  }
  for (auto& m : std::exchange(pool_->matched(), {})) {
    proto::MatchOutcome out = proto::match_outcome::Err{""};
    if (m.result)
      out = proto::match_outcome::Ok{*m.result};
    else
      out = proto::match_outcome::Err{m.result.error()};
    broadcast(proto::delta::Matched{m.strip, proto::MatchTarget{proto::match_target::Slot{m.slot}},
                                    std::move(out)});
  }
  pool_events_out();
  // Records released before the plan now playing go; a plan still holding one keeps it.
  pool_->adopted(handed_ + 1);
}

// Crashes, hangs, restarts and late chunks go to the performance records, which count them
// or file them to a load window; the pool's list is emptied either way.
void Owner::pool_events_out() {
  if (!pool_ || pool_->events().empty()) return;
  const auto events = std::exchange(pool_->events(), {});
  for (const auto& e : events)
    log().debug("sandbox event strip={} kind={} count={}", e.strip.value, e.kind, e.count);
  if (ports_.perf) ports_.perf->pool_events(perf_events(events));
}

bool Owner::pool_started_host() {
  if (!pool_ || pool_->processes().empty()) return false;
  const std::uint64_t newest = pool_->processes().rbegin()->first;
  if (newest <= hosts_seen_) return false;
  hosts_seen_ = newest;
  return true;
}

void Owner::pool_request(Req& req) {
  if (std::holds_alternative<req::HostExited>(req)) {
    // A host ended: its members are found out now, not at the next tick.
    if (!pool_) return;
    pool_->tick(state_);
    reconcile_pool();
    return;
  }
  if (!pool_) return;
  if (auto* lost = std::get_if<req::SandboxLost>(&req)) {
    (void)host_gone(*pool_, state_, proto::StripId{lost->strip}, lost->member, lost->why);
    reconcile_pool();
    return;
  }
  if (auto* said = std::get_if<req::HostSaid>(&req)) {
    const bool quiet = std::holds_alternative<shm::from_host::EditorFailed>(said->msg) ||
                       std::holds_alternative<shm::from_host::Menu>(said->msg);
    host_message(
        *pool_, state_, proto::StripId{said->strip}, said->member, said->msg,
        [this](proto::Delta d) { emit(std::move(d)); }, &gang_sets_, now_());
    // A refused setting drops the strip's chain at once: lay out now.
    if (std::holds_alternative<shm::from_host::StateRefused>(said->msg))
      reconcile_pool();
    else if (quiet)
      for (auto& text : std::exchange(pool_->notices(), {}))
        emit(proto::delta::Notice{std::move(text)});
    else
      pool_changed();
  }
}

void Owner::pool_command_turn(const proto::Command& command) {
  if (std::holds_alternative<proto::cmd::OptimizePlugins>(command)) {
    log().info("plugin sandboxes: optimise asked");
    if (!pool_) return;
    relayout_since_ = now_();
    relayout_ = true;
    device_->set_load_mute(true);
    proto::SessionInfo info = state_.session;
    info.loading = true;
    emit(proto::delta::Session{std::move(info)});
    return;
  }
  if (const auto* set = std::get_if<proto::cmd::SetParam>(&command)) {
    // Only a parameter the clients were shown as settable, for the plug-in there now.
    if (!pool_ || !settable(state_, set->strip, set->slot, set->id)) return;
    pool_->set_param(set->strip, set->slot, set->id, set->value);
    const auto peers = proto::slot_peers(state_, set->strip, set->slot);
    for (const auto peer :
         gang_set(set->strip, set->slot, set->id, peers, state_, gang_sets_, now_()))
      pool_->set_param(peer, set->slot, set->id, set->value);
    return;
  }
  if (!pool_) return;
  const bool layout = pool_command(*pool_, state_, command, [this](proto::Delta d) {
    emit(std::move(d));
  });
  if (layout) {
    reconcile_pool();
  } else if (!pool_->notices().empty()) {
    for (auto& text : std::exchange(pool_->notices(), {}))
      emit(proto::delta::Notice{std::move(text)});
  }
}

}  // namespace engine
