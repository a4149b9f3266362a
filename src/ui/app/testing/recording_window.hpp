#pragma once
// A window that records what is asked of it, for tests: shown, focused, moved, its menu and
// close handlers, the pointer; it opens a further window (the overlay) on a fake page of its own
// when told it can.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/ui/app/window/window.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::app::window {

struct RecordingWindow final : Window {
  int reveals = 0;
  int close_requests = 0;
  bool is_recovering = false;
  bool is_visible = false;
  bool is_key = false;
  std::optional<Rect> outer;
  std::optional<Rect> content;
  double pixel_scale = 1;
  std::optional<std::uint64_t> number;
  // The pointer on the screen, the number of the window on top there, hand-drawn hover.
  std::optional<std::pair<double, double>> mouse;
  std::optional<std::uint64_t> on_top;
  bool hand_hover = false;
  std::vector<std::string> ops;
  std::function<bool()> close_handler;
  std::function<void(const std::string&)> menu_handler;
  // The ids of the menu items greyed out.
  std::set<std::string> menu_disabled;
  std::function<void()> recovery_handler;
  // The system's quit: its handler, and each hold asked (true) or let go (false).
  std::function<void()> system_quit_handler;
  std::vector<bool> system_quit_holds;
  // Opening a further window: only when asked to, on a fake page of its own.
  bool can_open = false;
  std::optional<WindowSpec> opened_spec;
  std::unique_ptr<shell::FakeShell> child_shell;
  std::unique_ptr<vdom::Root> child_root;
  std::shared_ptr<RecordingWindow> child;

  void reveal() override { ++reveals; }
  void close_request() override {
    ++close_requests;
    if (close_handler) close_handler();
  }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
  void set_menu_handler(std::function<void(const std::string&)> h) override {
    menu_handler = std::move(h);
  }
  void set_menu_enabled(const std::string& id, bool enabled) override {
    if (enabled)
      menu_disabled.erase(id);
    else
      menu_disabled.insert(id);
  }
  void set_system_quit_handler(std::function<void()> h) override {
    system_quit_handler = std::move(h);
  }
  void hold_system_quit(bool hold) override { system_quit_holds.push_back(hold); }
  bool recovering() const override { return is_recovering; }
  void set_recovery_handler(std::function<void()> h) override { recovery_handler = std::move(h); }
  // The page's content process died: the shell is bringing it back.
  void crash() {
    is_recovering = true;
    if (recovery_handler) recovery_handler();
  }
  bool visible() const override { return is_visible; }
  bool key() const override { return is_key; }
  void make_key_and_front() override {
    ops.push_back("key");
    is_visible = is_key = true;
  }
  void order_front() override {
    ops.push_back("front");
    is_visible = true;
  }
  void hide() override {
    ops.push_back("hide");
    is_visible = is_key = false;
  }
  std::optional<Rect> frame() const override { return outer; }
  std::optional<Rect> content_rect() const override { return content ? content : outer; }
  double scale() const override { return pixel_scale; }
  std::optional<std::uint64_t> window_number() const override { return number; }
  std::optional<std::pair<double, double>> pointer() const override { return mouse; }
  std::optional<std::uint64_t> window_at(double, double) const override { return on_top; }
  bool needs_hand_hover() const override { return hand_hover; }
  void set_frame(const Rect& r) override {
    ops.push_back("frame " + std::to_string(r.x) + "," + std::to_string(r.y) + " " +
                  std::to_string(r.width) + "x" + std::to_string(r.height));
    outer = r;
  }
  bool open_window(const WindowSpec& spec, vdom::VNode app,
                   std::function<void(WindowHandle)> opened) override {
    if (!can_open) return false;
    opened_spec = spec;
    task::loop().post([this, app = std::move(app), opened = std::move(opened)]() mutable {
      child_shell = std::make_unique<shell::FakeShell>();
      child_root = std::make_unique<vdom::Root>(std::move(app), child_shell->sink(), &task::loop());
      child_shell->connect(*child_root);
      child = std::make_shared<RecordingWindow>();
      child_root->scope().provide(WindowHandle(child));
      child_root->mount();
      opened(child);
    });
    return true;
  }
  // The overlay goes before the window that opened it.
  void close_child() {
    child_root.reset();
    child_shell.reset();
    child.reset();
  }
};

}  // namespace ui::app::window
