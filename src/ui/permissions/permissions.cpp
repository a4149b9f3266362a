/*
 * Decides whether the console may open and draws the card that asks for what is still off. Two
 * polls, each a second apart, ask the same question through all_on: one drives the done flag and
 * ends once that is true, the other keeps the card's rows up to date and has no end of its own.
 * The Allow button asks for the trust with a prompt and then opens the help page on a separate
 * thread. Without a platform in the context everything counts as allowed, so the card is not
 * needed.
 */
#include "src/ui/permissions/permissions.hpp"

#include <chrono>
#include <thread>
#include <vector>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/app/window/trust.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::permissions {

using namespace ui::vdom;
using namespace std::chrono_literals;

namespace {

platform::Platform* platform_of_context() {
  auto* const* p = try_use_context<platform::Platform*>();
  return p ? *p : nullptr;
}

// Passes false so that the question stays quiet; it is asked every second by the polls, and only
// the Allow button may raise a prompt.
bool all_on(platform::Platform* p) {
  return !p || app::window::trusted(*p, false);
}

// The microphone is listed as allowed without asking, so the accessibility answer is the only one
// that can change between two calls.
std::vector<Permission> rows(platform::Platform* p) {
  return {{"Microphone", "Reads your audio interface's inputs: without it every input is silent.",
           true},
          {"Accessibility", "Lets a finger work plugin editors, their menus and file dialogs.",
           all_on(p)}};
}

task::Task<void> poll_done(rx::Signal<bool> done, platform::Platform* p) {
  // The flag is only ever set to true here and the loop then ends, so a trust withdrawn later does
  // not bring the screen back.
  while (!done.peek()) {
    co_await task::sleep(1s);
    if (all_on(p)) done.set(true);
  }
}

task::Task<void> poll_rows(rx::Signal<std::vector<Permission>> shown, platform::Platform* p) {
  for (;;) {
    co_await task::sleep(1s);
    auto now = rows(p);
    // Setting the signal only on a difference spares the card a rebuild each second.
    if (now != shown.peek()) shown.set(std::move(now));
  }
}

}  // namespace

rx::Signal<bool> use_permissions_done() {
  platform::Platform* p = platform_of_context();
  // The first answer is taken at once, not at the first poll, so a computer that is already
  // trusted does not show the card for a second.
  auto done = use_hook<rx::Signal<bool>>([&] { return rx::Signal<bool>(all_on(p)); });
  (void)use_task([done, p] { return poll_done(done, p); });
  return done;
}

void allow(platform::Platform& platform, std::string anchor) {
  // Taken on the calling thread, before the new one starts, so that a failure is posted back to
  // the caller's loop. The thread is detached and nobody joins it, so both the platform and this
  // loop must outlive the call to open_help.
  auto* loop = &task::loop();
  std::thread([&platform, loop, anchor = std::move(anchor)] {
    auto r = platform.open_help(anchor);
    if (r) return;
    loop->post([anchor, why = r.error()] {
      rx::log(rx::Level::Warn, "permissions: opening help#" + anchor + " failed: " + why);
    });
  }).detach();
}

VNode permissions_screen() {
  platform::Platform* p = platform_of_context();
  const app::window::WindowHandle* window_ptr = try_use_context<app::window::WindowHandle>();
  // The Quit handler holds the window weakly, so the card does not keep it alive; without a window
  // in the context, or after it is gone, the button does nothing.
  std::weak_ptr<app::window::Window> window;
  if (window_ptr) window = *window_ptr;
  auto shown = use_hook<rx::Signal<std::vector<Permission>>>(
      [&] { return rx::Signal<std::vector<Permission>>(rows(p)); });
  (void)use_task([shown, p] { return poll_rows(shown, p); });
  using shared_ui::components::button::ButtonType;
  using shared_ui::components::button::default_button;
  using shared_ui::components::button::default_buttonProps;
  auto card =
      el("div")
          .cls("alert-card vertical")
          .child(el("div").cls("alert-title label").child(text("Corvalune needs your permission")))
          .child(el("div")
                     .cls("alert-content label")
                     .child(text(
                         "Allow each one on this computer. The console opens once all are on.")));
  // Reads the list with get(), where the poll uses peek(): the card has to be drawn again when the
  // poll sets new rows.
  for (const auto& row : shown.get()) {
    auto state = row.allowed
                     ? el("div").cls("label").child(text("Allowed"))
                     : component(default_button,
                                 default_buttonProps{
                                     .text = "Allow\u2026",
                                     .onclick = [p, name = std::string(row.name)](const Event&) {
                                       if (!p) return;
                                       // The microphone needs no grant here.
                                       if (name == "Microphone") return;
                                       (void)app::window::trusted(*p, true);
                                       allow(*p, "Privacy_Accessibility");
                                     }});
    card.child(
        el("div")
            .cls("horizontal space-between")
            .child(el("div")
                       .cls("vertical")
                       .child(el("div").cls("label").child(text(row.name)))
                       .child(el("div").cls("alert-content label").child(text(row.description))))
            .child(std::move(state)));
  }
  card.child(
      el("div")
          .cls("horizontal space-between")
          .child(component(default_button, default_buttonProps{.kind = ButtonType::Flat,
                                                               .text = "Quit",
                                                               .onclick = [window](const Event&) {
                                                                 if (auto w = window.lock())
                                                                   w->close_request();
                                                               }})));
  return el("div").cls("alert-background cv-permissions").child(std::move(card));
}

}  // namespace ui::permissions
