// The main window's root served by HttpShell for the drag lists' browser test, over a mirror
// that a stand-in engine keeps: every command the page sends is carried out on its state and
// printed as "cmd <json>". Strip 1 "Kick" has two inserts; a strip and a layer are named as
// markup. Standard input: "reorder" turns the layer reorder on, "layer" prints "layer <n>",
// the settings' current layer. Prints "URL <address>" first; "ping" answers "pong".
#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/stores/reordering.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using shell::testing::say;
namespace ct = proto::check_testing;

proto::MixerState order_state() {
  auto m = ct::fresh();
  const char* names[] = {"Kick", "<img src=x onerror=alert(1)>", "Snare"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    auto s = ct::strip(i + 1, names[i]);
    m.strips.push_back(s);
    m.layers[0].slots.push_back(s.id);
    m.channel_list.push_back(s.id);
  }
  m.strips[0].inserts = {proto::insert::TestDelay{1}, proto::insert::TestDelay{2}};
  m.layers[0].name = "Drums";
  m.layers.push_back(proto::Layer{"<img src=x onerror=alert(1)>", {}});
  m.layers.push_back(proto::Layer{"Vocals", {}});
  m.next_id = 4;
  return m;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-order-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), order_state());
  std::optional<main_window::RootValues> values;
  main_window::testing::RootParts parts;
  parts.provide = [&](vdom::Root& r) {
    r.scope().provide(
        main_window::OnRootValues{[&](const main_window::RootValues& v) { values = v; }});
  };
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport), parts))
    return 1;
  engine.echo = "cmd";
  engine.start();

  host.run([&](const std::string& line) {
    if (line == "reorder" && values) values->reordering.on.set(true);
    if (line == "layer" && values)
      say("layer " + std::to_string(values->settings.field<&settings::Settings::layer>().peek()));
  });
  return 0;
}
