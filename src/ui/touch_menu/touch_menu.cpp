#include "src/ui/touch_menu/touch_menu.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/wire/command.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::touch_menu {

using namespace ui::vdom;

namespace {

// The menu last seen: its token and when it was first seen; no time while none is open.
struct Shown {
  std::uint32_t token = 0;
  std::optional<task::TimePoint> since;
  bool operator==(const Shown&) const = default;
};

bool is_embedded(const connection::PluginMenu& m) {
  const auto e = plugin_area::embedded();
  return e && e->first == m.strip && e->second == m.slot;
}

task::Task<void> watch(connection::Engine engine, rx::Signal<Shown> shown) {
  for (;;) {
    co_await task::sleep(kWatch);
    const auto& menu = engine.plugin_menu.peek();
    if (!menu) continue;
    const auto since = shown.peek().since;
    const bool expired = since && task::loop().now() - *since > kLimit;
    if (expired || !is_embedded(*menu)) answer(engine, std::nullopt);
  }
}

VNode row(std::string cls, std::string check, std::string title, bool more,
          std::function<void(const Event&)> click) {
  auto r = el("div")
               .cls(std::move(cls))
               .attr("data-press", "")
               .on("click", std::move(click))
               .child(el("span").cls("cv-menu-check").child(text(std::move(check))))
               .child(el("span").cls("cv-menu-title label").child(text(std::move(title))));
  if (more) r.child(el("span").cls("cv-menu-more").child(text("\u203A")));
  return r;
}

}  // namespace

void answer(const connection::Engine& engine, std::optional<Path> path) {
  const auto menu = engine.plugin_menu.peek();
  if (!menu) return;
  engine.plugin_menu.set(std::nullopt);
  (void)engine.send_with(
      proto::cmd::MenuPick{menu->strip, menu->slot, menu->token, std::move(path)}, false);
}

Level level_shown(const std::vector<proto::MenuItem>& top, const Path& path) {
  Level level{&top, {}, {}};
  for (const auto index : path) {
    const auto& items = *level.items;
    const auto it = std::find_if(items.begin(), items.end(),
                                 [index](const proto::MenuItem& i) { return i.index == index; });
    if (it == items.end() || !it->submenu) break;
    level.items = &*it->submenu;
    level.reached.push_back(index);
    level.back_title = it->title;
  }
  return level;
}

Place placement(std::pair<float, float> at, std::size_t rows,
                const std::optional<app::window::Rect>& content) {
  const app::window::Rect c = content.value_or(app::window::Rect{});
  const double w = c.width, h = c.height;
  const double estimated = std::min(static_cast<double>(rows) * 44 + 8, h - 40);
  return {.left = std::max(std::min(double(at.first) - c.x, w - 420), 20.0),
          .top = std::max(std::min(double(at.second) - c.y, h - 20 - estimated), 20.0),
          .max_height = h - 40};
}

std::string place_style(const Place& p) {
  return fmt::format("left: {}px; top: {}px; max-height: {}px", p.left, p.top, p.max_height);
}

VNode touch_menu(const touch_menuProps& props) {
  const auto engine = props.engine;
  auto path = use_signal(Path{});
  auto shown = use_signal(Shown{});
  // A new menu opens at its top level with a fresh limit; the same one keeps both.
  use_effect([engine, path, shown] {
    const auto& menu = engine.plugin_menu.get();
    const Shown was = shown.peek();
    if (!menu && !was.since) return;
    if (menu && was.since && was.token == menu->token) return;
    shown.set(menu ? Shown{menu->token, task::loop().now()} : Shown{});
    path.set({});
  });
  // The placement is not reactive: this is what closes a menu whose editor went.
  use_task([engine, shown] { return watch(engine, shown); });

  const auto& menu = engine.plugin_menu.get();
  const Path& at_path = path.get();
  const bool seen = shown.get().token == (menu ? menu->token : 0);
  if (!menu || !is_embedded(*menu)) return placeholder();
  // Until the effect has seen a new menu, the path is the last one's.
  const Level level = level_shown(menu->items, seen ? at_path : Path{});
  const bool nested = !level.reached.empty();
  const auto main = app::window::MAIN().window;
  const Place place = placement(menu->at, level.items->size() + (nested ? 1 : 0),
                                main ? main->content_rect() : std::nullopt);

  auto box = el("div")
                 .cls("cv-menu")
                 .attr("style", place_style(place))
                 .on("click", [](const Event&) {}, {.stop = true});
  if (nested) {
    Path up = level.reached;
    up.pop_back();
    box.child(row("cv-menu-row", "\u2039", level.back_title, false,
                  [path, up](const Event&) { path.set(up); }));
  }
  for (const auto& item : *level.items) {
    if (item.separator) {
      box.child(el("div").cls("cv-menu-sep"));
      continue;
    }
    Path full = level.reached;
    full.push_back(item.index);
    const char* check = item.state == 1 ? "\u2713" : item.state == -1 ? "\u2013" : "";
    const bool more = item.submenu.has_value();
    // Every row answers; `enabled` only changes its look.
    box.child(row(item.enabled ? "cv-menu-row" : "cv-menu-row disabled", check, item.title, more,
                  [engine, path, full, more](const Event&) {
                    if (more)
                      path.set(full);
                    else
                      answer(engine, full);
                  }));
  }
  return el("div")
      .cls("cv-menu-backdrop")
      .on("click", [engine](const Event&) { answer(engine, std::nullopt); })
      .child(std::move(box));
}

}  // namespace ui::touch_menu
