#include "src/ui/app/window/display.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "src/ui/app/window/window.hpp"
#include "src/uikit/rx/log.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::app::window {

using namespace std::chrono_literals;
using window::Window;
using window::WindowHandle;

bool windowed(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i)
    if (args[i] == "--windowed") return true;
  return false;
}

bool windowed() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string cur;
  for (char c : all) {
    if (c == '\0') {
      args.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) args.push_back(std::move(cur));
  return windowed(args);
}

std::vector<Screen> screens_from(const std::vector<RawScreen>& raw) {
  std::map<std::string, int> names;
  for (const auto& r : raw) ++names[r.name];
  std::map<std::string, int> keys_seen, names_seen;
  std::vector<Screen> out;
  for (const auto& r : raw) {
    Screen s;
    const int k = ++keys_seen[r.key];
    s.id = k == 1 ? r.key : r.key + "#" + std::to_string(k);
    const int n = ++names_seen[r.name];
    s.name = names[r.name] > 1 ? r.name + " (" + std::to_string(n) + ")" : r.name;
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<RawScreen> raw_screens(const std::vector<platform::Display>& displays) {
  std::vector<RawScreen> out;
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = displays[i];
    out.push_back({d.name.empty() ? std::to_string(i) : d.name,
                   d.name.empty() ? "Display " + std::to_string(i + 1) : d.name});
  }
  return out;
}

bool app_active() {
  const auto& main = window::MAIN().window;
  const auto& over = window::OVERLAY();
  return (main && main->key()) || (over && over->key());
}

namespace {

std::string rect_text(const window::Rect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " + std::to_string(r.width) +
         "\u00d7" + std::to_string(r.height);
}

}  // namespace

void apply_fixed_display(const settings::SettingsStore& settings, const Screens& screens,
                         rx::Signal<bool> missing, const notices::Notices& notices, Window& window,
                         platform::Platform& platform, PassState& state) {
  const auto chosen = settings.field<&settings::Settings::display>().peek();
  // The platform lists displays primary first where it can tell; the first is the main one.
  auto displays = platform.displays();
  if (displays.empty()) {
    ON_CHOSEN_DISPLAY = false;
    return;
  }
  std::stable_partition(displays.begin(), displays.end(),
                        [](const platform::Display& d) { return d.primary; });
  const auto list = screens_from(raw_screens(displays));
  std::optional<std::size_t> match;
  if (chosen)
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == chosen->first) {
        match = i;
        break;
      }
  ON_CHOSEN_DISPLAY = !chosen || match;
  const bool is_missing = chosen && !match;
  const std::size_t target = match.value_or(0);

  // Place: the whole display (no area of it is reserved here).
  const auto& d = displays[target];
  const window::Rect rect{d.x, d.y, d.width, d.height};
  if (window.frame() != rect) {
    window.set_frame(rect);
    rx::log(rx::Level::Info,
            "display: the window on " + list[target].name + " at " + rect_text(rect));
  }

  // Bring forward during the first minute, until the application was once in front.
  const auto now = task::loop().now();
  if (!state.start) state.start = now;
  const auto elapsed = now > *state.start ? now - *state.start : task::Duration{};
  const bool active = app_active();
  if (active) {
    state.was_frontmost = true;
  } else if (elapsed < 60s && !state.was_frontmost && window.visible()) {
    mac::bring_forward(&platform);
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f", std::chrono::duration<double>(elapsed).count());
    rx::log(rx::Level::Info,
            std::string("display: not yet frontmost ") + secs + " s after start: brought forward");
  }
  const std::uint8_t focus = static_cast<std::uint8_t>((active ? 1 : 0) + (window.key() ? 2 : 0));
  if (std::exchange(state.last_focus, focus) != focus)
    rx::log(rx::Level::Info, std::string("display: frontmost ") + (active ? "true" : "false") +
                                 ", key " + (window.key() ? "true" : "false"));
  mac::ensure_key(window, &platform, false);
  const auto frame = window.frame();
  const std::string geometry = "frame " + (frame ? rect_text(*frame) : std::string("unknown")) +
                               ", display scale " + std::to_string(d.scale);
  if (state.last_geometry != geometry) {
    rx::log(rx::Level::Info, "display: geometry " + geometry);
    state.last_geometry = geometry;
  }
  if (screens.list.peek() != list) screens.list.set(list);
  if (missing.peek() != is_missing) {
    missing.set(is_missing);
    if (is_missing)
      notices.offer(notices::kWarning,
                    "Display " + chosen->second + " isn't connected: using the main display");
  }
}

namespace {
// A coroutine's parameters live in its frame; a lambda's captures would not.
task::Task<void> every_two_seconds(std::function<void()> pass) {
  for (;;) {
    co_await task::sleep(2s);
    pass();
  }
}
}  // namespace

void use_fixed_display(const settings::SettingsStore& settings, const notices::Notices& notices) {
  const WindowHandle* handle = vdom::try_use_context<WindowHandle>();
  platform::Platform* const* plat = vdom::try_use_context<platform::Platform*>();
  const WindowHandle window = handle ? *handle : nullptr;
  platform::Platform* platform = plat ? *plat : nullptr;
  auto& screens = vdom::use_context_provider<Screens>([] { return Screens{}; });
  auto missing = vdom::use_signal(false);
  auto state =
      vdom::use_hook<std::shared_ptr<PassState>>([] { return std::make_shared<PassState>(); });
  const auto pass = [settings, screens, missing, notices, window, platform, state] {
    if (!window || !platform || windowed()) return;
    apply_fixed_display(settings, screens, missing, notices, *window, *platform, *state);
  };
  vdom::use_hook<bool>([&] {
    pass();
    return true;
  });
  vdom::use_effect([settings, pass] {
    (void)settings.field<&settings::Settings::display>().get();
    rx::untracked(pass);
  });
  vdom::use_task([&] { return every_two_seconds(pass); });
}

}  // namespace ui::app::window

namespace ui::app::window::mac {

void bring_forward(platform::Platform* platform) {
  if (platform) platform->activate();
}

void ensure_key(Window& window, platform::Platform* platform, bool by_touch) {
  if (!window.visible()) return;
  if (by_touch && !app_active()) {
    bring_forward(platform);
    rx::log(rx::Level::Info, "display: brought forward by a touch");
  }
  if (app_active()) return;  // some window of ours has the focus
  if (!by_touch) return;     // the periodic check never takes the focus from another application
  window.make_key_and_front();
  rx::log(rx::Level::Info, std::string("display: made the window key (") +
                               (by_touch ? "a touch" : "the check") + ")");
}

}  // namespace ui::app::window::mac
