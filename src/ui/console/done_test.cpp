// Done marks on the manual UI clock: each shows for 550 ms from its own setting, a newer one
// is not cleared by an older task, and marks on strips placed nowhere are empty.
#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/app/console_globals.hpp"
#include "src/uikit/task/loop.hpp"

namespace ui::console {
namespace {

using namespace std::chrono_literals;
using proto::StripId;

struct Clock {
  task::ManualLoop loop;
  Clock() {
    task::set_loop(&loop);
    DONE_MARK.reset();
  }
  ~Clock() {
    DONE_MARK.reset();
    task::set_loop(nullptr);
  }
  void after(task::Duration d) {
    loop.run_ready();
    loop.advance(d);
  }
};

TEST(ConsoleDoneTest, TwoMarksThreeHundredMillisecondsApart) {
  Clock c;
  show_done({{0, 1}}, "\u2713 Moved");
  c.after(300ms);
  show_done({{0, 2}}, "\u2713 Placed");
  c.after(250ms);
  ASSERT_TRUE(DONE_MARK.peek()) << "the first task found the newer mark";
  EXPECT_EQ(DONE_MARK.peek()->text, "\u2713 Placed");
  c.after(299ms);
  EXPECT_TRUE(DONE_MARK.peek());
  c.after(1ms);
  EXPECT_FALSE(DONE_MARK.peek()) << "gone 850 ms after the first was set";
}

TEST(ConsoleDoneTest, MarksGoOnThePlacesOfTheStrips) {
  Clock c;
  rx::Signal<std::optional<proto::MixerState>> state{std::optional<proto::MixerState>{}};
  show_done_on(state, {StripId{1}}, "\u2713 Loaded");
  ASSERT_TRUE(DONE_MARK.peek());
  EXPECT_TRUE(DONE_MARK.peek()->places.empty()) << "no state";

  proto::MixerState s;
  s.layers.resize(2);
  s.layers[0].slots = {StripId{1}, std::nullopt, StripId{2}};
  s.layers[1].slots.resize(20);
  s.layers[1].slots[3] = StripId{2};
  s.layers[1].slots[17] = StripId{2};  // beyond the 16 slots of a page
  state.set(s);
  show_done_on(state, {StripId{2}, StripId{9}}, "\u2713 Loaded");
  EXPECT_EQ(DONE_MARK.peek()->places, (std::vector<Place>{{0, 2}, {1, 3}}));
  show_done_on(state, {StripId{9}}, "\u2713 Loaded");
  EXPECT_TRUE(DONE_MARK.peek()->places.empty()) << "the showing mark is replaced at once";
}

}  // namespace
}  // namespace ui::console
