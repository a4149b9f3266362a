/*
 * Draws a horizontal slider whose positions run from 0 to 1, and handles dragging, snapping to
 * marks and the double press that sends it home. A press measures the slider asynchronously and
 * then stores a drag; moves turn the pointer's distance into a position and report it, and a
 * release clears the drag. Touch and pen use pointer events on the slider itself, while a mouse
 * drag has no pointer id and runs on an overlay that shows as long as it lasts. One SlideState,
 * shared by the handlers, keeps all this between renders.
 */
#include <chrono>
#include <cmath>
#include <memory>

#include "shared-ui/src/number_text.hpp"
#include "src/ui/fader/fader.hpp"

namespace ui::fader {

using namespace ui::vdom;
using namespace std::chrono_literals;

namespace {

// While local has a value it is shown in place of the caller's. pressed_at is the time of a press
// that may become the first half of a double. ended is the id of a pointer that was let go with no
// drag of its own running.
struct SlideState {
  std::vector<std::pair<double, double>> snaps;  // (at, snap) of the first render's marks
  std::optional<Element> slider;
  rx::Signal<std::optional<SlideDrag>> drag{std::nullopt};
  rx::Signal<std::optional<double>> local{std::nullopt};
  std::optional<task::TimePoint> pressed_at;
  std::optional<std::int32_t> ended;
};

double clamp01(double v) {
  return std::min(std::max(v, 0.0), 1.0);
}

// Runs as a task because the slider's width has to be awaited. The value is the one of the render
// whose handler took the press.
task::Task<void> press(std::shared_ptr<SlideState> st, double value, double home,
                       Callback<void(double)> onchange, std::optional<std::int32_t> pointer,
                       double x, bool fine) {
  const auto now = task::loop().now();
  // A second press within 350 ms goes home and starts no drag; so does one whose clock reads
  // earlier than the first. Forgetting the time here makes a third press count as a first again.
  if (st->pressed_at && (now < *st->pressed_at || now - *st->pressed_at < 350ms)) {
    st->pressed_at.reset();
    st->local.set(std::nullopt);
    onchange(home);
    co_return;
  }
  // Noted before the wait below, so a second press counts as a double even while the first is
  // still being measured.
  st->pressed_at = now;
  if (!st->slider) co_return;
  const auto r = co_await st->slider->rect();
  if (!r) co_return;
  // The finger may have been lifted during the wait. A drag begun now would get no release to end
  // it.
  if (pointer && st->ended == pointer) co_return;
  st->local.set(value);
  // The 60 is the 30px that on_line keeps free at either end. A slider 362 wide gives a travel of
  // 300, so 30px of movement is 0.1; the floor of 1 keeps move from dividing by zero.
  st->drag.set(SlideDrag{pointer, x, value, std::max(r->width - 2 - 60, 1.0), fine});
}

// Works from where the press began, not from the last event, so the offset between pointer and cap
// stays the same and a snap can be pulled out of again.
void move(const std::shared_ptr<SlideState>& st, double x, const Callback<void(double)>& onchange) {
  const auto& d = st->drag.peek();
  if (!d) return;
  const double moved = (x - d->x0) / d->travel;
  double pos;
  // A fine drag covers a tenth of the distance and doesn't snap.
  if (d->fine) {
    pos = clamp01(d->pos0 + moved * 0.1);
  } else {
    pos = clamp01(d->pos0 + moved);
    // The snap distance is in pixels: with a travel of 300 and a snap of 6, a position less than
    // 0.02 from the mark lands on it. Where marks overlap, the first in the list wins.
    for (const auto& [at, snap] : st->snaps)
      if (d->travel * std::abs(pos - at) < snap) {
        pos = at;
        break;
      }
  }
  const auto& local = st->local.peek();
  // Measured against the last position shown, which a new drag sets to the pressed value, so a
  // press held still reports nothing.
  if (local && std::abs(*local - pos) < 0.0002) return;
  st->local.set(pos);
  onchange(pos);
  // A press that has moved the slider is no longer the first half of a double.
  st->pressed_at.reset();
}

// Batched so that no render sees the one cleared and the other still set.
void end(const std::shared_ptr<SlideState>& st) {
  rx::batch([&] {
    st->drag.set(std::nullopt);
    st->local.set(std::nullopt);
  });
}

// Without a drag of this pointer, its id is noted for a press that is still waiting for the width.
void release(const std::shared_ptr<SlideState>& st, const Event& e) {
  const auto& d = st->drag.peek();
  if (d && d->pointer && d->pointer == e.data.pointer_id)
    end(st);
  else
    st->ended = e.data.pointer_id;
}

// Position 0 gives 30px, 1 gives 30px short of the right edge, and 0.5 the middle.
std::string on_line(double at) {
  return "left: calc(30px + (100% - 60px) * " + shared_ui::shortest(at) + ")";
}

}  // namespace

VNode slide_fader(const slide_faderProps& p) {
  // The snaps are copied once, at the first render; marks passed later are drawn but don't change
  // where the slider snaps.
  auto st = use_hook<std::shared_ptr<SlideState>>([&] {
    auto s = std::make_shared<SlideState>();
    for (const auto& m : p.marks)
      if (m.snap > 0) s->snaps.emplace_back(m.at, m.snap);
    return s;
  });
  rx::Scope* scope = &component_scope();
  const auto& drag = st->drag.get();
  const auto& local = st->local.get();
  const double shown = clamp01(local ? *local : p.value);
  const double value = p.value, home = p.home;
  auto onchange = p.onchange;

  // The fill spans from the origin to the cap, whichever is further left: origin 0.5 and cap 0.3
  // give left 30% and width 20%.
  const double a = std::min(p.origin, shown), b = std::max(p.origin, shown);
  auto slider =
      el("div")
          .cls("cv-slide " + std::string(p.marks.empty() ? "plain" : "") + " " + p.extra_class)
          .mounted([st](Element e) { st->slider = e; })
          .on("mousedown",
              [st, scope, value, home, onchange](const Event& e) {
                if (e.data.button != 0) return;
                task::spawn(*scope, press(st, value, home, onchange, std::nullopt, e.data.client_x,
                                          e.data.shift));
              })
          .on("pointerdown",
              [st, scope, value, home, onchange](const Event& e) {
                if (e.data.pointer_type == "mouse") return;
                // Pointer ids can come back, so an earlier release under the same id mustn't
                // cancel this press.
                st->ended.reset();
                task::spawn(*scope, press(st, value, home, onchange, e.data.pointer_id.value_or(0),
                                          e.data.client_x, false));
              },
              {.prevent = true, .when = wire::When::NotMouse})
          .on("pointermove",
              [st, onchange](const Event& e) {
                const auto& d = st->drag.peek();
                if (d && d->pointer && d->pointer == e.data.pointer_id)
                  move(st, e.data.client_x, onchange);
              })
          .on("pointerup", [st](const Event& e) { release(st, e); })
          .on("pointercancel",
              [st](const Event& e) {
                // A cancelled press doesn't count towards a double.
                st->pressed_at.reset();
                release(st, e);
              })
          .child(
              el("div")
                  .cls("cv-slide-groove")
                  .child(el("div")
                             .cls("cv-slide-fill")
                             .attr("style", "left: " + shared_ui::shortest(a * 100) + "%; width: " +
                                                shared_ui::shortest((b - a) * 100) + "%")));
  VNode marks = fragment({});
  for (const auto& m : p.marks)
    marks.child(el("div")
                    .with_key(shared_ui::shortest(m.at))
                    .cls(std::abs(shown - m.at) < 0.001 ? "cv-slide-mark on" : "cv-slide-mark")
                    .attr("style", on_line(m.at))
                    .child(el("span").child(text(m.label))));
  slider.child(std::move(marks));
  slider.child(el("div").cls("cv-slide-cap").attr("style", on_line(shown)));
  const bool mouse_drag = drag && !drag->pointer;
  return fragment({std::move(slider), when(mouse_drag, [&] {
                     return el("div")
                         .cls("cv-drag-overlay across")
                         .on("mousemove",
                             [st, onchange](const Event& e) {
                               // The button was let go where the overlay got no mouseup, so the
                               // next move ends the drag.
                               if (e.data.buttons == 0)
                                 end(st);
                               else
                                 move(st, e.data.client_x, onchange);
                             })
                         .on("mouseup", [st](const Event&) { end(st); });
                   })});
}

}  // namespace ui::fader
