// Done marks on the manual UI clock: each shows for 550 ms from its own setting, a newer one
// is not cleared by an older task, and marks on strips placed nowhere are empty.
#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::console {
namespace {

using namespace std::chrono_literals;
using proto::StripId;

struct Clock {
  task::ManualLoop loop;
  app::console::JustDone done;
  Clock() { task::set_loop(&loop); }
  ~Clock() { task::set_loop(nullptr); }
  void after(task::Duration d) {
    loop.run_ready();
    loop.advance(d);
  }
};

TEST(ConsoleDoneTest, TwoMarksThreeHundredMillisecondsApart) {
  Clock c;
  app::console::show_done(c.done, {{0, 1}}, "\u2713 Moved");
  c.after(300ms);
  app::console::show_done(c.done, {{0, 2}}, "\u2713 Placed");
  c.after(250ms);
  ASSERT_TRUE(c.done.mark.peek()) << "the first task found the newer mark";
  EXPECT_EQ(c.done.mark.peek()->text, "\u2713 Placed");
  c.after(299ms);
  EXPECT_TRUE(c.done.mark.peek());
  c.after(1ms);
  EXPECT_FALSE(c.done.mark.peek()) << "gone 850 ms after the first was set";
}

TEST(ConsoleDoneTest, MarksGoOnThePlacesOfTheStrips) {
  Clock c;
  rx::Signal<std::optional<proto::MixerState>> state{std::optional<proto::MixerState>{}};
  app::console::show_done_on(c.done, state, {StripId{1}}, "\u2713 Loaded");
  ASSERT_TRUE(c.done.mark.peek());
  EXPECT_TRUE(c.done.mark.peek()->places.empty()) << "no state";

  proto::MixerState s;
  s.layers.resize(2);
  s.layers[0].slots = {StripId{1}, std::nullopt, StripId{2}};
  s.layers[1].slots.resize(20);
  s.layers[1].slots[3] = StripId{2};
  s.layers[1].slots[17] = StripId{2};  // beyond the 16 slots of a page
  state.set(s);
  app::console::show_done_on(c.done, state, {StripId{2}, StripId{9}}, "\u2713 Loaded");
  EXPECT_EQ(c.done.mark.peek()->places, (std::vector<app::console::Place>{{0, 2}, {1, 3}}));
  app::console::show_done_on(c.done, state, {StripId{9}}, "\u2713 Loaded");
  EXPECT_TRUE(c.done.mark.peek()->places.empty()) << "the showing mark is replaced at once";
}

}  // namespace
}  // namespace ui::console
