// The write of each delta variant, the session's changed mark and the repairs around the
// writes that need them.

#include "src/proto/apply/apply.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <boost/mp11/algorithm.hpp>

#include "src/proto/apply/repair_step.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/rules/group_rules.hpp"
#include "src/proto/rules/limiter_rules.hpp"
#include "src/proto/rules/osc_rules.hpp"
#include "src/proto/rules/solo_rules.hpp"
#include "src/serde/codec.hpp"

namespace proto {

namespace {

// Equal once the listen switches are off in both, with one of them listening: a change
// that is only heard, never saved.
bool only_listen_differs(const Strip& a, const Strip& b) {
  // With no listener on either side this is an ordinary change, even when the strips are equal, so
  // writing an unchanged silent strip still marks the session. The early return also avoids
  // copying two whole strips.
  if (!any_listen(a) && !any_listen(b)) return false;
  Strip x = a;
  Strip y = b;
  clear_listen(x);
  clear_listen(y);
  return x == y;
}

// The next free template id after `id`, held at the largest value.
std::uint32_t after(std::uint32_t id) {
  // Held rather than wrapped, unlike the strip and route counters: 7 gives 8, and 4294967295 gives
  // itself.
  return id == UINT32_MAX ? id : id + 1;
}

template <class T, class Key>
auto find_by_id(std::vector<T>& list, const Key& id) {
  return std::find_if(list.begin(), list.end(), [&](const T& x) { return x.id == id; });
}

template <class T>
void move_entry(std::vector<T>& list, std::uint16_t from, std::uint16_t to) {
  // A position past the end, or an empty list, leaves the order as it was.
  if (from >= list.size() || to >= list.size()) return;
  T moved = std::move(list[from]);
  list.erase(list.begin() + from);
  // `to` counts in the list without the moved entry: in a, b, c, moving 0 to 2 erases a, then
  // inserts at the end of b, c, giving b, c, a. The check above keeps `to` at most the shortened
  // size, which is still a valid place to insert.
  list.insert(list.begin() + to, std::move(moved));
}

// Changes a route when it starts at this strip, has a Pre send and that send follows the strip's
// tap. Other routes keep the tap they have.
void follow_tap(Connection& c, const Strip& strip) {
  auto* from = std::get_if<source::Strip>(&c.from);
  if (!from || from->id != strip.id) return;
  if (auto* pre = std::get_if<send::Pre>(&from->send); pre && pre->tap_follows)
    pre->tap = strip.send_tap;
}

// `at` is the strip with the id (none: add it); `from`, when given, the routes it feeds.
Strip& write_strip(MixerState& state, const Strip& strip, Strip* at,
                   const std::vector<std::size_t>* from) {
  if (at) {
    *at = strip;
  } else {
    // Growing the list can move its strips, so the pointer is taken from the new entry, and
    // pointers to strips held from before must not be used again.
    at = &state.strips.emplace_back(strip);
  }
  // 32-bit on purpose: the largest id wraps to 0 and leaves the counter free to move on.
  state.next_id = std::max(state.next_id, static_cast<std::uint32_t>(strip.id.value + 1u));
  // Null means the routes are not known and the whole list is walked; an empty list means the
  // strip feeds none, and nothing is walked.
  if (from) {
    for (const std::size_t i : *from) follow_tap(state.connections[i], strip);
  } else {
    for (auto& c : state.connections) follow_tap(c, strip);
  }
  return *at;
}

// Replaces the template with this id or appends it, then raises both counters and passes the name
// on to the strip that edits it.
void write_template(MixerState& state, const Template& t) {
  if (const auto it = find_by_id(state.templates, t.id); it != state.templates.end()) {
    *it = t;
  } else {
    state.templates.push_back(t);
  }
  state.next_template = std::max(state.next_template, after(t.id));
  const std::uint32_t sid = t.file.strip.id.value;
  // Ids from the reserved base up do not move the counter, which would otherwise jump into the
  // reserved range. Being below that base, `sid` cannot wrap when one is added.
  if (sid < kReservedStripIdBase) state.next_id = std::max(state.next_id, sid + 1);
  for (auto& s : state.strips) {
    // The search ends at the first strip that edits this template, so one strip at most is
    // renamed.
    if (s.edits != t.id) continue;
    s.name = t.name;
    break;
  }
}

// Besides the entry, its id goes from the lists of the remaining templates and from the strips
// made to refer to it. Those strips stay, and the template counter is not lowered.
void remove_template(MixerState& state, std::uint32_t id) {
  std::erase_if(state.templates, [&](const Template& t) { return t.id == id; });
  for (auto& t : state.templates) {
    std::erase(t.auto_to, id);
    std::erase(t.shared_to, id);
  }
  for (auto& s : state.strips)
    if (s.template_ == id) s.template_.reset();
}

// `at` is the route with the id (none: add it).
void write_connection(MixerState& state, const Connection& c, Connection* at) {
  // Runs ahead of the overwrite below, which replaces the route's old slot. A route that had no
  // slot, or keeps the same one, has nothing to remember.
  if (at && at->slot && at->slot != c.slot) remember_slot_preamp(state, at);
  if (at) {
    *at = c;
  } else {
    state.connections.push_back(c);
  }
  // In 32 bits: the id 4294967295 wraps to 0 and leaves the counter where it was.
  state.next_conn = std::max(state.next_conn, static_cast<std::uint32_t>(c.id.value + 1u));
}

// The pointer leads into the list, so it holds until a route is added or erased; null when no
// route has the id.
Connection* connection_of(MixerState& state, ConnId id) {
  const auto it = find_by_id(state.connections, id);
  return it == state.connections.end() ? nullptr : &*it;
}

// The loaded state, but for the fields the state's table marks as kept over a load.
void load(MixerState& state, const MixerState& loaded) {
  // Works on a copy, since the loaded state is const and may be held by others through the delta.
  MixerState next = loaded;
  std::size_t index = 0;
  // Members and table rows are matched by position alone: `index` moves on once per member, so
  // kStateFields must stay in the order of the described members, or the wrong fields survive a
  // load.
  boost::mp11::mp_for_each<serde::detail::members_t<MixerState>>([&](auto d) {
    if (kStateFields[index++].on_load == OnLoad::Keep)
      next.*d.pointer = std::move(state.*d.pointer);
  });
  // Kept fields have been moved out of `state` by now, so it must not be read between the loop and
  // this assignment.
  state = std::move(next);
}

// One overload per delta variant, picked by std::visit, which needs one for each alternative; that
// is why the events have empty ones. An overload that changes saved data calls mark() first, while
// those for live status write without it. Without a Where, entries are looked up by id.
class Writer {
 public:
  explicit Writer(MixerState& s, const Where* w = nullptr) : s_(s), w_(w) {}

  void operator()(const delta::InputSlot& d) {
    mark();
    s_.input_slot = d.slot;
  }
  void operator()(const delta::Controls& d) {
    mark();
    s_.controls = d.controls;
  }
  void operator()(const delta::Tempo& d) {
    mark();
    s_.tempo_bpm = d.bpm;
  }
  // No mark: muting everything leaves a clean session clean.
  void operator()(const delta::MuteAll& d) { s_.mute_all = d.on; }
  void operator()(const delta::Strip& d) {
    Strip* at = nullptr;
    if (w_) {
      // With a Where, an empty position already says the strip is new, so no search follows and
      // the strip is added.
      if (w_->at) at = &s_.strips[*w_->at];
    } else if (const auto it = find_by_id(s_.strips, d.strip.id); it != s_.strips.end()) {
      at = &*it;
    }
    // Compared before the write, which overwrites the old strip. A strip not there before marks
    // the session even when it differs from others by its listen switch alone.
    if (!at || !only_listen_differs(*at, d.strip)) mark();
    const Strip& written = write_strip(s_, d.strip, at, w_ ? w_->from : nullptr);
    // The strip is already written here, so a fresh look at the list includes it, while an answer
    // from the Where or from the previous change in a batch speaks of the strips before the write.
    // Either way, true means that no other strip listens, so the repair is handed just this one.
    const bool quiet = (w_ && w_->nobody_listens) || nobody_listens();
    if (quiet) {
      drop_stale_solos(s_, &written);
    } else {
      drop_stale_solos(s_);
    }
    // Only the strip just written may listen now.
    if (nobody_) *nobody_ = quiet ? std::optional<bool>(!any_listen(written)) : std::nullopt;
  }
  void operator()(const delta::StripAt& d) {
    mark();
    // Appended without looking for the id, so the delta must bring a new one; an id already
    // present would end up in the list twice.
    s_.strips.push_back(d.strip);
    s_.next_id = std::max(s_.next_id, static_cast<std::uint32_t>(d.strip.id.value + 1u));
    set_slot(s_, d.layer, d.slot, d.strip.id);
  }
  void operator()(const delta::StripRemoved& d) {
    mark();
    remove_strip(s_, d.strip);
  }
  void operator()(const delta::Template& d) {
    mark();
    write_template(s_, d.template_);
  }
  void operator()(const delta::TemplateRemoved& d) {
    mark();
    remove_template(s_, d.id);
  }
  void operator()(const delta::Connected& d) {
    mark();
    write_connection(s_, d.connection, route(d.connection.id));
    // A route write turns no listen switch on, so a known answer that nobody listens stays good
    // for the next change. Otherwise the full repair runs and the answer is forgotten, to be
    // looked up again when needed.
    if ((w_ && w_->nobody_listens) || nobody_listens()) {
      drop_stale_solos(s_, nullptr);
    } else {
      drop_stale_solos(s_);
      if (nobody_) nobody_->reset();
    }
  }
  void operator()(const delta::Disconnected& d) {
    mark();
    if (w_) {
      // Nothing is removed when the route is not there, yet the session has been marked by then,
      // as in the search by id below.
      if (!w_->at) return;
      // The slot is remembered while the route still exists; after the erase its slot could not be
      // read. The same order holds for the search by id below.
      remember_slot_preamp(s_, &s_.connections[*w_->at]);
      s_.connections.erase(s_.connections.begin() + static_cast<std::ptrdiff_t>(*w_->at));
      return;
    }
    remember_slot_preamp(s_, d.conn);
    std::erase_if(s_.connections, [&](const Connection& c) { return c.id == d.conn; });
  }
  void operator()(const delta::Batch& d) {
    // Whether no strip listens, carried from one change to the next, so that a batch of many
    // strip changes does not look at every strip after each of them.
    std::optional<bool> nobody;
    for (const auto& e : d.list) {
      // A fresh writer without a Where, because each change may shift the positions that were
      // known before it. A nested batch goes through this same overload with an answer of its own.
      Writer each(s_);
      each.nobody_ = &nobody;
      std::visit(each, static_cast<const Delta::variant&>(e));
      const bool kept = std::holds_alternative<delta::Strip>(e) ||
                        std::holds_alternative<delta::Connected>(e) ||
                        std::holds_alternative<delta::Disconnected>(e);
      // Other deltas may add, remove or replace strips without updating the answer. If StripAt
      // brought in a listening strip while the answer stayed true, the next strip write would skip
      // the full repair. After a nested batch the outer answer is forgotten too.
      if (!kept) nobody.reset();
    }
  }
  void operator()(const delta::Slot& d) {
    mark();
    set_slot(s_, d.layer, d.slot, d.strip);
  }
  void operator()(const delta::LayerAdded&) {
    mark();
    s_.layers.emplace_back();
    // The new layer starts without slots, so the locked ones are copied in to make it show what
    // the others show.
    copy_locked(s_);
  }
  void operator()(const delta::LockedSlots& d) {
    mark();
    s_.locked_slots = d.slots;
    // copy_locked is given nothing but the state, so the new list has to be stored first.
    copy_locked(s_);
  }
  void operator()(const delta::LayerRenamed& d) {
    mark();
    // A layer past the end changes no name, though the session is marked all the same.
    if (d.layer < s_.layers.size()) s_.layers[d.layer].name = d.name;
  }
  void operator()(const delta::LayerRemoved& d) {
    mark();
    if (d.layer < s_.layers.size()) s_.layers.erase(s_.layers.begin() + d.layer);
  }
  void operator()(const delta::TemplateMoved& d) {
    mark();
    move_entry(s_.templates, d.from, d.to);
  }
  void operator()(const delta::ChannelOrder& d) {
    mark();
    s_.channel_list = d.strips;
  }
  void operator()(const delta::LayerMoved& d) {
    mark();
    move_entry(s_.layers, d.from, d.to);
  }
  void operator()(const delta::Budget& d) {
    mark();
    s_.budget = d.budget;
  }
  void operator()(const delta::Limiter& d) {
    mark();
    apply_to(s_, d);
  }
  void operator()(const delta::Groups& d) {
    mark();
    s_.groups = d.groups;
  }
  void operator()(const delta::AirTemp& d) {
    mark();
    s_.air_temp = d.temp;
  }
  void operator()(const delta::Humidity& d) {
    mark();
    s_.humidity = d.humidity;
  }
  void operator()(const delta::PanLaw& d) {
    mark();
    s_.pan_law = d.law;
  }
  void operator()(const delta::Solos& d) { s_.solos = d.strips; }
  void operator()(const delta::SoloBuses& d) {
    mark();
    apply_to(s_, d);
  }
  void operator()(const delta::SoloBusRemoved& d) {
    mark();
    apply_to(s_, d);
    // Runs once the bus is gone, so that solos and listens are judged by the buses that remain.
    drop_stale_solos(s_);
  }
  void operator()(const delta::SoloExclusive& d) {
    mark();
    apply_to(s_, d);
  }
  void operator()(const delta::AutomixGroups& d) {
    mark();
    s_.automix = d.groups;
  }
  void operator()(const delta::AutomixGroupRemoved& d) {
    mark();
    apply_to(s_, d);
  }
  void operator()(const delta::Oscs& d) {
    mark();
    s_.oscs = d.oscs;
  }
  void operator()(const delta::OscRemoved& d) {
    mark();
    apply_to(s_, d);
  }
  void operator()(const delta::RecordSettings& d) {
    mark();
    s_.record = d.settings;
  }
  void operator()(const delta::Recorder& d) { s_.recorder = d.recorder; }
  void operator()(const delta::Takes& d) { s_.takes = d.takes; }
  // Goes to the first take with this name; an unknown name changes nothing.
  void operator()(const delta::Markers& d) {
    for (auto& t : s_.takes) {
      if (t.name != d.take) continue;
      t.markers = d.markers;
      break;
    }
  }
  void operator()(const delta::DiskFree& d) { s_.disk_free = d.bytes; }
  void operator()(const delta::Playback& d) { s_.playback = d.playback; }
  void operator()(const delta::Loaded& d) {
    // A null state is ignored. Nothing is marked here: the session record, its changed mark
    // included, comes out of the load as the table says.
    if (d.state) load(s_, *d.state);
  }
  // Replaces the whole record, so this also sets or clears the changed mark.
  void operator()(const delta::Session& d) { s_.session = d.session; }
  void operator()(const delta::Sessions& d) { s_.sessions = d.sessions; }
  void operator()(const delta::StripFiles& d) { s_.strip_files = d.files; }
  void operator()(const delta::RecallSafe& d) {
    mark();
    s_.recall_safe = d.strips;
  }
  void operator()(const delta::SceneFade& d) {
    mark();
    s_.scene_fade = d.ms;
  }
  void operator()(const delta::PluginReload& d) {
    mark();
    s_.plugin_reload = d.on;
  }
  void operator()(const delta::RecallFade& d) {
    mark();
    s_.recall_fade = d.ms;
  }
  void operator()(const delta::Scene& d) {
    mark();
    s_.scene = d.scope;
  }
  void operator()(const delta::DeviceSelected& d) {
    mark();
    s_.device = d.device;
    s_.acting_master.reset();
    drop_stale_backup(s_);
    rename_in_use(s_);
  }
  void operator()(const delta::Secondaries& d) {
    mark();
    s_.secondaries = d.secondaries;
    drop_stale_backup(s_);
    rename_in_use(s_);
  }
  void operator()(const delta::Aoip& d) {
    mark();
    // Needs the old endpoints, still in the state, beside the new ones from the delta, so it runs
    // before they are replaced.
    readdress(s_, d.endpoints);
    s_.endpoints = d.endpoints;
    rename_in_use(s_);
  }
  void operator()(const delta::Links& d) {
    mark();
    s_.links = d.links;
    rename_in_use(s_);
  }
  void operator()(const delta::LinkStatus& d) { s_.link_status = d.status; }
  void operator()(const delta::Aliases& d) {
    mark();
    set_aliases(d.aliases);
  }
  void operator()(const delta::AliasesMoved& d) {
    mark();
    // As with the endpoints, the old aliases must still be in the state when the move is worked
    // out.
    move_aliases(s_, d.aliases);
    set_aliases(d.aliases);
  }
  void operator()(const delta::PreampLinks& d) {
    mark();
    s_.preamp_links = d.links;
  }
  void operator()(const delta::Preamps& d) { s_.preamps = d.preamps; }
  void operator()(const delta::PreampValues& d) {
    mark();
    s_.preamp_values = d.values;
  }
  void operator()(const delta::MasterSwapped& d) {
    mark();
    s_.device = d.device;
    s_.secondaries = d.secondaries;
    s_.acting_master.reset();
    // Device and secondaries are both in place by now; checked between the two writes, the backup
    // would be judged against a half swapped pair.
    drop_stale_backup(s_);
  }
  void operator()(const delta::BlockSize& d) {
    mark();
    s_.block_size = d.frames;
  }
  void operator()(const delta::EngineThreads& d) { s_.engine_threads = d.threads; }
  void operator()(const delta::PluginProcesses& d) { s_.plugin_processes = d.processes; }
  void operator()(const delta::IntelPlugins& d) { s_.intel_plugins = d.on; }
  void operator()(const delta::DeviceBlocks& d) {
    mark();
    s_.device_blocks = d.blocks;
  }
  void operator()(const delta::DeviceState& d) { s_.device_state = d.state; }
  void operator()(const delta::SecondaryStates& d) { s_.secondary_states = d.states; }
  void operator()(const delta::ActingMaster& d) { s_.acting_master = d.device; }
  void operator()(const delta::BackupClock& d) {
    mark();
    s_.backup_clock = d.device;
  }
  void operator()(const delta::Devices& d) { s_.devices = d.devices; }
  void operator()(const delta::InputOnly& d) { s_.input_only = d.devices; }
  void operator()(const delta::Network& d) { s_.network = d.network; }
  void operator()(const delta::Health& d) { s_.health = d.health; }
  void operator()(const delta::Plugins& d) { s_.plugins = d.slots; }
  void operator()(const delta::PluginList& d) { s_.plugin_list = d.list; }
  void operator()(const delta::Chains& d) { s_.chains = d.chains; }
  void operator()(const delta::Measured& d) { s_.measured = d.measured; }
  void operator()(const delta::Thermal& d) { s_.thermal = d.thermal; }
  void operator()(const delta::Headroom& d) { s_.headroom = d.headroom; }
  void operator()(const delta::Benchmark& d) {
    // Null clears the result back to a default record.
    s_.benchmark = d.benchmark ? *d.benchmark : proto::Benchmark{};
  }
  void operator()(const delta::Consoles& d) { s_.consoles = d.consoles; }
  void operator()(const delta::Params& d) {
    std::optional<ParamList> list;
    // The list can be missing at either of two levels, and both reach replace_params as no list.
    if (d.list && *d.list) list = **d.list;
    replace_params(s_.params, d.strip, d.slot, list);
  }
  void operator()(const delta::ParamValues& d) {
    apply_param_values(s_.params, d.strip, d.slot, d.values);
  }
  // Events: only the clients act on them.
  void operator()(const delta::Peaks&) {}
  void operator()(const delta::Notice&) {}
  void operator()(const delta::Offer&) {}
  void operator()(const delta::Stopping&) {}
  void operator()(const delta::SessionPeek&) {}
  void operator()(const delta::Matched&) {}
  void operator()(const delta::ReductionHistory&) {}
  void operator()(const delta::Menu&) {}

 private:
  // Sets the mark and never clears it, so one saved change in a batch is enough to leave the
  // session changed.
  void mark() { s_.session.dirty = true; }

  // With a Where the position is taken as it is, without comparing ids, so it must match the state
  // as it stands right before the write.
  Connection* route(ConnId id) {
    if (!w_) return connection_of(s_, id);
    return w_->at ? &s_.connections[*w_->at] : nullptr;
  }

  // Links must not outlive their alias: with aliases a and b, a link to c is dropped. An empty
  // alias list drops every link.
  void set_aliases(const std::vector<DeviceAlias>& aliases) {
    s_.aliases = aliases;
    std::erase_if(s_.preamp_links, [&](const PreampLink& l) {
      return std::none_of(aliases.begin(), aliases.end(),
                          [&](const DeviceAlias& a) { return a.id == l.alias; });
    });
  }

  // Within a batch: known once looked at, and kept known by the strip and route writes.
  bool nobody_listens() {
    // Outside a batch false stands for not known, which leads the callers to the full repair.
    if (!nobody_) return false;
    if (!*nobody_) *nobody_ = std::none_of(s_.strips.begin(), s_.strips.end(), any_listen);
    return **nobody_;
  }

  MixerState& s_;
  // Borrowed and null when nothing is known beforehand; it is read during the one visit and must
  // outlive it.
  const Where* w_;
  // Points at the optional of the running batch, null outside one. An empty optional means that
  // the strips must be looked at again.
  std::optional<bool>* nobody_ = nullptr;
};

}  // namespace

void apply(MixerState& state, const Delta& delta) {
  Writer writer(state);
  std::visit(writer, static_cast<const Delta::variant&>(delta));
}

void apply(MixerState& state, const Delta& delta, const Where& where) {
  // Positions mean something for these three alone. A Batch in particular gets no Where, since its
  // own changes would outdate it.
  const bool known = std::holds_alternative<delta::Strip>(delta) ||
                     std::holds_alternative<delta::Connected>(delta) ||
                     std::holds_alternative<delta::Disconnected>(delta);
  Writer writer(state, known ? &where : nullptr);
  std::visit(writer, static_cast<const Delta::variant&>(delta));
}

void set_slot(MixerState& state, std::uint16_t layer, std::uint8_t slot,
              std::optional<StripId> strip) {
  while (state.layers.size() <= layer) state.layers.emplace_back();
  // The lock goes by slot number, whatever the layer. Layers added just above are in the list by
  // now, so a locked write reaches them too.
  const bool locked = std::find(state.locked_slots.begin(), state.locked_slots.end(), slot) !=
                      state.locked_slots.end();
  const auto write = [&](Layer& l) {
    // Grows and never shrinks: slot 3 on an empty layer makes four slots, the first three empty.
    if (l.slots.size() < std::size_t{slot} + 1) l.slots.resize(std::size_t{slot} + 1);
    l.slots[slot] = strip;
  };
  if (locked) {
    for (auto& l : state.layers) write(l);
  } else {
    write(state.layers[layer]);
  }
}

// Values already present are kept, so a second run changes nothing. The session is not marked.
void ensure_defaults(MixerState& state) {
  if (state.layers.empty()) state.layers.emplace_back();
  if (state.automix.empty()) state.automix.push_back(AutomixGroup{"", true});
  // Oscillator 0 as the record's defaults have it: off, pink noise.
  if (state.oscs.empty()) state.oscs.emplace_back();
  if (!state.block_size) state.block_size = kDefaultBlock;
  // Written as a negation so that NaN, for which each comparison is false, gets the default along
  // with zero and negative tempos.
  if (!(state.tempo_bpm > 0.0f)) state.tempo_bpm = kDefaultTempoBpm;
}

}  // namespace proto
