// The main window's root served by HttpShell for the levels page's browser tests, soak and
// frame-time bench: a stand-in engine holds a console with templates, aliases, a follower,
// input and output routes (one strip named as mark-up), and sends a meter frame every 20 ms
// whose levels move. Prints "URL <address>" first, then "sent <command>" for each WatchOutputs
// and WatchMeters the page sends. Standard input "ping" answers "pong"; "hold <level>" holds
// every level at that linear value (for exact readings), a negative one lets them move again;
// end of input stops it.
#include <cmath>

#include "src/serde/api.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using shell::testing::say;

proto::Connection in(std::uint32_t id, proto::HwPort port, std::uint32_t strip) {
  return {proto::ConnId{id}, proto::source::Hw{std::move(port)},
          proto::dest::Strip{proto::StripId{strip}}};
}
proto::Connection out(std::uint32_t id, std::uint32_t strip, proto::HwPort port) {
  return {proto::ConnId{id}, proto::source::Strip{proto::StripId{strip}, proto::send::Post{}},
          proto::dest::Hw{std::move(port)}};
}

proto::MixerState console_state() {
  proto::MixerState s;
  s.layers.emplace_back();
  s.device = proto::DeviceInfo{"desk", "Desk"};
  s.device_state = proto::device_state::Open{48000, 8, 8, 256};
  s.secondaries = {{{"box", "Stage Box"}}};
  s.devices = {{"desk", "Desk"}, {"box", "Stage Box"}};
  s.aliases = {{1, "box", "Stage", proto::AliasRange{1, 8}, proto::AliasRange{1, 8}}};
  proto::Template drums;
  drums.id = 4;
  drums.name = "Drums";
  s.templates.push_back(drums);
  const char* names[] = {
      "Kick In", "Snare Top", "Bass DI", "Lead Vox", "<img src=x onerror=alert(1)>", "Keys"};
  for (std::uint32_t i = 0; i < 6; ++i) {
    proto::Strip strip;
    strip.id = {i + 1};
    strip.name = names[i];
    strip.color = static_cast<std::uint8_t>(i);
    if (i < 2) strip.template_ = 4;
    if (i == 5) strip.width = proto::Width::Stereo;
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i + 1});
  }
  proto::Strip mon;
  mon.id = {7};
  mon.name = "Vox Mon";
  mon.send_of = proto::StripId{4};
  s.strips.push_back(mon);
  s.next_id = 8;
  using proto::HwPort;
  s.connections = {in(1, HwPort{"desk", 0}, 1),
                   in(2, HwPort{"desk", 1}, 2),
                   in(3, HwPort{"box", 0}, 3),
                   in(4, HwPort{"box", 1}, 4),
                   in(5, HwPort{"desk", 2}, 5),
                   in(6, HwPort{"box", 2, proto::Width::Stereo}, 6),
                   out(7, 1, HwPort{"desk", 0, proto::Width::Stereo}),
                   out(8, 4, HwPort{"desk", 2}),
                   out(9, 7, HwPort{"box", 0}),
                   out(10, 6, HwPort{"box", 4, proto::Width::Stereo})};
  s.next_conn = 11;
  return s;
}

// Levels that move: each key its own slow wave between about −40 and 0 dBFS.
float wave(double t, int k) {
  const double db = -20 + 20 * std::sin(t * (0.7 + 0.13 * k) + k);
  return static_cast<float>(std::pow(10.0, db / 20));
}

proto::Meters frame(double t, std::optional<float> hold) {
  proto::Meters m;
  const auto level = [&](int k) { return hold ? *hold : wave(t, k); };
  for (std::uint32_t c = 1; c <= 10; ++c)
    m.connections.push_back({proto::ConnId{c}, {level(c), level(c + 20)}});
  for (std::uint32_t s = 1; s <= 7; ++s)
    m.strips.push_back({proto::StripId{s}, {level(s + 40), level(s + 50)}});
  m.outputs = {{"desk", {level(60), level(61), level(62), level(63)}},
               {"box", {level(64), level(65), level(66), level(67), level(68), level(69)}}};
  return m;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-levels-page");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), console_state());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;

  // Its console stays as it is: the page's commands are printed, none carried out.
  const auto start = std::chrono::steady_clock::now();
  std::optional<float> hold;
  engine.period = std::chrono::milliseconds(20);
  engine.on_sent = [](const proto::Command& c) {
    if (std::holds_alternative<proto::cmd::WatchOutputs>(c) ||
        std::holds_alternative<proto::cmd::WatchMeters>(c))
      say("sent " + serde::to_json(c));
  };
  engine.answer = [](const proto::Command&) { return true; };
  engine.on_turn = [&] {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    engine.conn->push(proto::ToUi{proto::to_ui::Meters{frame(t.count(), hold)}});
  };
  engine.start();

  host.run(
      [&](const std::string& line) {
        if (line.rfind("hold ", 0) == 0) {
          const float v = std::stof(line.substr(5));
          hold = v < 0 ? std::nullopt : std::optional<float>(v);
        }
      },
      {}, std::chrono::hours(2));
  return 0;
}
