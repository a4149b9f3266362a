// Dragging strips from the list, or tiles of the name row, onto the current layer's slots.
#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "src/port/number.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/serde/api.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/slots.hpp"
#include "src/ui/app/stores/strip_modes.hpp"
#include "src/ui/console/desk/face.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::layout_screen {

using namespace ui::vdom;

namespace {

// A press turns into a drag only once the pointer is at least this many pixels from where it went
// down.
constexpr double kStart = 10;
// Slack above and below the name row within which a release still counts as on it; the left and
// right edges have none.
constexpr double kMargin = 24;
// A touch let go nearer than this to its start and sooner than kTapTime places nothing, even past
// kStart: 15 px in 150 ms is still a tap.
constexpr double kTapDistance = 32;
constexpr task::Duration kTapTime = std::chrono::milliseconds(200);
constexpr double kLift = 21;
// Width of a ghost tile while no measured row is at hand.
constexpr double kCell = 100;

// Runs beside the drag, so the first moves may come before the answer. A missing or malformed
// answer leaves the box as it was, which may be the one measured for an earlier drag.
task::Task<void> measure_row(vdom::Root* root, rx::Signal<std::vector<double>> box) {
  const auto answer = co_await root->eval_value(ROW_SCRIPT);
  if (!answer) co_return;
  auto numbers = serde::from_json<std::vector<double>>(*answer);
  if (!numbers || numbers->size() != 4) co_return;
  box.set(std::move(*numbers));
}

double distance(double x0, double y0, double x1, double y1) {
  return std::hypot(x1 - x0, y1 - y0);
}

// Where a drop from the list lands: the slots from (layer, slot) on through the following
// layers, none of them locked (a locked slot holds its own strip on every layer).
std::vector<app::console::Place> drop_places(const proto::MixerState& state, std::uint16_t layer,
                                             std::uint8_t slot, std::size_t count) {
  // Layer and slot are counted as one running number, 16 to a layer. With two layers, three strips
  // dropped at layer 0, slot 14 while slot 15 is locked give 14, 16 and 17: layer 0 slot 14, then
  // layer 1 slots 0 and 1. The result is shorter than count when the layers run out.
  std::vector<app::console::Place> out;
  const std::uint64_t end = state.layers.size() * 16u;
  for (std::uint64_t i = std::uint64_t{layer} * 16u + slot; i < end && out.size() < count; ++i) {
    const auto s = static_cast<std::uint8_t>(i % 16u);
    if (std::find(state.locked_slots.begin(), state.locked_slots.end(), s) !=
        state.locked_slots.end())
      continue;
    out.emplace_back(static_cast<std::uint16_t>(i / 16u), s);
  }
  return out;
}

}  // namespace

// A number that can't be written gives "0", so the style text built from it still has a figure in
// that spot.
std::string number_text(double v) {
  char buf[64];
  const auto [end, ec] = cv::port::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc{} ? std::string(buf, end) : std::string("0");
}

// The box is left, top, right, bottom; an unmeasured one matches no slot. With left 100 and right
// 900, x 320 gives 16 * 220 / 800 = 4.4, so slot 4.
std::optional<std::uint8_t> slot_under(const std::vector<double>& box, double x, double y) {
  if (box.size() != 4) return std::nullopt;
  const double left = box[0], top = box[1], right = box[2], bottom = box[3];
  // Left counts as inside and right doesn't, which also rejects a row of no width before the
  // division below. Written as a negated test, it turns away NaN too.
  if (!(left <= x && x < right && top - kMargin <= y && y <= bottom + kMargin)) return std::nullopt;
  const auto slot = static_cast<std::size_t>(16.0 * (x - left) / (right - left));
  // Rounding just short of the right edge could give 16; the cap keeps it to the last slot.
  return static_cast<std::uint8_t>(std::min<std::size_t>(slot, 15));
}

// Marks stay within the one row shown: five strips held over slot 14 mark 14 and 15. Nothing is
// marked until the press has become a drag.
std::vector<std::uint8_t> landing_slots(const std::optional<Drag>& drag,
                                        std::optional<std::uint8_t> over) {
  std::vector<std::uint8_t> out;
  if (!drag || !drag->moving || !over) return out;
  const auto n = std::min<std::size_t>(16u - *over, drag->ids.size());
  for (std::size_t i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(*over + i));
  return out;
}

void Dragging::press(const vdom::Event& e, std::vector<proto::StripId> ids,
                     std::optional<std::pair<std::uint16_t, std::uint8_t>> origin) const {
  // One drag at a time: a second finger or button can't replace the one under way, and finish_drag
  // must clear it before the next press counts.
  if (drag.peek()) return;
  const double x = e.data.client_x, y = e.data.client_y;
  position.set({x, y});
  over.set(std::nullopt);
  // Whatever isn't a mouse, a pen included, follows the touch rules. An origin is given for a tile
  // of the name row and left empty for strips from the list.
  drag.set(Drag{.ids = std::move(ids),
                .pressed_at = task::loop().now(),
                .start_x = x,
                .start_y = y,
                .pointer_id = e.data.pointer_id.value_or(0),
                .origin = origin,
                .touch = e.data.pointer_type != "mouse"});
  if (scope && root) task::spawn(*scope, measure_row(root, row_box));
}

// Every end of a drag comes through here; no point in `at` means it was cancelled. Pointers other
// than the one that pressed are ignored.
void finish_drag(const Dragging& d, const connection::Engine& engine,
                 const settings::SettingsStore& settings, std::int32_t pointer,
                 std::optional<std::pair<double, double>> at) {
  const auto drag = d.drag.peek();
  if (!drag || drag->pointer_id != pointer) return;
  // Cleared before any of the checks below can return, so a drag that places nothing is over as
  // well. The values are still needed, hence the copy above.
  d.drag.set(std::nullopt);
  d.over.set(std::nullopt);
  if (!at || !drag->moving) return;
  const auto [x, y] = *at;
  if (drag->touch && distance(drag->start_x, drag->start_y, x, y) < kTapDistance &&
      task::loop().now() - drag->pressed_at < kTapTime)
    return;
  const auto& box = d.row_box.peek();
  const auto& s = engine.state.peek();
  if (box.empty() || !s) return;
  const auto layer = current_layer(*s, settings.field<&settings::Settings::layer>().peek());
  std::vector<proto::cmd::SetSlot> placed;
  if (const auto t = slot_under(box, x, y)) {
    // A tile from the row swaps: dragged from slot 2 to slot 5, it goes to 5 and what 5 held,
    // perhaps nothing, goes to 2. Both commands are worked out from the state before either is
    // sent. Dropped on its own slot, it sends nothing.
    if (drag->origin) {
      if (*drag->origin != std::pair{layer, *t}) {
        const auto slots = app::console::layer_slots(s->layers, layer);
        placed.push_back({layer, *t, drag->ids.front()});
        placed.push_back({drag->origin->first, drag->origin->second, slots[*t]});
      }
    } else {
      const auto places = drop_places(*s, layer, *t, drag->ids.size());
      for (std::size_t i = 0; i < places.size() && i < drag->ids.size(); ++i)
        placed.push_back({places[i].first, places[i].second, drag->ids[i]});
    }
  } else if (drag->origin) {
    // A tile let go off the row empties the slot it came from; strips from the list let go there
    // change nothing.
    placed.push_back({drag->origin->first, drag->origin->second, std::nullopt});
  }
  const auto n = placed.size(), k = drag->ids.size();
  // Five strips dropped on slot 13 of the last layer, none locked, give n = 3 and k = 5. A swap
  // has k = 1, so it can't set off this warning.
  if (n > 0 && n < k)
    engine.notices.offer(notices::kWarning,
                         fmt::format("{} of {} strips placed: the last layer ended", n, k));
  else if (n > 0 && std::any_of(placed.begin(), placed.end(),
                                [&](const auto& p) { return p.layer != placed.front().layer; }))
    engine.notices.offer(notices::kInfo,
                         fmt::format("{} strips placed, on into the next layer", n));
  for (auto& p : placed) (void)engine.send_with(std::move(p), true);
}

VNode drag_ghost(const drag_ghostProps& p) {
  const auto& engine = use_context<connection::Engine>();
  const auto& d = use_context<Dragging>();
  struct Tile {
    proto::StripId id;
    std::string name;
    std::optional<std::uint8_t> color, icon;
    std::optional<std::size_t> number;
  };
  // Worked out once, when the ghost appears, so names and numbers stay as they were at the start
  // of the drag and a move only shifts the position. Ids without a strip are left out, and 16
  // tiles are the most shown.
  const auto& tiles = use_hook<std::vector<Tile>>([&] {
    std::vector<Tile> out;
    const auto& s = engine.state.peek();
    if (!s) return out;
    const auto order = proto::channel_order(*s);
    for (std::size_t i = 0; i < p.ids.size() && i < 16; ++i) {
      const auto* strip = proto::find_strip(s->strips, p.ids[i]);
      if (!strip) continue;
      const auto at = std::find(order.begin(), order.end(), strip->id);
      out.push_back(
          {strip->id, strip->name, strip->color, strip->icon,
           at == order.end() ? std::nullopt : std::optional<std::size_t>(at - order.begin() + 1)});
    }
    return out;
  });
  // The ghost reads the position here while strips_tab doesn't, so following the pointer needn't
  // render the whole tab again.
  const auto [x, y] = d.position.get();
  const auto& box = d.row_box.get();
  // A row from 100 to 900 gives 50 px tiles. Taking off half a tile centres the first one on the
  // pointer: at x 320 the ghost's left is 295.
  const double w = box.size() == 4 ? (box[2] - box[0]) / 16 : kCell;
  auto ghost = el("div")
                   .cls("cv-drag-ghost")
                   .attr("style", fmt::format("left: {}px; top: {}px; --cv-ghost-cell: {}px",
                                              number_text(x - w / 2), number_text(y - kLift),
                                              number_text(w)));
  for (const auto& t : tiles)
    ghost.child(component(console::name_tile,
                          console::name_tileProps{
                              .name = t.name, .color = t.color, .icon = t.icon, .number = t.number})
                    .with_key(std::to_string(t.id.value)));
  return ghost;
}

VNode strips_tab() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  const auto& alerts = use_context<alert::AlertStore>();
  // Scope and root are kept with the drag's signals because press needs both to start the
  // measurement, and skips it without them.
  const auto& d = use_context_provider<Dragging>([] {
    Dragging out;
    out.scope = &component_scope();
    out.root = &current_root();
    return out;
  });
  const auto& drag = d.drag.get();
  const auto& copy = use_context<app::stores::CopyMode>();
  const auto& modes = use_context<app::stores::LayoutModes>();
  const auto& moving = modes.moving.get();
  const bool ranging = modes.ranging.get();
  const auto over = d.over.get();
  const bool locking = modes.locking.get();
  const bool started = drag && drag->moving;
  std::string cls = "cv-edit-view";
  if (started) cls += " dragging";
  if (moving)
    cls += " cv-list-mode cv-moving";
  else if (copy.source.get() || ranging)
    cls += " cv-list-mode";
  const auto root = &current_root();
  auto view =
      el("div")
          .cls(std::move(cls))
          .on("pointermove",
              [d, engine, settings, root](const Event& e) {
                const auto current = d.drag.peek();
                const auto pointer = e.data.pointer_id.value_or(0);
                if (!current || current->pointer_id != pointer) return;
                // A mouse moving with no button down was released where the view didn't hear of
                // it; the drag is cancelled, not dropped at this point.
                if (!current->touch && e.data.buttons == 0)
                  return finish_drag(d, engine, settings, pointer, std::nullopt);
                const double x = e.data.client_x, y = e.data.client_y;
                if (!current->moving) {
                  if (distance(current->start_x, current->start_y, x, y) < kStart) return;
                  auto moved = *current;
                  moved.moving = true;
                  d.drag.set(moved);
                  // Capture keeps the mouse's moves and release coming to this view when it leaves
                  // it; browsers already capture touches by themselves. The call throws if the
                  // pointer is gone by then, hence the catch.
                  if (!current->touch)
                    root->eval("try { document.querySelector('.cv-edit-view').setPointerCapture(" +
                               std::to_string(pointer) + ") } catch (e) {}");
                }
                d.position.set({x, y});
                const auto slot = slot_under(d.row_box.peek(), x, y);
                // Set only on a change: the tab reads this value, and would otherwise render on
                // every move.
                if (d.over.peek() != slot) d.over.set(slot);
              })
          .on("pointerup",
              [d, engine, settings](const Event& e) {
                // Also reached by a plain click, where finish_drag just clears the press since it
                // never began to move.
                finish_drag(d, engine, settings, e.data.pointer_id.value_or(0),
                            std::pair{e.data.client_x, e.data.client_y});
              })
          .on("pointercancel", [d, engine, settings](const Event& e) {
            finish_drag(d, engine, settings, e.data.pointer_id.value_or(0), std::nullopt);
          });
  // Mounted only while a drag moves, so each drag gets a new ghost and its tiles are gathered
  // afresh.
  view.child(started ? component(drag_ghost, drag_ghostProps{drag->ids}) : placeholder());
  view.child(
      el("div").cls("cv-screen").child(component(layout_head)).child(component(strips_page)));
  // Made once, so the name row renders again only when its slots or the lock mode change.
  const auto& press = use_hook<console::PressHandler>([&] {
    // Pressing a tile also ends a range pick, and passes the tile's place as origin, which makes
    // the drop a swap.
    return console::PressHandler(
        [d, range = modes.range](const Event& e, app::console::Place place, proto::StripId id) {
          range.set(std::nullopt);
          d.press(e, {id}, place);
        });
  });
  const auto& tap = use_hook<console::PickHandler>([&] {
    return console::PickHandler([engine, settings, alerts](std::uint8_t slot) {
      lock_tap(engine, settings, alerts, slot);
    });
  });
  // The tap handler is handed over only in lock mode; otherwise the row gets none.
  view.child(
      component(console::name_row,
                console::name_rowProps{.onpress = press,
                                       .marked = landing_slots(drag, over),
                                       .onpick = locking ? std::optional{tap} : std::nullopt}));
  return view;
}

}  // namespace ui::layout_screen
