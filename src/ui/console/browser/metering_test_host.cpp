// The main window's root served by HttpShell on a console of N strips (first argument,
// default 64) whose meters move at the engine's meter tick, for the console page's soak and
// bench/console_trace.mjs; "--dynamics" (second argument) has every strip's gate, compressor
// and de-esser on and reducing.
// Prints "URL <address>"; standard input "ping" answers "pong"; end of input stops it.
#include <string>

#include "src/ui/main_window/testing/metering_console.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

int main(int argc, char** argv) {
  using namespace ui;
  const auto strips = static_cast<std::uint32_t>(argc > 1 ? std::stoul(argv[1]) : 64);
  const bool dynamics = argc > 2 && std::string(argv[2]) == "--dynamics";
  shell::testing::TempHome home("cv-console-meters");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  auto engine = transport->accept_next();
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine->hello(1, 1);
  engine->snapshot(main_window::testing::metering_console(strips, dynamics));
  auto metering = main_window::testing::serve_meters(host.loop, engine, strips, dynamics);
  host.run([](const std::string&) {}, {}, std::chrono::hours(2));
  *metering = false;
  return 0;
}
