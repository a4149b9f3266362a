// A control surface's driver on a thread of its own: it asks the pure functions about a copy
// of the mirror and posts its presses and turns to the UI loop, where they send what a soft
// button and a custom rotary with the same bindings send.
#include <thread>

#include <gtest/gtest.h>

#include "src/ui/soft/knobs.hpp"
#include "src/ui/soft/rotary.hpp"
#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
namespace t = proto::target;
namespace cmd = proto::cmd;
using proto::StripId;

TEST(Surface, DriverThreadSendsWhatTheScreenSends) {
  auto s = desk();
  s.controls = {{proto::place::Soft{0}, t::Solo{who(2)}, true, false, ""},
                {proto::place::Soft{1}, t::Mute{proto::who::Selected{}}, false, false, ""},
                {proto::place::Rotary{0}, t::Fader{who(1)}, false, false, ""}};
  Desk d(s);
  d.settings.select_strip(StripId{3});
  // The screen's way: a hold and its release, a tap, a turn.
  hold(*d.engine, d.settings, d.modes, d.controls, proto::place::Soft{0}, t::Solo{who(2)}, false,
       1);
  release_pointer(*d.engine, d.settings, d.modes, d.controls, 1);
  const auto bound = *resolve(s, StripId{3}, t::Mute{proto::who::Selected{}});
  act(*d.engine, d.settings, d.modes, d.controls, d.engine->alerts, d.rec_screen, d.scenes, bound);
  const auto knob = *unit_knob(s, std::nullopt, 0);
  turn(*d.engine, knob.target, unit_step(knob, knob.value, 1));
  const auto screen = d.sent();
  ASSERT_EQ(screen.size(), 4u);
  // Past the strip-edit helper's 300 ms: the surface's run starts from the mirror, as the
  // screen's did, rather than from the levels the screen just sent.
  d.loop.advance(std::chrono::milliseconds(300));

  // The surface's way, from its own thread on a copy of the mirror and the selection.
  const proto::MixerState copy = *d.engine->state.peek();
  const std::optional<StripId> selected = StripId{3};
  auto* loop = &task::loop();
  const auto& engine = *d.engine;
  const auto& settings = d.settings;
  const auto& modes = d.modes;
  const auto& controls = d.controls;
  const auto& rec_screen = d.rec_screen;
  const auto& scenes = d.scenes;
  std::thread driver([&, copy, selected, loop] {
    const auto solo = resolve(copy, selected, copy.controls[0].target);
    const auto mute = resolve(copy, selected, copy.controls[1].target);
    const auto k = unit_knob(copy, selected, 0);
    const bool lit = is_on(copy, Ui{}, *solo);
    const double to = unit_step(*k, k->value, 1);
    loop->post([&, solo = *solo, mute = *mute, target = k->target, to, lit] {
      EXPECT_FALSE(lit);
      hold(engine, settings, modes, controls, proto::place::Soft{0}, solo, false, -1000);
      release_pointer(engine, settings, modes, controls, -1000);
      act(engine, settings, modes, controls, engine.alerts, rec_screen, scenes, mute);
      turn(engine, target, to);
    });
  });
  driver.join();
  EXPECT_EQ(d.sent(), screen);
}

}  // namespace
}  // namespace ui::soft
