// The main window's root served by HttpShell for the Devices and Delay Groups tabs' browser
// test, against a stand-in engine: a master whose name is markup, an open follower, a spare
// interface, one network adapter, a delay group. The stand-in carries out every command with
// the model's check and prints "sent <command JSON>" for each. Standard input "hold" keeps
// the answers back until "release"; "ping" answers "pong". Prints "URL <address>" first; end
// of input stops it. With the argument "endpoint" the master is instead an AES67 endpoint
// with two aliases, a stream and a console named with markup, and live packet counters.
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
namespace ds = proto::device_state;

proto::MixerState stage() {
  proto::MixerState s;
  const proto::DeviceInfo desk{"desk", "<img src=x onerror=alert(1)>"};
  s.devices = {desk, {"stage", "Stage Box"}, {"spare", "Spare"}};
  s.device = desk;
  s.device_state = ds::Open{48000, 8, 16, 64};
  s.secondaries = {proto::Secondary{{"stage", "Stage Box"}, proto::Clock::DriftCorrected}};
  s.secondary_states = {proto::SecondaryState{"stage", ds::Open{48000, 16, 8, 64}, 96, 96}};
  s.network.ifaces = {proto::NetIface{"eth0", proto::Ipv4::of(192, 168, 1, 20), false}};
  s.network.host = "studio";
  proto::DelayGroup g;
  g.name = "Wedges";
  g.budget.ms = 3;
  g.outputs = {{"desk", 0}, {"desk", 1}};
  s.groups = {g};
  return s;
}

// The master is AES67 endpoint 1: 16 inputs from one stream, aliases A (1-4) and B (5-8).
proto::MixerState endpoint_stage() {
  proto::MixerState s;
  const std::string markup = "<img src=x onerror=alert(1)>";
  proto::AoipConfig e;
  e.id = 1;
  e.name = "Stage";
  e.iface = proto::Ipv4::of(192, 168, 1, 20);
  e.receives = {proto::AoipRx{proto::Ipv4::of(239, 69, 0, 9), 5004, 16, "Kit", {}}};
  e.transmits = {proto::AoipTx{"Mix", proto::Ipv4::of(239, 69, 1, 1), 5004, 2}};
  s.endpoints = {e};
  s.device = e.device();
  s.device_state = ds::Open{48000, 16, 2, 48};
  s.network.ifaces = {proto::NetIface{"eth0", proto::Ipv4::of(192, 168, 1, 20), false}};
  s.network.host = "studio";
  const auto announced = [](std::string name, std::uint8_t g) {
    proto::NetStream n;
    n.name = std::move(name);
    n.origin = proto::Ipv4::of(192, 168, 1, 50);
    n.group = proto::Ipv4::of(239, 69, 0, g);
    n.port = 5004;
    n.channels = 2;
    n.encoding = "L24";
    n.rate = 48000;
    return n;
  };
  s.network.streams = {announced(markup, 30), announced("Stage Box", 20)};
  s.aliases = {proto::DeviceAlias{1, "aoip:1", "A", proto::AliasRange{1, 4}, std::nullopt},
               proto::DeviceAlias{2, "aoip:1", "B", proto::AliasRange{5, 8}, std::nullopt}};
  // A patch from A's first input can move with A.
  proto::Connection c;
  c.id = proto::ConnId{1};
  c.from = proto::source::Hw{proto::HwPort{"aoip:1", 0, proto::Width::Mono}};
  c.to = proto::dest::Hw{proto::HwPort{"aoip:1", 0, proto::Width::Mono}};
  s.connections = {c};
  s.consoles = {proto::ConsoleInfo{"W1", markup, "wing", "3.0", proto::Ipv4::of(192, 168, 1, 80)}};
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const bool endpoint = argc > 1 && std::string_view(argv[1]) == "endpoint";
  shell::testing::TempHome home("cv-devices-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto& loop = host.loop;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(loop, transport->accept_next(),
                                      endpoint ? endpoint_stage() : stage());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine.echo = "sent";
  engine.start();
  // The endpoint's counters: 1000 packets a second on its received stream, 3 concealed.
  std::uint64_t tick = 0;
  std::function<void()> count = [&] {
    proto::Meters m;
    proto::DeviceMeter d;
    d.id = "aoip:1";
    ++tick;
    d.flows = {proto::FlowMeter{tick * 100, 3, 850}};
    d.streams = {tick * 100};
    d.packets = tick * 100;
    d.tx_packets = tick * 100;
    m.devices = {d};
    engine.conn->push(proto::to_ui::Meters{std::move(m)});
    loop.post_after(std::chrono::milliseconds(100), count);
  };
  if (endpoint) loop.post(count);

  host.run([&](const std::string& line) {
    if (line == "hold") engine.holding = true;
    if (line == "release") engine.holding = false;
  });
  return 0;
}
