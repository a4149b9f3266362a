// The main window's root served by HttpShell for the Templates and Control Strips tabs'
// browser tests, against a stand-in engine that carries out every command with the model's
// check and sends meter frames at 50 Hz for the first eight channels. Standard input: "big"
// puts 2,048 channels on the console, all members of Band. Every SetLevels received prints
// "levels <id> <dB>". Prints "URL <address>" first; end of input stops it.
#include <cmath>

#include "src/serde/serde.hpp"
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;
using shell::testing::say;

const char* const kHostile = "<img src=x onerror=alert(1)>";

proto::Template make_template(std::uint32_t id, std::string name) {
  proto::Template t;
  t.id = id;
  t.name = std::move(name);
  return t;
}

proto::Strip strip(std::uint32_t id, std::string name, std::optional<std::uint32_t> tmpl) {
  proto::Strip s;
  s.id = StripId{id};
  s.name = std::move(name);
  s.template_ = tmpl;
  return s;
}

// Templates Drums (routed to Vocals, its EQ and compressor on), Vocals, Keys and one named as
// markup; eight channels; control strips Band (a VCA at −4 dB over five channels), Quiet (a
// Mute Group) and one named as markup.
proto::MixerState desk() {
  proto::MixerState s;
  s.layers = {proto::Layer{"Band", {}}};
  auto drums = make_template(1, "Drums");
  drums.auto_to = {2};
  drums.file.strip.color = 3;
  drums.file.strip.section.eq.on = true;
  drums.file.strip.section.comp.on = true;
  auto vocals = make_template(2, "Vocals");
  vocals.file.strip.takes = proto::SendKind::Pre;
  s.templates = {drums, vocals, make_template(3, "Keys"), make_template(4, kHostile)};
  s.next_template = 5;
  const char* names[] = {"Kick", "Snare", "Hat", "Tom", "Lead", "Choir", "Piano", "Spare"};
  for (std::uint32_t i = 1; i <= 8; ++i) {
    auto st = strip(i, names[i - 1],
                    i <= 4   ? std::optional<std::uint32_t>(1)
                    : i <= 6 ? std::optional<std::uint32_t>(2)
                             : std::nullopt);
    if (i <= 5) st.groups = {StripId{20}};
    st.fader_db = static_cast<float>(-2.0 * (i % 4));
    if (i % 3 == 1) st.color = static_cast<std::uint8_t>(i);
    if (i == 2) st.width = proto::Width::Stereo;
    if (i <= 3) st.icon = static_cast<std::uint8_t>(10 + i);
    s.strips.push_back(st);
    s.channel_list.push_back(st.id);
    s.layers[0].slots.push_back(st.id);
  }
  auto band = strip(20, "Band", std::nullopt);
  band.group = proto::Group{true, false, {false, true, false, false, false}, {}};
  band.fader_db = -4.0f;
  auto quiet = strip(21, "Quiet", std::nullopt);
  quiet.group = proto::Group{false, true, {}, {}};
  auto hostile = strip(22, kHostile, std::nullopt);
  hostile.group = proto::Group{};
  s.strips.push_back(band);
  s.strips.push_back(quiet);
  s.strips.push_back(hostile);
  s.next_id = 23;
  return s;
}

float wave(double t, int k) {
  return static_cast<float>(std::pow(10.0, (-20 + 14 * std::sin(t * (0.9 + 0.2 * k) + k)) / 20));
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-layout-tabs-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk());
  auto& state = engine.state;
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport))) return 1;

  const auto start = std::chrono::steady_clock::now();
  engine.period = std::chrono::milliseconds(20);
  engine.on_sent = [](const proto::Command& c) {
    if (const auto* l = std::get_if<proto::cmd::SetLevels>(&c); l && l->fader_db)
      say("levels " + std::to_string(l->strip.value) + " " + serde::to_json(*l->fader_db));
  };
  engine.on_turn = [&] {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - start;
    proto::Meters m;
    for (const auto& s : state.strips)
      if (!s.group && s.id.value < 100)
        m.strips.push_back({s.id,
                            {wave(t.count(), static_cast<int>(s.id.value)),
                             wave(t.count(), static_cast<int>(s.id.value) + 20)}});
    engine.conn->push(proto::ToUi{proto::to_ui::Meters{std::move(m)}});
  };
  engine.start();

  host.run([&](const std::string& line) {
    if (line == "big") {
      for (std::uint32_t i = 100; i < 100 + 2048 - 8; ++i) {
        auto st = strip(i, "Channel " + std::to_string(i - 91), std::nullopt);
        st.groups = {StripId{20}};
        state.strips.push_back(st);
        state.channel_list.push_back(st.id);
      }
      state.next_id = 100 + 2048;
      engine.conn->snapshot(state);
      say("big");
    }
  });
  return 0;
}
