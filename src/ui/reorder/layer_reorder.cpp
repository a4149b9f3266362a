/*
 * Draws the layers as a drag list and turns a finished drag into one MoveLayer command. A press
 * stores the names, the pointer and the layers of that moment; moves then update the target row,
 * and the release either commits or sends the row back. Rows count from the top while layers count
 * from the bottom, so flip converts at each crossing. After the release the old order stays on
 * screen while settle waits for the new layers to arrive, then the drag state is cleared in one
 * step.
 */
#include "src/ui/reorder/layer_reorder.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "shared-ui/src/components/button/button.hpp"
#include "src/serde/serde.hpp"
#include "src/settings/store.hpp"
#include "src/ui/widgets/page_side.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::reorder {

using namespace ui::vdom;
using namespace std::chrono_literals;
namespace page = ui::order::page;
using Layers = std::optional<std::vector<proto::Layer>>;

std::optional<std::vector<proto::Layer>> layers_now(const connection::Engine& engine) {
  const auto& state = engine.state.peek();
  if (!state) return std::nullopt;
  return state->layers;
}

// Layers between the two places shift by one towards the gap. With `s` = 3 and `d` = 1, layer 3
// becomes 1, 1 becomes 2, 2 becomes 3 and 0 stays. Equal `s` and `d` change nothing.
std::uint16_t after_move(std::uint16_t x, std::uint16_t s, std::uint16_t d) {
  if (x == s) return d;
  if (s < x && x <= d) return static_cast<std::uint16_t>(x - 1);
  if (d <= x && x < s) return static_cast<std::uint16_t>(x + 1);
  return x;
}

// Undoes after_move for the same `s` and `d`: with 3 and 1, index 1 goes back to 3, 2 to 1 and 3
// to 2.
std::uint16_t before_move(std::uint16_t x, std::uint16_t s, std::uint16_t d) {
  if (x == d) return s;
  if (s <= x && x < d) return static_cast<std::uint16_t>(x + 1);
  if (d < x && x <= s) return static_cast<std::uint16_t>(x - 1);
  return x;
}

std::size_t landing(std::size_t from, double dy, double pitch, std::size_t n) {
  // The pitch is held at 1 or more so that an unmeasured 0 can't divide. The start row is added
  // before rounding, so row 1 dragged by -20 at pitch 40 gives 0.5 and lands on row 1.
  const double at = std::round(dy / std::max(pitch, 1.0) + static_cast<double>(from));
  const double last = n ? static_cast<double>(n - 1) : 0.0;
  // Clamped while still a double, because a negative value can't be converted to size_t.
  return static_cast<std::size_t>(std::clamp(at, 0.0, last));
}

namespace {

// len − 1 − x, 0 below.
std::size_t flip(std::size_t len, std::size_t x) {
  // Converts both ways between row and layer index: with four layers, row 0 is layer 3 and layer 3
  // is row 0. The test keeps the unsigned subtraction from wrapping.
  return len > x ? len - 1 - x : 0;
}

std::vector<std::string> layer_names(const std::optional<proto::MixerState>& state) {
  std::vector<std::string> out;
  if (!state) return out;
  for (std::size_t i = 0; i < state->layers.size(); ++i)
    out.push_back(proto::layer_name(state->layers[i], i));
  return out;
}

// The stored setting may lie past the end: 9 with four layers gives 3, and no layers give 0.
std::uint16_t current_layer(const proto::MixerState& state, std::uint16_t layer) {
  const auto n = state.layers.size();
  return static_cast<std::uint16_t>(std::min<std::size_t>(layer, n ? n - 1 : 0));
}

// Handlers and tasks take this by value, and the copies work on the same signals and the same
// `pressed` layers.
struct State {
  rx::Signal<std::optional<Drag>> drag{std::nullopt};
  rx::Signal<bool> settling{false};
  // The names in layer order as they were at the press; while set, they are shown instead of the
  // current ones.
  rx::Signal<std::optional<std::vector<std::string>>> held{std::nullopt};
  rx::Signal<double> pitch{0.0};
  // The layers at the press: a release against other layers moves nothing.
  std::shared_ptr<Layers> pressed = std::make_shared<Layers>();
  std::string list_id;
  Root* root = nullptr;
  rx::Scope* scope = nullptr;
  connection::Engine engine;
  settings::SettingsStore settings;
};

task::Task<void> measure(State s) {
  const auto answer = co_await page::measure(*s.root, s.list_id);
  if (!answer) co_return;
  const auto rows = serde::from_json<std::vector<std::vector<double>>>(*answer);
  // The distance between the first two tops is the pitch: [[100,36],[140,36]] gives 40. With a
  // single row or a malformed answer the pitch keeps its value, at first 0, which stops a drag
  // from starting to move.
  if (!rows || rows->size() < 2 || (*rows)[0].size() != 2 || (*rows)[1].size() != 2) co_return;
  s.pitch.set((*rows)[1][0] - (*rows)[0][0]);
}

// Holds the old order for 130 ms, and after a commit up to 500 ms more, until the layers differ
// from the snapshot. If no change comes, the list still returns to the current layers.
task::Task<void> settle(State s, Layers snapshot, bool committed) {
  co_await task::sleep(130ms);
  if (committed) {
    const auto t0 = task::loop().now();
    while (task::loop().now() - t0 < 500ms && layers_now(s.engine) == snapshot)
      co_await task::sleep(10ms);
  }
  // One batch, so no render sees the new names with the old drag offsets.
  rx::batch([&] {
    s.held.set(std::nullopt);
    s.drag.set(std::nullopt);
    s.settling.set(false);
  });
}

std::int32_t pointer_of(const Event& e) {
  return e.data.pointer_id.value_or(0);
}

void press(const State& s, std::size_t i, std::size_t n, const std::vector<std::string>& names,
           const Event& e) {
  // A drag stays set until settle has cleared it, so this also ignores presses while the last one
  // settles.
  if (s.drag.peek()) return;
  const auto p = pointer_of(e);
  const double y0 = e.data.client_y;
  if (e.data.pointer_type == "mouse") page::capture(*s.root, s.list_id, p);
  page::lift(*s.root, s.list_id, 0, i, n ? n - 1 : 0, i, p, y0);
  *s.pressed = layers_now(s.engine);
  rx::batch([&] {
    s.held.set(names);
    s.drag.set(Drag{.from = i, .start_y = y0, .to = i, .pointer_id = p, .moving = false});
  });
  // The pitch arrives later than the press; moves before that don't shift any row.
  task::spawn(*s.scope, measure(s));
}

void move(const State& s, std::size_t n, const Event& e) {
  const auto& d = s.drag.peek();
  if (!d || pointer_of(e) != d->pointer_id || s.settling.peek()) return;
  const double dy = e.data.client_y - d->start_y;
  const double pitch = s.pitch.peek();
  auto next = *d;
  // Once 10 px are passed the drag stays a moving one, even when the pointer comes back closer.
  next.moving = d->moving || (std::abs(dy) >= 10.0 && pitch > 0.0);
  if (next.moving) next.to = landing(d->from, dy, pitch, n);
  if (next != *d) s.drag.set(next);
}

void release(const State& s, bool commit, std::int32_t pointer) {
  // A copy, as the signal is set again below.
  const auto d = s.drag.peek();
  if (!d || pointer != d->pointer_id || s.settling.peek()) return;
  const auto& state = s.engine.state.peek();
  const std::size_t len = state ? state->layers.size() : 0;
  // With four layers, a drag from row 0 to row 2 moves layer 3 to 1.
  const auto from_layer = static_cast<std::uint16_t>(flip(len, d->from));
  const auto to_layer = static_cast<std::uint16_t>(flip(len, d->to));
  const auto snapshot = layers_now(s.engine);
  double lift = 0;
  bool committed = false;
  // Layers another client added, removed or moved since the press: display rows no longer
  // name the layers they showed, so nothing moves.
  if (commit && d->moving && d->from != d->to && snapshot == *s.pressed &&
      s.engine.send_with(proto::cmd::MoveLayer{from_layer, to_layer}, true)) {
    if (state) {
      // Clamped before mapping, so a setting past the end follows the layer that is shown as
      // current.
      const auto cur = current_layer(*state, s.settings.field<&settings::Settings::layer>().peek());
      s.settings.set_layer(after_move(cur, from_layer, to_layer));
    }
    s.settings.remap_slot_layer([=](std::uint16_t x) -> std::optional<std::uint16_t> {
      return after_move(x, from_layer, to_layer);
    });
    // The distance the row has travelled in pixels: two rows at pitch 40 give 80.
    lift = (static_cast<double>(d->to) - static_cast<double>(d->from)) * s.pitch.peek();
    committed = true;
  } else {
    // Target equals start again, so the other rows slide back and the lift stays 0. A send that
    // returns false ends here too.
    auto back = *d;
    back.to = back.from;
    s.drag.set(back);
  }
  page::end(*s.root, s.list_id, lift);
  s.settling.set(true);
  task::spawn(*s.scope, settle(s, snapshot, committed));
}

}  // namespace

VNode layer_reorder() {
  const auto& engine = use_context<connection::Engine>();
  const auto& settings = use_context<settings::SettingsStore>();
  // The keyed read is what makes this run again; peek alone wouldn't subscribe.
  auto names = use_memo([engine] {
    (void)engine.keyed->rest();
    return layer_names(engine.state.peek());
  });
  auto& st = use_hook<State>([&] {
    return State{.list_id = page::next_list_id(),
                 .root = &current_root(),
                 .scope = &component_scope(),
                 .engine = engine,
                 .settings = settings};
  });
  const State s = st;
  use_drop([root = s.root] { page::end_listeners(*root); });
  // While settling, the waiting task clears the drag itself, so it is left alone here.
  page::use_page_reload([s] {
    if (!s.settling.peek())
      rx::batch([&] {
        s.drag.set(std::nullopt);
        s.held.set(std::nullopt);
      });
  });

  const auto& held = s.held.get();
  const auto drag = s.drag.get();
  const bool settling = s.settling.get();
  const double pitch = s.pitch.get();
  const auto current = names.get();
  auto shown = held ? *held : current;
  std::reverse(shown.begin(), shown.end());
  const std::size_t len = shown.size();
  const auto* state = engine.keyed->rest();
  std::uint16_t g =
      state ? current_layer(*state, settings.field<&settings::Settings::layer>().get()) : 0;
  // The setting has already followed the move but the rows still show the old order, so the index
  // is mapped back. Layer 3 moved to 1 gives setting 1, mapped back to 3, which is row 0. After a
  // cancel both rows are equal and nothing changes.
  if (drag && settling)
    g = before_move(g, static_cast<std::uint16_t>(flip(len, drag->from)),
                    static_cast<std::uint16_t>(flip(len, drag->to)));
  const std::size_t toggled = flip(len, g);

  auto list = page::list_element(s.list_id, drag.has_value(), settling);
  list.on("pointermove", [s, len](const Event& e) { move(s, len, e); });
  list.on("pointerup", [s](const Event& e) { release(s, true, pointer_of(e)); });
  list.on("pointercancel", [s](const Event& e) { release(s, false, pointer_of(e)); });
  for (std::size_t i = 0; i < len; ++i) {
    const bool lifted = drag && drag->from == i;
    // Rows between start and target make way by one pitch. From row 0 to 2, rows 1 and 2 move up;
    // a drag upwards moves the passed rows down.
    double k = 0;
    if (drag && drag->to <= i && i < drag->from) k = 1;
    if (drag && drag->from < i && i <= drag->to) k = -1;
    list.child(el("div")
                   .cls(lifted ? "cv-order-row lifted" : "cv-order-row")
                   .style("transform", lifted ? "translateY(var(--cv-lift, 0px))"
                                              : "translateY(" + page::number(pitch * k) + "px)")
                   .on("pointerdown",
                       [s, i, len, current](const Event& e) { press(s, i, len, current, e); },
                       {.stop = true})
                   .child(component(shared_ui::components::button::default_button,
                                    shared_ui::components::button::default_buttonProps{
                                        .toggled = i == toggled, .text = shown[i], .fill = true}))
                   .with_key(std::to_string(i)));
  }
  return list;
}

}  // namespace ui::reorder
