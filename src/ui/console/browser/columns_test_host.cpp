// The strip columns' controls served by HttpShell for the browser tests. Without arguments:
// four columns' knobs and fader blocks (A 0, B −10, C −90, D +5 dB; A sends into a bus) with
// an all-faders switch, over a mirror that a stand-in engine keeps: every command the page
// sends is carried out on its state and printed as "cmd <json>". Standard input "sends"
// turns the knobs to the selected strip A's sends. With "console": the main window's root
// against the same kind of engine, on a populated console, for the stand-in Console page.
// Prints "URL <address>" first; "ping" answers "pong"; "flush" prints the commands queued so far,
// then "flushed"; "comp <dB>" has Kick In's compressor report that reduction on every turn;
// end of input stops it.
#include <optional>

#include "src/proto/testing/check_testing.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/console/testing/column_page.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/recorder/recorder.hpp"
#include "src/ui/soft/controls.hpp"
#include "src/ui/strip_files/strip_files.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using shell::testing::say;
namespace ct = proto::check_testing;

proto::Strip at(std::uint32_t id, std::string name, float db) {
  auto s = ct::strip(id, std::move(name));
  s.fader_db = db;
  return s;
}

proto::MixerState columns_state() {
  auto m = ct::fresh();
  m.strips = {at(1, "A", 0), at(2, "B", -10), at(3, "C", -90), at(4, "D", 5), at(20, "Bus", 0)};
  m.strips[0].width = proto::Width::Stereo;
  m.layers[0].slots = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}};
  m.connections = {ct::route(30, 1, 20, proto::send::Post{-20})};
  m.next_id = 21;
  m.next_conn = 31;
  return m;
}

// A console as a person meets it: named and coloured strips, a group, a bus with sends, a
// muted strip, icons and a name that must stay text.
proto::MixerState console_state() {
  auto m = ct::fresh();
  const char* names[] = {"Kick In", "Snare", "Hi Hat",   "Bass DI",
                         "Gtr 2",   "Keys",  "Lead Vox", "<img src=x onerror=alert(1)>"};
  const float levels[] = {-3, -6, -12, 0, -9.5f, -90, 2.5f, -20};
  for (std::uint32_t i = 0; i < 8; ++i) {
    auto s = at(i + 1, names[i], levels[i]);
    s.pan = (static_cast<float>(i) - 3.5f) / 5.0f;
    s.color = static_cast<std::uint8_t>(i % 4 + 1);
    s.icon = static_cast<std::uint8_t>(i * 7);
    m.strips.push_back(s);
    m.layers[0].slots.push_back(s.id);
    m.channel_list.push_back(s.id);
  }
  m.strips[0].section.comp.on = true;
  m.strips[1].mute = true;
  m.strips[3].width = proto::Width::Stereo;
  m.strips[3].invert = true;
  m.strips[3].delay = proto::delay::Ms{0.5f};
  m.strips[3].late = proto::late::Auto{};
  auto drums = proto::routing_testing::control(9, proto::Group{}, "Drums");
  drums.mute = true;
  drums.color = 4;
  m.strips.push_back(drums);
  for (int i = 0; i < 3; ++i) m.strips[i].groups = {proto::StripId{9}};
  m.strips[1].groups = {proto::StripId{9}};
  m.strips.push_back(at(20, "Monitor", 0));
  // The console page shows what stands on a slot.
  m.layers[0].slots.push_back(proto::StripId{9});
  m.layers[0].slots.push_back(proto::StripId{20});
  m.connections = {ct::route(30, 1, 20, proto::send::Post{-20}),
                   ct::route(31, 7, 20, proto::send::Post{-6})};
  m.next_id = 21;
  m.next_conn = 32;
  return m;
}

vdom::VNode columns_app() {
  const auto& engine = vdom::use_context<connection::Engine>();
  const auto topology = ui::app::console::use_topology(engine.keyed);
  vdom::use_context_provider<ui::app::console::Topology>(
      [&] { return ui::app::console::Topology{topology}; });
  vdom::use_context_provider<ui::app::console::Modes>([] { return ui::app::console::Modes{}; });
  vdom::use_context_provider<ui::app::console::Gestures>(
      [] { return ui::app::console::Gestures{}; });
  vdom::use_context_provider<ui::app::console::JustDone>(
      [] { return ui::app::console::JustDone{}; });
  vdom::use_context_provider<recorder::ScreenState>([] { return recorder::ScreenState{}; });
  vdom::use_context_provider<strip_files::MenuState>([] { return strip_files::MenuState{}; });
  vdom::use_context_provider<soft::Controls>([] { return soft::Controls{}; });
  vdom::use_context_provider<ui::app::scenes::Scenes>([] { return ui::app::scenes::Scenes{}; });
  return vdom::component(console::testing::column_page);
}

}  // namespace

int main(int argc, char** argv) {
  const bool console = argc > 1 && std::string(argv[1]) == "console";
  shell::testing::TempHome home("cv-columns-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn stand_in(host.loop, transport->accept_next(),
                                        console ? console_state() : columns_state());
  rx::Scope owner;
  settings::SettingsStore store{settings::Settings{}, [](const settings::Settings&) {}};
  std::optional<connection::Engine> engine;
  if (console) {
    if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport)))
      return 1;
  } else {
    if (!host.serve(main_window::head())) return 1;
    alert::AlertStore alerts(owner);
    engine = connection::make_engine(owner, notices::Notices{}, alerts,
                                     main_window::testing::fake_link(transport));
    console::testing::PAGE_SHOWS.set(
        {{proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{4}}});
    host.root =
        std::make_unique<vdom::Root>(vdom::component(columns_app), host.shell->sink(), &host.loop);
    host.root->scope().provide(*engine);
    host.root->scope().provide(store);
    host.root->scope().provide(alerts);
    host.root->eval("document.body.className = 'dark ';");
    host.root->mount();
  }
  stand_in.echo = "cmd";
  // Kick In's compressor reduction in dB, sent on every turn once set: a single frame would
  // count as gone after a second.
  std::optional<float> comp_db;
  stand_in.on_turn = [&] {
    if (!comp_db) return;
    proto::Meters m;
    m.sections = {{proto::StripId{1}, proto::SectionMeter{.comp_db = *comp_db}}};
    stand_in.conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
  };
  stand_in.start();

  host.run([&](const std::string& line) {
    // Every command queued so far printed before the answer, without waiting for the tick.
    if (line == "flush") {
      stand_in.serve_now();
      say("flushed");
    }
    if (line.rfind("comp ", 0) == 0) comp_db = std::stof(line.substr(5));
    if (line == "sends") {
      store.select_strip(proto::StripId{1});
      store.set_rotary_mode(proto::RotaryMode::Send);
    }
  });
  return 0;
}
