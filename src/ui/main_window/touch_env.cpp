#include "src/ui/main_window/touch_env.hpp"

#include "src/ui/app/window/display.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"

namespace ui::main_window {

std::optional<touch::ScreenFrame> screen_of(const app::window::Window& window,
                                            platform::Platform& platform) {
  const auto content = window.content_rect();
  if (!content) return std::nullopt;
  const int cx = content->x + content->width / 2, cy = content->y + content->height / 2;
  for (const auto& d : platform.displays())
    if (cx >= d.x && cx < d.x + d.width && cy >= d.y && cy < d.y + d.height)
      return touch::ScreenFrame{double(d.x), double(d.y), double(d.width), double(d.height)};
  return std::nullopt;
}

bool editor_open(const std::optional<proto::MixerState>& state) {
  if (!state) return false;
  for (const auto& slot : state->plugins)
    if (const auto* ok = std::get_if<proto::load_result::Ok>(&slot.result))
      if (ok->info.editor == proto::EditorState::Floating ||
          ok->info.editor == proto::EditorState::Embedded)
        return true;
  return false;
}

touch::Env touch_env(const connection::Engine& engine, const settings::SettingsStore& settings,
                     const alert::AlertStore& alerts, app::window::WindowHandle window,
                     platform::Platform* platform, rx::ReadSignal<touch::Player> page,
                     std::shared_ptr<touch::MousePlayer> mouse) {
  touch::Env e;
  e.windowed = app::window::windowed();
  e.on_display = [] { return app::window::ON_CHOSEN_DISPLAY.load(); };
  e.screen = [window, platform]() -> std::optional<touch::ScreenFrame> {
    if (!window || !platform) return std::nullopt;
    return screen_of(*window, *platform);
  };
  e.offset = [settings] { return settings.peek().touch_offset; };
  e.overlay_visible = [] {
    const auto& o = app::window::OVERLAY();
    return app::window::OVERLAY_SHOWN.load() && o && o->visible();
  };
  e.locked = [engine] { return engine.start_locked.peek(); };
  e.modal = [alerts] { return alerts.modal().peek(); };
  e.embedded = [] { return plugin_area::embedded(); };
  e.window_under = [platform](double x, double y) {
    return platform ? platform->window_under(x, y) : std::nullopt;
  };
  e.main_window = [platform] { return platform ? platform->main_window_id() : std::nullopt; };
  e.trusted = [platform] { return platform && platform->accessibility_trusted(false); };
  e.to_page = [window](double x, double y) -> std::optional<std::pair<double, double>> {
    if (!window) return std::nullopt;
    return plugin_area::screen_to_page(*window, x, y);
  };
  // The desktop's real pointer; without it other windows' fingers go to the embedded editor
  // or the page.
  e.mouse = std::move(mouse);
  e.editor_open = [engine] { return editor_open(engine.state.peek()); };
  e.page = [page](std::string frame) { (void)touch::play(page.peek(), std::move(frame)); };
  e.overlay = [](std::string frame) {
    if (const auto& p = touch::OVERLAY_PAGE()) (void)touch::play(*p, std::move(frame));
  };
  e.editor = [engine](proto::cmd::TouchEditor c) { (void)engine.send_with(std::move(c), true); };
  e.ensure_key = [window, platform] {
    if (window) app::window::mac::ensure_key(*window, platform, true);
  };
  return e;
}

}  // namespace ui::main_window
