// The main window's root and its overlay window, each served by an HttpShell of its own, for
// the touch menu's browser test; no engine answers until "menu". Prints "URL <main page>",
// then "OVERLAY <overlay page>" once the root opened it. Standard input: "menu" connects a
// fake engine with one strip whose first slot's editor is embedded and relays a nested menu
// from it, as the engine would (each time with a new token); "sent?" prints each MenuPick
// sent since as "pick <json>", then "sent done"; end of input stops it.
#include <memory>
#include <optional>
#include <string>

#include "src/proto/records/sessions/state.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/main_window/main_window.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/plugin_area/plugin_area.hpp"
#include "src/uikit/shell/http/testing/browser_host.hpp"

namespace {

using namespace ui;
using shell::testing::say;

// A window whose content fills the page and which opens its overlay in a second shell.
struct HostWindow final : main_window::testing::HostWindow {
  connection::testing::RealLoop* loop = nullptr;
  std::unique_ptr<vdom::Root> overlay_root;
  std::unique_ptr<shell::HttpShell> overlay_shell;
  std::shared_ptr<main_window::testing::HostWindow> overlay =
      std::make_shared<main_window::testing::HostWindow>();
  std::optional<ui::app::window::Rect> content_rect() const override {
    return ui::app::window::Rect{0, 0, 1280, 800};
  }
  bool open_window(const ui::app::window::WindowSpec& spec, vdom::VNode app,
                   std::function<void(ui::app::window::WindowHandle)> opened) override {
    auto s = shell::testing::start_shell(*loop, overlay_root, spec.head);
    if (!s) return false;
    overlay_shell = std::move(*s);
    loop->post([this, app = std::move(app), opened = std::move(opened)]() mutable {
      overlay_root = std::make_unique<vdom::Root>(std::move(app), overlay_shell->sink(), loop);
      overlay_root->scope().provide(ui::app::window::WindowHandle(overlay));
      overlay_root->mount();
      opened(overlay);
      say("OVERLAY " + overlay_shell->url());
    });
    return true;
  }
  ~HostWindow() override {
    overlay_root.reset();
    if (overlay_shell) overlay_shell->stop();
  }
};

proto::MenuItem item(std::uint16_t index, std::string title, std::int8_t state = 0) {
  return proto::MenuItem{
      .index = index, .title = std::move(title), .enabled = true, .state = state};
}
proto::MenuItem sub(std::uint16_t index, std::string title, std::vector<proto::MenuItem> items) {
  auto m = item(index, std::move(title));
  m.submenu = std::move(items);
  return m;
}

// Presets › Factory › Warm Room, among ticks, a dash and a disabled row; markup stays text.
std::vector<proto::MenuItem> menu_items() {
  proto::MenuItem sep{.index = 2, .separator = true};
  proto::MenuItem off = item(5, "Oversampling 4\u00D7");
  off.enabled = false;
  return {item(0, "Bypass", 1),
          item(1, "Stereo link", -1),
          sep,
          sub(3, "Presets",
              {item(0, "Init"),
               sub(1, "Factory",
                   {item(0, "Bright Hall"), item(1, "<b>Dark</b> Plate"), item(2, "Warm Room")}),
               sub(2, "User", {item(0, "Vocal")})}),
          item(4, "Copy settings"),
          off};
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-touch-menu-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto window = std::make_shared<HostWindow>();
  window->loop = &host.loop;
  bool quit = false;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  const bool served = main_window::testing::serve_root(
      host, main_window::testing::fake_link(transport),
      {.window = window, .quit = main_window::Quit{[&](int) { quit = true; }}});
  if (!served) return 1;
  std::shared_ptr<connection::testing::FakeConn> conn;
  std::uint32_t token = 100;
  const proto::StripId strip{5};
  const auto command = [&](const std::string& line) {
    if (line == "menu") {
      if (!conn) {
        conn = transport->accept_next();
        conn->hello(4242, 1);
        proto::MixerState s;
        proto::Strip kick;
        kick.id = strip;
        kick.name = "Kick";
        s.strips.push_back(kick);
        s.layers = {proto::Layer{"", {strip}}};
        conn->snapshot(s);
      }
      plugin_area::publish(strip, 0, true);
      conn->delta(proto::delta::Menu{strip, 0, ++token, {700, 300}, menu_items()});
    }
    if (line == "sent?" && conn) {
      for (const auto& c : std::exchange(conn->sent, {}))
        if (const auto* p = std::get_if<proto::cmd::MenuPick>(&c))
          say("pick " + serde::to_json(*p));
      say("sent done");
    }
  };
  host.run(command, [&] { return quit; });
  window->overlay_root.reset();
  return 0;
}
