// The on-screen keyboard end to end: in a network namespace of its own with a temporary HOME,
// the real engine with three strips on the first layer's slots, the main window's root and
// the overlay window's root each served by an HttpShell, and Chromium (a node script this
// program starts inside the namespace) on both pages. The script's standard input is one end
// of a socket pair: this program writes "overlay <address>" once the overlay is open and
// "names <json>" whenever the mirrored strip names change; the script writes "kb <json>"
// (a keyboard request of [token, value]) to set the request, "home" to show the console.
// Usage: ui_keyboard_e2e_test <corvalune> <node> <script> <screenshot folder>; exits with the
// script's status, 77 (skipped) without a namespace.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iostream>

#include "src/serde/serde.hpp"
#include "src/ui/main_window/overlay.hpp"
#include "src/ui/main_window/testing/e2e_host.hpp"

namespace {

using namespace ui;
using namespace std::chrono_literals;

// Quotes, backslashes, a script end, the two line separators and markup.
const std::string kHostile = "a\"b'c\\d</script>\u2028\u2029<img src=x onerror=alert(1)>";

// The main window: its overlay opens on a second HttpShell whose address goes to `announce`.
struct MainHostWindow final : main_window::testing::HostWindow {
  connection::testing::RealLoop* loop = nullptr;
  std::function<void(std::string)> announce;
  std::unique_ptr<vdom::Root> overlay_root;
  std::unique_ptr<shell::HttpShell> overlay_shell;

  bool open_window(const ui::app::window::WindowSpec& spec, vdom::VNode app,
                   std::function<void(ui::app::window::WindowHandle)> opened) override {
    auto s = shell::testing::start_shell(*loop, overlay_root, spec.head);
    if (!s) return false;
    overlay_shell = std::move(*s);
    loop->post([this, app = std::move(app), opened = std::move(opened)]() mutable {
      auto window = std::make_shared<main_window::testing::HostWindow>();
      overlay_root = std::make_unique<vdom::Root>(std::move(app), overlay_shell->sink(), loop);
      overlay_root->scope().provide(ui::app::window::WindowHandle(window));
      overlay_root->mount();
      opened(window);
      announce("overlay " + overlay_shell->url());
    });
    return true;
  }
  // The overlay goes before the main root it reads.
  void close_overlay() {
    overlay_root.reset();
    if (overlay_shell) overlay_shell->stop();
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return 2;
  const std::string exe = argv[1];
  if (!main_window::testing::own_network()) return 77;
  shell::testing::TempHome home("cv-keyboard-e2e");
  if (!home.ok()) return 1;
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
  const int mine = pair[0];
  ::fcntl(mine, F_SETFL, O_NONBLOCK);
  const auto tell = [mine](std::string line) {
    line += '\n';
    for (std::size_t at = 0; at < line.size();) {
      const auto n = ::write(mine, line.data() + at, line.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  };

  engine::test::EngineProcess engine("keyboard-e2e");
  shell::testing::BrowserHost host;
  auto window = std::make_shared<MainHostWindow>();
  window->loop = &host.loop;
  window->announce = tell;
  std::optional<main_window::RootValues> values;
  bool spawned = false;
  connection::LinkOptions link;
  link.own_mtime = api::client::mtime_of(exe);
  link.spawn = [&] {
    if (!spawned) spawned = engine.spawn(exe, {"CV_RT=off"});
  };
  const bool served = main_window::testing::serve_root(
      host, link, {.window = window, .provide = [&](vdom::Root& r) {
                     r.scope().provide(main_window::OnRootValues{
                         [&](const main_window::RootValues& v) { values = v; }});
                   }});
  if (!served) return 1;
  auto& loop = host.loop;
  if (!loop.run_until([&] { return values && values->engine.state.peek(); }, 30s))
    return main_window::testing::fail("no state mirrored", engine);
  const auto state = [&]() -> const proto::MixerState& { return *values->engine.state.peek(); };
  const auto send = [&](proto::Command c) { return values->engine.send_with(std::move(c), false); };
  for (int i = 0; i < 3; ++i) send(proto::cmd::AddStrip{proto::Width::Mono});
  if (!loop.run_until([&] { return state().strips.size() == 3; }, 10s))
    return main_window::testing::fail("no strips", engine);
  const std::vector<std::string> names{"Kick", kHostile, "Snare"};
  for (std::size_t i = 0; i < 3; ++i) {
    auto strip = state().strips[i];
    strip.name = names[i];
    send(proto::cmd::SetStrip{strip});
    send(proto::cmd::SetSlot{0, static_cast<std::uint8_t>(i), strip.id});
  }
  const auto shown_names = [&] {
    std::vector<std::string> out;
    for (const auto& s : state().strips) out.push_back(s.name);
    return out;
  };
  const auto placed = [&] {
    const auto& s = state();
    return shown_names() == names && !s.layers.empty() && s.layers[0].slots.size() >= 3 &&
           s.layers[0].slots[2] == s.strips[2].id;
  };
  if (!loop.run_until(placed, 10s))
    return main_window::testing::fail("strips not named and placed", engine);
  values->settings.select_at(state().strips[0].id, 0, 0);

  // The script's requests, and the names as they change.
  auto last_names = std::make_shared<std::vector<std::string>>();
  auto pending = std::make_shared<std::string>();
  auto serve = std::make_shared<std::function<void()>>();
  *serve = [&, last_names, pending, weak = std::weak_ptr<std::function<void()>>(serve)] {
    char buf[4096];
    for (;;) {
      const auto n = ::read(mine, buf, sizeof buf);
      if (n <= 0) break;
      pending->append(buf, static_cast<std::size_t>(n));
    }
    for (auto nl = pending->find('\n'); nl != std::string::npos; nl = pending->find('\n')) {
      const std::string line = pending->substr(0, nl);
      pending->erase(0, nl + 1);
      if (line.rfind("kb ", 0) == 0) {
        auto a = serde::from_json<std::vector<std::string>>(line.substr(3));
        if (a && a->size() == 2) values->keyboard.set(touch::KbRequest{(*a)[0], (*a)[1]});
      }
      if (line == "home")
        values->settings.field<&settings::Settings::view>().set(settings::View::Console);
    }
    if (values && values->engine.state.peek()) {
      auto now = shown_names();
      if (now != *last_names) {
        *last_names = now;
        tell("names " + serde::to_json(now));
      }
    }
    if (auto again = weak.lock()) loop.post_after(5ms, [again] { (*again)(); });
  };
  loop.post([serve] { (*serve)(); });

  const auto code = main_window::testing::run_script(
      loop, {argv[2], argv[3], host.shell->url(), argv[4]}, pair[1], 200s);
  serve.reset();
  ::close(pair[1]);
  ::close(mine);
  window->close_overlay();
  if (code && *code != 0 && *code != 77) std::cout << engine.log() << std::endl;
  return code.value_or(1);
}
