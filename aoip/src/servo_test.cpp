#include "aoip/src/servo.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace aoip::servo {
namespace {

constexpr std::int64_t sec = 1'000'000'000;

// Eight samples of a master that runs 10 ppm fast and 5 s ahead.
Servo clean_line() {
  Servo s;
  for (int i = 0; i < 8; ++i) {
    const std::int64_t a = 1000 * sec + i * sec / 8;
    EXPECT_EQ(s.feed(a, a + 5 * sec + (a - 1000 * sec) / 100000), (Fed{0, 0.0}));
  }
  return s;
}

std::int64_t on_line(std::int64_t a) {
  return a + 5 * sec + (a - 1000 * sec) / 100000;
}

TEST(Servo, LearnsTheLine) {
  const Servo s = clean_line();
  EXPECT_EQ(s.count(), 8u);
  EXPECT_EQ(s.base(), 5 * sec);
  EXPECT_NEAR(s.slope(), 1e-5, 1e-9);
  const std::int64_t later = 1000 * sec + 2 * sec;
  EXPECT_NEAR(s.master_at(later), static_cast<double>(on_line(later)), 2.0);
}

TEST(Servo, HoldsOneOutlierThenStepsOnThreeAgreeing) {
  Servo s = clean_line();
  std::int64_t a = 1000 * sec + sec;
  // One sample 300 µs off is held, not pushed; the next one back on the line clears the run.
  Fed f = s.feed(a, on_line(a) + 300'000);
  EXPECT_EQ(f.kind, 1);
  EXPECT_NEAR(f.value, 300'000, 2);
  EXPECT_EQ(s.count(), 8u);
  a += sec / 8;
  f = s.feed(a, on_line(a));
  EXPECT_EQ(f.kind, 0);
  EXPECT_NEAR(f.value, 0, 2);
  EXPECT_EQ(s.count(), 9u);

  // Three in a row 1 ms off: held, held, stepped by their mean.
  const double slope = s.slope();
  std::vector<std::int64_t> kinds;
  for (int i = 0; i < 3; ++i) {
    a += sec / 8;
    f = s.feed(a, on_line(a) + 1'000'000);
    kinds.push_back(f.kind);
  }
  EXPECT_EQ(kinds, (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_NEAR(f.value, 1'000'000, 2);
  EXPECT_EQ(s.steps(), 1u);
  EXPECT_EQ(s.base(), 5 * sec + static_cast<std::int64_t>(f.value));
  EXPECT_NEAR(s.slope(), slope, 1e-8);  // the line goes on 1 ms higher, same rate
  a += sec / 8;
  f = s.feed(a, on_line(a) + 1'000'000);
  EXPECT_EQ(f.kind, 0);
  EXPECT_NEAR(f.value, 0, 5);
}

TEST(Servo, OutliersThatDisagreeRestartTheRun) {
  Servo s = clean_line();
  std::int64_t a = 1000 * sec + sec;
  EXPECT_EQ(s.feed(a, on_line(a) + 1'000'000).kind, 1);
  a += sec / 8;
  EXPECT_EQ(s.feed(a, on_line(a) - 1'000'000).kind, 1);  // far from the first held
  a += sec / 8;
  EXPECT_EQ(s.feed(a, on_line(a) - 1'000'000).kind, 1);
  a += sec / 8;
  EXPECT_EQ(s.feed(a, on_line(a) - 1'000'000).kind, 2);
}

TEST(Servo, SlopeIsZeroWithoutTwoDistinctTimes) {
  Servo s;
  s.feed(100, 1000);
  s.feed(100, 1500);
  EXPECT_EQ(s.slope(), 0.0);
  EXPECT_DOUBLE_EQ(s.intercept(), 250.0);
}

ptp::Msg sync(std::uint8_t id, std::uint16_t seq, std::uint64_t time, bool two_step = false,
              std::int8_t log_interval = 0) {
  ptp::Msg m;
  m.kind = ptp::sync;
  m.version = 2;
  m.clock = {0, 0, 0, 0xFF, 0xFE, 0, 0, id};
  m.port = 1;
  m.seq = seq;
  m.two_step = two_step;
  m.has_time = !two_step;
  m.time = time;
  m.log_interval = log_interval;
  return m;
}

ptp::Msg follow(std::uint8_t id, std::uint16_t seq, std::uint64_t time, std::int64_t corr = 0) {
  ptp::Msg m = sync(id, seq, time);
  m.kind = ptp::follow_up;
  m.correction = corr;
  return m;
}

TEST(Follower, PairsTwoStepInEitherOrder) {
  Follower f(0, sec);
  // Sync then Follow_Up: the sample is (Sync's receive time, Follow_Up's time + corrections).
  auto s = sync(1, 10, 0, true);
  s.correction = 5;
  EXPECT_EQ(f.feed(s, 1000).kind, -1);
  EXPECT_EQ(f.feed(follow(1, 10, 2000, 7), 9999).kind, 0);
  EXPECT_EQ(f.servo().base(), 2000 + 7 + 5 - 1000);

  // Follow_Up first: taken when its Sync arrives, with the Sync's receive time.
  Follower g(0, sec);
  EXPECT_EQ(g.feed(sync(1, 1, 0, true), 0).kind, -1);  // choose the master
  EXPECT_EQ(g.feed(follow(1, 2, 5000), 100).kind, -1);
  EXPECT_EQ(g.feed(sync(1, 2, 0, true), 700).kind, 0);
  EXPECT_EQ(g.servo().base(), 5000 - 700);

  // Another domain, another kind, or a Follow_Up of a stranger: nothing.
  auto other = sync(1, 3, 1);
  other.domain = 4;
  EXPECT_EQ(g.feed(other, 800).kind, -1);
  EXPECT_EQ(g.feed(follow(2, 3, 1), 800).kind, -1);
  auto announce = sync(1, 3, 1);
  announce.kind = ptp::announce;
  EXPECT_EQ(g.feed(announce, 800).kind, -1);
  EXPECT_EQ(g.servo().count(), 1u);
}

TEST(Follower, SecondMasterWinsOnlyAfterThreeSilentIntervals) {
  Follower f(0, sec);
  EXPECT_EQ(f.feed(sync(1, 0, 10 * sec), 1 * sec).kind, 0);  // log interval 0: 1 s
  EXPECT_EQ(f.feed(sync(2, 0, 20 * sec), 2 * sec).kind, -1);
  EXPECT_EQ(f.feed(sync(2, 1, 20 * sec), 4 * sec).kind, -1);  // exactly 3 s: not yet silent
  EXPECT_EQ(f.ignored(), 2u);
  EXPECT_EQ(f.master()->clock[7], 1);
  EXPECT_EQ(f.feed(sync(2, 2, 20 * sec), 4 * sec + 1).kind, 0);
  EXPECT_EQ(f.master()->clock[7], 2);

  // The same clock with a higher version takes over at once.
  auto v3 = sync(2, 3, 30 * sec);
  v3.version = 3;
  EXPECT_EQ(f.feed(v3, 4 * sec + 2).kind, 0);
  EXPECT_EQ(f.master()->version, 3);
}

TEST(Follower, LogIntervalIsClamped) {
  struct Case {
    std::int8_t log;
    std::uint64_t ns;
  };
  for (const Case c : {Case{-3, 125'000'000}, Case{-9, 7'812'500}, Case{10, 64 * sec}, Case{0, sec},
                       Case{6, 64 * sec}}) {
    Follower f(0, sec);
    f.feed(sync(1, 0, 1, false, c.log), 5);
    EXPECT_EQ(f.interval(), c.ns) << int(c.log);
  }
}

}  // namespace
}  // namespace aoip::servo
