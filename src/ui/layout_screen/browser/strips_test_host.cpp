// The main window's root served by HttpShell for the Strips tab's browser test, against a
// stand-in engine that carries out every command with the model's check: 40 strips from three
// templates and none (names that are markup among them) on two layers. Every SetSlot received
// prints "slot <layer> <slot> <id or none>". Prints "URL <address>" first; end of input stops
// it.
#include "src/ui/connection/testing/stand_in.hpp"
#include "src/ui/main_window/testing/served_root.hpp"

namespace {

using namespace ui;
using proto::StripId;
using shell::testing::say;

proto::MixerState desk() {
  proto::MixerState s;
  s.layers = {proto::Layer{"Band", std::vector<std::optional<StripId>>(16)},
              proto::Layer{"Vox", std::vector<std::optional<StripId>>(16)}};
  s.templates = {proto::Template{.id = 1, .name = "Drums"},
                 proto::Template{.id = 2, .name = "Vocals"},
                 proto::Template{.id = 3, .name = "Keys"}};
  const char* hostile[] = {"<img src=x onerror=alert(1)>", "'); alert(1)//", "line\u2028break"};
  for (std::uint32_t i = 1; i <= 40; ++i) {
    proto::Strip st;
    st.id = StripId{i};
    st.name = i <= 3 ? hostile[i - 1] : "Ch " + std::to_string(i);
    if (i <= 30) st.template_ = 1 + (i - 1) / 10;
    if (i % 4 == 0) st.color = static_cast<std::uint8_t>(i % 12);
    if (i % 7 == 0) st.mute = true;
    s.strips.push_back(st);
    s.channel_list.push_back(st.id);
    if (i > 3 && i <= 12) s.layers[0].slots[i - 4] = st.id;
  }
  s.next_id = 41;
  return s;
}

}  // namespace

int main() {
  shell::testing::TempHome home("cv-layout-strips-home");
  if (!home.ok()) return 1;
  shell::testing::BrowserHost host;
  auto transport = std::make_shared<connection::testing::FakeTransport>();
  connection::testing::StandIn engine(host.loop, transport->accept_next(), desk());
  if (!main_window::testing::serve_root(host, main_window::testing::fake_link(transport), {}))
    return 1;
  engine.period = std::chrono::milliseconds(20);
  engine.on_sent = [](const proto::Command& c) {
    if (const auto* s = std::get_if<proto::cmd::SetSlot>(&c))
      say("slot " + std::to_string(s->layer) + " " + std::to_string(s->slot) + " " +
          (s->strip ? std::to_string(s->strip->value) : std::string("none")));
  };
  engine.start();
  host.run([](const std::string&) {});
  return 0;
}
