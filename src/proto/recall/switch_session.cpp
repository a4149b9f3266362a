// The seamless session switch, step by step on one working copy. Steps that are issued
// whatever the values are left to the commands' own checks, which answer nothing when
// nothing differs.

#include "src/proto/recall/switch_session.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_set>

#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/recall_steps.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/verdict.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/match_strips.hpp"

namespace proto {

namespace {

using Count = std::function<std::size_t()>;

// Repeats a command until `done` holds. Every round must move the count the way `grows`
// says; a refused round, or one that leaves the count where it was, ends the repeats with
// one notice, since asking again would meet the same answer forever.
void repeat(Load& load, std::string_view what, const Count& count, bool grows,
            const std::function<bool()>& done, const std::function<Command()>& command) {
  while (!done()) {
    const std::size_t before = count();
    const Outcome o = load.ask(command());
    if (o.refused()) {
      load.keep(o, what);
      return;
    }
    load.keep(o, what);
    const std::size_t now = count();
    if (grows ? now <= before : now >= before) {
      load.notices.push_back(std::string(what) + ": nothing changed");
      return;
    }
  }
}

std::vector<AoipConfig> endpoints_for(const MixerState& working, const MixerState& next) {
  std::vector<AoipConfig> out;
  out.reserve(working.endpoints.size());
  for (const auto& e : working.endpoints) {
    const auto it = std::find_if(
        next.endpoints.begin(), next.endpoints.end(),
        [&](const AoipConfig& n) { return n.id == e.id && AoipConfig::same_stream(e, n); });
    out.push_back(it == next.endpoints.end() ? e : *it);
  }
  return out;
}

SceneScope whole_scope(const MixerState& next) {
  SceneScope scope;
  for (const auto& s : next.strips)
    if (!s.send_of) scope.strips.emplace_back(s.id, every_part());
  auto& c = scope.console;
  c.pan_law = c.air = c.limiters = c.solo_buses = c.automix = c.layers = c.aliases = true;
  return scope;
}

std::vector<StripId> mapped_ids(const std::vector<StripId>& ids, const Matches& matches) {
  std::vector<StripId> out;
  out.reserve(ids.size());
  const MatchIndex by_source(matches);
  for (const auto id : ids)
    if (auto m = by_source.mapped(id)) out.push_back(*m);
  return out;
}

// The file's channel order, mapped. An order of the user's own that names every channel is
// the file's as it stands. Otherwise the file's order follows its strips in part, and the
// recall adds its strips at the end: the file's list is kept when it still gives the file's
// console order here, and the file's console order is written out when it does not.
std::vector<StripId> channel_list_for(const MixerState& working, const MixerState& next,
                                      const Matches& matches) {
  std::vector<StripId> list = mapped_ids(next.channel_list, matches);
  const std::vector<StripId> order = channel_order(next);
  std::unordered_set<std::uint32_t> named;
  named.reserve(next.channel_list.size());
  for (const auto id : next.channel_list) named.insert(id.value);
  if (std::all_of(order.begin(), order.end(),
                  [&](StripId id) { return named.count(id.value) != 0; }))
    return list;
  std::vector<StripId> wanted = mapped_ids(order, matches);
  return channel_order(working, list) == wanted ? list : wanted;
}

Template without_states(Template t) {
  t.file.states.clear();
  for (auto& s : t.file.send_strips) s.states.clear();
  return t;
}

bool has_template(const std::vector<Template>& list, std::uint32_t id) {
  return std::any_of(list.begin(), list.end(), [&](const Template& t) { return t.id == id; });
}

// The working templates stay where the shared ones keep their order and come before every
// new one; otherwise all go and come back in the new order.
void templates(Load& load, const MixerState& next) {
  std::vector<Template> wanted;
  wanted.reserve(next.templates.size());
  for (const auto& t : next.templates) wanted.push_back(without_states(t));
  std::vector<std::uint32_t> shared_now, shared_next;
  for (const auto& t : load.state.templates)
    if (has_template(wanted, t.id)) shared_now.push_back(t.id);
  bool holds = true;
  bool only_new_seen = false;
  for (const auto& t : wanted) {
    if (has_template(load.state.templates, t.id)) {
      shared_next.push_back(t.id);
      if (only_new_seen) holds = false;
    } else {
      only_new_seen = true;
    }
  }
  holds = holds && shared_now == shared_next;

  std::vector<std::uint32_t> gone;
  for (const auto& t : load.state.templates)
    if (!holds || !has_template(wanted, t.id)) gone.push_back(t.id);
  for (const auto id : gone) load.take(delta::TemplateRemoved{id});
  for (auto& t : wanted) {
    const auto& now = load.state.templates;
    const auto it =
        std::find_if(now.begin(), now.end(), [&](const Template& x) { return x.id == t.id; });
    if (it != now.end() && it->name == t.name && it->file == t.file && it->auto_to == t.auto_to &&
        it->shared_to == t.shared_to)
      continue;
    load.take(delta::Template{std::move(t)});
  }
}

void template_membership(Load& load, const MixerState& next, const Matches& matches) {
  const MatchIndex by_source(matches);
  for (const auto& s : next.strips) {
    if (s.send_of) continue;
    const auto target = by_source.mapped(s.id);
    if (!target) continue;
    std::optional<std::uint32_t> wanted;
    if (s.template_ && has_template(load.state.templates, *s.template_)) wanted = s.template_;
    const Strip* now = load.strip(*target);
    if (!now || now->template_ == wanted) continue;
    Strip changed = *now;
    changed.template_ = wanted;
    load.take(delta::Strip{std::move(changed)});
  }
}

std::vector<Control> mapped_controls(const std::vector<Control>& controls, const Matches& matches) {
  std::vector<Control> out;
  out.reserve(controls.size());
  for (const auto& c : controls) {
    auto target = recall_steps::mapped_target(c.target, matches);
    if (!target) continue;
    Control kept = c;
    kept.target = std::move(*target);
    out.push_back(std::move(kept));
  }
  return out;
}

std::optional<SceneScope> mapped_scene(const std::optional<SceneScope>& scene,
                                       const Matches& matches) {
  if (!scene) return std::nullopt;
  SceneScope out;
  out.console = scene->console;
  const MatchIndex by_source(matches);
  for (const auto& [id, parts] : scene->strips)
    if (auto m = by_source.mapped(id)) out.strips.emplace_back(*m, parts);
  return out;
}

}  // namespace

serde::Result<SessionSwitch> session_switch(const MixerState& current, const MixerState& next,
                                            const Judge& judge, LatencyUpkeep upkeep) {
  Load load{current, {}, {}, {}, judge};
  load.state.recall_safe.clear();  // so that the recall of the strips skips none
  const MixerState& w = load.state;

  load.keep(load.ask(cmd::SetBudget{next.budget}), "Main's budget");
  load.keep(load.ask(cmd::SetGroups{next.groups}), "the delay groups");
  const Count layers = [&] { return w.layers.size(); };
  repeat(
      load, "a layer", layers, true, [&] { return w.layers.size() >= next.layers.size(); },
      [] { return cmd::AddLayer{}; });
  load.keep(load.ask(cmd::SetAoip{endpoints_for(w, next)}), "the network endpoints' names");
  load.keep(load.ask(cmd::SetLinks{next.links}), "the Tessarines' names");

  const std::size_t keep_oscs = std::max<std::size_t>(next.oscs.size(), 1);
  repeat(
      load, "an oscillator", [&] { return w.oscs.size(); }, false,
      [&] { return w.oscs.size() <= keep_oscs; },
      [&] { return cmd::RemoveOsc{static_cast<std::uint8_t>(w.oscs.size() - 1)}; });
  if (!next.oscs.empty() && next.oscs != w.oscs) {
    const auto n = static_cast<std::ptrdiff_t>(std::min<std::size_t>(next.oscs.size(), 8));
    load.take(delta::Oscs{{next.oscs.begin(), next.oscs.begin() + n}});
  }

  // The strips the file lacks go before the recall: what they hold (a hardware output has
  // one user) is then free for the strips the recall brings. Removing strips that match
  // none of the file's changes no other strip's match, so the recall takes these matches.
  const Matches before = match_strips(w.strips, next.strips);
  std::vector<StripId> to_remove;
  {
    std::unordered_set<std::uint32_t> targets;
    targets.reserve(before.size());
    for (const Match& m : before)
      if (m.target) targets.insert(m.target->value);
    for (const auto& s : w.strips)
      if (!s.send_of && targets.count(s.id.value) == 0) to_remove.push_back(s.id);
  }
  for (const auto id : to_remove)
    load.keep(load.ask(cmd::RemoveStrip{id}), "a channel the file hasn't");

  auto recall = scene_load_table(w, next, whole_scope(next), judge, upkeep, &before);
  if (!recall) return tl::unexpected(std::move(recall.error()));
  // The recall ran on a copy of this very state: take its result rather than apply it again.
  load.state = std::move(recall->after);
  load.index.forget();
  auto& recalled = std::get<delta::Batch>(recall->delta).list;
  // Room for what follows too (a template or membership each, a few settings): a list that
  // grows moves every delta it holds, megabytes at 512 strips.
  load.deltas.reserve(load.deltas.size() + recalled.size() + next.templates.size() +
                      next.strips.size() + w.layers.size() + w.solo_buses.size() +
                      w.automix.size() + 32);
  for (auto& d : recalled) load.deltas.push_back(std::move(d));
  load.notices.insert(load.notices.end(), recall->notices.begin(), recall->notices.end());
  const Matches& matches = recall->matches;

  const std::size_t keep_layers = std::max<std::size_t>(next.layers.size(), 1);
  repeat(
      load, "a layer", layers, false, [&] { return w.layers.size() <= keep_layers; },
      [&] { return cmd::RemoveLayer{static_cast<std::uint16_t>(w.layers.size() - 1)}; });
  // Further solo buses are numbered from 1; a state never addresses more than 7 of them.
  const auto further = [&] { return std::min<std::size_t>(w.solo_buses.size(), 7); };
  repeat(
      load, "a solo bus", [&] { return w.solo_buses.size(); }, false,
      [&] { return further() <= next.solo_buses.size(); },
      [&] { return cmd::RemoveSoloBus{static_cast<std::uint8_t>(further())}; });
  const std::size_t keep_automix = std::max<std::size_t>(next.automix.size(), 1);
  repeat(
      load, "an automix group", [&] { return w.automix.size(); }, false,
      [&] { return w.automix.size() <= keep_automix; },
      [&] { return cmd::RemoveAutomixGroup{static_cast<std::uint8_t>(w.automix.size() - 1)}; });

  load.keep(load.ask(cmd::SetSoloExclusive{next.solo_exclusive}), "the solo mode");
  load.keep(load.ask(cmd::SetBackupClock{next.backup_clock}), "the backup clock");
  load.keep(load.ask(cmd::SetSceneFade{next.scene_fade}), "the scene fade");
  load.keep(load.ask(cmd::SetPluginReload{next.plugin_reload}), "the plugin settings recall");
  RecordSettings record = next.record;
  record.strips = mapped_ids(record.strips, matches);
  load.keep(load.ask(cmd::SetRecordSettings{std::move(record)}), "the record settings");

  templates(load, next);
  template_membership(load, next, matches);

  load.take(delta::InputSlot{next.input_slot});
  load.take(delta::Tempo{next.tempo_bpm});
  load.take(delta::Controls{mapped_controls(next.controls, matches)});
  load.take(delta::RecallSafe{mapped_ids(next.recall_safe, matches)});
  load.take(delta::ChannelOrder{channel_list_for(w, next, matches)});
  load.take(delta::RecallFade{next.recall_fade});
  load.take(delta::Scene{mapped_scene(next.scene, matches)});
  // The session's stored preamps, as a full load takes them: consoles are recalled to them.
  if (next.preamp_values != w.preamp_values) load.take(delta::PreampValues{next.preamp_values});

  Delta batch = delta::Batch{std::move(load.deltas)};
  if (auto refused = budget_check_after(current, load.state, cmd::OpenSession{""}, batch))
    return tl::unexpected(std::move(*refused));
  SessionSwitch out;
  out.delta = std::move(batch);
  out.plugin_states = std::move(recall->plugin_states);
  out.notices = std::move(load.notices);
  return out;
}

}  // namespace proto
