/*
 * Draws the bar's clock as a popup button whose text is the local time and whose popup is the
 * console's power menu. A task started by the component sets the time signal, sleeps until just
 * after the next second and starts over, and each change redraws the button. Drawing also rebuilds
 * the menu from the engine link, the mute state and the page's capabilities, which decide the
 * items offered. An item closes the popup first and then acts on the engine or the window, or
 * opens a confirmation in the alert store.
 */
#include "src/ui/top_bar/top_clock.hpp"

#include <algorithm>
#include <ctime>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/components/popup_button/popup_button.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/capabilities/capabilities.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/top_bar/power.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::top_bar::clock {

std::string now() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Eight characters and the terminating zero fit; strftime leaves the buffer undefined when the
  // text does not.
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

std::chrono::milliseconds sleep_after(long ms) {
  // 3 ms into a second gives 1002, 999 gives 6. The clamp keeps the wait between 6 and 1005 ms
  // even for odd input (1500 counts as 999), so the loop in tick() can't spin.
  return std::chrono::milliseconds(1005 - std::clamp(ms, 0L, 999L));
}

}  // namespace ui::top_bar::clock

namespace ui::top_bar {

using namespace ui::vdom;
using shared_ui::components::button::ButtonType;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

long millis_into_second() {
  // The realtime clock, because its seconds are the ones now() shows; a monotonic clock turns over
  // at another moment.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_nsec / 1'000'000;
}

task::Task<void> tick(rx::Signal<std::string> shown) {
  for (;;) {
    shown.set(clock::now());
    // Measured anew on each pass, so a late wake-up shortens the next wait and delays don't add
    // up.
    co_await task::sleep(clock::sleep_after(millis_into_second()));
  }
}

}  // namespace

VNode top_clock() {
  auto& engine = use_context<connection::Engine>();
  auto& alerts = use_context<alert::AlertStore>();
  auto& menus = use_context<app::stores::TopMenus>();
  const app::window::WindowHandle* window_ptr = try_use_context<app::window::WindowHandle>();
  const Capabilities& caps = use_capabilities();
  // Stays empty on a page that provides no window. Being weak, it doesn't let a menu item keep the
  // window alive.
  std::weak_ptr<app::window::Window> window;
  if (window_ptr) window = *window_ptr;
  auto shown = use_signal(clock::now());
  (void)use_task([shown] { return tick(shown); });
  // Narrows the engine's state to one flag. Before the first state there is nothing to read, and
  // that counts as not muted.
  auto muted = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    return s && s->mute_all;
  });
  const auto& link = engine.link.get();
  // A link that is neither connected nor stopped, as while it reconnects, leaves both flags false:
  // the menu then has no mute item but still offers Stop Engine.
  const bool connected = std::holds_alternative<connection::link::Connected>(link);
  const bool stopped = std::holds_alternative<connection::link::Stopped>(link);
  const auto open = menus.clock;
  // Every item closes the popup before it acts.
  const auto item = [open](std::string label, std::string hint, std::function<void()> act) {
    return component(default_button,
                     default_buttonProps{.kind = ButtonType::Flat,
                                         .text = std::move(label),
                                         .hint = std::move(hint),
                                         .onclick = [open, act = std::move(act)](const Event&) {
                                           open.set(false);
                                           act();
                                         }});
  };
  std::vector<VNode> items;
  items.push_back(item("Lock", "Blocks the screen and the surfaces, to wipe them; audio plays on",
                       [engine] { engine.start_locked.set(true); }));
  // Muting needs a connected engine. Otherwise a placeholder takes the item's position, so the
  // ones after it keep theirs in the list.
  if (connected && !muted.get())
    items.push_back(item("Mute All", "Mutes every output until Unmute All",
                         [engine] { (void)engine.send_with(proto::cmd::SetMuteAll{true}, true); }));
  else if (connected)
    items.push_back(item("Unmute All", "Every output plays again; it asks first",
                         [engine, alerts] { confirm_unmute_all(engine, alerts); }));
  else
    items.push_back(placeholder());
  items.push_back(item("Restart Engine", "", [engine, alerts, post = caps.post] {
    if (post)
      confirm_restart_by(engine, alerts, post);
    else
      confirm_restart(engine, alerts);
  }));
  // A page's engine belongs to the console's supervisor.
  if (caps.start_stop_engine && stopped)
    items.push_back(item("Start Engine", "", [engine] { engine.start(); }));
  else if (caps.start_stop_engine)
    items.push_back(item("Stop Engine", "", [engine, alerts] { confirm_stop(engine, alerts); }));
  // Quit just asks the window to close. The window is looked up at the click, and if it is gone
  // the item closes the popup and does nothing more.
  if (caps.quit)
    items.push_back(
        item("Quit Corvalune", "Ctrl+Q; it asks whether the engine keeps running", [window] {
          if (auto w = window.lock()) w->close_request();
        }));
  items.push_back(item("Shut Down Computer",
                       "Stops the engine and turns the console's computer off; it asks first",
                       [engine, alerts, post = caps.post] {
                         if (post)
                           confirm_power_off_by(engine, alerts, post);
                         else
                           confirm_power_off(engine, alerts);
                       }));
  return el("div")
      .cls("cv-clock")
      .child(component(
          shared_ui::components::popup_button::popup_button,
          shared_ui::components::popup_button::popup_buttonProps{
              .text = shown.get(),
              .hint = "Lock the console; the engine: restart, stop, quit",
              .open = menus.clock,
              .children =
                  children_of({el("div").cls("cv-session-menu").add_children(std::move(items))})}));
}

}  // namespace ui::top_bar
