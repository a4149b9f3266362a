// The scene recall: strips added where the scene has more, console-wide parts that the
// strips depend on (delay groups, solo buses, automix groups), every scope strip loaded
// seamlessly onto its counterpart, the routes that had to wait, then the rest of the
// console. One working copy; only the budget check of the whole refuses. A control strip whose
// load is refused keeps its shares: the recall is then worked again without turning them off
// first.

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "src/proto/recall/recall.hpp"
#include "src/proto/recall/recall_steps.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"

namespace proto {

namespace {

using recall_steps::name_in;

bool is_send_strip(const StripIndex& index, const Source& from) {
  const auto* s = std::get_if<source::Strip>(&from);
  if (!s) return false;
  const Strip* strip = index.find(s->id);
  return strip && strip->send_of;
}

void add_missing(Load& load, const StripIndex& scene, const SceneScope& scope, Matches& matches) {
  // Only targets change below, so the index of the entries holds throughout.
  const MatchIndex index(matches);
  for (const auto& [id, parts] : scope.strips) {
    const auto at = index.position(id);
    if (!at) continue;
    Match* m = &matches[*at];
    if (m->target) continue;
    const Strip* s = scene.find(id);
    if (!s) continue;
    const Command add =
        s->group ? Command{cmd::AddControlStrip{}} : Command{cmd::AddChannel{s->width}};
    const Delta* made = load.keep(load.ask(add), s->name);
    const auto* added = made ? std::get_if<delta::Strip>(made) : nullptr;
    if (!added) continue;
    Strip named = added->strip;
    named.name = s->name;
    const StripId id_added = named.id;
    load.keep(load.ask(cmd::SetStrip{std::move(named)}), s->name);
    m->target = id_added;
  }
}

void solo_buses(Load& load, const MixerState& scene, const Matches& matches) {
  load.keep(load.ask(cmd::SetSoloExclusive{scene.solo_exclusive}), "the solo mode");
  std::vector<SoloBus> want;
  want.push_back(scene.solo);
  want.insert(want.end(), scene.solo_buses.begin(), scene.solo_buses.end());
  for (auto& bus : want)
    if (bus.follow) bus.follow = mapped(matches, *bus.follow);
  const auto& have = load.state.solo_buses;
  if (have.size() > scene.solo_buses.size())
    want.insert(want.end(), have.begin() + static_cast<std::ptrdiff_t>(scene.solo_buses.size()),
                have.end());
  const auto further = [&] { return std::min<std::size_t>(load.state.solo_buses.size(), 7); };
  // One bus more per step, as the buses' own check allows; a step that does not take its
  // buses ends the steps, so a refusal can never repeat forever.
  std::size_t carried = std::min(want.size(), 1 + further());
  while (true) {
    load.keep(load.ask(cmd::SetSoloBuses{
                  {want.begin(), want.begin() + static_cast<std::ptrdiff_t>(carried)}}),
              "the solo buses");
    if (carried >= want.size() || further() < carried - 1) break;
    ++carried;
  }
}

void automix_groups(Load& load, const MixerState& scene) {
  std::vector<AutomixGroup> list = scene.automix;
  const auto& have = load.state.automix;
  if (have.size() > list.size())
    list.insert(list.end(), have.begin() + static_cast<std::ptrdiff_t>(list.size()), have.end());
  if (!list.empty())
    load.keep(load.ask(cmd::SetAutomixGroups{std::move(list)}), "the automix groups");
}

// Parts a strip load keeps when the full load was refused: those that cannot change routes
// or latency.
StripParts reduced(const StripParts& p) {
  StripParts r;
  r.input = p.input;
  r.stages = p.stages;
  r.pan = p.pan;
  r.fader_mute = p.fader_mute;
  r.control = p.control;
  return r;
}

// The parts that `reduced` leaves out, by name, in their order.
std::string dropped_names(const StripParts& p) {
  std::vector<std::string_view> names;
  if (p.look) names.emplace_back("name and look");
  if (p.input_patch) names.emplace_back("input patch");
  if (p.order) names.emplace_back("order");
  if (std::any_of(p.slots.begin(), p.slots.end(), [](bool b) { return b; }))
    names.emplace_back("plugins");
  if (p.plugin_process) names.emplace_back("plugin process");
  if (p.outputs) names.emplace_back("outputs");
  if (p.solo_send) names.emplace_back("Solo To and output defaults");
  if (p.automix) names.emplace_back("automix");
  std::string out;
  for (const auto n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

bool selects_nothing(const StripParts& p) {
  return p == StripParts{};
}

struct Patched {
  StripId scene;
  StripId console;
};

// Inputs from send strips were left out of the strip loads; the sends the loads made carry
// the console's slot, so the scene's slot is put back on each.
void restore_send_slots(Load& load, const MixerState& scene, const Matches& matches,
                        const std::vector<Patched>& patched) {
  if (patched.empty()) return;
  // The scene's inputs from send strips, by the strip they feed, in route order: found once
  // rather than once per strip.
  std::unordered_map<std::uint32_t, const Strip*> first_of;
  for (const auto& st : scene.strips) first_of.emplace(st.id.value, &st);
  std::unordered_map<std::uint32_t, std::vector<std::pair<const Connection*, const Strip*>>> fed;
  for (const auto& sc : scene.connections) {
    const auto* to = std::get_if<dest::Strip>(&sc.to);
    const auto* from = std::get_if<source::Strip>(&sc.from);
    if (!to || !from) continue;
    const auto sender = first_of.find(from->id.value);
    if (sender == first_of.end() || !sender->second->send_of) continue;
    fed[to->id.value].emplace_back(&sc, sender->second);
  }
  for (const auto& [s, c] : patched) {
    const auto inputs = fed.find(s.value);
    if (inputs == fed.end()) continue;
    for (const auto& [route, sender] : inputs->second) {
      const Connection& sc = *route;
      const auto parent = mapped(matches, *sender->send_of);
      if (!parent) continue;
      const auto& conns = load.state.connections;
      const auto it = std::find_if(conns.begin(), conns.end(), [&, c = c](const Connection& x) {
        const auto* xt = std::get_if<dest::Strip>(&x.to);
        const auto* xf = std::get_if<source::Strip>(&x.from);
        if (!xt || xt->id != c || !xf) return false;
        const Strip* via = find_strip(load.state.strips, xf->id);
        return via && via->send_of == *parent;
      });
      if (it == conns.end() || it->slot == sc.slot) continue;
      Connection set = *it;
      set.slot = sc.slot;
      load.keep(load.ask(cmd::SetConnection{std::move(set)}), "an input's slot");
    }
  }
}

// One run of the recall. The shares the scene turns off go first, except those of the control
// strips in `own_offs`; a control strip whose shares that pass turned off and whose load is
// then refused (or has no file) is added to `refused_loads`.
serde::Result<Recall> recall_once(const MixerState& console, const MixerState& scene,
                                  const SceneScope& scope, const Judge& judge, LatencyUpkeep upkeep,
                                  const Matches& matched,
                                  const std::unordered_set<std::uint32_t>& own_offs,
                                  std::vector<std::uint32_t>& refused_loads) {
  Recall out;
  out.matches = matched;
  Load load{console, {}, {}, {}, judge};
  // A strip load keeps about one delta; growing the list by doubling moves every kept one.
  load.deltas.reserve(scope.strips.size() + 16);
  const ConsoleParts& parts = scope.console;

  // The scene by strip, found once for every strip.
  const StripIndex scene_index(scene);
  add_missing(load, scene_index, scope, out.matches);
  if (parts.delay_groups) {
    load.keep(load.ask(cmd::SetBudget{scene.budget}), "Main's budget");
    load.keep(load.ask(cmd::SetGroups{scene.groups}), "the delay groups");
  }
  if (parts.solo_buses) solo_buses(load, scene, out.matches);
  if (parts.automix) automix_groups(load, scene);

  const Matches& matches = out.matches;
  const MatchIndex by_source(matches);
  const StripMap map = [&by_source](StripId id) { return by_source.mapped(id); };
  std::vector<Patched> patched;
  // The scene's saved plug-in settings by strip, found once for every file.
  std::unordered_map<std::uint32_t, SlotStates> saved;
  for (const auto& p : scene.plugin_states) saved[p.strip.value].emplace_back(p.slot, p.kind, p.blob);
  const StatesOf states_of = [&saved](StripId of) {
    const auto it = saved.find(of.value);
    return it == saved.end() ? SlotStates{} : it->second;
  };
  // The planned latency as the strip loads leave it, carried from one to the next.
  LatencyCarry plan{upkeep, {}, {}};
  const std::unordered_set<std::uint32_t> safe = [&] {
    std::unordered_set<std::uint32_t> ids;
    for (const StripId id : console.recall_safe) ids.insert(id.value);
    return ids;
  }();
  // Every share the scene turns off goes before any strip is loaded: one that moves to
  // another control strip of the same members is then free for it, whichever comes first.
  std::unordered_set<std::uint32_t> turned_off;
  for (const auto& [id, strip_parts] : scope.strips) {
    const Strip* in_scene = scene_index.find(id);
    const auto target = by_source.mapped(id);
    if (!strip_parts.control || !in_scene || !in_scene->group || !target ||
        safe.count(target->value) != 0 || own_offs.count(id.value) != 0)
      continue;
    const std::size_t notices_from = load.notices.size();
    const std::size_t deltas_from = load.deltas.size();
    shares_off_into(load, *target, *in_scene->group);
    if (load.deltas.size() != deltas_from) turned_off.insert(id.value);
    for (std::size_t i = notices_from; i < load.notices.size(); ++i)
      load.notices[i] = in_scene->name + ": " + load.notices[i];
  }
  const auto not_loaded = [&](StripId id) {
    if (turned_off.count(id.value) != 0) refused_loads.push_back(id.value);
  };
  for (const auto& [id, strip_parts] : scope.strips) {
    const Strip* in_scene = scene_index.find(id);
    const std::string name = in_scene ? in_scene->name : std::string("a strip");
    const auto target = by_source.mapped(id);
    if (!target) {
      load.notices.push_back(name + ": not in this session");
      continue;
    }
    if (safe.count(target->value) != 0) {
      load.notices.push_back(name + ": recall safe");
      continue;
    }
    auto file = strip_file(scene_index, id, states_of);
    if (!file) {
      not_loaded(id);
      continue;
    }
    std::erase_if(file->inputs,
                  [&](const Connection& c) { return is_send_strip(scene_index, c.from); });

    // The load's own notices and routes for later are named after the strip.
    const std::size_t notices_from = load.notices.size();
    const std::size_t later_from = load.later.size();
    auto loaded = strip_load_into(load, *target, *file, strip_parts, map, true, true, &plan);
    if (loaded) {
      if (strip_parts.input_patch) patched.push_back({id, *target});
    } else {
      const std::string first = loaded.error();
      const StripParts fewer = reduced(strip_parts);
      if (selects_nothing(fewer) || fewer == strip_parts) {
        load.notices.push_back(name + ": " + first);
        not_loaded(id);
        continue;
      }
      loaded = strip_load_into(load, *target, *file, fewer, map, true, true, &plan);
      if (!loaded) {
        load.notices.push_back(name + ": " + first);
        not_loaded(id);
        continue;
      }
      load.notices.push_back("not loaded: its " + dropped_names(strip_parts) + ": " + first);
    }
    out.plugin_states.insert(out.plugin_states.end(), loaded->begin(), loaded->end());
    for (std::size_t i = notices_from; i < load.notices.size(); ++i)
      load.notices[i] = name + ": " + load.notices[i];
    for (std::size_t i = later_from; i < load.later.size(); ++i)
      load.later[i].what = name + ": " + load.later[i].what;
  }

  std::vector<LaterRoute> later = std::move(load.later);
  load.later.clear();
  std::stable_sort(later.begin(), later.end(), [](const LaterRoute& a, const LaterRoute& b) {
    return !a.conn.slot && b.conn.slot;
  });
  for (const auto& l : later) load.patch(l.conn, l.to, l.from, l.what);

  restore_send_slots(load, scene, matches, patched);
  recall_steps::console_parts(load, scene, parts, matches);

  Delta batch = delta::Batch{std::move(load.deltas)};
  if (auto refused = budget_check_after(console, load.state, cmd::LoadPartial{"", scope}, batch))
    return tl::unexpected(std::move(*refused));
  out.delta = std::move(batch);
  out.notices = std::move(load.notices);
  out.after = std::move(load.state);
  return out;
}

}  // namespace

serde::Result<Recall> scene_load_all(const MixerState& console, const MixerState& scene,
                                     const SceneScope& scope, const Judge& judge,
                                     LatencyUpkeep upkeep, const Matches* matched) {
  const Matches matches = matched ? *matched : match_strips(console.strips, scene.strips);
  // A control strip whose load is refused keeps its shares: the recall runs again with its
  // shares left to its own load, which a refusal rewinds. Each run leaves out one more, so the
  // runs end.
  std::unordered_set<std::uint32_t> own_offs;
  for (;;) {
    std::vector<std::uint32_t> refused;
    auto r = recall_once(console, scene, scope, judge, upkeep, matches, own_offs, refused);
    if (!r || refused.empty()) return r;
    own_offs.insert(refused.begin(), refused.end());
  }
}

}  // namespace proto
