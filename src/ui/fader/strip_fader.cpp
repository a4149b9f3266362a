/*
 * Draws a vertical level fader that can be dragged by mouse, touch or pen and stepped by the
 * wheel. A Law converts between levels and positions from 0 to 1, over the caller's range or the
 * built-in curve. A press measures the fader and its cap, then stores a drag in the shared
 * FaderState; moves report levels through onchange, and the end of a drag calls onend. Mouse
 * drags, which have no pointer id, run on an overlay.
 */
#include <cmath>
#include <memory>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/fader/widget_parts.hpp"

namespace ui::fader {

using namespace ui::vdom;

namespace {

// Kept across renders and shared by the handlers. local overrides the caller's level while a drag
// runs; ended is the id of a pointer let go with no drag of its own; warned limits the message
// about a bad range to one.
struct FaderState {
  std::optional<Element> fader, cap;
  rx::Signal<std::optional<Drag>> drag{std::nullopt};
  rx::Signal<std::optional<float>> local{std::nullopt};
  std::optional<std::int32_t> ended;
  bool warned = false;
};

// pos and level undo each other. With a range both are linear: over -12 to 10, level -1 is
// position 11/22 = 0.5, and 0.5 gives -1 back. pos divides by the span, which is why an unusable
// range mustn't get in. The handlers capture a copy, so a drag event uses the law of the render
// that set its handler.
struct Law {
  std::optional<Range> range;  // only a usable one
  float lo() const { return range ? range->first : OFF_DB; }
  float hi() const { return range ? range->second : TOP_DB; }
  float pos(float level) const {
    if (!range) return db_to_pos(level);
    const float v = std::min(std::max(level, range->first), range->second);
    return (v - range->first) / (range->second - range->first);
  }
  float level(float pos) const {
    return range ? range->first + pos * (range->second - range->first) : pos_to_db(pos);
  }
};

// Waits for one or two measurements, so what the press found (level, law, pointer) comes in as
// arguments.
task::Task<void> start_drag(std::shared_ptr<FaderState> st, Law law, float value,
                            std::optional<std::int32_t> pointer, double y, bool fine) {
  if (!st->fader) co_return;
  const auto fr = co_await st->fader->rect();
  if (!fr) co_return;
  double cap = 0;
  // Without a cap to measure its height counts as 0, and the travel is the fader's full height.
  if (st->cap)
    if (const auto cr = co_await st->cap->rect()) cap = cr->height;
  // Checked after both waits, as the pointer may be lifted during either; a drag begun after that
  // would get no release.
  if (pointer && st->ended == pointer) co_return;
  st->local.set(value);
  // The cap moves over the fader's height less its own, as its style in strip_fader says: 240 high
  // with a cap of 40 gives a travel of 200. The floor of 1 keeps move from dividing by zero.
  st->drag.set(Drag{pointer, y, std::max(fr->height - cap, 1.0), law.pos(value), fine});
}

// Both signals clear in one batch, and onend comes after it, so the caller is told when the fader
// no longer overrides its level.
void end_drag(const std::shared_ptr<FaderState>& st, const Callback<void()>& onend) {
  rx::batch([&] {
    st->drag.set(std::nullopt);
    st->local.set(std::nullopt);
  });
  onend();
}

// y grows downwards, so the distance is subtracted: 20px up over a travel of 200 raises the
// position by 0.1, or by 0.01 in a fine drag.
void move(const std::shared_ptr<FaderState>& st, const Law& law, double y,
          const Callback<void(float)>& onchange) {
  const auto& d = st->drag.peek();
  if (!d) return;
  double moved = (y - d->y0) / d->travel;
  if (d->fine) moved *= 0.1;
  const float pos = std::min(std::max(d->pos0 - static_cast<float>(moved), 0.0f), 1.0f);
  const float level = law.level(pos);
  const auto& local = st->local.peek();
  // Changes under 0.05 from the last level set are dropped, so a press held still reports nothing.
  if (local && std::abs(*local - level) < 0.05f) return;
  st->local.set(level);
  onchange(level);
}

// onend is called just for a pointer that was dragging. Any other release leaves its id for
// start_drag to find.
void pointer_release(const std::shared_ptr<FaderState>& st, const Event& e,
                     const Callback<void()>& onend) {
  const auto& d = st->drag.peek();
  if (d && d->pointer && d->pointer == e.data.pointer_id)
    end_drag(st, onend);
  else
    st->ended = e.data.pointer_id;
}

}  // namespace

VNode strip_fader(const strip_faderProps& p) {
  auto st = use_hook<std::shared_ptr<FaderState>>([] { return std::make_shared<FaderState>(); });
  rx::Scope* scope = &component_scope();
  Law law;
  // An unusable range leaves the law without one, so the fader falls back to the built-in curve.
  if (p.range) {
    if (usable(*p.range))
      law.range = p.range;
    else
      warn_range_once(st->warned, "strip fader", *p.range);
  }
  const auto& drag = st->drag.get();
  const auto& local = st->local.get();
  const float shown = local ? *local : p.value;
  const float value = p.value;
  auto onchange = p.onchange;
  auto onend = p.onend;

  auto cap = el("div")
                 .cls("cv-fader-cap")
                 .attr("style", "bottom: calc(" + shared_ui::shortest(law.pos(shown)) +
                                    " * (100% - var(--cv-cap-height)))")
                 .mounted([st](Element e) { st->cap = e; });
  auto fader =
      el("div")
          .cls("cv-fader")
          .mounted([st](Element e) { st->fader = e; })
          .on("mousedown",
              [st, scope, law, value](const Event& e) {
                // Presses of other mouse buttons start nothing.
                if (e.data.button != 0) return;
                task::spawn(*scope, start_drag(st, law, value, std::nullopt, e.data.client_y,
                                               e.data.shift));
              })
          .on("pointerdown",
              [st, scope, law, value](const Event& e) {
                // The mouse is served by mousedown; taking it here as well would start two drags
                // from one press.
                if (e.data.pointer_type == "mouse") return;
                st->ended.reset();
                task::spawn(*scope, start_drag(st, law, value, e.data.pointer_id.value_or(0),
                                               e.data.client_y, false));
              },
              {.prevent = true, .when = wire::When::NotMouse})
          .on("pointermove",
              [st, law, onchange](const Event& e) {
                const auto& d = st->drag.peek();
                if (d && d->pointer && d->pointer == e.data.pointer_id)
                  move(st, law, e.data.client_y, onchange);
              })
          .on("pointerup", [st, onend](const Event& e) { pointer_release(st, e, onend); })
          .on("pointercancel", [st, onend](const Event& e) { pointer_release(st, e, onend); })
          .on("wheel",
              [law, value, onchange, onend](const Event& e) {
                const auto d = wheel_delta(e.data);
                if (!d) return;
                // Shift makes the step finer just on the built-in curve; with a range it stays
                // 0.5.
                const float step = !law.range && e.data.shift ? 0.1f : 0.5f;
                // A frame's events come as one: each steps from where the last one left the
                // level, as if the parent had passed it back in between.
                float level = value;
                // Three steps up from -10 give -8.5. An event with a count of 0 still makes one
                // step.
                for (std::uint32_t i = 0; i < std::max(e.data.steps, 1u); ++i) {
                  // On the built-in curve a fader that is off counts from -60, so the first step
                  // up gives -59.5 and needn't climb from OFF_DB.
                  const float base = !law.range && level <= OFF_DB ? -60.0f : level;
                  level = base - step * (*d > 0 ? 1.0f : -1.0f);
                  level = std::min(std::max(level, law.lo()), law.hi());
                }
                // A wheel event is a whole gesture, so onend follows at once. Both are called even
                // when the level is already at its limit.
                onchange(level);
                onend();
              },
              {.prevent = true, .when = wire::When::NotSideways})
          .child(std::move(cap));
  const bool mouse_drag = drag && !drag->pointer;
  return fragment({std::move(fader), when(mouse_drag, [&] {
                     return el("div")
                         .cls("cv-drag-overlay")
                         .on("mousemove",
                             [st, law, onchange, onend](const Event& e) {
                               // With no button held, the mouseup went somewhere else; this ends
                               // the drag in its place.
                               if (e.data.buttons == 0)
                                 end_drag(st, onend);
                               else
                                 move(st, law, e.data.client_y, onchange);
                             })
                         .on("mouseup", [st, onend](const Event&) { end_drag(st, onend); });
                   })});
}

}  // namespace ui::fader
