// The main window's root served by HttpShell for the Devices and Delay Groups tabs' browser
// test, against a stand-in engine: a master whose name is markup, an open follower, a spare
// interface, one network adapter, a delay group. The stand-in carries out every command with
// the model's check and prints "sent <command JSON>" for each. Standard input "hold" keeps
// the answers back until "release"; "ping" answers "pong". Prints "URL <address>" first; end
// of input stops it.
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/serde/serde.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using shell::testing::say;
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

}  // namespace

int main() {
  shell::testing::TempHome home("cv-devices-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto& loop = host.loop;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  auto engine = transport->accept_next();
  proto::MixerState state = stage();
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine->hello(1, 1);
  engine->snapshot(state);

  bool holding = false;
  std::vector<proto::Command> held;
  std::function<void()> serve = [&] {
    for (const auto& c : engine->sent) {
      say("sent " + serde::to_json(c));
      held.push_back(c);
    }
    engine->sent.clear();
    if (!holding) {
      for (const auto& c : held) {
        auto out = proto::delta_for(state, c);
        if (!out.has_delta()) continue;
        proto::apply(state, out.delta());
        engine->delta(out.delta());
      }
      held.clear();
    }
    loop.post_after(std::chrono::milliseconds(5), serve);
  };
  loop.post(serve);

  host.run([&](const std::string& line) {
    if (line == "hold") holding = true;
    if (line == "release") holding = false;
  });
  return 0;
}
