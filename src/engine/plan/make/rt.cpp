/*
 * Boils the console state down to the parts that shape the graph and compares that summary with
 * the one of the last build to decide whether a new plan is due. A sync refreshes the parameters
 * first; a changed summary, an outstanding request or a delay line of the wrong length then leads
 * to describe, lay out and assemble. The description kept from one rebuild serves as the previous
 * one in the next, which is how removed parts live on as ghosts while they fade. Hook-ups such as
 * player and recorder change the records and raise a counter that the next sync settles.
 */
#include "src/engine/plan/make/rt.hpp"

#include <utility>

#include "src/engine/plan/make/log.hpp"
#include "src/engine/plan/hw_key.hpp"

namespace engine::plan {

namespace {

using proto::MixerState;

// Insert slots keep which plug-in sits where; their off switch, gain and mix are parameters.
proto::Inserts insert_shape(const proto::Inserts& inserts) {
  proto::Inserts out = inserts;
  // Empty slots and other insert kinds stay as they are, so adding, removing or moving an insert
  // still changes the summary.
  for (auto& slot : out)
    if (slot)
      if (auto* v = slot->vst3()) {
        v->off = false;
        v->gain_db = 0.0f;
        v->mix = 1.0f;
      }
  return out;
}

proto::Strip strip_shape(const proto::Strip& s) {
  proto::Strip t;  // every field at its fixed value
  t.id = s.id;
  t.width = s.width;
  t.inserts = insert_shape(s.inserts);
  t.plugin_block = s.plugin_block;
  t.solo_to = s.solo_to;
  t.late = s.late;
  t.order = s.order;
  t.key = s.key;
  t.comp_key = s.comp_key;
  t.send_of = s.send_of;
  t.template_ = s.template_;
  t.edits = s.edits;
  // Joining, leaving or changing an automix group counts as a change of shape; the second value is
  // pinned to 0.
  if (s.automix) t.automix = proto::Automix{s.automix->group, 0.0f};
  if (s.group) t.group = proto::Group{};
  // The listen switches change the graph (listen edges); every other section value does not.
  t.section.eq.listen = s.section.eq.listen;
  t.section.comp.listen = s.section.comp.listen;
  t.section.gate.key_listen = s.section.gate.key_listen;
  t.section.deess.listen = s.section.deess.listen;
  return t;
}

// The connection's on switch is not copied, so flipping it builds no plan.
proto::Connection connection_shape(const proto::Connection& c) {
  proto::Connection t;
  t.id = c.id;
  t.from = c.from;
  t.to = c.to;
  if (auto* strip = std::get_if<proto::source::Strip>(&t.from)) {
    // The tap survives while the level is pinned: pre sends at -6 dB and 0 dB from the same tap
    // compare equal, but moving the tap does not.
    if (auto* pre = std::get_if<proto::send::Pre>(&strip->send)) {
      pre->level_db = 0.0f;
      pre->tap_follows = false;
    } else if (auto* post = std::get_if<proto::send::Post>(&strip->send)) {
      post->level_db = 0.0f;
    }
  }
  return t;
}

proto::Limiter look_only(const proto::Limiter& l) {
  proto::Limiter t;
  t.look_ms = l.look_ms;
  return t;
}

}  // namespace

MixerState topology(const MixerState& state) {
  MixerState t;
  t.strips.reserve(state.strips.size());
  for (const auto& s : state.strips) t.strips.push_back(strip_shape(s));
  t.connections.reserve(state.connections.size());
  for (const auto& c : state.connections) t.connections.push_back(connection_shape(c));
  for (const auto& g : state.groups) {
    proto::DelayGroup d;
    d.budget = g.budget;
    // The outputs decide which limiter and budget each output gets in the lay-out.
    d.outputs = g.outputs;
    d.limiter = look_only(g.limiter);
    t.groups.push_back(std::move(d));
  }
  t.budget = state.budget;
  t.limiter = look_only(state.limiter);
  t.device = state.device;
  t.acting_master = state.acting_master;
  t.secondaries = state.secondaries;
  for (const auto& f : state.secondary_states) {
    proto::SecondaryState st;
    st.id = f.id;
    if (const auto* open = proto::open_of(f.state)) st.state = *open;
    t.secondary_states.push_back(std::move(st));
  }
  // A device that is not open is summed up with these values.
  proto::device_state::Open open{48000, 0, 0, 0};
  if (const auto* o = proto::open_of(state.device_state)) {
    open.rate = o->rate;
    open.block = o->block;
    // The port counts matter only beside secondaries; without them both stay 0 and a changed count
    // alone causes no rebuild.
    if (!state.secondaries.empty()) {
      open.inputs = o->inputs;
      open.outputs = o->outputs;
    }
  }
  t.device_state = open;
  t.chains = state.chains;
  t.solo = state.solo;
  t.solo.name.clear();  // a name never shapes the graph
  for (const auto& b : state.solo_buses) {
    proto::SoloBus bus = b;
    bus.name.clear();
    t.solo_buses.push_back(std::move(bus));
  }
  // Only the ids and their order count, so retuning an oscillator builds nothing while adding one
  // does.
  for (const auto& o : state.oscs) {
    proto::Osc fixed;
    fixed.id = o.id;
    t.oscs.push_back(fixed);
  }
  return t;
}

// Only a reference is kept, so the clock must outlive this object.
Rt::Rt(const rt::Clock& clock) : clock_(clock) {}

std::unique_ptr<Plan> Rt::sync(const MixerState& state) {
  // Must come before the comparison, because delay_rooms_moved() reads the delays from the
  // records; the summary leaves them out.
  sync_params(state);
  MixerState summary = topology(state);
  if (topology_ && *topology_ == summary && rebuilds_done_ == rebuilds_asked_ &&
      !delay_rooms_moved())
    return nullptr;
  topology_ = std::move(summary);
  // Catching up with the counter merges requests: three hook-ups between two syncs cost one
  // rebuild.
  rebuilds_done_ = rebuilds_asked_;
  return rebuild(state, false);
}

std::unique_ptr<Plan> Rt::forced_rebuild(const MixerState& state) {
  sync_params(state);
  // Storing the summary here keeps the next sync of an unchanged state from building again.
  topology_ = topology(state);
  rebuilds_done_ = rebuilds_asked_;
  return rebuild(state, true);
}

std::unique_ptr<Plan> Rt::rebuild(const MixerState& state, bool forced) {
  const std::uint32_t rate = plan_rate(state);
  budget_max_ = plan::budget_max(state, rate);
  if (forced) {
    rate_ = rate;
    ghosts_ = {};
  }
  const std::uint64_t t0 = clock_.now_ns();
  Desc next = describe(records_, state);
  const std::uint64_t t1 = clock_.now_ns();
  if (!forced) {
    // At a new rate nothing old is carried: ghosts and the old description both go, so assemble
    // gets an empty previous one.
    if (rate != rate_) {
      rate_ = rate;
      ghosts_ = {};
      desc_ = {};
    } else {
      // Needs the old description, so it has to run before desc_ is moved away below.
      carry_ghosts(ghosts_, desc_, next);
    }
  }
  const std::uint64_t t2 = clock_.now_ns();
  Desc previous = std::move(desc_);
  desc_ = {};
  if (forced) previous = {};
  layout_ = lay_out(state, secondary_links_);
  const std::uint64_t t3 = clock_.now_ns();
  auto plan = assemble(assembly_, AssemblyInput{records_, layout_, ghosts_, rate_, budget_max_},
                       next, previous);
  desc_ = std::move(next);
  note_delay_rooms(*plan);
  const std::uint64_t t4 = clock_.now_ns();
  phases_ = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
  // The limit is exclusive: four phases of 5 ms make 20 ms and log nothing, while four of 5.25 ms
  // make 21 ms and are logged as 5 each, the division dropping the fraction.
  if (t4 - t0 > kRebuildReportNs) {
    constexpr std::uint64_t ms = 1'000'000;
    plan_log().info("plan rebuild timing describe_ms={} ghosts_ms={} lay_out_ms={} assemble_ms={}",
                    phases_[0] / ms, phases_[1] / ms, phases_[2] / ms, phases_[3] / ms);
  }
  return plan;
}

std::unique_ptr<Plan> Rt::expire_ghosts() {
  if (ghosts_.empty()) return nullptr;
  // Until the settled number equals the current generation, the fade may still be sounding and the
  // ghosts stay.
  if (records_.settled->load(std::memory_order_relaxed) != assembly_.generation) return nullptr;
  ghosts_ = {};
  // The live graph is unchanged, so the same description is both next and previous and the lay-out
  // is reused; topology_ is left alone, so the next sync has nothing to do.
  auto plan = assemble(assembly_, AssemblyInput{records_, layout_, ghosts_, rate_, budget_max_},
                       desc_, desc_);
  note_delay_rooms(*plan);
  return plan;
}

void Rt::note_delay_rooms(const Plan& plan) {
  delay_rooms_.clear();
  node_ring_len_ = plan.node_ring_len;
  for (const Node& n : plan.nodes)
    if (!n.quiet && !n.carried->delay_rings.empty())
      delay_rooms_[n.key.strip] = n.carried->delay_rings[0].length();
}

// Compares the line length each current delay calls for with the length built into the last plan;
// a difference either way counts, and strips without a record are skipped.
bool Rt::delay_rooms_moved() const {
  for (const auto& [strip, room] : delay_rooms_) {
    const auto it = records_.strips.find(proto::StripId{strip});
    if (it == records_.strips.end() || !it->second) continue;
    if (delay_ring_len(it->second->delay.load(std::memory_order_relaxed), node_ring_len_) != room)
      return true;
  }
  return false;
}

void Rt::reset_session() {
  // The marks are cleared while the map still leads to the records; after the clear below, only
  // plans that share them can reach them.
  for (const auto& [id, r] : records_.strips) {
    if (!r) continue;
    r->match_stage.store(0, std::memory_order_relaxed);
    r->analysed.store(0, std::memory_order_release);
  }
  records_.strips.clear();
  records_.versions.clear();
  records_.edges.clear();
  records_.solo_edges.clear();
  designs_.clear();
  reductions_.clear();
  delay_rooms_.clear();
  // With no summary to compare against, the next sync rebuilds without the counter being raised.
  topology_.reset();
  desc_ = {};
  ghosts_ = {};
}

void Rt::request_glide(float ms) {
  glide_on_ = true;
  // Converts to 5 ms ticks: 200 ms becomes 40.
  glide_length_ = ms / 5.0f;
}

void Rt::set_handles(std::unordered_map<proto::StripId, sandbox::Handle> handles) {
  records_.handles = std::move(handles);
  ++rebuilds_asked_;
}

void Rt::set_player(
    std::optional<std::pair<std::shared_ptr<play::Player>, std::vector<proto::HwPort>>> player) {
  // An empty argument unhooks the player. The rebuild is asked for either way, even when the ports
  // are the same as before.
  records_.player.reset();
  if (player) {
    std::vector<std::uint64_t> keys;
    keys.reserve(player->second.size());
    for (const auto& p : player->second) keys.push_back(hw_key(p.device, p.channel));
    records_.player.emplace(std::move(player->first), std::move(keys));
  }
  ++rebuilds_asked_;
}

void Rt::set_recorder(std::optional<RecorderWish> wish) {
  records_.recorder.reset();
  if (wish) {
    RecWant want;
    for (const auto& p : wish->inputs) want.inputs.push_back(hw_key(p.device, p.channel));
    for (const auto& p : wish->outputs) want.outputs.push_back(hw_key(p.device, p.channel));
    want.strips = std::move(wish->strips);
    want.slabs = std::move(wish->slabs);
    want.rate = wish->rate;
    records_.recorder = std::move(want);
  }
  // Any call ends a detachment, including one that removes the recorder.
  records_.recorder_detached = false;
  ++rebuilds_asked_;
}

void Rt::detach_recorder() {
  // The recorder's wish stays in the records; only the flag changes.
  records_.recorder_detached = true;
  ++rebuilds_asked_;
}

}  // namespace engine::plan
