#include "src/engine/perf/loads.hpp"

#include <gtest/gtest.h>

namespace engine::perf {
namespace {

constexpr Ns kMs = 1'000'000;

// Steps the machine every 500 ms like the owner's tick, up to `until_ms`.
struct Driver {
  Loads loads;
  Ns now = 0;
  std::optional<Closed> closed;
  std::uint8_t state = 0;
  void run(bool muted, bool held, Ns until_ms) {
    for (; now <= until_ms * kMs; now += 500 * kMs) {
      const Step s = loads.step(muted, held, now);
      state = s.state;
      if (s.closed) closed = s.closed;
    }
  }
};

TEST(Loads, AReopenOpensAWindowThatClosesWhenCalm) {
  Driver d;
  d.run(true, false, 1000);
  EXPECT_EQ(d.state, 2);
  d.run(false, false, 1500);  // the device came back at 1.5 s
  EXPECT_EQ(d.state, 1);
  d.run(false, false, 3000);
  EXPECT_EQ(d.state, 1);  // 1.5 s calm so far
  d.run(false, false, 3500);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.state, 0);
  EXPECT_EQ(d.closed->label, "unmuted");
  EXPECT_EQ(d.closed->open, 2000 * kMs);
  EXPECT_FALSE(d.closed->capped);
  EXPECT_EQ(d.closed->held, 0u);
}

TEST(Loads, HeldPlugInsCapTheWindowAndAreIgnoredUntilReady) {
  Driver d;
  d.run(true, true, 0);
  d.run(false, true, 40'000);
  ASSERT_TRUE(d.closed);
  EXPECT_TRUE(d.closed->capped);
  EXPECT_EQ(d.closed->open, 30'000 * kMs);
  // Held from the step before it opened to the close.
  EXPECT_NEAR(static_cast<double>(d.closed->held), 30.0 * kSecond, 1.0 * kSecond);
  EXPECT_EQ(d.state, 0);

  // Quiet for 30 s after a capped close: a reopen 10 s later opens nothing and moves the
  // quiet time to 30 s after it.
  d.closed.reset();
  d.run(true, true, 50'000);
  d.run(false, true, 50'500);  // back at 50.5 s
  EXPECT_EQ(d.state, 0);
  d.run(true, true, 70'000);
  d.run(false, true, 75'000);  // back at 70.5 s: still within 30 s of 50.5 s
  EXPECT_EQ(d.state, 0);
  d.run(true, true, 100'500);
  d.run(false, true, 101'000);  // back at 101 s: quiet ran out at 100.5 s
  EXPECT_EQ(d.state, 1);
  // Still held, but held-ignored: the window closes after 2 s calm with no held time.
  d.run(false, true, 103'500);
  ASSERT_TRUE(d.closed);
  EXPECT_FALSE(d.closed->capped);
  EXPECT_EQ(d.closed->held, 0u);
  EXPECT_EQ(d.closed->muted, 0u);

  // Once ready, held time counts again.
  d.run(false, false, 104'000);
  d.run(true, true, 104'500);
  d.closed.reset();
  d.run(false, true, 136'000);
  ASSERT_TRUE(d.closed);
  EXPECT_TRUE(d.closed->capped);
  EXPECT_GT(d.closed->held, 29 * kSecond);
}

TEST(Loads, ARequestOpensALabelledWindowOrRestartsTheOpenOne) {
  Driver d;
  d.run(false, false, 1000);
  d.loads.open("plugin restart", d.now);  // at 1.5 s
  EXPECT_EQ(d.loads.state(), 1);
  EXPECT_TRUE(d.loads.open());
  // A second load at 3 s keeps the opening moment but restarts the calm: the window closes
  // 2 s after it, under the newer label.
  d.run(false, false, 2500);
  d.loads.open("optimize", d.now);
  d.run(false, false, 4500);
  EXPECT_FALSE(d.closed);
  d.run(false, false, 5000);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.closed->label, "optimize");
  EXPECT_EQ(d.closed->open, 3500 * kMs);
  EXPECT_FALSE(d.closed->capped);

  // Under a load mute the state stays muted; the window lives on once the outputs sound.
  d.closed.reset();
  d.run(true, false, 6000);
  d.loads.open("optimize", d.now);  // at 6.5 s
  EXPECT_EQ(d.loads.state(), 2);
  d.run(true, false, 7000);
  d.run(false, false, 7500);
  EXPECT_EQ(d.state, 1);
  d.run(false, false, 9500);
  ASSERT_TRUE(d.closed);
  EXPECT_EQ(d.closed->label, "optimize");
  EXPECT_EQ(d.closed->open, 3000 * kMs);
  EXPECT_EQ(d.closed->muted, 500 * kMs);  // from its opening at 6.5 s to the unmute

  // Plug-ins still held when a window was capped are ignored until ready; a new load counts
  // them again, so its window stays open while they are held.
  Driver h;
  h.run(false, false, 0);
  h.loads.open("plugin restart", h.now);
  h.run(false, true, 31'000);
  ASSERT_TRUE(h.closed && h.closed->capped);
  h.closed.reset();
  h.loads.open("plugin restart", h.now);
  h.run(false, true, 35'000);
  EXPECT_FALSE(h.closed) << "held time keeps it open";
  EXPECT_EQ(h.state, 1);

  // Steps skipped for ten minutes (a benchmark ran): the window's time starts at its opening.
  Driver b;
  b.run(false, false, 0);
  b.now = 600'000 * kMs;
  b.loads.open("benchmark", b.now);
  b.run(true, false, 600'500);
  b.run(false, false, 603'000);
  ASSERT_TRUE(b.closed);
  EXPECT_EQ(b.closed->label, "benchmark");
  EXPECT_EQ(b.closed->muted, 500 * kMs);
}

TEST(LoadWatch, BeforeTakesTheOldestWithinTwoSeconds) {
  LoadWatch w;
  const Kinds now_totals{.over_period = 99};
  EXPECT_EQ(w.before(10 * kSecond, now_totals), now_totals);
  for (const Ns age_ms : {3500, 2500, 1500, 500})
    w.record(10'000 * kMs - age_ms * kMs, Kinds{.over_period = age_ms});
  EXPECT_EQ(w.ring().size(), 4u);
  EXPECT_EQ(w.before(10 * kSecond, now_totals).over_period, 1500u);
  // Snapshots stamped later than now count as 0 s old.
  EXPECT_EQ(w.before(6 * kSecond, now_totals).over_period, 3500u);
  w.record(10 * kSecond, now_totals);  // 3.5 s old now: dropped
  EXPECT_EQ(w.ring().size(), 4u);
  EXPECT_EQ(w.ring().front().second.over_period, 2500u);
}

TEST(Kinds, FromCountersAndDifference) {
  proto::Counters c;
  c.engine.over_period.n = 3;
  c.strips.late.n = 4;
  c.loading.events = 2;
  proto::DeviceCounts a, b;
  a.overloads.n = 1;
  a.slips.n = 6;
  b.underruns.n = 5;
  b.net.emplace();
  b.net->concealed.n = 7;
  b.net->late.n = 8;
  c.devices = {a, b, a};
  const Kinds k = kinds_of(c);
  EXPECT_EQ(k, (Kinds{3, 2, 5, 12, 4, 7, 8, 2}));
  EXPECT_EQ(minus(Kinds{.slips = 1}, k), Kinds{});
  EXPECT_EQ(describe(k),
            "over_period=3 overloads=2 underruns=5 slips=12 late_chunks=4 concealed=7 "
            "net_late=8 filed_quietly=2");
}

}  // namespace
}  // namespace engine::perf
