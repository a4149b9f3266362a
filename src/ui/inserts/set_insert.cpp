/*
 * Changes what one insert slot of a strip holds, with up to two questions on the way. set_insert
 * checks against the current state whether the change moves the strip between the Intel and the
 * native process, and asks first if it does. set_insert_now then asks if the slot is shared and
 * other strips would change with it, and edit_slot makes the edit. A Yes runs the next step from a
 * stored callback, so a cancel leaves the slot as it was.
 */
#include "src/ui/inserts/set_insert.hpp"

#include <fmt/format.h>

#include "src/proto/rules/slot_peers.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::edit {

namespace {

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// Grows the list to reach the slot, then drops trailing empties, so the last entry of the edited
// list is an occupied one. Setting slot 3 of an empty list gives four entries with the first three
// empty; emptying it again gives an empty list.
void edit_slot(const connection::Engine& engine, proto::StripId strip, std::size_t slot,
               const std::optional<proto::InsertKind>& kind) {
  (void)app::console::edit_strip(engine, strip, [slot, kind](proto::Strip& s) {
    if (s.inserts.size() <= slot) s.inserts.resize(slot + 1);
    s.inserts[slot] = kind;
    while (!s.inserts.empty() && !s.inserts.back()) s.inserts.pop_back();
  });
}

}  // namespace

// An empty slot and a kind that is not VST3 both count as native here.
bool intel_only(const proto::PluginList& list, const std::optional<proto::InsertKind>& kind) {
  const auto* v = kind ? kind->vst3() : nullptr;
  return v && list.is_intel(v->path);
}

std::optional<proto::InsertKind> slot_kind(const proto::Strip& strip, std::size_t slot) {
  return slot < strip.inserts.size() ? strip.inserts[slot] : std::nullopt;
}

void set_insert(const connection::Engine& engine, const alert::AlertStore& alerts,
                proto::StripId strip, std::size_t slot, std::optional<proto::InsertKind> kind) {
  // Runs on the spot; ask is its result. With a native plug-in in slot 0, loading an Intel one
  // into slot 1 compares false with true and asks. Without another occupied slot there is nothing
  // else to restart, so it does not ask.
  const auto ask = [&]() -> bool {
    const auto& s = engine.state.peek();
    if (!s) return false;
    const auto* st = proto::find_strip(s->strips, strip);
    if (!st || !s->intel_plugins || s->intel_host_why) return false;
    bool other = false;
    for (std::size_t i = 0; i < st->inserts.size(); ++i) {
      if (i == slot || !st->inserts[i]) continue;
      other = true;
      // An Intel plug-in in another slot keeps the strip in the Intel process whatever this slot
      // holds.
      if (intel_only(s->plugin_list, st->inserts[i])) return false;
    }
    return other &&
           intel_only(s->plugin_list, slot_kind(*st, slot)) != intel_only(s->plugin_list, kind);
  }();
  if (!ask) return set_insert_now(engine, alerts, strip, slot, std::move(kind));
  // The state is present here, since ask is false without it.
  const auto& s = engine.state.peek();
  const bool to_intel = intel_only(s->plugin_list, kind);
  alert::ask(alerts,
             platform::this_computer(to_intel ? "Run this strip through Rosetta?"
                                              : "Run this strip natively again?"),
             platform::this_computer(fmt::format(
                 "Its plugins restart {}: the strip is silent until they run again (about 2 s).",
                 to_intel ? "through Rosetta, in an Intel plugin process" : "natively")),
             "Restart", [engine, alerts, strip, slot, kind] {
               set_insert_now(engine, alerts, strip, slot, kind);
             });
}

void set_insert_now(const connection::Engine& engine, const alert::AlertStore& alerts,
                    proto::StripId strip, std::size_t slot, std::optional<proto::InsertKind> kind) {
  // Stays empty without a state or strip, and the edit then goes ahead unasked. The slot bound
  // matters for the cast: 256 would wrap to slot 0.
  std::optional<proto::SlotSpread> spread;
  if (const auto& s = engine.state.peek())
    if (const auto* st = proto::find_strip(s->strips, strip)) {
      const auto now = slot_kind(*st, slot);
      // Slots past 255 are past every shared slot too.
      if (slot < 256) spread = proto::slot_spread(*s, strip, static_cast<std::uint8_t>(slot), kind);
      const auto delay = [](const std::optional<proto::InsertKind>& k) {
        return k && std::holds_alternative<proto::insert::TestDelay>(*k);
      };
      if (delay(now) && delay(kind)) spread.reset();
    }
  if (!spread) return edit_slot(engine, strip, slot, kind);
  const auto number = slot + 1;
  const auto members = joined(spread->members);
  std::string title, content;
  if (!kind) {
    title = fmt::format("Empty slot {} of {} too?", number, members);
    content =
        fmt::format("Slot {} is shared through {}: its members' slot is emptied with this one.",
                    number, spread->group);
  } else {
    title = fmt::format("Load {} in slot {} of {} too?", kind->label(), number, members);
    content = fmt::format(
        "Slot {} is shared through {}: its members hold the same plugin, with this strip's "
        "settings.",
        number, spread->group);
  }
  // Only this strip is edited, even after Change all.
  alert::ask(alerts, std::move(title), std::move(content), "Change all",
             [engine, strip, slot, kind] { edit_slot(engine, strip, slot, kind); });
}

}  // namespace ui::edit
