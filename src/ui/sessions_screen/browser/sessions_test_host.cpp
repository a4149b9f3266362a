// The main window's root served by HttpShell for the Sessions screen's browser test, against
// a stand-in engine: three channels, a folder of sessions, one of them named with markup. The
// stand-in carries out every command with the model's check, answers each PeekSession with
// the file's state, and prints "sent <command JSON>" for each. Standard input "band" gives
// the console and every file 40 channels of a band (names alike but for their last word) and a
// file more, Shows/Tuesday. Prints "URL <address>" first; end of input stops it.
#include <memory>

#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
proto::Strip strip(std::uint32_t id, std::string name) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = std::move(name);
  return s;
}

proto::MixerState desk_state() {
  proto::MixerState s;
  s.layers.emplace_back();
  s.strips = {strip(1, "Vox"), strip(2, "Bass"), strip(3, "Gtr"), strip(4, "Keys")};
  s.next_id = 5;
  s.layers[0].slots = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  s.sessions = {{"Shows", true},
                {"Shows/<img src=x onerror=alert(1)>", false},
                {"Shows/Monday", false},
                {"Shows/Sunday", false}};
  s.session.name = "Shows/Sunday";
  return s;
}

// The band: 40 channels on three layers, pairs named alike but for their last word.
proto::MixerState band_state() {
  auto s = desk_state();
  const char* names[] = {"Kick In",        "Kick Out",  "Snare Top",  "Snare Bottom",
                         "Hi-Hat",         "Rack Tom",  "Floor Tom",  "Overhead Left",
                         "Overhead Right", "Bass DI",   "Bass Amp",   "Guitar Left",
                         "Guitar Right",   "Keys Left", "Keys Right", "Lead Vocal"};
  s.strips.clear();
  s.layers.assign(3, proto::Layer{});
  for (std::uint32_t id = 1; id <= 40; ++id) {
    s.strips.push_back(strip(id, id <= 16 ? names[id - 1] : "Vocal " + std::to_string(id - 15)));
    s.channel_list.push_back(proto::StripId{id});
    s.layers[(id - 1) / 16].slots.push_back(proto::StripId{id});
  }
  s.next_id = 41;
  s.sessions.push_back({"Shows/Tuesday", false});
  return s;
}

// Every file: the console's strips, the first one louder.
proto::MixerState file(proto::MixerState f) {
  f.strips[0].fader_db = -6.0f;
  f.recall_fade = 2000;
  return f;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-sessions-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk_state());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;
  engine.echo = "sent";
  auto files = file(desk_state());
  engine.answer = [&engine, &files](const proto::Command& c) {
    const auto* p = std::get_if<proto::cmd::PeekSession>(&c);
    if (p)
      engine.conn->delta(proto::delta::SessionPeek{
          p->path, std::make_shared<const proto::MixerState>(files), std::nullopt});
    return p != nullptr;
  };
  engine.start();
  host.run([&](const std::string& line) {
    if (line != "band") return;
    engine.state = band_state();
    files = file(engine.state);
    engine.conn->snapshot(engine.state);
  });
  return 0;
}
