// What of the Performance page only the whole root shows: the counters and their reset, and
// Benchmark opening the popup the root places.
#include <gtest/gtest.h>

#include "src/ui/benchmark/open.hpp"
#include "src/ui/performance/testing/perf_root_desk.hpp"

namespace ui::performance {
namespace {

using testing::console;
using testing::kNow;
using testing::measured;
using testing::PerfRootDesk;
using testing::Row;

// Takes the counters from an error-free record to one with every kind of row used here, then
// resets them. The section title carries the start of counting. The worst callback is a figure and
// not an error, so it stands beside "Nothing went wrong".
TEST_F(PerfRootDesk, CountersAndTheReset) {
  auto s = console();
  // Gives "hw:2" a name in the mirror, which is preferred to the "card2" in the record. "hw:9" is
  // not in the mirror and keeps the recorded name.
  s.secondaries = {proto::Secondary{.device = {"hw:2", "Desk follower"}}};
  open_page(s);
  auto p = measured(40);
  p.counters.since = kNow - 16200;  // 08:30 local
  p.counters.engine.worst_callback_us = 1800;
  p.counters.engine.worst_at = kNow - 3 * 3600 + 5 * 60 + 9;
  perf(p);
  EXPECT_EQ(rows("Errors since 08:30"),
            (std::vector<Row>{{"Nothing went wrong", "", "label value "},
                              {"Worst callback", "1800 \u00b5s \u00b7 10:05:09", "label value "}}));

  p.counters.respawned = true;
  // Each count pairs a number with the time of its last event. 3 h 45 min before 13:00 is 09:15,
  // and the pairs below with time 0 print as the epoch, Thursday 01:00:00 local.
  p.counters.engine.late_wakes = {3, static_cast<std::uint64_t>(kNow - 3 * 3600 - 45 * 60)};
  p.counters.engine.slow_ticks = {1, static_cast<std::uint64_t>(kNow - 24 * 3600)};
  p.counters.devices = {proto::DeviceCounts{.id = "hw:2", .name = "card2", .overloads = {2, 0}},
                        proto::DeviceCounts{.id = "hw:9",
                                            .name = "USB box",
                                            .lost = {1, 0},
                                            .net = proto::NetCounters{.late = {4, 0}}}};
  // A strip still in the mirror goes by its current title, so "old" is not shown. One that is gone
  // keeps its recorded name with "(removed)", or just "(removed)" if it had none.
  p.counters.strips.worst = {
      proto::StripRow{.id = proto::StripId{1}, .name = "old", .hung = {1, 0}},
      proto::StripRow{.id = proto::StripId{8}, .name = "Gtr", .crashed = {1, 0}},
      proto::StripRow{.id = proto::StripId{9}, .late = {2, 0}}};
  p.counters.loading = proto::LoadCounts{
      .loads = 5, .glitched = {2, static_cast<std::uint64_t>(kNow)}, .last = "session open"};
  // A worst callback of zero drops its row.
  p.counters.engine.worst_callback_us = 0;
  perf(p);
  const std::string w = "label value warn", at0 = "Thu 01:00:00";
  EXPECT_EQ(rows("Errors since 08:30, after the engine restarted"),
            (std::vector<Row>{
                {"Late wake-ups", "3 \u00b7 09:15:00", w},
                {"Slow engine ticks", "1 \u00b7 Fri 13:00:00", w},
                {"Desk follower: dropped cycles", "2 \u00b7 " + at0, w},
                {"USB box: lost", "1 \u00b7 " + at0, w},
                {"USB box: late packets", "4 \u00b7 " + at0, w},
                {"Kick: hangs", "1 \u00b7 " + at0, w},
                {"Gtr (removed): crashes", "1 \u00b7 " + at0, w},
                {"(removed): late", "2 \u00b7 " + at0, w},
                {"Loads", "2 of 5 glitched \u00b7 session open 13:00:00", "label value "}}));

  // Reset Counters asks; Cancel sends nothing, Reset one ResetCounters.
  const auto count_resets = [&] {
    // Counts only the reset commands, so others the page sends meanwhile do not disturb the
    // result.
    std::size_t n = 0;
    for (const auto& c : sent()) n += std::holds_alternative<proto::cmd::ResetCounters>(c);
    return n;
  };
  (void)sent();
  click_text(".cv-perf-head button", "Reset Counters");
  ASSERT_TRUE(shown_alert());
  EXPECT_EQ(shown_alert()->title, "Reset the counters?");
  EXPECT_EQ(shown_alert()->content,
            "The error counts and the lowest headroom start again from now.");
  answer(alert::AlertResult::Cancel);
  EXPECT_EQ(count_resets(), 0u);
  // The first answer closed the question, so it has to be raised again before it can be confirmed.
  click_text(".cv-perf-head button", "Reset Counters");
  answer(alert::AlertResult::Yes);
  EXPECT_EQ(count_resets(), 1u);

  // Benchmark raises the popup's flag, twice or once the same.
  click_text(".cv-perf-head button", "Benchmark");
  click_text(".cv-perf-head button", "Benchmark");
  EXPECT_TRUE(values->bench_setup.open.peek());
  // The second click finds the flag already raised and must not stack another popup.
  EXPECT_EQ(shell.query_all(".cv-strip-browser").size(), 1u);
}

}  // namespace
}  // namespace ui::performance
