/*
 * Works out and sends the slot changes behind a tap in swap mode, and draws the tile that takes
 * the tap. A run of places becomes a list of keys, moved() computes the arrangement after the
 * exchange, and plan_swap() turns either that or a plain copy into single slot changes, leaving
 * the state alone. tap() then shows the mark, sends the changes and ends the mode by clearing the
 * source. swap_hit() looks its own key up in the run's keys, so tiles and plan agree on locked
 * slots.
 */
#include "src/ui/console/desk/swap.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/console/desk/names.hpp"

namespace ui::console {

using namespace ui::vdom;

std::size_t slot_key(const std::vector<std::uint8_t>& locked, app::console::Place place) {
  // Equals the key of the same slot on layer 0, so it indexes that entry of an arrangement. With
  // slot 4 locked, layer 1 slot 4 gives 4, not 20.
  if (std::find(locked.begin(), locked.end(), place.second) != locked.end()) return place.second;
  return std::size_t{place.first} * app::console::PAGE_SLOTS + place.second;
}

std::vector<std::size_t> swapped_slots(const proto::MixerState& state, std::size_t count,
                                       std::uint16_t layer, std::uint8_t slot) {
  std::vector<std::size_t> out;
  for (const auto& p : app::console::slots_from(state, layer, slot, count))
    out.push_back(slot_key(state.locked_slots, p));
  return out;
}

std::optional<proto::StripId> slot_content(const proto::MixerState& state,
                                           app::console::Place place) {
  if (place.first >= state.layers.size()) return std::nullopt;
  const auto& slots = state.layers[place.first].slots;
  return place.second < slots.size() ? slots[place.second] : std::nullopt;
}

app::console::Slots arrangement(const proto::MixerState& state) {
  // Sized by full pages, not by the slot lists, so keys index it directly and a short layer is
  // padded with empty slots.
  app::console::Slots out(state.layers.size() * app::console::PAGE_SLOTS);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = slot_content(state, app::console::slot_at(i));
  return out;
}

app::console::Slots moved(const proto::MixerState& state, app::console::Place source,
                          app::console::Place target, std::size_t count) {
  const auto before = arrangement(state);
  auto after = before;
  const auto src = swapped_slots(state, count, source.first, source.second);
  const auto dst = swapped_slots(state, count, target.first, target.second);
  // The shorter run sets how many pairs trade; keys past n in the longer one stay out of the
  // lookups below.
  const auto n = static_cast<long>(std::min(src.size(), dst.size()));
  const auto in = [n](const std::vector<std::size_t>& keys, std::size_t k) {
    return std::find(keys.begin(), keys.begin() + n, k) != keys.begin() + n;
  };
  // Reads from `before` because runs may overlap: moving slots 2–4 to 3–5 within one copy would
  // spread slot 2's strip over all three targets.
  for (long m = 0; m < n; ++m) after[dst[m]] = before[src[m]];
  // Now the places the run left and did not land on again. In that example only slot 2 is free;
  // the cursor passes 3 and 4, which are sources too, so slot 2 gets what slot 5 held.
  long cursor = 0;
  for (long m = 0; m < n; ++m) {
    if (in(dst, src[m])) continue;
    while (cursor < n && in(src, dst[cursor])) ++cursor;
    if (cursor >= n) break;
    after[src[m]] = before[dst[cursor]];
    ++cursor;
  }
  return after;
}

namespace {

SwapPlan plan_place(const proto::MixerState& state, app::console::Place source,
                    app::console::Place target, std::size_t count) {
  SwapPlan plan;
  const auto from = app::console::slots_from(state, source.first, source.second, count);
  const auto to = app::console::slots_from(state, target.first, target.second, count);
  for (std::size_t i = 0; i < std::min(from.size(), to.size()); ++i) {
    const auto x = slot_content(state, from[i]);
    // An empty source does not clear its target, and a target that already holds the strip gets
    // neither a change nor a mark.
    if (!x || slot_content(state, to[i]) == x) continue;
    plan.changes.push_back({to[i].first, to[i].second, x});
    plan.done.push_back(to[i]);
  }
  return plan;
}

SwapPlan plan_move(const proto::MixerState& state, app::console::Place source,
                   app::console::Place target, std::size_t count) {
  SwapPlan plan;
  const auto before = arrangement(state);
  const auto after = moved(state, source, target, count);
  for (std::size_t i = 0; i < before.size(); ++i) {
    const auto place = app::console::slot_at(i);
    // moved() writes a locked slot only at its key, so the entries for the other layers are out of
    // date here.
    if (slot_key(state.locked_slots, place) != i) continue;  // a locked slot once, on layer 0
    if (after[i] != before[i]) plan.changes.push_back({place.first, place.second, after[i]});
  }
  // The whole target run is marked, even places whose content stayed the same, up to the length of
  // the source run.
  plan.done = app::console::slots_from(
      state, target.first, target.second,
      app::console::slots_from(state, source.first, source.second, count).size());
  return plan;
}

}  // namespace

SwapPlan plan_swap(const proto::MixerState& state, app::console::Place source,
                   app::console::Place target, std::size_t count, bool place) {
  return place ? plan_place(state, source, target, count) : plan_move(state, source, target, count);
}

namespace {

using RunMemo = std::optional<std::pair<std::vector<std::size_t>, std::vector<std::uint8_t>>>;

void tap(const connection::Engine& engine, const app::stores::SwapMode& swap,
         const app::console::JustDone& done, app::console::Place source, proto::StripId strip,
         app::console::Place target, bool place) {
  const auto& state = engine.state.peek();
  if (!state) return;
  // Planned in full before the first command goes out, so no change is worked out from a
  // half-moved state.
  const auto plan = plan_swap(*state, source, target, swap.count.peek(), place);
  // Returns before the source is cleared: a tap that changes nothing leaves the mode on.
  if (plan.changes.empty()) return;
  const auto* named = proto::find_strip(state->strips, strip);
  const std::string name = named ? named->name : std::string();
  if (std::any_of(plan.done.begin(), plan.done.end(),
                  [&](const app::console::Place& p) { return p.first != target.first; }))
    engine.notices.offer(
        notices::kInfo, fmt::format("{} slots from {} {}, on into the next layer", plan.done.size(),
                                    name, place ? "placed" : "moved"));
  app::console::show_done(done, plan.done, place ? "\u2713 Placed" : "\u2713 Moved");
  for (const auto& c : plan.changes)
    (void)engine.send_with(proto::cmd::SetSlot{c.layer, c.slot, c.strip}, true);
  swap.source.set(std::nullopt);
}

}  // namespace

VNode swap_hit(const swap_hitProps& p) {
  const auto* swap = try_use_context<app::stores::SwapMode>();
  const auto& engine = use_context<connection::Engine>();
  const auto& modes = use_context<app::console::Modes>();
  const auto& done = use_context<app::console::JustDone>();
  const std::optional<app::stores::SwapMode> mode = swap ? std::optional(*swap) : std::nullopt;
  // Keeps the run's keys together with the locked list they came from, so a tile's own key is
  // built by the same rule.
  auto run = use_memo([mode, keyed = engine.keyed]() -> RunMemo {
    if (!mode) return std::nullopt;
    const auto source = mode->source.get();
    const auto count = mode->count.get();
    const auto* s = keyed->shape();
    if (!source || !s) return std::nullopt;
    const auto& [strip, layer, slot] = *source;
    return std::pair{swapped_slots(*s, count, layer, slot), s->locked_slots};
  });
  if (!mode) return placeholder();
  const auto source = mode->source.get();
  if (!source) return placeholder();
  // Whether a control strip is spilled hangs on kinds and members, never on a level.
  (void)engine.keyed->shape();
  if (spilled(engine.state.peek(), modes)) return placeholder();
  const auto [strip, l0, s0] = *source;
  const bool place = mode->flag.get();
  const auto& memo = run.get();
  const app::console::Place here{p.layer, p.slot};
  const auto k = slot_key(memo ? memo->second : std::vector<std::uint8_t>{}, here);
  const bool in_run =
      memo && std::find(memo->first.begin(), memo->first.end(), k) != memo->first.end();
  // A locked source is also the source on other layers, where only the key matches. The emptiness
  // check guards front() when the count is 0.
  const bool is_source = here == app::console::Place{l0, s0} ||
                         (memo && !memo->first.empty() && k == memo->first.front());
  const auto stop = [](const Event&) {};
  // Placing makes the whole run inert; moving blocks only its first slot, since a later one is a
  // valid target for a shifted run.
  if (is_source || (in_run && place))
    return el("div")
        .cls("cv-copy-hit source")
        .on("pointerdown", stop, {.stop = true})
        .on("click", stop, {.stop = true})
        .child(el("span").cls("cv-copy-tag").child(text(place ? "Source" : "Move")));
  // Source, strip and place flag are those of this render; tap() peeks the count and the state at
  // the click.
  const auto click = [engine, swap = *mode, done, from = app::console::Place{l0, s0}, strip = strip,
                      here,
                      place](const Event&) { tap(engine, swap, done, from, strip, here, place); };
  auto hit = el("div")
                 .cls(in_run ? "cv-copy-hit source live" : "cv-copy-hit")
                 .attr("data-press", "true")
                 .on("pointerdown", stop, {.stop = true})
                 .on("click", click, {.stop = true});
  if (in_run) hit.child(el("span").cls("cv-copy-tag").child(text("Move")));
  return hit;
}

}  // namespace ui::console
