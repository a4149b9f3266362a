// Templates across states, onto one strip, and strips added from a template.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/proto/rules/solo_rules.hpp"

namespace proto {

namespace {

// A group without a name, or an index past the list, gets a label from its position: index 2 gives
// "Automix 3". Both states are labelled this way, so unnamed groups can still be matched by
// position.
std::string automix_name(const AutomixGroups& groups, std::size_t i) {
  if (i < groups.size() && !groups[i].name.empty()) return groups[i].name;
  return "Automix " + std::to_string(i + 1);
}

// Bus b of a state: 0 the main bus, b the entry b - 1 of the further buses.
std::optional<std::string> solo_name(const MixerState& state, std::size_t b) {
  // Bus 0 is tested first, so b - 1 cannot wrap around. An index past the further buses gives a
  // null pointer and so no name.
  const SoloBus* bus = b == 0                            ? &state.solo
                       : b - 1 < state.solo_buses.size() ? &state.solo_buses[b - 1]
                                                         : nullptr;
  if (bus && !bus->name.empty()) return bus->name;
  return std::nullopt;
}

// Falls back to the position as automix_name does: bus 2 without a name is "Solo 3" in either
// state.
std::string solo_label(const MixerState& state, std::size_t b) {
  return solo_name(state, b).value_or("Solo " + std::to_string(b + 1));
}

// Keeps the order of first appearance. Several strips made from one template can raise the same
// notice, which is then told once.
void add_once(std::vector<std::string>& notices, std::string text) {
  if (std::find(notices.begin(), notices.end(), text) == notices.end())
    notices.push_back(std::move(text));
}

}  // namespace

// Works in two passes. The first gives each source template its id in the receiving state, the
// second rewrites the files; the ids must all be known first, because auto_to and shared_to may
// name a template that comes later in the list.
std::pair<Templates, std::vector<std::string>> loaded_templates(const MixerState& receiving,
                                                                const MixerState& source) {
  std::vector<std::string> notices;
  // Runs parallel to source.templates; an empty entry marks a template that found no room and is
  // skipped in the second pass.
  std::vector<std::optional<std::uint32_t>> ids;
  // The subtraction is unsigned, so a list already over the limit is caught first and counts as no
  // room.
  std::size_t room =
      receiving.templates.size() > kMaxTemplates ? 0 : kMaxTemplates - receiving.templates.size();
  std::uint32_t next = receiving.next_template;
  for (const auto& t : source.templates) {
    const auto same = std::find_if(receiving.templates.begin(), receiving.templates.end(),
                                   [&](const Template& r) { return r.name == t.name; });
    // A template of the same name takes over the receiving one's id and uses up no room, so it
    // gets through even when the list is full.
    if (same != receiving.templates.end()) {
      ids.push_back(same->id);
    } else if (next != std::numeric_limits<std::uint32_t>::max() && room > 0) {
      ids.push_back(next++);
      --room;
    } else {
      ids.push_back(std::nullopt);
      notices.push_back("template " + t.name + ": at most " + std::to_string(kMaxTemplates));
    }
  }
  // Gives nothing both for an id that no source template has and for a template left out for lack
  // of room; map_ids then drops the reference without a notice.
  const auto id_of = [&](std::uint32_t source_id) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < source.templates.size(); ++i)
      if (source.templates[i].id == source_id) return ids[i];
    return std::nullopt;
  };
  const auto map_ids = [&](const std::vector<std::uint32_t>& list) {
    std::vector<std::uint32_t> out;
    for (const auto id : list)
      if (const auto m = id_of(id)) out.push_back(*m);
    return out;
  };

  const Matches matches = match_strips(receiving.strips, source.strips);
  const std::uint8_t bus_count = solo_bus_count(receiving);
  Templates out;
  for (std::size_t i = 0; i < source.templates.size(); ++i) {
    if (!ids[i]) continue;
    const auto& t = source.templates[i];
    const std::uint32_t n = *ids[i];
    // An open template is left out, but its entry in ids stays, so other templates that refer to
    // it still get the right id.
    if (std::any_of(receiving.strips.begin(), receiving.strips.end(),
                    [&](const Strip& s) { return s.edits == n; })) {
      notices.push_back("template " + t.name + ": it is open");
      continue;
    }
    // The changes below go into a copy; the source state keeps its own references.
    StripFile file = t.file;
    Strip& s = file.strip;

    if (s.automix) {
      const std::string name = automix_name(source.automix, s.automix->group);
      std::optional<std::size_t> k;
      for (std::size_t j = 0; j < receiving.automix.size() && !k; ++j)
        if (automix_name(receiving.automix, j) == name) k = j;
      // The group is stored in 8 bits, so an index above 255 is treated like a missing group:
      // automix is taken off and a notice given.
      if (k && *k <= std::numeric_limits<std::uint8_t>::max()) {
        s.automix->group = static_cast<std::uint8_t>(*k);
      } else {
        s.automix.reset();
        notices.push_back("template " + t.name + ": no Automix group " + name);
      }
    }

    std::vector<std::uint8_t> solo_to;
    for (const std::uint8_t b : s.solo_to) {
      const std::string name = solo_label(source, b);
      std::optional<std::uint8_t> found;
      // r counts the main bus as 0, so r may equal the number of further buses: with one further
      // bus, 0 and 1 are tried. The first equal label wins.
      for (std::size_t r = 0; r < kMaxSoloBuses && r <= receiving.solo_buses.size() && !found; ++r)
        if (solo_label(receiving, r) == name) found = static_cast<std::uint8_t>(r);
      if (found)
        solo_to.push_back(*found);
      else
        notices.push_back("template " + t.name + ": no solo bus " + name);
    }
    s.solo_to = sane_solo_to(solo_to, bus_count);

    std::vector<StripId> groups;
    for (const StripId g : s.groups) {
      if (const auto m = mapped(matches, g)) {
        groups.push_back(*m);
        continue;
      }
      // The name for the notice comes from the source state; a group id that has no strip even
      // there is shown as "?".
      const Strip* named = find_strip(source.strips, g);
      notices.push_back("template " + t.name + ": no control strip " +
                        (named ? named->name : std::string("?")));
    }
    s.groups = sane_groups(receiving.strips, groups);
    // next_id is not advanced here, so all files returned by one call carry the same strip id.
    s.id = StripId{receiving.next_id};

    out.push_back(Template{n, t.name, std::move(file), map_ids(t.auto_to), map_ids(t.shared_to)});
  }
  return {std::move(out), std::move(notices)};
}

serde::Result<TemplateLoad> template_load(const MixerState& state, StripId target,
                                          const StripFile& file, const Judge& judge) {
  StripParts parts;
  parts.look = true;
  parts.input = true;
  parts.solo_send = true;
  parts.stages = {true, true, true, true, true};
  parts.order = true;
  parts.slots = {true, true, true, true, true};
  parts.plugin_process = true;
  parts.automix = true;
  parts.fader_mute = true;
  parts.control = true;
  const StripId own = file.strip.id;
  // Only the file's own strip is redirected to the target. Other ids pass unchanged, so the file
  // must already refer to strips of this state, as loaded_templates arranges.
  const StripMap map = [own, target](StripId i) -> std::optional<StripId> {
    return i == own ? target : i;
  };
  auto load = strip_load_by(state, target, file, parts, map, false, false, judge);
  if (!load) return tl::unexpected(std::move(load.error()));
  return TemplateLoad{std::move(load->delta), std::move(load->plugin_states),
                      std::move(load->notices)};
}

serde::Result<TemplateLoad> template_editor(const MixerState& state, const Template& tmpl,
                                            const StripFile& file, const Judge& judge) {
  Strip editor = new_strip(state, file.strip.width);
  editor.name = tmpl.name;
  editor.edits = tmpl.id;
  editor.fader_db = kFaderFloorDb;
  const Delta made{delta::Strip{editor}};
  // template_load needs a state in which the target strip exists, so the new strip is applied to a
  // copy first.
  MixerState copy = state;
  apply(copy, made);
  auto load = template_load(copy, editor.id, file, judge);
  if (!load) return load;
  delta::Batch batch;
  batch.list.push_back(made);
  // The items of the load are moved into the outer batch one by one, which keeps the result a flat
  // list with the new strip in front.
  if (auto* items = std::get_if<delta::Batch>(&load->delta))
    for (auto& d : items->list) batch.list.push_back(std::move(d));
  else
    batch.list.push_back(std::move(load->delta));
  load->delta = std::move(batch);
  return load;
}

serde::Result<TemplateLoad> add_from_template(const MixerState& state, std::uint32_t template_id,
                                              const StripFile& file, std::uint16_t count,
                                              std::optional<cmd::LayerSlot> at,
                                              const Judge& judge) {
  const auto tmpl = std::find_if(state.templates.begin(), state.templates.end(),
                                 [&](const Template& t) { return t.id == template_id; });
  if (tmpl == state.templates.end()) return tl::unexpected(std::string("no such template"));

  // load.state is the working copy: each delta taken shows up in it, so the next strip sees the
  // ids and names already used. The caller's state is not touched, and an early return leaves
  // nothing half done.
  Load load{state, {}, {}, {}, judge};
  PluginLoads plugins;
  std::vector<StripId> added;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (load.state.next_id >= kReservedStripIdBase)
      return tl::unexpected(std::string("no more strip ids in this session"));

    std::string name;
    // Starts again from 1 for each strip and takes the first free number, filling gaps: with
    // "Vocal 2" present, three new strips become 1, 3 and 4. It ends because a state has finitely
    // many strips.
    for (std::uint32_t n = 1;; ++n) {
      name = numbered_name(tmpl->name, n);
      if (std::none_of(load.state.strips.begin(), load.state.strips.end(),
                       [&](const Strip& s) { return s.name == name; }))
        break;
    }

    Strip strip = new_strip(load.state, file.strip.width);
    strip.template_ = template_id;
    strip.fader_db = kFaderFloorDb;
    // Read before the strip is moved into the delta below.
    const StripId id = strip.id;
    // Only the first new strip takes the requested layer and slot; the others are plain additions.
    Delta made = (i == 0 && at) ? Delta(delta::StripAt{std::move(strip), at->first, at->second})
                                : Delta(delta::Strip{std::move(strip)});
    load.take(made);

    auto loaded = template_load(load.state, id, file, judge);
    if (!loaded) return tl::unexpected(std::move(loaded.error()));
    if (const auto* batch = std::get_if<delta::Batch>(&loaded->delta))
      for (const auto& d : batch->list) load.take(d);
    else
      load.take(loaded->delta);
    plugins.insert(plugins.end(), loaded->plugin_states.begin(), loaded->plugin_states.end());
    for (auto& text : loaded->notices) add_once(load.notices, std::move(text));

    // Loading puts the template's own name on the strip, so the numbered name has to be set
    // afterwards, on the strip as it now is.
    if (const Strip* now = find_strip(load.state.strips, id)) {
      Strip named = *now;
      named.name = name;
      auto joined = joined_in(load.state, named, {});
      // A refusal from joined_in becomes a notice and the strip still gets its name; a strip that
      // it returns replaces the one built here.
      if (!joined)
        add_once(load.notices, std::move(joined.error()));
      else if (*joined)
        named = std::move(**joined);
      load.keep(load.ask(cmd::SetStrip{std::move(named)}), "the name");
    }
    added.push_back(id);
  }

  // Waits until all new strips are in load.state, so routes are worked out with the complete set
  // and the final names.
  for (const StripId id : added)
    for (const auto& [from, to] : auto_routes_for(load.state, id)) run_route(load, from, to);

  Delta batch = load.batch();
  // Measured against the state before any strip was added, with the whole batch at once. A refusal
  // discards everything, strips and routes alike.
  if (auto why = budget_check(state, cmd::AddFromTemplate{template_id, count, at}, batch))
    return tl::unexpected(std::move(*why));
  return TemplateLoad{std::move(batch), std::move(plugins), std::move(load.notices)};
}

}  // namespace proto
