/*
 * Holds the press rule as signals owned by the component that calls the hook, and as decorators
 * for its nodes. `on` mounts the clock inside the dimmed page; the page's "drawn" event sets
 * `shown`, the clock's effect then sleeps and sets `armed`, and the next render adds the armed
 * attribute and the listeners. The signals can outlast the card, so the clock resets them when it
 * is dropped.
 */
#include "src/ui/widgets/backdrop.hpp"

#include <chrono>
#include <memory>

#include <boost/describe/class.hpp>

#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::widgets {

using namespace ui::vdom;

namespace {

struct card_clockProps {
  rx::Signal<bool> armed;
  rx::Signal<bool> shown;
  rx::Signal<std::optional<bool>> pressed;
  std::shared_ptr<int> up;
  std::optional<rx::Signal<bool>> window;
};
BOOST_DESCRIBE_STRUCT(card_clockProps, (), (armed, shown, pressed, up, window))

task::Task<void> arm(rx::Signal<bool> armed) {
  co_await task::sleep(std::chrono::milliseconds(300));
  armed.set(true);
}

// Mounted with the dimmed page's node and gone with it: starts the card's 300 ms once the page
// says the card has been drawn, and leaves the card's signals as for a card not yet shown.
VNode card_clock(const card_clockProps& p) {
  const auto armed = p.armed;
  const auto shown = p.shown;
  const auto pressed = p.pressed;
  const auto up = p.up;
  const auto window = p.window;
  auto* scope = &component_scope();
  auto started = use_hook<std::shared_ptr<bool>>([] { return std::make_shared<bool>(false); });
  use_effect([armed, shown, scope, started, up, window] {
    // `started` stops a second run of the effect, say when the window is hidden and shown again,
    // from counting the card twice or starting another sleep.
    if (!shown.get() || (window && !window->get()) || *started) return;
    *started = true;
    if (up) ++*up;
    task::spawn(*scope, arm(armed));
  });
  use_drop([armed, shown, pressed, started, up] {
    // A card removed before it was drawn never joined the count, so it must not leave it: 0 stays
    // 0 and does not become -1.
    if (up && *started) --*up;
    armed.set(false);
    shown.set(false);
    pressed.set(std::nullopt);
  });
  return placeholder();
}

}  // namespace

VNode Backdrop::on(VNode node) const {
  auto shown_ = shown;
  node.on("drawn", [shown_](const Event&) { shown_.set(true); });
  node.attr(kCard, "").child(
      component(card_clock, card_clockProps{armed, shown, pressed, up, window}));
  if (!armed.get()) return node;
  node.attr(kArmed, "");
  if (!closes) return node;
  auto pressed_ = pressed;
  auto close_ = close;
  return std::move(node)
      .on("pointerdown",
          [pressed_](const Event& e) { pressed_.set(e.data.pointer_type == "mouse"); })
      .on("click", [pressed_, close_](const Event&) {
        // Taken and cleared before closing, so one press closes at most once. Both no press and a
        // touch or pen press (false) fail the test below.
        const auto was = pressed_.peek();
        pressed_.set(std::nullopt);
        if (was == true) close_();
      });
}

VNode Backdrop::card(VNode node) const {
  // Its presses wait with the dimmed page's (the sheet's rule on `data-cv-card`).
  if (!closes) return node;
  auto pressed_ = pressed;
  // Without the stop, a press in the card would go on to the dimmed page's handler and set
  // `pressed` again right after it was cleared here.
  const ListenOptions stop{.stop = true};
  return std::move(node)
      .on(
          "pointerdown", [pressed_](const Event&) { pressed_.set(std::nullopt); }, stop)
      .on("pointerup", [pressed_](const Event&) { pressed_.set(std::nullopt); })
      .on(
          "click", [](const Event&) {}, stop);
}

VNode Backdrop::content(Children content) const {
  return card(
      el("div").cls("cv-modal-content").attr("style", "display: contents").add_children(content));
}

namespace {
Backdrop make_backdrop(Callback<void()> close, bool closes) {
  auto pressed = use_signal<std::optional<bool>>(std::nullopt);
  auto armed = use_signal(false);
  auto shown = use_signal(false);
  const auto* cards = try_use_context<CardsUp>();
  const auto* window = try_use_context<WindowShown>();
  return Backdrop{pressed,
                  std::move(close),
                  closes,
                  armed,
                  shown,
                  cards ? cards->count : nullptr,
                  window ? std::optional(window->on) : std::nullopt};
}
}  // namespace

Backdrop use_backdrop_close(Callback<void()> close) {
  return make_backdrop(std::move(close), true);
}

Backdrop use_backdrop() {
  // The empty callback is never called: `on` returns before adding the click handler when `closes`
  // is false.
  return make_backdrop(Callback<void()>{}, false);
}

VNode shown_bar(const shown_barProps& p) {
  auto backdrop = use_backdrop();
  // Cleared before `on`, which copies it into the clock's props.
  backdrop.up = nullptr;
  return backdrop.on(el("div").cls(p.cls).add_children(p.children));
}

}  // namespace ui::widgets
