// The main window's root served by HttpShell for the Strip page's browser test, against a
// stand-in engine that carries out every command with the model's check and answers 150 ms
// late. Standard input: "strip" opens the Edit view on Kick's Strip page; "name <id>" prints
// "name <id> <JSON text>" with the engine's name of that strip; "ping" answers "pong". Prints
// "URL <address>" first; end of input stops it.
#include "src/serde/serde.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;
using shell::testing::say;

// One layer: Kick and Tom in the template Drums (whose strips route to Vox's), Snare, Hat;
// the template Vox; a control strip; a second layer with the lead vocal.
proto::MixerState desk() {
  proto::MixerState s;
  s.layers = {proto::Layer{"Band", {}}, proto::Layer{"Vox", {}}};
  s.templates = {proto::Template{.id = 1, .name = "Drums", .auto_to = {2}},
                 proto::Template{.id = 2, .name = "Vox"}};
  std::uint32_t id = 1;
  for (const char* name : {"Kick", "Snare", "Tom 1", "Hat", "Lead Vox", "Drums VCA"}) {
    proto::Strip strip;
    strip.id = StripId{id++};
    strip.name = name;
    s.strips.push_back(std::move(strip));
  }
  s.strips[0].template_ = 1;
  s.strips[0].color = 4;
  s.strips[0].icon = 13;
  s.strips[2].template_ = 1;
  s.strips[4].template_ = 2;
  s.strips[5].group = proto::Group{};
  s.strips[0].groups = {StripId{6}};
  for (std::uint32_t i = 1; i <= 4; ++i) s.layers[0].slots.push_back(StripId{i});
  s.layers[1].slots = {StripId{5}};
  s.next_id = id;
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-strip-page-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk());
  std::optional<main_window::RootValues> values;
  if (!main_window::testing::serve_root(
          host, main_window::testing::fake_link(transport), {.provide = [&](vdom::Root& root) {
            root.scope().provide(
                main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
          }}))
    return 1;
  engine.delay = std::chrono::milliseconds(150);
  engine.start();

  host.run([&](const std::string& line) {
    if (line == "strip" && values)
      values->settings.edit(StripId{1}, settings::Section{settings::section::Strip{}});
    if (line.rfind("name ", 0) == 0) {
      const StripId id{static_cast<std::uint32_t>(std::stoul(line.substr(5)))};
      const auto* s = proto::find_strip(engine.state.strips, id);
      say(line + " " + serde::to_json(s ? s->name : std::string("<none>")));
    }
  });
  return 0;
}
