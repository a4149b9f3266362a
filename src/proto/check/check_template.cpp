// Templates: making, naming, ordering and editing them, their automatic routes, and the
// checks before the engine adds strips from one.

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/template.hpp"
#include "src/proto/rules/gang.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/serde/utf8.hpp"

namespace proto {

namespace {

// Room a strip made from a template may take in ids: itself and its send strips.
constexpr std::uint64_t kIdsPerTemplateStrip = 9;

// The name without white space at either end.
std::string trimmed(std::string_view name) {
  return std::string(trim_white(name));
}

// Returns a pointer into state.templates, good only while that vector isn't changed, or null when
// no template has the id.
const Template* find_template(const MixerState& state, std::uint32_t id) {
  const auto it = std::find_if(state.templates.begin(), state.templates.end(),
                               [&](const Template& t) { return t.id == id; });
  return it == state.templates.end() ? nullptr : &*it;
}

// Another template than `self` already bears the name (both sides trimmed).
bool name_taken(const MixerState& state, std::string_view name, std::optional<std::uint32_t> self) {
  // `name` must come in trimmed, since only the stored names are trimmed here. Without a `self`
  // every t.id counts as different, so a new template is compared with all of them. Case matters:
  // "vox" is free beside "Vox".
  return std::any_of(state.templates.begin(), state.templates.end(),
                     [&](const Template& t) { return t.id != self && trimmed(t.name) == name; });
}

// Finds the strip through which a template is being edited; null means it has no editor.
const Strip* editing_strip(const MixerState& state, std::uint32_t id) {
  const auto it = std::find_if(state.strips.begin(), state.strips.end(),
                               [&](const Strip& s) { return s.edits == id; });
  return it == state.strips.end() ? nullptr : &*it;
}

Outcome no_template() {
  return refuse("no such template");
}

// The delta carries a full copy of the template with one part replaced, and the state itself stays
// as it is.
delta::Template with_shared(const Template& t, std::vector<std::uint32_t> shared) {
  Template out = t;
  out.shared_to = std::move(shared);
  return delta::Template{std::move(out)};
}

delta::Template with_strip(const Template& t, Strip strip) {
  Template out = t;
  out.file.strip = std::move(strip);
  return delta::Template{std::move(out)};
}

// A tap after the inserts or the fader becomes a tap before the fader, and an insert slot past the
// last one is held to the last. Other taps pass through unchanged.
Tap sane_tap(Tap tap) {
  using strip_dsp::params::Stage;
  if (const auto* at = std::get_if<tap::AfterStage>(&tap);
      at && (at->stage == Stage::Inserts || at->stage == Stage::Fader))
    return tap::PreFader{};
  if (auto* at = std::get_if<tap::AfterInsert>(&tap))
    at->slot = std::min(at->slot, kLastInsertSlot);
  return tap;
}

}  // namespace

// Problems with the name are reported before a full list, and a full list before the end of the
// ids.
Outcome arm(const MixerState& state, const cmd::NewTemplate& c) {
  if (auto bad = template_name_ok(c.name)) return refuse(*bad);
  std::string name = trimmed(c.name);
  if (name_taken(state, name, std::nullopt)) return refuse(name + " is another template's name");
  if (state.templates.size() >= kMaxTemplates)
    return refuse("at most " + std::to_string(kMaxTemplates) + " templates");
  if (state.next_template >= kNoTemplateId) return refuse("no more template ids in this session");
  Template t;
  t.id = state.next_template;
  t.name = std::move(name);
  // The stored strip takes its id from state.next_id, so making a template needs a strip id as
  // well as a template id.
  t.file.strip = added_strip(state, Width::Mono);
  return delta::Template{std::move(t)};
}

Outcome arm(const MixerState& state, const cmd::WatchTemplate& c) {
  // For a known template the outcome is empty: the check passed and there is no delta to apply.
  if (!find_template(state, c.id)) return no_template();
  return {};
}

Outcome arm(const MixerState& state, const cmd::SetTemplateShared& c) {
  const Template* t = find_template(state, c.id);
  if (!t) return no_template();
  const auto has = [](const std::vector<std::uint32_t>& list, std::uint32_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
  };
  // Only turning a share on needs the route; turning it off is accepted without one.
  if (c.on && !has(t->auto_to, c.to)) return refuse("turn that route on first");
  std::vector<std::uint32_t> shared = t->shared_to;
  // Erasing before adding keeps an id from standing in the list twice and puts a newly shared one
  // at the end.
  std::erase(shared, c.to);
  if (c.on) shared.push_back(c.to);
  // Sharing 2 again in {2, 3} builds {3, 2} above, but the size is the same and 2 was already
  // there, so nothing is sent and the old order stays.
  if (shared.size() == t->shared_to.size() && has(t->shared_to, c.to) == c.on) return {};
  return with_shared(*t, std::move(shared));
}

Outcome arm(const MixerState& state, const cmd::MoveTemplate& c) {
  const std::size_t n = state.templates.size();
  // These are positions in the list, not template ids. The range is tested before equality, so
  // moving 5 to 5 among three templates is refused.
  if (c.from >= n || c.to >= n) return no_template();
  if (c.from == c.to) return {};
  return delta::TemplateMoved{c.from, c.to};
}

Outcome arm(const MixerState& state, const cmd::SetTemplateStrip& c) {
  const Template* t = find_template(state, c.id);
  if (!t) return no_template();
  const Strip* editing = editing_strip(state, c.id);

  std::optional<Automix> automix = c.automix;
  if (automix) {
    if (automix->group >= state.automix.size()) return refuse("no such automix group");
    // A weight that isn't finite is refused, while one out of range is held to the nearer limit.
    // The fader below is treated the same way.
    const auto weight =
        finite_in(automix->weight_db, "automix weight", -kAutomixWeightDb, kAutomixWeightDb);
    if (!weight) return refuse(weight.error());
    automix->weight_db = *weight;
  }
  const auto fader = finite_in(c.fader_db, "fader", kFaderFloorDb, kFaderCeilingDb);
  if (!fader) return refuse(fader.error());

  // Starts from the editor's strip when there is one, so settings that the command doesn't carry
  // stay as they are there.
  Strip strip = editing ? *editing : t->file.strip;
  strip.width = c.width;
  strip.fader_db = *fader;
  strip.takes = c.takes;
  strip.send_tap = sane_tap(c.send_tap);
  strip.automix = automix;
  strip.color = c.color && *c.color <= kLastColor ? c.color : std::nullopt;
  strip.icon = c.icon && *c.icon <= kLastIcon ? c.icon : std::nullopt;
  strip.groups = sane_groups(state.strips, c.groups);

  if (!editing) {
    // Compared after the repairs above, so a command that is repaired to the stored values counts
    // as no change.
    if (strip == t->file.strip) return {};
    return with_strip(*t, std::move(strip));
  }

  // Copied now because the strip is moved into the command on the next line.
  std::vector<StripId> groups = strip.groups;
  // With an editor open the edit runs as a SetStrip on that strip, and a refusal from there
  // becomes the outcome here.
  Outcome set = delta_unchecked(state, Command{cmd::SetStrip{std::move(strip)}});
  if (set.refused() || groups == t->file.strip.groups) return set;
  // The stored strip keeps the memberships too, so the template's next channels join them.
  Strip stored = t->file.strip;
  stored.groups = std::move(groups);
  delta::Template update = with_strip(*t, std::move(stored));
  // The editor's strip may already match while the stored memberships still differ; the template
  // update then goes out alone.
  if (set.nothing()) return update;
  // An existing batch is extended instead of being nested in a new one; either way the strip
  // change comes before the template.
  if (auto* batch = std::get_if<delta::Batch>(&set.delta())) {
    batch->list.emplace_back(std::move(update));
    return set;
  }
  delta::Batch batch;
  batch.list.push_back(std::move(set.delta()));
  batch.list.emplace_back(std::move(update));
  return batch;
}

Outcome arm(const MixerState& state, const cmd::SetTemplate& c) {
  const Template* t = find_template(state, c.id);
  if (!t) return no_template();
  if (auto bad = template_name_ok(c.name)) return refuse(*bad);
  std::string name = trimmed(c.name);
  // Passing its own id lets a template keep its name.
  if (name_taken(state, name, c.id)) return refuse(name + " is another template's name");

  std::vector<std::uint32_t> auto_to;
  std::set<std::uint32_t> seen;
  for (const std::uint32_t id : c.auto_to) {
    if (id == c.id) return refuse("a template routes to other templates");
    if (!find_template(state, id)) return no_template();
    // Repeats are dropped and the first appearance sets the order, so {3, 2, 3} becomes {3, 2}.
    if (seen.insert(id).second) auto_to.push_back(id);
  }
  // Counted without repeats, so sixteen ids given twice still pass.
  if (auto_to.size() > kMaxAutoRoutes)
    return refuse("at most " + std::to_string(kMaxAutoRoutes) + " auto-routes");

  Template next = *t;
  next.name = std::move(name);
  // Drops shares whose route is gone, which keeps the rule of SetTemplateShared that a share needs
  // a route.
  std::erase_if(next.shared_to, [&](std::uint32_t id) { return !seen.contains(id); });
  next.auto_to = std::move(auto_to);
  if (next == *t) return {};
  return delta::Template{std::move(next)};
}

Outcome arm(const MixerState& state, const cmd::DeleteTemplate& c) {
  if (!find_template(state, c.id)) return no_template();
  const Strip* editing = editing_strip(state, c.id);
  if (!editing) return delta::TemplateRemoved{c.id};
  delta::Batch batch;
  batch.list.emplace_back(delta::TemplateRemoved{c.id});
  // The editor goes together with its template, so no strip is left editing one that no longer
  // exists.
  batch.list.emplace_back(delta::StripRemoved{editing->id});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::AddFromTemplate& c) {
  if (state.strips.size() + c.count > kMaxStrips)
    return refuse("The console is full: " + std::to_string(kMaxStrips) + " strips");
  if (!find_template(state, c.template_)) return no_template();
  if (c.count == 0 || c.count > kMaxFromTemplate)
    return refuse("1 to " + std::to_string(kMaxFromTemplate) + " strips at a time");
  if (c.at)
    if (auto bad = check_slot(state.layers.size(), c.at->first, c.at->second)) return refuse(*bad);
  // Added in 64 bits so that a next_id near the top can't wrap to a small number. From 4294967260,
  // three strips reach 4294967287 and pass; four reach 4294967296, are capped to 4294967295 and
  // refused.
  const std::uint64_t last = std::min<std::uint64_t>(
      std::uint64_t{state.next_id} + kIdsPerTemplateStrip * c.count, UINT32_MAX);
  if (last >= kReservedStripIdBase) return refuse("no more strip ids in this session");
  return {};
}

Outcome arm(const MixerState& state, const cmd::ApplyRoutes& c) {
  if (!find_template(state, c.template_id)) return no_template();
  return {};
}

Outcome arm(const MixerState& state, const cmd::ApplyStripRoutes& c) {
  const Strip* s = find_strip(state.strips, c.strip);
  // One refusal covers an unknown strip, a strip that isn't ordinary and one without a template.
  if (!s || !s->is_ordinary() || !s->template_) return refuse("that channel has no template");
  return {};
}

}  // namespace proto
