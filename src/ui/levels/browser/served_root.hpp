#pragma once
// The main window's root served by HttpShell, for the browser test hosts: a window
// handle that does nothing, no process exit, and the engine link the host gives.

#include <functional>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/shell/http/http_shell.hpp"

namespace ui::levels::testing {

struct HostWindow final : main_window::Window {
  void reveal() override {}
  void close_request() override {}
  void set_close_handler(std::function<bool()>) override {}
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }
};

// Starts the shell and mounts the root on `loop` (the UI loop); `provide` fills the root's
// scope before the mount. The page's lines reach the root while `root` holds it.
inline tl::expected<std::unique_ptr<shell::HttpShell>, std::string> serve_root(
    connection::testing::RealLoop& loop, std::unique_ptr<vdom::Root>& root, connection::LinkOptions link,
    const std::function<void(vdom::Root&)>& provide = {}) {
  auto shell = shell::HttpShell::start(
      shell::HttpShellOptions{
          .resources = CV_UI_RESOURCES_DIR, .page = CV_UI_PAGE_DIR, .head = main_window::head()},
      [&loop, &root](std::string line) {
        loop.post([&root, line = std::move(line)] {
          if (root) root->handle_line(line);
        });
      });
  if (!shell) return shell;
  root = std::make_unique<vdom::Root>(vdom::component(main_window::main_window), (*shell)->sink(), &loop);
  root->scope().provide(main_window::WindowHandle(std::make_shared<HostWindow>()));
  root->scope().provide(main_window::Quit{[](int) {}});
  root->scope().provide(main_window::EngineOptions{std::move(link)});
  if (provide) provide(*root);
  root->mount();
  return shell;
}

}  // namespace ui::levels::testing
