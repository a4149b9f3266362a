// The main window's root served by HttpShell for the inputs popup's browser test, against a
// stand-in engine: a 16-input device (the argument is its id, "aoip:1" by default) with the
// aliases "Stage" (inputs 1–8, behind a writing console link, preamps online at 30 dB) and
// "Side" (9–16). The stand-in carries out every command with the model's check and plays the
// console's answer to SetGain and SetPhantom; it prints "sent <command JSON>" for each.
// Standard input "meter <level>" sends a meter frame with every input at that level;
// "ping" answers "pong". Prints "URL <address>" first; end of input stops it.
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;

proto::MixerState stage(const std::string& device) {
  proto::MixerState s;
  if (device == "aoip:1") {
    proto::AoipConfig e;
    e.id = 1;
    e.name = "Stage Rack";
    e.receives = {
        proto::AoipRx{.group = proto::Ipv4{{239, 1, 1, 1}}, .port = 5004, .channels = 16}};
    s.endpoints.push_back(e);
  }
  s.device = proto::DeviceInfo{device, "Stage Rack"};
  s.device_state =
      proto::device_state::Open{.rate = 48000, .inputs = 16, .outputs = 2, .block = 64};
  s.aliases = {{.id = 1, .device = device, .name = "Stage", .inputs = std::pair{1, 8}},
               {.id = 2, .device = device, .name = "Side", .inputs = std::pair{9, 16}}};
  s.preamp_links = {{.alias = 1, .name = "FOH", .writes = true}};
  for (std::uint16_t c = 0; c < 8; ++c) {
    proto::Amp a;
    a.group = "A";
    a.input = static_cast<std::uint16_t>(c + 1);
    a.gain_db = 30.0f;
    a.range = {0.0f, 60.0f, 1.0f};
    a.phantom = c == 2;
    s.preamps.push_back(proto::Preamp{
        .port = proto::HwPort{device, c},
        .alias = 1,
        .online = true,
        .source = c == 0 ? "<img src=x onerror=alert(1)>" : "Vox " + std::to_string(c + 1),
        .amp = a});
  }
  s.preamp_values = {{proto::HwPort{device, 3}, {.gain_db = 24.0f}}};
  return s;
}

// The console's report after a write reached it.
std::optional<proto::Delta> console_answer(const proto::MixerState& s, const proto::Command& c) {
  auto list = s.preamps;
  bool changed = false;
  for (auto& p : list) {
    if (!p.amp) continue;
    auto hit = [&](const std::vector<proto::HwPort>& ports) {
      return std::any_of(ports.begin(), ports.end(), [&](const proto::HwPort& x) {
        return x.device == p.port.device && x.channel == p.port.channel;
      });
    };
    if (const auto* g = std::get_if<proto::cmd::SetGain>(&c); g && hit(g->ports)) {
      p.amp->gain_db = std::clamp(g->gain_db, p.amp->range[0], p.amp->range[1]);
      changed = true;
    }
    if (const auto* ph = std::get_if<proto::cmd::SetPhantom>(&c); ph && hit(ph->ports)) {
      p.amp->phantom = ph->on;
      changed = true;
    }
  }
  if (!changed) return std::nullopt;
  return proto::Delta{proto::delta::Preamps{std::move(list)}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string device = argc > 1 ? argv[1] : "aoip:1";
  shell::testing::TempHome home("cv-inputs-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), stage(device));
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine.echo = "sent";
  engine.answer = [&engine](const proto::Command& c) {
    engine.carry_out(c);
    if (auto d = console_answer(engine.state, c)) {
      proto::apply(engine.state, *d);
      engine.conn->delta(std::move(*d));
    }
    return true;
  };
  engine.start();

  host.run([&](const std::string& line) {
    if (line.rfind("meter ", 0) == 0) {
      proto::Meters m;
      m.inputs = proto::DeviceLevels{device, std::vector<float>(16, std::stof(line.substr(6)))};
      engine.conn->push(proto::to_ui::Meters{std::move(m)});
    }
  });
  return 0;
}
