/*
 * Turns presses, moves and wheel events on one control into value changes for one knob or a linked
 * pair. A press opens a drag; moves advance its position, settle that to a step and report it when
 * it differs from the pending value. Ending the drag drops the pending value without a callback.
 * Touch and pen are followed on the element itself, a mouse drag on an overlay rendered while it
 * lasts.
 */
#include <chrono>
#include <cmath>

#include "src/ui/rotary/knob.hpp"

namespace ui::rotary {

using namespace ui::vdom;
using namespace std::chrono_literals;

namespace {
void start(const Knob& k, std::optional<std::int32_t> pointer, double x, double y, bool fine) {
  // Pending starts at the current value, so a move that stays within the same step reports
  // nothing: at 10 with step 1, moving to 10.3 settles to 10 again.
  k.pending.set(k.value);
  k.drag.set(Drag{pointer, x, y, k.scale.position(k.value), 0.0, fine});
}

void stop(const Knob& k) {
  k.drag.set(std::nullopt);
  k.pending.set(std::nullopt);
}

task::Task<void> clear_later(Knob w, double p) {
  co_await task::sleep(300ms);
  // A newer wheel turn or a drag may have taken over during the sleep. Clearing then would make
  // the shown value jump back, so only the value this task was started for is dropped.
  if (!w.drag.peek() && w.pending.peek() == p) w.pending.set(std::nullopt);
}
}  // namespace

bool Grip::double_press_now() const {
  const auto& at = knob.pressed_at.peek();
  if (!at) return false;
  const auto since = std::max(task::loop().now() - *at, task::Duration::zero());
  return since < 350ms;
}

void Grip::press(bool fine, std::optional<std::int32_t> pointer, double x, double y) const {
  if (onpress) (*onpress)();
  if (knob.inert()) return;
  const bool twice = double_press_now();
  if (twice && knob.ondouble) {
    // Forgetting the time keeps a third quick press from counting as another double press.
    knob.pressed_at.set(std::nullopt);
    (*knob.ondouble)();
    return;
  }
  if (twice && (knob.scale.default_ || (second && second->first.scale.default_))) {
    knob.pressed_at.set(std::nullopt);
    to_defaults();
    return;
  }
  knob.pressed_at.set(task::loop().now());
  rx::batch([&] {
    start(knob, pointer, x, y, fine);
    if (second && !second->first.inert()) start(second->first, pointer, x, y, fine);
  });
}

void Grip::moved(double x, double y) const {
  const auto a = knob.advance(x, y);
  if (!a) return;
  std::optional<Drag> b;
  if (second) b = second->first.advance(x, y);
  // Up to 12 px of total motion may still be a shaky press. Until then a touch on an axis sweep,
  // or a drag on a knob with `ondouble`, stays silent, but `advance` has already stored the
  // travel, so the first report includes it.
  if (a->moved > 12) {
    knob.pressed_at.set(std::nullopt);
  } else {
    if (a->pointer && !std::holds_alternative<sweep::Free>(knob.sweep)) return;
    if (knob.ondouble) return;
  }
  if (!b) {
    const auto [changed, q] = knob.settle(knob.scale.value_at(a->pos));
    if (changed) knob.onchange(q);
    return;
  }
  const Knob& k2 = second->first;
  // Both knobs settle before the test: joining the calls with || would skip the second whenever
  // the first changed.
  const bool c1 = knob.settle(knob.scale.value_at(a->pos)).first;
  const bool c2 = k2.settle(k2.scale.value_at(b->pos)).first;
  if (c1 || c2)
    second->second(knob.pending.peek().value_or(knob.value), k2.pending.peek().value_or(k2.value));
}

void Grip::end() const {
  rx::batch([&] {
    stop(knob);
    if (second) stop(second->first);
  });
}

void Grip::to_defaults() const {
  knob.pending.set(std::nullopt);
  // Each default goes to its own knob's callback, not to the pair's, and is passed on without
  // quantising.
  if (knob.scale.default_) knob.onchange(*knob.scale.default_);
  if (second) {
    second->first.pending.set(std::nullopt);
    if (second->first.scale.default_) second->first.onchange(*second->first.scale.default_);
  }
}

void Grip::wheel_step(double dx, double dy, bool shift, rx::Scope& scope,
                      std::uint32_t steps) const {
  const Knob& w = wheel;
  if (w.inert()) return;
  const double d = dy != 0 ? dy : dx;
  if (d == 0) return;
  const double s = d < 0 ? 1.0 : -1.0;
  const double f = shift ? 0.001 : 0.005;
  const Scale& sc = w.scale;
  // A frame's events come as one: each steps from the value the last one settled, and the
  // parent hears the last value once.
  std::optional<double> changed;
  for (std::uint32_t i = 0; i < std::max(steps, 1u); ++i) {
    const double c = w.pending.peek().value_or(w.value);
    double v;
    if (sc.log) {
      const double px = std::max(70.0 * std::log2(sc.max / sc.min), 320.0);
      // Steps in position, scaled to the range's pixel length: for 20 to 20000 px is about 698, so
      // a plain step covers 0.005 · 320 / 698, or 0.0023 of the range.
      v = sc.value_at(std::min(std::max(sc.position(c) + s * f * 320.0 / px, 0.0), 1.0));
    } else {
      v = c + s * f * (sc.max - sc.min);
    }
    // A fraction of the range can round back to the current step, so move one whole step instead.
    // On 0 to 100 by 1, going down from 10 gives 9.5, which rounds to 10, hence 9.
    if (sc.quantise(v) == sc.quantise(c)) v = sc.quantise(c + s * sc.step);
    if (const auto [moved, q] = w.settle(v); moved) changed = q;
  }
  if (changed) w.onchange(*changed);
  if (const auto p = w.pending.peek()) task::spawn(scope, clear_later(w, *p));
}

VNode grip_surface(Grip grip, const std::string& cls, std::string style, VNode children) {
  rx::Scope* scope = &component_scope();
  const auto& drag = grip.knob.drag.get();
  const bool mouse_drag = drag && !drag->pointer;
  auto same_pointer = [](const Grip& g, const Event& e) {
    const auto& d = g.knob.drag.peek();
    return d && d->pointer && d->pointer == e.data.pointer_id;
  };
  auto root =
      el("div")
          .cls(cls)
          .attr("style", std::move(style))
          .on("mousedown",
              [grip](const Event& e) {
                if (e.data.button == 0)
                  grip.press(e.data.shift, std::nullopt, e.data.client_x, e.data.client_y);
              })
          .on("mouseup",
              [grip](const Event&) {
                const auto& d = grip.knob.drag.peek();
                if (d && !d->pointer) grip.end();
              })
          .on("pointerdown",
              [grip](const Event& e) {
                if (e.data.pointer_type == "mouse") return;
                grip.press(false, e.data.pointer_id.value_or(0), e.data.client_x, e.data.client_y);
              },
              {.prevent = true, .when = wire::When::NotMouse})
          .on("pointermove",
              [grip, same_pointer](const Event& e) {
                if (same_pointer(grip, e)) grip.moved(e.data.client_x, e.data.client_y);
              })
          .on("pointerup",
              [grip, same_pointer](const Event& e) {
                if (same_pointer(grip, e)) grip.end();
              })
          .on("pointercancel",
              [grip, same_pointer](const Event& e) {
                if (same_pointer(grip, e)) grip.end();
              })
          .on("wheel",
              [grip, scope](const Event& e) {
                grip.wheel_step(e.data.delta_x, e.data.delta_y, e.data.shift, *scope, e.data.steps);
              },
              {.prevent = true})
          .child(std::move(children));
  return fragment({std::move(root), when(mouse_drag, [&] {
                     return el("div")
                         .cls("cv-drag-overlay")
                         .on("mousedown",
                             [grip](const Event&) {
                               // A press on the overlay means the earlier drag was still open. It
                               // ends that drag and starts none; if quick enough it also counts as
                               // the double press.
                               const bool twice = grip.double_press_now();
                               grip.end();
                               if (!twice) return;
                               grip.knob.pressed_at.set(std::nullopt);
                               if (grip.knob.ondouble)
                                 (*grip.knob.ondouble)();
                               else
                                 grip.to_defaults();
                             })
                         .on("mousemove",
                             [grip](const Event& e) {
                               // No button held means the release was not seen, for instance
                               // outside the window.
                               if (e.data.buttons == 0)
                                 grip.end();
                               else
                                 grip.moved(e.data.client_x, e.data.client_y);
                             })
                         .on("mouseup", [grip](const Event&) { grip.end(); });
                   })});
}

}  // namespace ui::rotary
