#include "src/engine/net/core.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "platform/rt/rt.hpp"
#include "src/engine/audio/testing/audio.hpp"
#include "src/engine/net/grid.hpp"

namespace engine::net {
namespace {

using audio::test::ScriptedPlan;

// The network clock's cycle, tick by tick on the pace grid of a manual clock: a stop request
// fades the copy-through output to silence within 20 ms, then the stream reports stopped and
// the output stays silent.
TEST(NetCore, StopFadesOutOverTwentyMillisecondsThenStops) {
  rt::ManualClock clock{1'000'000'000};
  auto shared = std::make_shared<audio::BasicShared<ScriptedPlan>>(64, audio::Time{&clock, 0},
                                                                   &audio::test::free_scripted);
  NetCore<ScriptedPlan> core(shared, 2, 2, 48000, 48, nullptr, &audio::test::free_scripted);
  shared->plans.push_plan(new ScriptedPlan(1, 2, 2));
  Grid grid({48000, 48, 48, 72, true}, clock.now_ns());
  aoip::servo::Servo no_line;

  std::vector<float> input(48 * 2, 0.5f), output(48 * 2);
  auto tick = [&] {
    clock.set(grid.deadline());
    const auto st = grid.wake(clock.now_ns(), no_line, std::nullopt);
    EXPECT_EQ(st.kind, Grid::Kind::FreeRun);
    core.run(input, true, output, clock.now_ns());
  };
  for (int i = 0; i < 40; ++i) tick();  // faded in: copy-through at full level
  EXPECT_FLOAT_EQ(output[0], 0.5f);

  shared->closing.store(1);
  int ticks = 0;
  float last = 1.0f;
  while (!audio::BasicShared<ScriptedPlan>::get(shared->faded) && ticks < 100) {
    tick();
    ++ticks;
    EXPECT_LE(output[0], last + 1e-6f);  // only ever down
    last = output[0];
  }
  // 960 frames of fade are 20 ticks of 48; the next cycle sees silence and stops.
  EXPECT_EQ(ticks, 21);
  EXPECT_EQ(core.fade_gain(), 0.0f);
  for (float v : output) EXPECT_EQ(v, 0.0f);
  tick();
  for (float v : output) EXPECT_EQ(v, 0.0f);
}

// A clock that only receives has no output span to size its cycles by: they run on the
// received frames, with nothing counted as an underrun or an overload.
TEST(NetCore, AReceiveOnlyClockRunsOnItsInputFrames) {
  rt::ManualClock clock{1'000'000'000};
  auto shared = std::make_shared<audio::BasicShared<ScriptedPlan>>(64, audio::Time{&clock, 0},
                                                                   &audio::test::free_scripted);
  NetCore<ScriptedPlan> core(shared, 2, 0, 48000, 48, nullptr, &audio::test::free_scripted);
  shared->plans.push_plan(new ScriptedPlan(1, 2, 0));
  std::vector<float> input(48 * 2, 0.5f);
  for (int i = 0; i < 10; ++i) {
    clock.advance(1'000'000);
    core.run(input, true, {}, clock.now_ns());
  }
  EXPECT_EQ(shared->frames.load(), 480u);
  EXPECT_LE(shared->input_underruns.load(), 1u);  // the first cycle starts from a clean queue
  EXPECT_EQ(shared->overloads.load(), 0u);
}

}  // namespace
}  // namespace engine::net
