// The main window's root served by HttpShell for the soft controls' browser test, over a
// stand-in engine that carries out every command the page sends on its state and prints
// "cmd <json>". The console has soft buttons bound (a momentary Solo, a Mute, a Tap) and a
// custom rotary on a fader with a push; a strip, a layer and a plug-in parameter carry a name
// that must stay text. Standard input: "console" shows the console with custom rotaries,
// "mapping" the mapping page with the markup strip picked. Prints "URL <address>" first.
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/page.hpp"

namespace {

using namespace ui;
namespace ct = proto::check_testing;
namespace t = proto::target;

const char* kMarkup = "<img src=x onerror=alert(1)>";

proto::MixerState console_state() {
  auto m = ct::fresh();
  const char* names[] = {"Kick", "Snare", kMarkup, "Bass"};
  for (std::uint32_t i = 0; i < 4; ++i) {
    auto s = ct::strip(i + 1, names[i]);
    s.fader_db = -6.0f * static_cast<float>(i);
    m.strips.push_back(s);
    m.layers[0].slots.push_back(s.id);
    m.channel_list.push_back(s.id);
  }
  m.layers[0].name = kMarkup;
  m.strips[2].inserts = {
      proto::InsertKind{proto::insert::Vst3{.path = "/p/Verb.vst3", .name = "Verb"}}};
  proto::ParamList list{proto::StripId{3}, 0, *m.strips[2].inserts[0], {}};
  list.params = {proto::ParamInfo{.id = 1, .title = kMarkup, .steps = 1, .value = 0.0},
                 proto::ParamInfo{.id = 2, .title = "Size", .value = 0.4, .text = "40 %"}};
  m.params = {list};
  const auto who = [](std::uint32_t id) {
    return proto::Who{proto::who::Strip{proto::StripId{id}}};
  };
  m.controls = {
      {proto::place::Soft{0}, t::Solo{who(1)}, true, false, ""},
      {proto::place::Soft{1}, t::Mute{who(2)}, false, false, ""},
      {proto::place::Soft{2}, t::Tap{}, false, false, ""},
      {proto::place::Soft{3}, t::Mute{who(3)}, false, false, ""},
      {proto::place::Soft{4}, t::Layer{proto::layer_to::Layer{0}, false}, false, false, ""},
      {proto::place::Rotary{0}, t::Fader{who(1)}, false, false, ""},
      {proto::place::Push{0}, t::Mute{who(1)}, false, false, "Kick cut"},
      {proto::place::Rotary{2}, t::Plugin{who(3), 0, 2, *proto::plugin_key(m.strips[2].inserts[0])},
       false, false, ""},
  };
  m.tempo_bpm = 120.0f;
  m.next_id = 5;
  return m;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-soft-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), console_state());
  std::optional<main_window::RootValues> values;
  const bool served = main_window::testing::serve_root(
      host, main_window::testing::fake_link(transport), {.provide = [&](vdom::Root& root) {
        root.scope().provide(
            main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
      }});
  if (!served) return 1;
  engine.echo = "cmd";
  engine.start();

  host.run([&](const std::string& line) {
    if (!values) return;
    using S = settings::Settings;
    if (line == "console") {
      values->settings.set_rotary_mode(proto::RotaryMode::Custom);
      values->settings.field<&S::view>().set(settings::View::Console);
    }
    if (line == "mapping") {
      values->soft_controls.picked_place.set(proto::place::Soft{3});
      values->soft_controls.picked_what.set(soft::what::Strip{proto::StripId{3}});
      values->settings.set_layout_tab(settings::LayoutTab::SoftControls);
      values->settings.field<&S::view>().set(settings::View::Layout);
    }
  });
  return 0;
}
