#include "src/engine/net/grid.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rt/rt.hpp"

namespace engine::net {
namespace {

using aoip::servo::Servo;
constexpr std::uint64_t kMs = 1'000'000;

// A PTP line with master = local + offset, learned from eight samples before `now`.
Servo line_at(std::uint64_t now, std::int64_t offset) {
  Servo s;
  for (int i = 8; i > 0; --i) {
    const auto t = static_cast<std::int64_t>(now) - i * 125 * static_cast<std::int64_t>(kMs);
    s.feed(t, t + offset);
  }
  return s;
}

constexpr std::int64_t kOffset = 5'000'000'000'000 + 123'457;  // master is 5000 s ahead

struct Pace {
  rt::ManualClock clock{1'000'000 * kMs};
  Grid grid;
  Servo line;
  explicit Pace(const GridSizes& s, bool with_line = true)
      : grid(s, clock.now_ns()), line(with_line ? line_at(clock.now_ns(), kOffset) : Servo{}) {}

  // Every tick due at the clock's present time, as the pace loop runs them in one wake.
  std::vector<Grid::Step> wake(std::optional<std::uint32_t> align = std::nullopt, int limit = 16) {
    std::vector<Grid::Step> done;
    for (int i = 0; i < limit; ++i) {
      const auto st = grid.wake(clock.now_ns(), line, align);
      if (st.relocked) ++relocked;
      if (st.kind == Grid::Kind::Idle) break;
      done.push_back(st);
      if (st.kind == Grid::Kind::Tick) grid.next(st.pos, line);
    }
    return done;
  }
  void sleep() { clock.set(grid.deadline()); }
  int relocked = 0;
};

TEST(Grid, FollowerTickIsDueWhenMasterReachesItsPositionPlusLatency) {
  Pace p({48000, 48, 48, 72, false});
  EXPECT_EQ(p.grid.period(), 1'000'000u);
  EXPECT_TRUE(p.wake().empty() || p.grid.locked());
  EXPECT_TRUE(p.grid.locked());
  std::uint64_t last_pos = 0;
  for (int i = 0; i < 200; ++i) {
    const std::uint64_t due = p.grid.deadline();
    p.sleep();
    const auto done = p.wake();
    ASSERT_EQ(done.size(), 1u) << i;
    const std::uint64_t pos = done[0].pos;
    // Master time at the due instant is the position plus 72 frames (1.5 ms), to the ns.
    const double master_pos_ns = static_cast<double>(pos + 72) * 1e9 / 48000.0;
    EXPECT_NEAR(static_cast<double>(Grid::master_ns(p.line, due)), master_pos_ns, 1.0) << i;
    if (i > 0) {
      EXPECT_EQ(pos, last_pos + 48);
    }
    EXPECT_EQ(done[0].lateness, 0u);
    last_pos = pos;
  }
  EXPECT_EQ(p.grid.relocks(), 0u);
}

TEST(Grid, AlignedPositionsAreCongruentToTheStreamTimestamps) {
  for (const std::uint32_t align : {1000u, 0u, 47u, 0xFFFFFFF0u}) {
    Pace p({48000, 48, 48, 72, false});
    p.wake(align);
    for (int i = 0; i < 20; ++i) {
      p.sleep();
      const auto done = p.wake(align);
      ASSERT_EQ(done.size(), 1u);
      EXPECT_EQ(done[0].pos % 48, align % 48) << align;
      EXPECT_EQ(static_cast<std::uint32_t>(done[0].pos) % 48, align % 48) << align;
    }
  }
}

// A wake 4.5 periods late: the clock side re-locks from master time instead of running the
// ticks it missed; a follower runs them one by one.
// A wake more than four periods late re-locks on the clock side; a follower catches up tick
// by tick. Lateness in half periods past the missed tick's deadline; the period is whole
// nanoseconds (166 666 for 8 frames), a little short of the ticks' own spacing, so at 4 and 5
// periods late the tick that many periods on is not due yet.
TEST(Grid, LateWakeRelocksAsClockButCatchesUpAsFollower) {
  struct Case {
    std::uint64_t halves;
    bool relocks;         // as clock
    std::size_t catches;  // ticks run as follower (and as clock when it does not re-lock)
  };
  for (const Case c : {Case{8, false, 4}, Case{9, true, 5}, Case{10, true, 5}})
    for (const bool clock : {true, false}) {
      const std::string what =
          std::to_string(c.halves) + " half periods late, " + (clock ? "clock" : "follower");
      Pace p({48000, 8, 8, 24, clock});
      p.wake();
      p.sleep();
      ASSERT_EQ(p.wake().size(), 1u);
      const std::uint64_t missed_from = p.grid.next_pos();
      const std::uint64_t late = c.halves * p.grid.period() / 2;
      p.clock.set(p.grid.deadline() + late);
      const auto done = p.wake();
      if (clock && c.relocks) {
        EXPECT_LE(done.size(), 1u) << what;
        EXPECT_EQ(p.relocked, 1) << what;
        EXPECT_EQ(p.grid.relocks(), 1u) << what;
        // The new grid stands where master time is now, past the missed ticks.
        EXPECT_GT(p.grid.next_pos(), missed_from + 4 * 8) << what;
      } else {
        ASSERT_EQ(done.size(), c.catches) << what;
        for (std::size_t i = 0; i < c.catches; ++i)
          EXPECT_EQ(done[i].pos, missed_from + 8 * i) << what;
        EXPECT_EQ(done[0].lateness, late) << what;
        EXPECT_EQ(p.grid.relocks(), 0u) << what;
      }
    }
}

TEST(Grid, FreeRunsAtTheNominalPeriodAndCatchesUpAtMostFourPeriods) {
  Pace p({48000, 8, 8, 24, true}, false);
  const std::uint64_t start = p.clock.now_ns();
  int runs = 0;
  for (int i = 0; i < 12; ++i) {
    const auto done = p.wake();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].kind, Grid::Kind::FreeRun);
    ++runs;
    p.sleep();
  }
  EXPECT_EQ(p.clock.now_ns(), start + 12 * p.grid.period());
  p.clock.advance(10 * p.grid.period());
  EXPECT_EQ(p.wake().size(), 5u);  // the late one and four to catch up, not ten
  EXPECT_FALSE(p.grid.locked());
}

TEST(Grid, DisagreeingLineRelocksAtTheNextWake) {
  Pace p({48000, 48, 48, 72, false});
  p.wake();
  p.sleep();
  ASSERT_EQ(p.wake().size(), 1u);
  EXPECT_TRUE(p.grid.locked());
  // The master stepped 1 ms: the tick in hand still runs, then the period grid and master time
  // disagree, and the same wake locks again from master time.
  p.line = line_at(p.clock.now_ns(), kOffset + 1'000'000);
  p.sleep();
  const auto done = p.wake();
  EXPECT_GE(done.size(), 1u);
  EXPECT_EQ(p.grid.relocks(), 1u);
  EXPECT_EQ(p.relocked, 1);
  EXPECT_TRUE(p.grid.locked());
  const std::uint64_t due = p.grid.deadline();
  EXPECT_NEAR(static_cast<double>(Grid::master_ns(p.line, due)),
              static_cast<double>(p.grid.next_pos() + 72) * 1e9 / 48000.0, 1.0);
}

}  // namespace
}  // namespace engine::net
