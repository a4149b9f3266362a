#pragma once
// The soft controls' test desk: a console of channels, a send strip and control strips, and
// a helper that changes it through the model's own command checks and deltas.

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/scenes/scenes.hpp"
#include "src/ui/input_page/popup_testing.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/recorder/screen/screen.hpp"
#include "src/ui/soft/act.hpp"
#include "src/ui/soft/button.hpp"
#include "src/ui/soft/page.hpp"
#include "src/ui/soft/resolve.hpp"
#include "src/uikit/shell/fake/testing/page_query.hpp"

namespace ui::soft::testing {

namespace rt = proto::routing_testing;

// Kick 1, Vocal 2 (slot 1 the test delay, slot 2 a plug-in), Bass 3, a send strip 4 of Kick,
// the Reverb 5 that Kick's send strip feeds pre-fader and Vocal feeds as a group send, the
// VCA 6 "Drums" (members Kick and Bass, shares Comp and slot 1), the mute group 7 "Quiet"
// (no members, shares EQ); Kick has inputs on both slots, Vocal only a primary one; two layers.
inline proto::MixerState desk() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{.id = "dev", .name = "Desk"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 4};
  auto vocal = rt::channel(2, "Vocal");
  vocal.inserts = {std::nullopt, proto::InsertKind{proto::insert::TestDelay{4}},
                   proto::InsertKind{proto::insert::Vst3{.path = "/p/Verb.vst3", .name = "Verb"}}};
  proto::Group drums;
  drums.mute = false;
  drums.stages[2] = true;
  drums.slots[0] = true;
  proto::Group quiet;
  quiet.fader = false;
  quiet.stages[1] = true;
  auto kick = rt::channel(1, "Kick");
  kick.groups = {proto::StripId{6}};
  auto bass = rt::channel(3, "Bass");
  bass.groups = {proto::StripId{6}};
  s.strips = {kick,
              vocal,
              bass,
              rt::send_strip(4, 1),
              rt::channel(5, "Reverb"),
              rt::control(6, drums, "Drums"),
              rt::control(7, quiet, "Quiet")};
  s.channel_list = {proto::StripId{1}, proto::StripId{2}, proto::StripId{3}, proto::StripId{5}};
  auto a = rt::from_port(1, rt::port("dev", 0), 1);
  a.slot = proto::InputSlot::Primary;
  auto b = rt::from_port(2, rt::port("dev", 1), 1);
  b.slot = proto::InputSlot::Secondary;
  auto v = rt::from_port(3, rt::port("dev", 2), 2);
  v.slot = proto::InputSlot::Primary;
  s.connections = {a, b, v, rt::route(4, 4, 5, rt::pre(proto::tap::PreFader{}, -6.0f)),
                   rt::route(5, 2, 5)};
  s.layers = {proto::Layer{"Band", {}}, proto::Layer{"   ", {}}};
  s.next_conn = 6;
  s.next_id = 8;
  s.tempo_bpm = 119.6f;
  return s;
}

// The engine's way: the command's delta applied; a refused command fails the test.
inline void run(proto::MixerState& s, const proto::Command& c) {
  auto out = proto::delta_for(s, c);
  ASSERT_TRUE(out.has_delta()) << (out.refused() ? out.refusal() : "nothing");
  proto::apply(s, out.delta());
}

inline proto::Who who(std::uint32_t id) {
  return proto::who::Strip{proto::StripId{id}};
}

// The desk on the fake page on the manual UI clock, the mirror fed by the model's deltas and
// the settings store, the console's modes, the soft controls' and the Recorder screen's stores
// in the context.
struct Desk : input_page::testing::ScreenPage {
  settings::SettingsStore settings;
  app::console::Modes modes;
  Controls controls;
  recorder::ScreenState rec_screen;
  app::scenes::Scenes scenes;
  explicit Desk(std::optional<proto::MixerState> s = desk()) : ScreenPage(std::move(s)) {
    restart_clock();
  }
  ~Desk() {
    root.reset();
    settle();
    restart_clock();
  }
  void show(vdom::VNode app) {
    root = std::make_unique<vdom::Root>(std::move(app), shell.sink(), &loop);
    root->scope().provide(*engine);
    root->scope().provide(settings);
    root->scope().provide(modes);
    root->scope().provide(controls);
    root->scope().provide(rec_screen);
    root->scope().provide(scenes);
    shell.connect(*root);
    root->mount();
    settle();
  }
  void act_on(const proto::Target& t) {
    act(*engine, settings, modes, controls, engine->alerts, rec_screen, scenes, t);
    settle();
  }
  void set_to(const proto::Target& t, bool v) {
    set(*engine, settings, modes, controls, t, v);
    settle();
  }
  // The engine applies every command sent since the last look; returns them.
  std::vector<proto::Command> applied() {
    auto out = sent();
    for (const auto& c : out) engine_applies(c);
    return out;
  }
  // The binding `c` as the engine keeps it.
  void bind(proto::Control c) { engine_applies(proto::cmd::SetControl{c.place, c}); }
  std::vector<std::string> notice_texts() {
    std::vector<std::string> out;
    for (const auto& n : engine->notices.list().peek()) out.push_back(n.text);
    return out;
  }
  std::vector<std::string> texts(std::string_view sel) {
    return ui::shell::testing::texts(shell, sel);
  }
  void advance(task::Duration d) { loop.advance(d); }
};

}  // namespace ui::soft::testing
