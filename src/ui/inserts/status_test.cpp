// The insert status line and flags for every health, the device-block bypass, the budget and
// delay-group texts, and the sample rate the pages divide by.
#include "src/ui/inserts/status.hpp"

#include <gtest/gtest.h>

#include "src/proto/rules/delay_group.hpp"
#include "src/proto/testing/check_testing.hpp"
#include "src/proto/testing/routing_testing.hpp"
#include "src/ui/app/strip/pickers.hpp"

namespace ui::edit {
namespace {

using proto::StripId;
namespace rt = proto::routing_testing;
namespace h = proto::health;

// One base state with three strips serves all cases. Only Kick has an insert, which matters for
// the bypass at the end, and the 200 ms budget keeps its delay of 10 samples from turning the
// expected texts into the over-budget line.
TEST(InsertStatus, EveryHealth) {
  auto s = proto::check_testing::fresh();
  proto::check_testing::open_clock(s, 48000, 64);
  s.budget = proto::BudgetMs{200.0f};
  auto kick = rt::channel(1, "Kick");
  kick.inserts = {proto::InsertKind{proto::insert::TestDelay{10}}};
  kick.plugin_block = 64;
  auto snare = rt::channel(2, "Snare");
  auto tom = rt::channel(3, "Tom");
  s.strips = {kick, snare, tom};
  // Each call edits a copy, so no case sees the health set by another. Strip 1's entry goes first
  // and the extra ones follow in the order given, which is the order the waiting text lists them
  // in.
  const auto with = [&](proto::Health health,
                        std::vector<std::pair<StripId, proto::Health>> more = {}) {
    auto t = s;
    t.health = {{StripId{1}, health}};
    t.health.insert(t.health.end(), more.begin(), more.end());
    return insert_status(t, t.strips[0]);
  };
  using S = InsertStatus;
  // The expected running text comes from the same helper the code calls, so these cases check that
  // it is passed through, not how it is worded.
  const auto running = app::strip::running_text(proto::running_host(s, kick), 64);
  struct Case {
    const char* what;
    std::optional<S> got, want;
  };
  // Two cases deserve care when editing. Refused{0} must read "insert 1", as slots count from 0
  // and the text from 1. In the waiting case the health order 3, 9, 2 must give "Tom, Snare":
  // strip 9 doesn't exist, and sorting by id would swap the names.
  const Case cases[] = {
      {"refused names insert i + 1", with(h::Bypassed{proto::fault::Refused{0}}),
       S{"Muted: insert 1 didn't accept its saved settings. Re-enable plays it at its defaults",
         true, true, false}},
      {"crashed", with(h::Bypassed{proto::fault::Crashed{}}),
       S{"Muted: crashed twice within a minute", true, true, false}},
      {"starting", with(h::Starting{}),
       S{"Starting\u2026 (muted until its plugins run)", false, false, true}},
      {"running", with(h::Running{}), S{running, false, false, true}},
      {"late, one block", with(h::Late{}),
       S{"Some blocks too late for this block size: those played dry", true, false, true}},
      {"waiting, nobody duplicating", with(h::Waiting{}),
       S{"Loaded, waiting for the strips downstream to duplicate their inserts: heard once they "
         "run",
         false, false, true}},
      {"waiting on the duplicating strips, a gone one skipped",
       with(h::Waiting{}, {{StripId{3}, h::Duplicating{}},
                           {StripId{9}, h::Duplicating{}},
                           {StripId{2}, h::Duplicating{}}}),
       S{"Loaded, waiting for Tom, Snare to duplicate their inserts: heard once they run", false,
         false, true}},
      {"duplicating", with(h::Duplicating{}),
       S{"Duplicating its inserts for a latency change upstream (it plays on meanwhile)", false,
         false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // No health, no bypass: none.
  EXPECT_EQ(insert_status(s, kick), std::nullopt);
  // A longer plug-in block is later than the device block.
  auto t = s;
  // 256 is above the device block of 64, which switches the wording from "block size" to "plugin
  // block".
  t.strips[0].plugin_block = 256;
  t.health = {{StripId{1}, h::Late{}}};
  EXPECT_EQ(insert_status(t, t.strips[0])->text,
            "Some blocks too late for this plugin block: those played dry");
  // Running late on purpose.
  t.strips[0].plugin_block = 64;
  // Any setting but Off adds the suffix. The plug-in block went back to 64 first, so the text in
  // front of it equals the earlier running line.
  t.strips[0].late = proto::late::Auto{};
  t.health = {{StripId{1}, h::Running{}}};
  EXPECT_EQ(insert_status(t, t.strips[0])->text,
            running + " \u00b7 Runs late (its outputs don't wait for it)");
  // A device block over 1024 bypasses a strip with inserts whatever its health; one without
  // inserts is left to its health.
  proto::check_testing::open_clock(t, 48000, 2048);
  // Strip 1 still has Running health and the late setting here, so the bypass has to win over
  // both.
  EXPECT_EQ(insert_status(t, t.strips[0]),
            (S{"Bypassed: the device block is over 1024", true, false, false}));
  // Snare has no inserts, so the same 2048 block leaves it to its Starting health.
  t.health = {{StripId{2}, h::Starting{}}};
  EXPECT_EQ(insert_status(t, t.strips[1])->text, "Starting\u2026 (muted until its plugins run)");
}

// Kick feeds port "out" 0, which belongs to the second group. Its delay of 300 samples is 6.25 ms
// at 48000 Hz, over that group's 5 ms (240 samples). The group has no name, so the text falls back
// to its number, 2.
TEST(InsertStatus, OverBudgetNamesTheGroup) {
  auto s = proto::check_testing::fresh();
  proto::check_testing::open_clock(s, 48000, 64);
  auto kick = rt::channel(1, "Kick");
  kick.inserts = {proto::InsertKind{proto::insert::TestDelay{300}}};
  s.strips = {kick};
  s.connections = {proto::check_testing::to_port(1, 1, rt::port("out", 0))};
  s.groups = {proto::DelayGroup{"Stage", proto::BudgetMs{20.0f}, {{"x", 0}}},
              proto::DelayGroup{"", proto::BudgetMs{5.0f}, {{"out", 0}}}};
  s.health = {{StripId{1}, h::Running{}}};
  auto st = insert_status(s, kick);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->warn && st->live && !st->muted);
  EXPECT_TRUE(st->text.starts_with("Running ")) << st->text;
  // The sample count is left out of the match: the text is checked before and after it, so the
  // test doesn't fix the exact overshoot.
  EXPECT_NE(st->text.find(
                " samples over the Group 2 latency budget: late there, not aligned with the other "
                "paths."),
            std::string::npos)
      << st->text;
  // A budget that fits leaves no hint and no trailing space.
  EXPECT_TRUE(st->text.ends_with("paths.")) << st->text;
  // A named group replaces the numbered fallback. The health is now Late as well, which shows that
  // the budget line is chosen ahead of the lateness one.
  s.groups[1].name = "Band";
  s.health = {{StripId{1}, h::Late{}}};
  EXPECT_NE(insert_status(s, kick)->text.find("over the Band latency budget"), std::string::npos);
}

// A device reporting 0 Hz reads as no rate, as no device does: never 1 Hz, which made the
// test delay of 480 samples read "480000.00 ms".
TEST(RateOf, ADevice0HzHasNoRate) {
  // With no device open the two functions differ: rate_of still gives a number to divide by, while
  // device_rate tells that there is no rate.
  auto s = proto::check_testing::fresh();
  EXPECT_EQ(rate_of(s), 48000u);
  EXPECT_EQ(mirror::device_rate(s), std::nullopt);
  proto::check_testing::open_clock(s, 44100, 64);
  EXPECT_EQ(rate_of(s), 44100u);
  EXPECT_EQ(mirror::device_rate(s), 44100u);
  // An open device at 0 Hz must give the same pair of answers as no device.
  proto::check_testing::open_clock(s, 0, 64);
  EXPECT_EQ(rate_of(s), 48000u);
  EXPECT_EQ(mirror::device_rate(s), std::nullopt);
}

}  // namespace
}  // namespace ui::edit
