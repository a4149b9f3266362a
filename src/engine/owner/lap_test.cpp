/*
 * Pins down the owner's timing and scheduling helpers: slow-turn lines, request labels, the choice
 * among ready sources, periodic deadlines and the open-files limit. Times are passed in as fixed
 * points and limits as plain numbers, so nothing here sleeps or changes the process.
 */
#include "src/engine/owner/lap.hpp"

#include <gtest/gtest.h>

#include "src/engine/owner/limits.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/turns.hpp"

namespace engine {
namespace {

using namespace std::chrono_literals;

TEST(Lap, SlowFromFiftyMillisecondsWithTheMarksThatTookOne) {
  const auto t0 = Lap::Clock::time_point{} + 1h;
  Lap quick(t0);
  quick.mark("SetLevels", t0 + 49ms);
  EXPECT_FALSE(quick.slow("a request", 0ms, t0 + 49ms));

  Lap slow(t0);
  // Steps are differences between marks, cut to whole milliseconds: 30.999 ms prints as 30, the
  // next step is 0.501 ms and drops out, and the last is 18.5 ms and prints as 18.
  slow.mark("device", t0 + 30ms + 999us);
  slow.mark("removing", t0 + 31ms + 500us);  // under 1 ms: left out
  slow.mark("autosave", t0 + 50ms);
  auto s = slow.slow("the tick", 60ms, t0 + 50ms);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text, "slow on the owner: the tick: device 30 ms, autosave 18 ms");
  EXPECT_EQ(s->total_ms, 50);
  EXPECT_EQ(s->meters_ms, 60);

  // A quick tick after a slow meter turn still reports, with an empty list.
  Lap tick(t0);
  tick.mark("device", t0 + 100us);
  auto m = tick.slow("the tick", 60ms, t0 + 10ms);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text, "slow on the owner: the tick: ");
}

TEST(Lap, CommandLabelsAreVariantNamesOfAtMostFortyBytes) {
  EXPECT_EQ(command_label("SetLevels { strip: StripId(1) }"), "SetLevels");
  EXPECT_EQ(command_label("ClearSolos"), "ClearSolos");
  EXPECT_EQ(command_label("Seek(12)"), "Seek");
  const std::string long_name(60, 'A');
  // The cap applies before the cut, so the space after the 60 letters is never reached and 40
  // letters remain.
  EXPECT_EQ(command_label(long_name + " { }"), std::string(40, 'A'));
}

TEST(Lap, RequestLabels) {
  EXPECT_EQ(req_tag(req::Command{proto::cmd::ClearSolos{}}), "ClearSolos");
  EXPECT_EQ(req_tag(req::DeviceOpened{}), "device opened");
  EXPECT_EQ(req_tag(req::Disk{session::reply::SessionLoaded{"Show", proto::MixerState{}}}),
            "session loaded");
  // Every other request, the disk's other answers among them.
  EXPECT_EQ(req_tag(req::Disk{session::reply::SessionSaved{}}), "other");
  EXPECT_EQ(req_tag(req::UiDropped{}), "other");
  EXPECT_EQ(req_tag(req::SwitchDue{}), "other");
}

// The second argument says which source is looked at first. The search goes on from there and
// wraps round, so a start at Tick with only the inbox ready still finds the inbox, and nothing
// ready gives no source.
TEST(Turns, EachReadySourceCanBeFirst) {
  const std::array<bool, 3> all{true, true, true};
  EXPECT_EQ(pick(all, 0), Source::Inbox);
  EXPECT_EQ(pick(all, 1), Source::Tick);
  EXPECT_EQ(pick(all, 2), Source::Meter);
  EXPECT_EQ(pick({false, false, true}, 0), Source::Meter);
  EXPECT_EQ(pick({true, false, false}, 1), Source::Inbox);
  EXPECT_EQ(pick({false, false, false}, 2), std::nullopt);
}

TEST(Turns, LateTicksDelayAndMissedMeterTicksAreSkipped) {
  const auto t0 = Periodic::Clock::time_point{} + 1h;
  Periodic tick(t0, 500ms, Periodic::Missed::Delay);
  EXPECT_TRUE(tick.due(t0));  // the first tick is due at once
  tick.taken(t0);
  EXPECT_EQ(tick.next(), t0 + 500ms);
  // Delay counts from the moment the tick was taken: 800 + 500 gives 1300 ms, not the 1000 ms of
  // the original grid.
  tick.taken(t0 + 800ms);  // late: the next one a whole period after it
  EXPECT_EQ(tick.next(), t0 + 1300ms);
  EXPECT_FALSE(tick.due(t0 + 1299ms));

  Periodic meter(t0, 33ms, Periodic::Missed::Skip);
  meter.taken(t0);
  EXPECT_EQ(meter.next(), t0 + 33ms);
  // Skip stays on the 33 ms grid: the first multiple after 100 ms is 4 × 33 = 132.
  meter.taken(t0 + 100ms);  // 66 and 99 missed: skipped, not fired in a burst
  EXPECT_EQ(meter.next(), t0 + 132ms);
}

TEST(OpenFiles, RaisedToTheLowerOfTargetAndHardNeverLowered) {
  struct Case {
    rlim_t soft, hard, want;
  };
  // In order: a hard limit under 4096 caps the raise, a soft limit already above 4096 stays, an
  // unlimited hard limit still gives 4096, a high finite one does too, and an unlimited soft limit
  // is kept.
  for (const Case c :
       {Case{256, 1024, 1024}, Case{10240, 1048576, 10240}, Case{256, RLIM_INFINITY, 4096},
        Case{1024, 524288, 4096}, Case{RLIM_INFINITY, RLIM_INFINITY, RLIM_INFINITY}}) {
    EXPECT_EQ(open_files_soft(c.soft, c.hard), c.want) << c.soft << " " << c.hard;
  }
}

}  // namespace
}  // namespace engine
