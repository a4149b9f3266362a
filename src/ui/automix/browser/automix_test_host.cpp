// The main window's root served by HttpShell for the automix screens' browser test, against a
// stand-in engine that carries out every command with the model's check and sends meter
// frames at 50 Hz (strip levels and automix attenuations that move). Standard input:
// "layout" opens the Layout screen's Automix tab, "strip <id>" a strip's Automix page,
// "ping" answers "pong". Every SetStrip received prints "weight <id> <dB>". Prints
// "URL <address>" first; end of input stops it.
#include <cmath>

#include "src/serde/serde.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;
using shell::testing::say;

// Eight mics in the unnamed group (one stereo, colours and icons on some), a ninth in the
// second group, whose name is markup.
proto::MixerState desk() {
  proto::MixerState s;
  s.layers = {proto::Layer{"Band", {}}};
  s.automix = {{"", true}, {"<img src=x onerror=alert(1)>", true}};
  const char* names[] = {"Host",     "Guest 1", "Guest 2", "Guest 3", "Phone",
                         "Audience", "Lectern", "Spare",   "Band"};
  for (std::uint32_t i = 1; i <= 9; ++i) {
    proto::Strip st;
    st.id = StripId{i};
    st.name = names[i - 1];
    st.automix = proto::Automix{static_cast<std::uint8_t>(i == 9 ? 1 : 0),
                                static_cast<float>((i % 5) * 1.5 - 3)};
    if (i % 3 == 1) st.color = static_cast<std::uint8_t>(i);
    if (i == 6) st.width = proto::Width::Stereo;
    if (i <= 4) st.icon = static_cast<std::uint8_t>(10 + i);
    s.strips.push_back(st);
    s.channel_list.push_back(st.id);
    s.layers[0].slots.push_back(st.id);
  }
  s.next_id = 10;
  return s;
}

float wave(double t, int k) {
  return static_cast<float>(std::pow(10.0, (-20 + 14 * std::sin(t * (0.9 + 0.2 * k) + k)) / 20));
}

proto::Meters frame(double t) {
  proto::Meters m;
  for (std::uint32_t s = 1; s <= 9; ++s) {
    m.strips.push_back(
        {StripId{s}, {wave(t, static_cast<int>(s)), wave(t, static_cast<int>(s) + 20)}});
    m.automix.push_back({StripId{s}, static_cast<float>(9 + 8 * std::sin(t * 1.3 + s))});
  }
  return m;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-automix-home");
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
  const auto start = std::chrono::steady_clock::now();
  engine.period = std::chrono::milliseconds(20);
  engine.on_sent = [](const proto::Command& c) {
    if (const auto* s = std::get_if<proto::cmd::SetStrip>(&c); s && s->strip.automix)
      say("weight " + std::to_string(s->strip.id.value) + " " +
          serde::to_json(s->strip.automix->weight_db));
  };
  engine.on_turn = [&] {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    engine.conn->push(proto::ToUi{proto::to_ui::Meters{frame(t.count())}});
  };
  engine.start();

  host.run([&](const std::string& line) {
    if (!values) return;
    if (line == "layout") {
      values->settings.field<&settings::Settings::view>().set(settings::View::Layout);
      values->settings.set_layout_tab(settings::LayoutTab::Automix);
    }
    if (line.rfind("strip ", 0) == 0)
      values->settings.edit(StripId{static_cast<std::uint32_t>(std::stoul(line.substr(6)))},
                            settings::Section{settings::section::Automix{}});
  });
  return 0;
}
