/*
 * Draws one strip's processing order as rows and turns pointer presses on them into drags that
 * reorder it. A press goes to start, which freezes the strip in `held`, opens `drag` and spawns
 * measure to read the row positions from the page. Moves run through follow into aim, which picks
 * the target, and a changed target makes order_rows shift the other rows. Release, cancel and a
 * mouse leaving the list are handed to drop. The handlers work on copies of ListState that share
 * the same signals and geometry, so a press number tells measure whether it still belongs to the
 * current press.
 */
#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "src/proto/records/strip/stage_name.hpp"
#include "src/ui/app/console/column_lines.hpp"
#include "src/ui/order/order_rows.hpp"
#include "src/ui/widgets/page_side.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::order {

using namespace ui::vdom;
using strip_dsp::params::GateMode;

namespace {

struct Badge {
  const char* badge;
  std::string name;
};
// Stock stages index kStock by their enum value, so the letters must stay in Stage order, up to
// and including Sat. Inserts gets an empty badge.
Badge stage_badge(Stage stage, GateMode mode) {
  constexpr const char* kStock[proto::kStockStages] = {"G", "E", "C", "D", "S"};
  if (stage <= Stage::Sat)
    return {kStock[static_cast<std::size_t>(stage)], proto::stage_name(stage, mode)};
  if (stage == Stage::Fader) return {"A", "Automix"};
  return {"", "Inserts"};
}

VNode tap_tag() {
  return el("span")
      .cls("cv-level-tag")
      .attr("title", "New Pre outputs from this strip tap here (Edit \u203a Input \u203a Pre Tap)")
      .child(text("TAP"));
}

std::string offset_style(double offset) {
  return "translateY(" + page::number(offset) + "px)";
}
// The lifted rows' style text stays the same for the whole drag; their offset comes from the CSS
// variable, or 0px while it is unset.
constexpr const char* kLifted = "translateY(var(--cv-lift, 0px))";

// An event without a pointer id counts as pointer 0 everywhere, so the press and its later moves
// still match.
std::int32_t pointer_of(const Event& e) {
  return e.data.pointer_id.value_or(0);
}

// Where the drag aims with the pointer at `y`, once the rows are measured.
void aim(const ListState& s, const Order& order, bool fader, double y) {
  const auto& d = s.drag.peek();
  if (!d) return;
  auto next = *d;
  const double travel = y - d->start_y;
  // Ten pixels up or down start the move, and `moving` then stays set. From a press at y 109, y
  // 118 is still a click, y 119 starts the move, and going back to 112 does not undo it.
  next.moving = d->moving || std::abs(travel) >= 10.0;
  const auto& geo = *s.geometry;
  // Until the rows are measured only `moving` can change; measure calls this again with the last
  // y.
  if (next.moving && !geo.tops.empty()) {
    const auto all = rows(order, fader);
    const auto target = nearest(order, fader, d->from, candidates(order, fader, d->from), geo.tops,
                                geo.heights, dragged_index(order, all, d->from), travel);
    // When nothing is nearest, the earlier target stays.
    if (target) next.to = target;
  }
  // Moves that change neither the target nor `moving` leave the signal alone, so they cause no
  // redraw.
  if (next != *d) s.drag.set(next);
}

// The row geometry after a press; then the moves and a release that came before it.
task::Task<void> measure(ListState s, Order order, bool fader, std::size_t n, std::uint64_t press) {
  const auto geo = s.geometry;
  std::vector<Element> elements;
  // The element handles are copied before the first co_await, because `mounted` may change while
  // the coroutine is suspended.
  for (std::size_t i = 0; i < std::min<std::size_t>(n, geo->mounted.size()); ++i)
    if (geo->mounted[i]) elements.push_back(*geo->mounted[i]);
  std::vector<double> tops, heights;
  bool whole = true;
  for (const auto& e : elements) {
    const auto r = co_await e.rect();
    // One row without a rectangle discards the whole measurement, since tops and heights are used
    // by row index.
    if (!r) {
      whole = false;
      break;
    }
    tops.push_back(r->y);
    heights.push_back(r->height);
  }
  // Written as !(h > 0) so that a NaN height is refused along with zero and negative ones.
  if (std::any_of(heights.begin(), heights.end(), [](double h) { return !(h > 0); })) whole = false;
  if (whole) {
    geo->tops = std::move(tops);
    geo->heights = std::move(heights);
  }
  // A newer press has raised the number: if press 8 began while this measurement for press 7 was
  // waiting, the flags and the kept release belong to 8 and must not be touched.
  if (geo->press != press) co_return;
  geo->measuring = false;
  // The last move is aimed before the release is replayed, so the drop finds the target a fast
  // drag had reached.
  if (geo->last_y) aim(s, order, fader, *geo->last_y);
  // The exchange empties the kept release, so it is replayed once.
  if (const auto release = std::exchange(geo->release, std::nullopt))
    drop(s, release->first, release->second);
}

// What a press on a row or the plugins handle starts.
struct Press {
  // For the plugins handle this is the Inserts stage, although the rows lifted are the slots.
  Row from;
  std::size_t first = 0, last = 0;  // the lifted rows
  std::size_t low = 0, high = 0;    // how far they may travel
};

void start(const ListState& s, const proto::Strip& shown, std::size_t n, const Press& p,
           const Event& e) {
  // One drag at a time: a second finger's press is ignored while the first drag is open.
  if (s.drag.peek()) return;
  const auto pointer = pointer_of(e);
  // Browsers capture a touch pointer by themselves at pointerdown; a mouse has to be captured by
  // request.
  if (e.data.pointer_type == "mouse") page::capture(*s.root, s.list_id, pointer);
  page::lift(*s.root, s.list_id, p.low, p.first, p.high, p.last, pointer, e.data.client_y);
  // Both change in one batch, so the list is not drawn with a drag over a strip that is not yet
  // frozen.
  rx::batch([&] {
    s.held.set(shown);
    s.drag.set(Drag{.from = p.from,
                    .to = std::nullopt,
                    .start_y = e.data.client_y,
                    .pointer_id = pointer,
                    .moving = false});
  });
  // What an earlier press left is cleared before the new measurement starts; otherwise measure
  // would replay an old move or release into this drag.
  auto& geo = *s.geometry;
  geo.measuring = true;
  geo.last_y.reset();
  geo.release.reset();
  // The raised number is passed along, and measure compares it with the current one when it
  // finishes.
  task::spawn(*s.scope, measure(s, shown.order, !shown.send_of, n, ++geo.press));
}

void follow(const ListState& s, const Order& order, bool fader, const Event& e) {
  const auto& d = s.drag.peek();
  // Other pointers cannot steer the drag, and once it settles its target is fixed.
  if (!d || pointer_of(e) != d->pointer_id || s.settling.peek()) return;
  // Kept even before the rows are measured, for measure to replay.
  s.geometry->last_y = e.data.client_y;
  aim(s, order, fader, e.data.client_y);
}

}  // namespace

// The row after which a new Pre output taps, or none for a send strip, an input tap or a stage
// that is not in the order.
std::optional<Row> tap_row(const proto::Strip& strip) {
  if (strip.send_of) return std::nullopt;
  const auto& order = strip.order;
  const auto at = [&](Stage stage) -> std::optional<Row> {
    const auto it = std::find(order.begin(), order.end(), stage);
    if (it == order.end()) return std::nullopt;
    return row::Stage{static_cast<std::uint8_t>(it - order.begin())};
  };
  const auto before_fader = [&]() -> std::optional<Row> {
    const auto it = std::find(order.begin(), order.end(), Stage::Fader);
    // With the fader first, no row lies before it to carry the tag.
    if (it == order.end() || it == order.begin()) return std::nullopt;
    // Inserts has no single row, so its last slot stands for it: Inserts right before the fader
    // gives slot 4, the row numbered 5.
    if (*(it - 1) == Stage::Inserts) return row::Slot{4};
    return row::Stage{static_cast<std::uint8_t>(it - 1 - order.begin())};
  };
  return std::visit(
      [&](const auto& t) -> std::optional<Row> {
        using T = std::decay_t<decltype(t)>;
        // An input tap lies ahead of every row. A slot above 4 is clamped to the last one, and
        // taps not named here, such as PreFader, fall to the row before the fader.
        if constexpr (std::is_same_v<T, proto::tap::Input>)
          return std::nullopt;
        else if constexpr (std::is_same_v<T, proto::tap::AfterInsert>)
          return row::Slot{std::min<std::uint8_t>(t.slot, 4)};
        else if constexpr (std::is_same_v<T, proto::tap::AfterStage>)
          return t.stage == Stage::Inserts || t.stage == Stage::Fader ? before_fader()
                                                                      : at(t.stage);
        else if constexpr (std::is_same_v<T, proto::tap::AfterAutomix>)
          return at(Stage::Fader);
        else
          return before_fader();
      },
      static_cast<const proto::Tap::variant&>(strip.send_tap));
}

VNode order_rows(const order_rowsProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  auto& st = use_hook<ListState>([&] {
    return ListState{.list_id = page::next_list_id(),
                     .root = &current_root(),
                     .scope = &component_scope(),
                     .engine = engine,
                     .settings = settings,
                     .alerts = alerts};
  });
  // The handlers outlive this render, so they capture a copy rather than the reference.
  const ListState s = st;
  use_drop([root = s.root] { page::end_listeners(*root); });
  page::use_page_reload([s] {
    // The reloaded page never answers the old measurement.
    s.geometry->measuring = false;
    s.geometry->release.reset();
    // A settle under way ends the drag itself.
    if (!s.settling.peek())
      rx::batch([&] {
        s.drag.set(std::nullopt);
        s.held.set(std::nullopt);
        s.settling.set(false);
      });
  });

  const auto& held = s.held.get();
  const auto drag = s.drag.get();
  const bool settling = s.settling.get();
  // While `held` is set the list draws it instead of the props, so an engine update cannot change
  // the rows under the pointer.
  const proto::Strip shown = held ? *held : p.strip;
  const bool fader = !shown.send_of;
  const auto& order = shown.order;
  const auto all = rows(order, fader);
  const std::size_t n = all.size();
  const std::size_t f = first_slot_row(all);
  const auto inserts_at = inserts_position(order);
  // Only the plugins handle starts a drag from the Inserts stage, so this tells a block drag from
  // a single slot's.
  const bool block = drag && inserts_at && drag->from == Row{row::Stage{*inserts_at}};
  const bool slot_drag = drag && std::holds_alternative<row::Slot>(drag->from);

  std::vector<double> offsets(n, 0.0);
  if (drag && drag->to)
    offsets =
        pixels(shifts(order, fader, drag->from, *drag->to), s.geometry->tops, s.geometry->heights);
  std::optional<std::pair<std::size_t, std::size_t>> lifted;
  if (drag) {
    if (block)
      lifted = {f, f + 4};
    else {
      const auto k = row_index(all, drag->from);
      lifted = {k, k};
    }
  }
  const auto is_lifted = [&](std::size_t i) {
    return lifted && i >= lifted->first && i <= lifted->second;
  };
  const auto tap = tap_row(shown);
  const auto mode = shown.section.gate.mode;

  auto list = page::list_element(s.list_id, drag.has_value(), settling);
  list.on("pointermove", [s, order, fader](const Event& e) { follow(s, order, fader, e); });
  list.on("pointerup", [s](const Event& e) { drop(s, true, pointer_of(e)); });
  list.on("pointercancel", [s](const Event& e) { drop(s, false, pointer_of(e)); });
  // A touch pointer also leaves after its pointerup, because it cannot hover, so only a mouse
  // leaving cancels.
  list.on("pointerleave", [s](const Event& e) {
    if (e.data.pointer_type == "mouse") drop(s, false, pointer_of(e));
  });

  for (std::size_t i = 0; i < n; ++i) {
    const auto& r = all[i];
    const auto* slot = std::get_if<row::Slot>(&r);
    const auto* stage_row = std::get_if<row::Stage>(&r);
    // Slot rows take Inserts as a filler, which keeps `is_fader` false for them.
    const Stage stage = stage_row ? order[stage_row->position] : Stage::Inserts;
    const bool is_fader = stage_row && stage == Stage::Fader;
    std::string cls = slot ? "cv-order-row slot" : is_fader ? "cv-order-row fader" : "cv-order-row";
    if (is_lifted(i)) cls += " lifted";
    std::string badge, name;
    if (slot) {
      badge = std::to_string(slot->slot + 1);
      const auto& ins = shown.inserts;
      // An empty slot keeps its number and shows a blank name.
      if (slot->slot < ins.size() && ins[slot->slot]) name = ins[slot->slot]->label();
    } else {
      const auto b = stage_badge(stage, mode);
      badge = b.badge;
      name = b.name;
    }
    std::vector<VNode> content;
    content.push_back(el("span").cls("cv-insert-no").child(text(badge)));
    content.push_back(el("span").cls("label").child(text(name)));
    if (tap && *tap == r) content.push_back(tap_tag());
    content.push_back(el("span").cls("cv-order-grip").child(text("\u2261")));
    // A slot may travel only among the five slot rows, a stage over the whole list. With the first
    // slot at row 3, slot row 5 ranges from 3 to 7.
    const Press press = slot ? Press{r, i, i, f, f + 4} : Press{r, i, i, 0, n ? n - 1 : 0};
    auto row =
        el("div")
            .cls(std::move(cls))
            .attr("data-cv-row", std::to_string(i))
            .style("transform",
                   is_lifted(i) ? kLifted : offset_style(i < offsets.size() ? offsets[i] : 0.0))
            .mounted([geo = s.geometry, i](Element e) {
              if (i < geo->mounted.size()) geo->mounted[i] = e;
            })
            .on("pointerdown",
                [s, shown, n, press](const Event& e) { start(s, shown, n, press, e); },
                {.stop = true})
            .with_key(std::to_string(i));
    // The fader row puts its badge and name in a top line of their own, to leave room for the
    // fader line below.
    if (is_fader)
      row.child(el("div").cls("cv-order-top").add_children(std::move(content)))
          .child(
              component(app::console::fader_line,
                        app::console::fader_lineProps{.db = shown.fader_db, .muted = shown.mute}));
    else
      row.add_children(std::move(content));
    list.child(std::move(row));
  }

  auto ghosts = el("div").cls("cv-order-ghosts");
  const auto ghost = [&](std::size_t i, std::string key) {
    const auto* stage_row = std::get_if<row::Stage>(&all[i]);
    const bool is_fader = stage_row && order[stage_row->position] == Stage::Fader;
    return el("div")
        .cls(is_fader ? "cv-order-ghost fader" : "cv-order-ghost")
        .with_key(std::move(key));
  };
  // The check on n comes first because all[f] must not be read in an empty list.
  const bool has_slots = n > 0 && std::holds_alternative<row::Slot>(all[f]);
  const std::size_t before = has_slots ? f : n;
  for (std::size_t i = 0; i < before; ++i) ghosts.child(ghost(i, "a" + std::to_string(i)));
  // During a slot drag the handle stays put, as slots only change places inside the block;
  // otherwise it shifts with the first slot row.
  auto handle =
      el("div")
          .cls(block ? "cv-order-handle lifted" : "cv-order-handle")
          .attr("title", "Drag to move the plugins as a block")
          .style("transform", block       ? std::string(kLifted)
                              : slot_drag ? offset_style(0)
                                          : offset_style(f < offsets.size() ? offsets[f] : 0.0))
          .child(el("span").child(text("Plugins")))
          .with_key("h");
  if (inserts_at)
    handle.on(
        "pointerdown",
        [s, shown, n, press = Press{Row{row::Stage{*inserts_at}}, f, f + 4, 0, n ? n - 1 : 0}](
            const Event& e) { start(s, shown, n, press, e); },
        {.stop = true});
  else
    handle.on("pointerdown", [](const Event&) {}, {.stop = true});
  ghosts.child(std::move(handle));
  // The handle stands in for the five slot rows. With 11 rows and slots from row 3, the keys run
  // a0 to a2, h, then b0 to b2 for rows 8 to 10.
  for (std::size_t i = before + (has_slots ? 5 : 0), j = 0; i < n; ++i, ++j)
    ghosts.child(ghost(i, "b" + std::to_string(j)));
  list.child(std::move(ghosts));
  return list;
}

}  // namespace ui::order
