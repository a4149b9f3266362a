/*
 * Checks the command queue and the cue report filter with made-up times, so no test waits on a
 * real clock. Most queue tests press commands, pump or acknowledge at chosen milliseconds, then
 * compare events, sequence numbers or what still waits.
 */
#include "tessarine/src/control.hpp"

#include <gtest/gtest.h>

namespace tessarine::control {
namespace {

// Runs the pump every millisecond from `from` to `to` and counts sends and give-ups.
struct Pumped {
  int sends = 0;
  std::vector<Event> gave_up;
  std::uint64_t gave_up_at = 0;
};
// Both ends of the range are pumped. The event list is cleared on each pass because `pump` only
// appends, and old events would be counted again.
Pumped pump_for(Queue& q, std::uint64_t from, std::uint64_t to) {
  Pumped r;
  std::vector<Event> ev;
  for (std::uint64_t t = from; t <= to; ++t) {
    ev.clear();
    q.pump(t, ev);
    for (auto& e : ev) {
      if (e.kind == Event::Send) {
        ++r.sends;
      } else {
        r.gave_up.push_back(e);
        r.gave_up_at = t;
      }
    }
  }
  return r;
}

// A press at 0 is sent at 0, 20, ... 280, which makes 15 sends, and at 300 the deadline wins over
// the sixteenth. Stop has 2000 ms, so 100 sends.
TEST(CueQueue, UnansweredCommandsAreResentEvery20msUntilTheirDeadline) {
  struct Case {
    std::uint8_t action;
    int sends;
    std::uint64_t gives_up_at;
  } cases[] = {{kPlay, 15, 300}, {kStop, 100, 2000}, {kPrevious, 15, 300}};
  for (auto& c : cases) {
    Queue q;
    EXPECT_FALSE(q.press(c.action, 0));
    Pumped r = pump_for(q, 0, 2500);
    EXPECT_EQ(r.sends, c.sends) << int(c.action);
    ASSERT_EQ(r.gave_up.size(), 1u);
    EXPECT_EQ(r.gave_up_at, c.gives_up_at);
    EXPECT_EQ(no_answer_notice(r.gave_up[0].action),
              std::string("Vantorell didn't answer: ") + std::string(action_name(c.action)) +
                  " may not have run");
  }
  EXPECT_EQ(no_answer_notice(kPlay), "Vantorell didn't answer: Play may not have run");
  EXPECT_EQ(action_name(9), "A command");
}

// The eight Nexts take sequences 1 to 8, the refused one takes none, Stop takes 9 and Stop All 10.
// That 10 in the final event also shows that clearing the queue does not restart the numbering.
TEST(CueQueue, NinthNextIsBusyAndStopAllEmptiesTheQueueSilently) {
  Queue q;
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(q.press(kNext, 0));
  EXPECT_EQ(q.press(kNext, 0), std::optional<std::string>("Vantorell is busy: Next not sent"));
  EXPECT_FALSE(q.press(kStop, 0));  // Stop is queued whatever waits
  EXPECT_EQ(q.size(), 9u);
  EXPECT_FALSE(q.press(kStopAll, 5));
  ASSERT_EQ(q.size(), 1u);
  std::vector<Event> ev;
  q.pump(5, ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (Event{Event::Send, kStopAll, 10, 0}));
}

TEST(CueQueue, OnlyTheHeadIsSentAndAgeCounts) {
  Queue q;
  q.press(kPlay, 10);
  q.press(kNext, 12);
  std::vector<Event> ev;
  // Play was queued at 10, so its age at 30 is 20. Next stays unsent behind it, and the resend
  // falls due at 50.
  q.pump(30, ev);
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0], (Event{Event::Send, kPlay, 1, 20}));
  ev.clear();
  q.pump(49, ev);
  EXPECT_TRUE(ev.empty());
  EXPECT_EQ(q.due_ms(49), 50u);
  EXPECT_EQ(q.due_ms(30), 50u);
  EXPECT_EQ(q.due_ms(51), 51u);  // overdue: at once
  Queue idle;
  EXPECT_EQ(idle.due_ms(7), 27u);
  Queue ending;  // the deadline comes before the next resend
  ending.press(kPlay, 0);
  // A send at 290 would be repeated at 310, but the deadline at 300 is nearer.
  ending.pump(290, ev);
  EXPECT_EQ(ending.due_ms(295), 300u);
}

TEST(CueQueue, Acknowledgements) {
  struct Case {
    std::uint32_t ack;
    std::vector<std::uint32_t> left;
  } cases[] = {
      {3, {4}}, {0, {2, 3, 4}}, {5, {2, 3, 4}},  // 5 was never handed out
      {1, {2, 3, 4}}, {4, {}},
  };
  // Each case starts with 2, 3 and 4 waiting. An ack is cumulative: 3 also removes 2, while the
  // already acknowledged 1 removes nothing.
  for (auto& c : cases) {
    Queue q;
    q.press(kNext, 0);  // seq 1, acknowledged at once
    q.ack(1);
    for (int i = 0; i < 3; ++i) q.press(kNext, 0);  // 2, 3, 4
    q.ack(c.ack);
    std::vector<std::uint32_t> left;
    for (auto& w : q.waiting()) left.push_back(w.seq);
    EXPECT_EQ(left, c.left) << c.ack;
  }
}

TEST(CueQueue, SequencesWrapToOneAndAcksAcrossTheWrap) {
  Queue q;
  // Starting at the largest number puts the wrap between the two presses.
  q.set_next_seq(0xFFFFFFFF);
  q.press(kPlay, 0);
  q.press(kNext, 0);
  ASSERT_EQ(q.waiting()[0].seq, 0xFFFFFFFFu);
  EXPECT_EQ(q.waiting()[1].seq, 1u);
  q.ack(0xFFFFFFFF);
  ASSERT_EQ(q.size(), 1u);
  q.ack(1);
  EXPECT_EQ(q.size(), 0u);
  q.reset();
  EXPECT_EQ(q.next_seq(), 1u);
}

TEST(CueQueue, OlderReportsLeaveTheCue) {
  CueFilter f;
  EXPECT_TRUE(f.take(5));
  EXPECT_FALSE(f.take(5));
  EXPECT_FALSE(f.take(4));
  EXPECT_TRUE(f.take(6));
  EXPECT_EQ(not_connected_notice(kStopAll), "No Vantorell is connected: Stop All not sent");
}

}  // namespace
}  // namespace tessarine::control
