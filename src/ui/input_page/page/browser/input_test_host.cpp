// The main window's root served by HttpShell for the Input page's browser test, against a
// stand-in engine that carries out every command with the model's check and prints
// "sent <command JSON>" for each: a 64-input device "Desk 64" and three strips on the first
// layer, the second named like markup. Standard input "meter <level>" sends a meter frame with
// every input at that level; "ping" answers "pong". Prints "URL <address>" first; end of
// input stops it.
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;

proto::MixerState desk() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk 64"};
  s.device_state =
      proto::device_state::Open{.rate = 48000, .inputs = 64, .outputs = 8, .block = 64};
  s.layers = {proto::Layer{"Band", {}}};
  std::uint32_t id = 1;
  for (const char* name : {"Kick", "<img src=x onerror=alert(1)>", "Snare"}) {
    proto::Strip strip;
    strip.id = StripId{id};
    strip.name = name;
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back(StripId{id});
    s.layers[0].slots.push_back(StripId{id});
    ++id;
  }
  s.next_id = id;
  s.next_conn = 1;
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-input-page-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine.echo = "sent";
  engine.start();

  host.run([&](const std::string& line) {
    if (line.rfind("meter ", 0) == 0) {
      proto::Meters m;
      m.inputs = proto::DeviceLevels{"dev", std::vector<float>(64, std::stof(line.substr(6)))};
      engine.conn->push(proto::to_ui::Meters{std::move(m)});
    }
  });
  return 0;
}
