/*
 * Ends a drag in a strip's processing-order list: the release either lands as one SetStrip, sends
 * the rows back, or asks first when shared slots would change. drop checks the drag against the
 * live mirror and picks one of these. Sending and returning both go through settle_now, which
 * raises settling and starts a task that later clears held, drag and settling together. While
 * settling is up, further releases are ignored. A confirmed question redoes the drop later on the
 * strip as it is then.
 */
#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "src/proto/rules/slot_peers.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/connection/mirror.hpp"
#include "src/ui/order/order_rows.hpp"
#include "src/ui/widgets/page_side.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::order {

namespace {

using namespace std::chrono_literals;

// A slot past the end of the list reads as an empty one, so lists of different lengths can be
// compared slot by slot.
std::optional<proto::InsertKind> slot_of(const proto::Strip& s, std::size_t i) {
  return i < s.inserts.size() ? s.inserts[i] : std::nullopt;
}

// The first 8 names, and how many more.
std::string names_text(const std::vector<std::string>& names) {
  // With 10 names the first 8 are joined and the remaining 2 are passed to and_more as a count.
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) out += (i ? ", " : "") + names[i];
  return names.size() > 8 ? text::and_more(out, names.size() - 8) : out;
}

// After a release: 130 ms, then, when a command went, until the mirror shows a change of the
// held order or slots, at most 500 ms more in steps of 10 ms.
task::Task<void> settle(ListState s, proto::StripId id, bool sent, Order order,
                        proto::Inserts inserts) {
  // The parameters are copies held by the coroutine, since the drop that spawned it has returned
  // by the time it resumes.
  co_await task::sleep(130ms);
  if (sent) {
    const auto t0 = task::loop().now();
    while (task::loop().now() - t0 < 500ms) {
      // Looked up afresh on each round, because the mirror may have moved on during the sleep. A
      // strip that has gone ends the wait too.
      const auto* live = mirror::strip(s.engine.state.peek(), id);
      if (!live || live->order != order || live->inserts != inserts) break;
      co_await task::sleep(10ms);
    }
  }
  // Batched so that readers see the three change at once, never a list with its held strip gone
  // and its drag still set.
  rx::batch([&] {
    s.held.set(std::nullopt);
    s.drag.set(std::nullopt);
    s.settling.set(false);
  });
}

void settle_now(const ListState& s, const proto::Strip& held, bool sent) {
  // Set before the task starts, so a second release is refused from this moment on.
  s.settling.set(true);
  task::spawn(*s.scope, settle(s, held.id, sent, held.order, held.inserts));
}

void return_rows(const ListState& s, const Drag& d, const proto::Strip& held) {
  auto back = d;
  // Without a target the rows lose their shifts, and the lifted row is sent to offset 0, its old
  // place. As nothing was sent, the settling lasts only the 130 ms.
  back.to = std::nullopt;
  s.drag.set(back);
  page::end(*s.root, s.list_id, 0);
  settle_now(s, held, false);
}

// "Change all": the drop again on the helper's copy, unless its slots changed meanwhile.
void change_all(const connection::Engine& engine, proto::StripId id, Row from, Row to,
                const proto::Inserts& at_drop) {
  // The strip may have been removed while the question stood open.
  if (!mirror::strip(engine.state.peek(), id)) return;
  bool changed = false;
  app::console::edit_strip(engine, id, [&](proto::Strip& copy) {
    // The rows from and to were chosen against the slots at the drop, so with other slots they
    // could move the wrong plugin. The copy is then left as it is.
    if (copy.inserts != at_drop) {
      changed = true;
      return;
    }
    if (auto next = dropped(copy, from, to)) copy = std::move(*next);
  });
  if (changed) engine.notices.offer(notices::kWarning, "The slots changed meanwhile: drag again");
}

}  // namespace

void drop(const ListState& s, bool commit, std::int32_t pointer) {
  const auto d = s.drag.peek();
  const auto held_opt = s.held.peek();
  // Only the pointer that started the drag can end it.
  if (!d || d->pointer_id != pointer || s.settling.peek() || !held_opt) return;
  // A release that waits for the measurement has decided: the pointer's leave after it does not.
  if (s.geometry->release) return;
  // The drag stays as it is until the release is taken up again. A cancel does not wait, since
  // returning the rows needs no measurements.
  if (commit && s.geometry->measuring) {
    s.geometry->release = {commit, pointer};
    return;
  }
  const auto& held = *held_opt;
  const auto& state = s.engine.state.peek();
  const auto* live = mirror::strip(state, held.id);
  // The drag's rows refer to the held order and slots. If either has changed in the mirror since,
  // the drop is given up rather than applied to a different list.
  if (live && (live->order != held.order || live->inserts != held.inserts)) live = nullptr;
  const std::optional<Row> target = commit && d->moving ? d->to : std::nullopt;
  if (!live || !target) return return_rows(s, *d, held);
  auto next = dropped(*live, d->from, *target);
  if (!next) return return_rows(s, *d, held);

  std::optional<std::string> gang;
  std::vector<std::string> members;
  // One moved plugin can change several slots: A, B, C turned into B, C, A changes three. Each
  // changed slot is asked for its spread, and the names are gathered without repeats.
  for (std::uint8_t i = 0; i < 5; ++i) {
    const auto after = slot_of(*next, i);
    if (slot_of(*live, i) == after) continue;
    const auto spread = proto::slot_spread(*state, held.id, i, after);
    if (!spread) continue;
    if (!gang) gang = spread->group;
    for (const auto& m : spread->members)
      if (std::find(members.begin(), members.end(), m) == members.end()) members.push_back(m);
  }
  if (gang) {
    alert::ask(s.alerts, fmt::format("Change the shared slots of {} too?", names_text(members)),
               fmt::format("Slots shared through {}: its members' plugins there become this "
                           "strip's, with its settings.",
                           *gang),
               "Change all",
               [engine = s.engine, id = held.id, from = d->from, to = *target,
                at_drop = live->inserts] { change_all(engine, id, from, to, at_drop); });
    // The rows go back while the question is open. "Change all" works from its own copies, as this
    // drag is over by then.
    return return_rows(s, *d, held);
  }
  if (!s.engine.send_with(proto::cmd::SetStrip{std::move(*next)}, true))
    return return_rows(s, *d, held);

  // Landing: the lifted rows glide to their new place; the others keep their offsets.
  const bool fader = !held.send_of;
  const auto all = rows(held.order, fader);
  const auto index = dragged_index(held.order, all, d->from);
  const auto px =
      pixels(shifts(held.order, fader, d->from, *target), s.geometry->tops, s.geometry->heights);
  page::end(*s.root, s.list_id, index < px.size() ? px[index] : 0.0);
  s.settling.set(true);
  const auto* a = std::get_if<row::Slot>(&d->from);
  const auto* b = std::get_if<row::Slot>(&*target);
  const auto section = s.settings.field<&settings::Settings::section>().peek();
  const auto* page_of = std::get_if<settings::section::Insert>(
      &static_cast<const settings::Section::variant&>(section));
  // The open insert page follows its plugin. perm lists the old slot at each new position, so the
  // index where the page's slot is found is its new number: with 1, 2, 0, 3, 4 a page on slot 0
  // moves to slot 2.
  if (a && b && page_of && page_of->slot <= 4) {
    const auto perm = moved(std::vector<std::uint8_t>{0, 1, 2, 3, 4}, a->slot, b->slot);
    const auto m = std::find(perm.begin(), perm.end(), page_of->slot) - perm.begin();
    s.settings.edit(held.id, settings::section::Insert{static_cast<std::uint8_t>(m)});
  }
  settle_now(s, held, true);
}

}  // namespace ui::order
