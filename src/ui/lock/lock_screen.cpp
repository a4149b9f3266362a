/*
 * Draws the lock card and decides which pointer input may clear the engine's `start_locked`
 * signal. A mouse clears it through the click handler; other pointers start a `hold` task on
 * pointerdown, which clears it after the wait. The handlers and the task share `generation`: a
 * release, a cancel, too much drift or a new press raises it, and a task that wakes to a different
 * number does nothing. `press` keeps the starting point and drives the holding style.
 */
#include "src/ui/lock/lock_screen.hpp"

#include <cmath>
#include <optional>
#include <utility>

#include "src/ui/connection/engine.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::lock {

using namespace ui::vdom;

namespace {

using Press = std::optional<std::pair<double, double>>;

task::Task<void> hold(rx::Signal<std::uint64_t> generation, rx::Signal<Press> press,
                      rx::Signal<bool> locked, std::uint64_t started) {
  co_await task::sleep(kHold);
  // Released, cancelled, moved away or pressed again meanwhile: that hold is over.
  if (generation.peek() != started) co_return;
  // Cleared along with the lock, as the card goes away under the finger and its pointerup may not
  // arrive to do it.
  press.set(std::nullopt);
  locked.set(false);
}

}  // namespace

VNode lock_screen() {
  auto& engine = use_context<connection::Engine>();
  rx::Scope* scope = &component_scope();
  auto press = use_signal(Press{});
  auto generation = use_signal(std::uint64_t{0});
  auto touch = use_signal(false);
  // This return stays below the hooks, so they run in the same order whether locked or not.
  if (!engine.start_locked.get()) return placeholder();
  const auto locked = engine.start_locked;
  const auto end_hold = [generation, press](const Event&) {
    generation.set(generation.peek() + 1);
    press.set(std::nullopt);
  };
  return el("div")
      .cls("alert-background cv-lock")
      // The web view's own menu (Reload, Back, …) would be a way round the card.
      .on("contextmenu", [](const Event&) {}, {.prevent = true})
      .child(
          el("div")
              .cls("cv-lock-card")
              .child(el("img").cls("cv-lock-logo").attr("src", LOGO.url()).attr("alt", "Corvalune"))
              .child(el("span").cls("cv-lock-title").child(text("Locked")))
              .child(el("div")
                         .cls(press.get() ? "cv-lock-hold holding" : "cv-lock-hold")
                         // A hold unlocks under the finger: its release and the click the
                         // browser makes of it must not land on the console beneath.
                         .attr("data-cv-own-press", "")
                         .on("pointerdown",
                             [generation, press, touch, locked, scope](const Event& e) {
                               // Anything not reported as "mouse", an empty type included, has to
                               // hold.
                               const bool by_touch = e.data.pointer_type != "mouse";
                               // Set for a mouse too, or a click after an earlier touch would
                               // still be refused.
                               touch.set(by_touch);
                               if (!by_touch) return;
                               // From 4, this press waits on 5; a release makes it 6 and a second
                               // press 7, so the first task wakes, finds 7 and quits.
                               const std::uint64_t g = generation.peek() + 1;
                               generation.set(g);
                               press.set(std::pair{e.data.client_x, e.data.client_y});
                               task::spawn(*scope, hold(generation, press, locked, g));
                             })
                         .on("pointermove",
                             [generation, press](const Event& e) {
                               const auto& at = press.peek();
                               if (!at) return;
                               const double dx = e.data.client_x - at->first;
                               const double dy = e.data.client_y - at->second;
                               // Straight distance from the starting point: 12 across and 16 down
                               // is exactly 20 and still holds. Once past it, moving back doesn't
                               // resume the hold.
                               if (std::hypot(dx, dy) <= kDrift) return;
                               generation.set(generation.peek() + 1);
                               press.set(std::nullopt);
                             })
                         .on("pointerup", end_hold)
                         .on("pointercancel", end_hold)
                         .on("click",
                             [touch, locked](const Event&) {
                               // A touch never unlocks by a tap.
                               if (!touch.peek()) locked.set(false);
                             })
                         .child(el("span").child(text("Unlock")))));
}

}  // namespace ui::lock
