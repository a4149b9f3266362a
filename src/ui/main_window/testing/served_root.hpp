#pragma once
// The main window's root served by HttpShell, for the browser test hosts: a window handle that
// does nothing, no process exit, and the engine link the host gives.

#include <functional>
#include <memory>
#include <string>

#include "src/proto/records/sessions/state.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/real_loop.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/uikit/shell/http/http_shell.hpp"
#include "src/uikit/shell/http/testing/browser_host.hpp"

namespace ui::main_window::testing {

// Does nothing but run `on_reveal`, where set, when shown.
struct HostWindow : app::window::Window {
  explicit HostWindow(std::function<void()> on_reveal = {}) : on_reveal_(std::move(on_reveal)) {}
  void reveal() override {
    if (on_reveal_) on_reveal_();
  }
  void close_request() override {}
  void set_close_handler(std::function<bool()>) override {}
  void set_menu_handler(std::function<void(const std::string&)>) override {}
  bool recovering() const override { return false; }

 private:
  std::function<void()> on_reveal_;
};

using connection::testing::fake_link;

// What the root is given besides its engine link; `provide` fills the rest of its scope.
struct RootParts {
  std::shared_ptr<app::window::Window> window = std::make_shared<HostWindow>();
  Quit quit{[](int) {}};
  std::function<void(vdom::Root&)> provide = {};
};

// Mounts the main window's root, drawn into `sink`, on `loop`.
inline void mount_root(connection::testing::RealLoop& loop, std::unique_ptr<vdom::Root>& root,
                       std::function<void(std::string)> sink, connection::LinkOptions link,
                       RootParts parts = {}) {
  root = std::make_unique<vdom::Root>(vdom::component(main_window), std::move(sink), &loop);
  root->scope().provide(app::window::WindowHandle(std::move(parts.window)));
  root->scope().provide(std::move(parts.quit));
  root->scope().provide(EngineOptions{std::move(link)});
  if (parts.provide) parts.provide(*root);
  root->mount();
}

// Serves the main window's root from `host`; false when the shell cannot start.
inline bool serve_root(shell::testing::BrowserHost& host, connection::LinkOptions link,
                       RootParts parts = {}) {
  if (!host.serve(head())) return false;
  mount_root(host.loop, host.root, host.shell->sink(), std::move(link), std::move(parts));
  return true;
}

}  // namespace ui::main_window::testing
