#pragma once
// The touch menu: the embedded plug-in editor's own pop-up menu, mirrored by the engine and
// shown in the overlay window with rows a finger can hit. Submenus open in place behind a
// back row; a pick or a dismissal goes back to the engine as MenuPick. A watch closes a menu
// whose editor is no longer the embedded one, or that has been open over two minutes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "src/proto/records/strip/menu.hpp"
#include "src/ui/app/window/window.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::touch_menu {

using Path = std::vector<std::uint16_t>;

inline constexpr auto kWatch = std::chrono::milliseconds(250);
inline constexpr auto kLimit = std::chrono::seconds(120);

// Closes the open menu and tells the engine the pick (the full index path) or, with none,
// that nothing was picked. Without an open menu nothing is sent.
void answer(const connection::Engine& engine, std::optional<Path> path);

// The level a submenu path reaches: the walk stops at an index that matches nothing or at
// an item without a submenu.
struct Level {
  const std::vector<proto::MenuItem>* items = nullptr;
  Path reached;  // the indexes walked through, top level first
  std::string back_title;
};
Level level_shown(const std::vector<proto::MenuItem>& top, const Path& path);

// Where the box goes, in page points of the overlay (which lies over the main window's
// content). `at` and `content` are root pixels, origin top left; no content counts as zeros.
struct Place {
  double left = 0, top = 0, max_height = 0;
  bool operator==(const Place&) const = default;
};
Place placement(std::pair<float, float> at, std::size_t rows,
                const std::optional<app::window::Rect>& content);
// "left: …px; top: …px; max-height: …px", numbers in their shortest form.
std::string place_style(const Place& p);

struct touch_menuProps {
  connection::Engine engine;
  bool operator==(const touch_menuProps& o) const {
    return engine.plugin_menu == o.engine.plugin_menu;
  }
};
// Nothing unless a menu is open and its editor is the one embedded now.
vdom::VNode touch_menu(const touch_menuProps& props);

}  // namespace ui::touch_menu
