// The main window's root served by HttpShell for the Outputs page's browser test, against a
// stand-in engine that carries out every command with the model's check and prints
// "sent <command JSON>" for each. Kick sends to two device outputs (at −10 and −20 dB), to
// Snare at −∞ and through two send strips, one named like markup; Snare is fed a device
// input, Kick and a solo bus. Standard input "all" turns the console's all-faders mode on;
// "hold <ms>" says "held" and holds the UI's loop that long (no timer runs, so a popup opened
// just before stays unarmed while the test presses it); "ping" answers "pong". Prints
// "URL <address>" first; end of input stops it.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;
using shell::testing::say;

// The few records the desk is made of.
namespace rt {
proto::Strip channel(std::uint32_t id, std::string name) {
  proto::Strip s;
  s.id = StripId{id};
  s.name = std::move(name);
  return s;
}
proto::Strip send_strip(std::uint32_t id, std::uint32_t owner) {
  auto s = channel(id, "");
  s.send_of = StripId{owner};
  return s;
}
proto::HwPort port(std::string device, std::uint16_t ch) {
  return proto::HwPort{std::move(device), ch, proto::Width::Mono};
}
proto::Connection route(std::uint32_t id, std::uint32_t from, std::uint32_t to, proto::Send send) {
  return proto::Connection{proto::ConnId{id}, proto::source::Strip{StripId{from}, std::move(send)},
                           proto::dest::Strip{StripId{to}}};
}
proto::Connection to_port(std::uint32_t id, std::uint32_t from, proto::HwPort out,
                          proto::Send send) {
  return proto::Connection{proto::ConnId{id}, proto::source::Strip{StripId{from}, std::move(send)},
                           proto::dest::Hw{std::move(out)}};
}
proto::Connection from_port(std::uint32_t id, proto::HwPort in, std::uint32_t to) {
  return proto::Connection{proto::ConnId{id}, proto::source::Hw{std::move(in)},
                           proto::dest::Strip{StripId{to}}};
}
proto::Connection from_solo(std::uint32_t id, std::uint8_t bus, proto::Dest to) {
  return proto::Connection{proto::ConnId{id}, proto::source::Solo{bus}, std::move(to)};
}
}  // namespace rt

proto::MixerState desk() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 8, .block = 64};
  s.layers = {proto::Layer{"Band", {}}};
  for (std::uint32_t id : {1u, 4u, 5u}) {
    auto strip = rt::channel(id, id == 1 ? "Kick" : id == 4 ? "Snare" : "Vox");
    s.strips.push_back(strip);
    s.channel_list.push_back(StripId{id});
    s.layers[0].slots.push_back(StripId{id});
  }
  auto odd = rt::send_strip(2, 1);
  odd.name = "<img src=x onerror=alert(1)>";
  auto bus = rt::send_strip(3, 1);
  bus.name = "Bus B";
  s.strips.push_back(odd);
  s.strips.push_back(bus);
  s.connections = {
      rt::to_port(10, 1, rt::port("dev", 0), proto::send::Post{-10.0f}),
      rt::to_port(11, 1, rt::port("dev", 1), proto::send::Post{-20.0f}),
      rt::route(12, 1, 4, proto::send::Post{-90.0f}),
      rt::route(13, 1, 2, proto::send::Pre{proto::tap::PreFader{}, 0.0f, true, true}),
      rt::to_port(14, 2, rt::port("dev", 2), proto::send::Post{0.0f}),
      rt::route(15, 1, 3, proto::send::Post{0.0f}),
      rt::to_port(16, 3, rt::port("dev", 3), proto::send::Post{-6.0f}),
      rt::to_port(17, 3, rt::port("dev", 4), proto::send::Post{-6.0f}),
      rt::from_port(18, rt::port("dev", 5), 4),
      rt::from_solo(19, 0, proto::dest::Strip{StripId{4}}),
  };
  s.next_id = 6;
  s.next_conn = 20;
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-output-page-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk());
  // The root's console modes, which the host's "all" line turns to all faders.
  std::optional<ui::app::console::Modes> modes;
  main_window::testing::RootParts parts;
  parts.provide = [&](vdom::Root& r) {
    r.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { modes = v.modes; }});
  };
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport),
                                        std::move(parts)))
    return 1;
  engine.echo = "sent";
  engine.start();

  host.run([&](const std::string& line) {
    if (line == "all" && modes) modes->all_faders.set(true);
    if (line.starts_with("hold ")) {
      say("held");
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(line.substr(5))));
    }
  });
  return 0;
}
