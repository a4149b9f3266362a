/*
 * Works out one strip's column from a single mixer state, which it only reads. The strip is looked
 * up first, and an unknown id ends the work with an empty result; the warnings, names, colours and
 * group effects are then filled in around a copy of the strip. The memo at the end runs the same
 * function on the engine's keyed mirror, so a column on screen and a direct call on the same state
 * agree.
 */
#include "src/ui/console/column.hpp"

#include <fmt/format.h>

#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/solo_rules.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::console {

namespace {

bool has_insert(const proto::Strip& s) {
  for (const auto& i : s.inserts)
    if (i) return true;
  return false;
}

// With an insert, a missing chain entry still lets the latency be checked, and only an entry with
// host 0 rules it out. Without an insert there must be an entry with something in its after list.
// Blocks above 1024 give false for a strip with inserts because block_over reports those, so a
// column never carries both warnings.
bool slow_chain(const proto::MixerState& m, const proto::Strip& s) {
  const auto* open = proto::open_of(m.device_state);
  const std::uint64_t rate = open ? open->rate : 48000;
  const auto* entry = proto::find_keyed(m.chains, s.id);
  const auto over = [&] {
    const std::uint64_t l = proto::chain_in(m, m.chains, s);
    return l * 1000 > rate * 1000;
  };
  if (has_insert(s)) {
    if (!open || open->block < 1 || open->block > 1024) return false;
    return (!entry || entry->host != 0) && over();
  }
  return entry && !entry->after.empty() && entry->host != 0 && over();
}

// Null both for an id that is gone and for a strip that is no group, so callers can skip either
// with one test.
const proto::Strip* group_of(const proto::MixerState& m, proto::StripId id) {
  const auto* c = proto::find_strip(m.strips, id);
  return c && c->group ? c : nullptr;
}

}  // namespace

std::optional<Column> column_of(const proto::MixerState& m, proto::StripId id) {
  const auto* s = proto::find_strip(m.strips, id);
  if (!s) return std::nullopt;
  Column c;
  c.strip = *s;
  c.inputs = app::console::rows(m, id, true);
  c.outputs = app::console::rows(m, id, false);
  if (const auto* h = proto::find_keyed(m.health, id)) c.health = *h;
  const auto* open = proto::open_of(m.device_state);
  c.block_over = has_insert(*s) && open && open->block >= 1025;
  c.over_budget = app::console::over_budget(m, *s) != 0;
  c.slow_chain = slow_chain(m, *s);
  for (const auto& p : m.plugins)
    if (p.strip == id && std::holds_alternative<proto::load_result::Err>(p.result))
      c.failed.push_back(p.slot);
  c.soloed = std::find(m.solos.begin(), m.solos.end(), id) != m.solos.end();
  // Worked out only while the strip is not soloed, so a soloed strip never carries a refusal.
  if (!c.soloed) c.solo_refusal = proto::solo_refusal(m, *s);
  c.title = app::console::strip_title(m, *s);
  const auto order = proto::channel_order(m);
  if (const auto at = std::find(order.begin(), order.end(), id); at != order.end())
    c.number = static_cast<std::size_t>(at - order.begin()) + 1;
  if (s->color) {
    c.color = s->color;
  } else if (s->send_of) {
    if (const auto* owner = proto::find_strip(m.strips, *s->send_of)) c.color = owner->color;
  }
  // The group index counts from 0 and the made-up name from 1: index 0 without a name reads
  // "Automix 1". An index past the list keeps such a name and shows as off.
  if (s->automix) {
    const std::size_t g = s->automix->group;
    const auto made = fmt::format("Automix {}", g + 1);
    if (g < m.automix.size())
      c.automix = AutomixOf{m.automix[g].name.empty() ? made : m.automix[g].name, m.automix[g].on};
    else
      c.automix = AutomixOf{made, false};
  }
  if (s->group) c.members = app::console::member_titles(m, id);
  // The strip's own mute takes precedence: a group is named only when the strip is not muted
  // itself, and then the first muting one in the strip's group order.
  if (!s->mute) {
    for (const auto g : s->groups) {
      const auto* ctl = group_of(m, g);
      if (ctl && ctl->group->mute && ctl->mute) {
        c.muted_by = MutedBy{ctl->name, ctl->color};
        break;
      }
    }
  }
  // A stage or slot counts as shared when at least one group shares it: one group with stage 0 and
  // another with stage 3 mark both.
  for (const auto g : s->groups) {
    const auto* ctl = group_of(m, g);
    if (!ctl) continue;
    for (std::size_t k = 0; k < 5; ++k) {
      c.stages_shared[k] = c.stages_shared[k] || ctl->group->stages[k];
      c.slots_shared[k] = c.slots_shared[k] || ctl->group->slots[k];
    }
  }
  return c;
}

rx::Memo<std::optional<Column>> use_column(rx::ReadSignal<proto::StripId> id,
                                           const connection::Engine& engine) {
  // A column shows its strip, its control strips, the routes, the device and the rest: a
  // fader move of another strip leaves it asleep.
  return vdom::use_memo([id, keyed = engine.keyed]() -> std::optional<Column> {
    // Reading the id inside the memo makes it a dependency, so a column that is given another
    // strip is worked out again.
    const auto strip = id.get();
    const auto* m = keyed->with_strip(strip);
    if (!m) return std::nullopt;
    return column_of(*m, strip);
  });
}

}  // namespace ui::console
