// The main window's root served by HttpShell for the General page's browser test, against a
// stand-in engine on a computer that can never run the Intel host: no plug-in found yet, the
// host's reason set, Intel plug-ins off. The stand-in carries out every command with the
// model's check and prints "sent <command JSON>" for each. Prints "URL <address>" first; end
// of input stops it.
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;

proto::MixerState stage() {
  proto::MixerState s;
  s.block_size = 128;
  s.intel_host_why = "this build of Corvalune has no Intel host";
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-general-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto& loop = host.loop;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(loop, transport->accept_next(), stage());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine.echo = "sent";
  engine.start();
  host.run([](const std::string&) {});
  return 0;
}
