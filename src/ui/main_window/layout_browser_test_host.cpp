// The main window's root served by HttpShell for the layout check of every screen: prints
// "URL <address>" and "reveal"; standard input "populate [channels]" lets a stand-in engine answer
// with the populated console of layout_console.hpp and carry out what the page sends, a watched
// template loaded as its live strip; "network off" / "network on" take the console's network
// away and give it back, "session NAME" names its session; "ping" answers "pong"; end of input
// stops it.
#include <optional>
#include <string>

#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/layout_console.hpp"
#include "src/ui/main_window/testing/layout_engine.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/main_window/testing/template_watch.hpp"

using namespace ui;
using main_window::testing::layout_state;

int main() {
  shell::testing::TempHome home("cv-layout-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  auto window =
      std::make_shared<main_window::testing::HostWindow>([] { shell::testing::say("reveal"); });
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport),
                                        {.window = window}))
    return 1;
  std::optional<connection::testing::StandIn> engine;
  main_window::testing::TemplateWatches watches;
  host.run([&](const std::string& line) {
    if (engine && main_window::testing::layout_line(*engine, line)) return;
    if (line.rfind("populate", 0) == 0 && !engine) {
      const auto channels = line.size() > 9 ? std::stoul(line.substr(9)) : 16ul;
      engine.emplace(host.loop, transport->accept_next(),
                     layout_state(static_cast<std::uint32_t>(channels)));
      engine->echo = "cmd";
      // The performance page asks for the loads as it opens and every 2 s after; the Sessions
      // screen and its partial dialogs read a session file.
      engine->answer = [&engine, &watches, &host, channels](const proto::Command& c) {
        return main_window::testing::layout_answer(*engine, watches, c, host.loop.now(),
                                                   static_cast<std::uint32_t>(channels));
      };
      engine->on_turn = [&engine, &watches, &host] { watches.tick(*engine, host.loop.now()); };
      engine->start(4242);
      for (auto& n : main_window::testing::layout_notices())
        engine->conn->delta(proto::delta::Notice{std::move(n)});
    }
  });
  return 0;
}
