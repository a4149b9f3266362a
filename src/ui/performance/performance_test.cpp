// The Performance page on the Settings screen alone on the fake page: the watch, the headline
// and its advice, every section's texts and bars.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/proto/testing/check_testing.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/performance/performance_page.hpp"
#include "src/ui/performance/testing/perf_desk.hpp"

namespace ui::performance {
namespace {

using testing::console;
using testing::kNow;
using testing::measured;
using testing::PerfDesk;
using testing::Row;

// Covers how clock() picks its text from a UTC second count, against a fixed zone and a fixed
// present. A time on the present local day prints the bare format, one on another day gets the
// weekday in front, and one that cannot be turned into a calendar date gives an empty string.
TEST(Clock, LocalTimeWithTheWeekdayOffToday) {
  // POSIX zone strings count westwards, so the -1 puts local time one hour ahead of UTC. Second 0,
  // a Thursday midnight in UTC, therefore reads 01:00.
  setenv("TZ", "XST-1", 1);
  set_wall_clock([] { return kNow; });
  EXPECT_EQ(clock(0, "%H:%M"), "Thu 01:00");
  EXPECT_EQ(clock(kNow - 3600, "%H:%M"), "12:00");
  // 23:30 local yesterday, seen at 13:00 today.
  EXPECT_EQ(clock(kNow - 13 * 3600 - 1800, "%H:%M:%S"), "Fri 23:30:00");
  // A plain cast to signed 64-bit time would turn this value into -1, one second before the epoch,
  // which is a valid date. The expected text is empty instead.
  EXPECT_EQ(clock(std::numeric_limits<std::uint64_t>::max(), "%H:%M"), "");
  // This one fits a signed 64-bit time, but its year is past what the int in struct tm can hold,
  // so the conversion itself has to be seen failing.
  EXPECT_EQ(clock(std::uint64_t{1} << 62, "%H:%M"), "") << "beyond the calendar";
  // The wall clock and TZ are shared by the whole process. Both are put back so that later tests
  // do not inherit this zone or this present.
  set_wall_clock({});
  unsetenv("TZ");
}

// Spare percentages go down to the next multiple of five, never towards zero: 37 gives 35, and -3
// gives -5 where integer division would give 0. That way the page does not promise more room than
// was measured, and exact multiples stay as they are.
TEST(Widgets, SparesInFivesAndMemoryTexts) {
  for (auto [in, out] :
       std::vector<std::pair<int, int>>{{37, 35}, {35, 35}, {-3, -5}, {0, 0}, {-5, -5}})
    EXPECT_EQ(in_fives(in), out) << in;
  // One byte short of 1 GiB is cut to whole megabytes. Rounding would print 1024 MB, a text that
  // belongs to the next unit.
  EXPECT_EQ(memory_text(1073741823), "1023 MB");
  EXPECT_EQ(memory_text(1073741824), "1.0 GB");
  EXPECT_EQ(memory_text(1610612736), "1.5 GB");
}

// Follows the page through opening, leaving, reopening and a lost link. watches() is expected to
// be 1 right after opening, 1 again two seconds later and 0 after the tab is left, so its result
// is not a running total.
TEST_F(PerfDesk, WatchesWhileOpenAndStartsFromMeasuring) {
  open_page(console());
  EXPECT_EQ(texts(".cv-strip-empty"), (std::vector<std::string>{"Measuring\u2026"}));
  EXPECT_EQ(watches(), 1u);
  loop.advance(std::chrono::seconds(2));
  settle();
  EXPECT_EQ(watches(), 1u);
  perf(measured(37));
  EXPECT_EQ(texts(".cv-perf-line"), (std::vector<std::string>{"\u2248 35 % spare \u00b7 memory"}));
  EXPECT_FALSE(shell.query(".cv-strip-empty"));

  // Leaving the tab stops the asking; coming back starts from "Measuring…" again.
  tab(settings::SettingsPart::General);
  // Ten seconds hold five asking periods, so a timer that outlived the page would have had time to
  // fire.
  loop.advance(std::chrono::seconds(10));
  settle();
  EXPECT_EQ(watches(), 0u);
  tab(settings::SettingsPart::Performance);
  // The figures received before leaving must not come back: 37 was on show, yet the remounted page
  // waits for a new record.
  EXPECT_EQ(texts(".cv-strip-empty"), (std::vector<std::string>{"Measuring\u2026"}));
  EXPECT_EQ(watches(), 1u);

  // With the link down (the root shows Settings only with a mirror, so the page is mounted
  // alone): "Not connected", then figures still held, Reset Counters off, Benchmark on.
  engine_conn->hang_up();
  settle();
  // The side root is separate from the shell, so the shared values have to be provided to its
  // scope before the component can find them.
  mount_side(vdom::component(performance_page, performance_pageProps{.connected = false}),
             [this](vdom::Root& r) { values->provide(r.scope()); });
  EXPECT_EQ(side.text(*side.query(".cv-strip-empty")), "Not connected to the engine");
  // The record is set directly because the hung-up connection can no longer deliver one.
  values->engine.perf.set(measured(37));
  settle();
  // Stops the test here if the figures are not shown; otherwise the loop below could find no
  // buttons and pass without checking anything.
  ASSERT_TRUE(side.query(".cv-perf"));
  for (auto b : side.query_all(".cv-perf-head button"))
    EXPECT_EQ(side.attribute(b, "disabled").has_value(), side.text(b) == "Reset Counters")
        << side.text(b);
}

// Checks which condition wins the headline and its tone. Low spare, heat and dropouts each raise
// the tone on their own: 50 % spare still warns when the computer is throttling, and 90 % is hot
// when it overheats. A missing device replaces the whole line and clears the tone, even with
// critical heat and measuring set at the same time.
TEST_F(PerfDesk, HeadlineAndItsTone) {
  open_page(console());
  using T = proto::Thermal;
  struct Case {
    std::int16_t spare;
    T thermal;
    bool dropouts, no_device, measuring;
    std::string line, tone;
  };
  const std::vector<Case> cases = {
      {37, T::Fair, false, false, false, "\u2248 35 % spare \u00b7 memory", ""},
      {19, T::Fair, false, false, false, "\u2248 15 % spare \u00b7 memory", "warn"},
      {9, T::Fair, false, false, false, "\u2248 5 % spare \u00b7 memory", "hot"},
      {-3, T::Nominal, false, false, false, "\u2248 -5 % spare \u00b7 memory", "hot"},
      {50, T::Serious, false, false, false,
       "\u2248 50 % spare \u00b7 memory (this computer throttling)", "warn"},
      {90, T::Critical, false, false, false,
       "\u2248 90 % spare \u00b7 memory (this computer overheating)", "hot"},
      {60, T::Nominal, true, false, false, "Dropouts \u00b7 \u2248 60 % spare \u00b7 memory",
       "hot"},
      {60, T::Critical, false, true, true, "No audio device", ""},
      {60, T::Nominal, false, false, true, "Measuring\u2026", ""},
  };
  for (const auto& c : cases) {
    // Heat reaches the page through the mirrored state and the headroom through the performance
    // record, so each case has to send both.
    state.thermal = c.thermal;
    push(state);
    // A new record for each case keeps one case's flags from leaking into the next.
    auto p = measured(c.spare);
    p.headroom.dropouts_recent = c.dropouts;
    p.headroom.no_device = c.no_device;
    p.headroom.measuring = c.measuring;
    perf(p);
    EXPECT_EQ(texts(".cv-perf-line"), (std::vector<std::string>{c.line})) << c.spare;
    // The class text keeps its trailing space when the tone is empty, so the comparison holds for
    // the untoned cases too.
    EXPECT_EQ(cls(".cv-perf-line"), "label cv-perf-line " + c.tone) << c.line;
  }
}

// The sub-line is built from a base sentence, the lowest figure if there is one and otherwise the
// last 30 s, followed by either plug-in advice or the general caution. The advice replaces the
// caution; the two are not shown together.
TEST_F(PerfDesk, SubLineAndThePluginAdvice) {
  auto s = console();
  s.block_size.reset();  // the project's block: 32
  s.device_state = proto::device_state::Open{48000, 2, 2, 64};
  s.measured = {{proto::StripId{2}, proto::Measured{.settled = true, .suggested = 128}}};
  open_page(s);
  const std::string tail =
      ". Plugins that follow the signal, and a hotter evening, can change this";
  auto p = measured(40);
  perf(p);
  EXPECT_EQ(texts(".cv-perf-sub"),
            (std::vector<std::string>{"The worst resource over the last 30 s" + tail}));
  EXPECT_EQ(cls(".cv-perf-sub"), "label cv-perf-sub ");

  // A lowest figure from yesterday carries its weekdays.
  p.counters.since = kNow - 28 * 3600;  // Fri 09:00 local
  // 23 hours before Saturday 13:00 is Friday 14:00, and the 22 goes down to 20 as in the headline.
  p.lowest = std::tuple{std::int16_t{22}, proto::Limit::Engine, std::uint64_t(kNow - 23 * 3600)};
  perf(p);
  EXPECT_EQ(texts(".cv-perf-sub"),
            (std::vector<std::string>{
                "Lowest since Fri 09:00: \u2248 20 % at Fri 14:00, limited by the engine" + tail}));

  // Without a lowest figure the base sentence returns to the last 30 s, which the cases below
  // expect in front of their advice.
  p.lowest.reset();
  const std::string head = "The worst resource over the last 30 s. ";
  // Advice starts at exactly 70 %, judged before rounding, so 69.9 gets none. A strip that shares
  // its process is told to take its own, ahead of any block advice. Otherwise the suggested block
  // is named when it is larger than the block in effect, E. With a device block of 64, a
  // suggestion of 128 is named, while 64 would change nothing and becomes "a bigger plugin block".
  struct Case {
    float pct;
    std::optional<std::uint32_t> strip_block, device_block, suggested;
    std::uint16_t members;
    std::uint32_t strip;
    std::string sub;
  };
  const std::vector<Case> cases = {
      {69.9f, {}, 64, 128, 1, 2, "The worst resource over the last 30 s" + tail},
      {70.0f,
       {},
       64,
       128,
       1,
       2,
       head + "Vocal uses 70 % of its plugin time: plugin block 128 in Edit \u203a Inserts"},
      {70.0f,
       {},
       64,
       64,
       1,
       2,
       head + "Vocal uses 70 % of its plugin time: a bigger plugin block in Edit \u203a Inserts"},
      {80.0f,
       {},
       64,
       128,
       2,
       2,
       head + "Vocal uses 80 % of its plugin time: its own process in Edit \u203a Inserts"},
      // Device block 1024, strip block 4096: k = 4 capped at 1, E = 1024.
      {80.0f, 4096, 1024, 2048, 1, 2,
       head + "Vocal uses 80 % of its plugin time: plugin block 2048 in Edit \u203a Inserts"},
      {80.0f, 4096, 1024, 1024, 1, 2,
       head + "Vocal uses 80 % of its plugin time: a bigger plugin block in Edit \u203a Inserts"},
      // Device not open: E = 0.
      {80.0f,
       {},
       std::nullopt,
       32,
       1,
       2,
       head + "Vocal uses 80 % of its plugin time: plugin block 32 in Edit \u203a Inserts"},
      {80.0f,
       {},
       64,
       128,
       1,
       9,
       head + "A strip uses 80 % of its plugin time: a bigger plugin block in Edit \u203a Inserts"},
  };
  for (const auto& c : cases) {
    // The suggestion below is stored for strip 2 in every case. The last case reports strip 9,
    // which has neither a title nor a measurement, and so falls back to "A strip" and to advice
    // without a number.
    state.strips[1].plugin_block = c.strip_block;
    if (c.device_block)
      state.device_state = proto::device_state::Open{48000, 2, 2, *c.device_block};
    else
      state.device_state = proto::device_state::Closed{};
    state.measured = {
        {proto::StripId{2}, proto::Measured{.settled = true, .suggested = c.suggested}}};
    push(state);
    // Lanes and processes are replaced whole and carry the same strip id, since the load comes
    // from the first and the member count from the second.
    p.lanes = proto::LaneLoad{.worst_strip = proto::StripId{c.strip}, .window_worst_pct = c.pct};
    p.processes = {proto::ProcLoad{.members = c.members, .strip = proto::StripId{c.strip}}};
    perf(p);
    EXPECT_EQ(texts(".cv-perf-sub"), (std::vector<std::string>{c.sub})) << c.pct;
    // The warning tone goes with the advice, so both switch at the same limit.
    EXPECT_EQ(cls(".cv-perf-sub"), std::string("label cv-perf-sub ") + (c.pct >= 70 ? "warn" : ""));
  }
}

// Takes the four fixed sections from an empty record, through a full one, to a machine without
// core clusters. With nothing measured, each section shows one explaining row, but Memory still
// adds this window's own footprint because that comes from the platform and not from the engine.
TEST_F(PerfDesk, EngineCpuPluginsAndMemory) {
  platform_rec.footprint = 1610612736;
  open_page(console());
  auto p = measured(40);
  perf(p);
  EXPECT_EQ(rows("Engine"), (std::vector<Row>{{"No audio device", "", "label value "}}));
  EXPECT_EQ(rows("CPU"),
            (std::vector<Row>{{"Not available on this computer", "", "label value "}}));
  EXPECT_EQ(rows("Plugins"), (std::vector<Row>{{"No plugins running", "", "label value "}}));
  EXPECT_EQ(rows("Memory"),
            (std::vector<Row>{{"Not available on this computer", "", "label value "},
                              {"This window", "1.5 GB", "label value "}}));

  // NaN fails every ordered comparison, so this pins the text, tone and width a bar gets when the
  // figure is not a number.
  const auto nan = std::numeric_limits<float>::quiet_NaN();
  // 99.9 prints as 100 % without the over mark while 100.0 has it, so the mark follows the
  // unrounded value. The period is 128 / 44100 s, or 2902.49 µs, printed without decimals.
  p.engine = proto::EngineLoad{.p50_pct = 99.9f,
                               .p99_pct = 100.0f,
                               .max_pct = nan,
                               .period_us = 2902.49f,
                               .block = 128,
                               .rate = 44100,
                               .workers = 3};
  // Efficiency cores come first in the list and the last p_cores entries are the performance ones.
  // The cluster bars are averages: (80 + 90) / 2 = 85 and (10 + 20) / 2 = 15.
  p.cores = {10, 20, 80, 90};
  p.p_cores = 2;
  // The text keeps the full 250 % while the bar stops at 100 %, so an overload cannot stretch its
  // track.
  p.lanes = proto::LaneLoad{.worst_strip = proto::StripId{1},
                            .window_worst_pct = 250.0f,
                            .sandboxed = 2,
                            .late_window = 3};
  // Three members are shown as the named strip and two more, hence "Kick +2".
  p.processes = {proto::ProcLoad{
      .members = 3, .worst_pct = 42.6f, .footprint = 1073741823, .strip = proto::StripId{1}}};
  // 6 of 16 GB is 37.5 %, which the bar rounds to 38 %. Swap is left unset and still gets a row,
  // with 0 MB.
  p.memory = proto::MemoryLoad{.total = 16ull << 30,
                               .used = 6ull << 30,
                               .pressure = 3,
                               .engine = 1073741824,
                               .plugins = 5ull << 20,
                               .plugin_count = 4};
  state.thermal = proto::Thermal::Serious;
  push(state);
  perf(p);
  const std::string v = "label value ";
  EXPECT_EQ(
      rows("Engine"),
      (std::vector<Row>{{"Typical", "100 %", "label value", "cv-latency-track", "width: 100%"},
                        {"p99", "100 %", "label value", "cv-latency-track over", "width: 100%"},
                        {"Worst", "nan %", "label value", "cv-latency-track over", "width: NaN%"},
                        {"Block", "128 at 44.1 kHz, 2902 \u00b5s", v},
                        {"Worker threads", "Parked", v}}));
  EXPECT_EQ(
      rows("CPU"),
      (std::vector<Row>{{"Performance", "85 %", "label value", "cv-latency-track", "width: 85%"},
                        {"Efficiency", "15 %", "label value", "cv-latency-track", "width: 15%"},
                        {"E1", "10 %", "label value", "cv-latency-track", "width: 10%"},
                        {"E2", "20 %", "label value", "cv-latency-track", "width: 20%"},
                        {"P1", "80 %", "label value", "cv-latency-track", "width: 80%"},
                        {"P2", "90 %", "label value", "cv-latency-track", "width: 90%"},
                        {"Temperature", "Serious: throttling", v + "warn"}}));
  EXPECT_EQ(rows("Plugins"),
            (std::vector<Row>{
                {"Worst strip", "250 %", "label value", "cv-latency-track over", "width: 100%"},
                {"It is", "Kick", v},
                {"Strips with plugins", "2", v},
                {"Late chunks, last 10 s", "3", v + "warn"},
                {"Kick +2", "43 %, 1023 MB", "label value", "cv-latency-track", "width: 43%"}}));
  EXPECT_EQ(rows("Memory"), (std::vector<Row>{{"Used", "6.0 GB of 16.0 GB", "label value",
                                               "cv-latency-track", "width: 38%"},
                                              {"Pressure", "Unknown", v},
                                              {"Swap in use", "0 MB", v},
                                              {"Engine", "1.0 GB", v},
                                              {"Plugins, 4 processes", "5 MB", v},
                                              {"This window", "1.5 GB", v}}));

  // p_cores 0, as on most Linux machines: "Core n" bars and no clusters; a failed footprint
  // read leaves its row out.
  p.p_cores = 0;
  p.cores = {5, 6};
  // No workers reads "None" even though forking is set on the next line, so the count is looked at
  // before the forking flag.
  p.engine->workers = 0;
  p.engine->forking = true;
  p.engine->rate = 48000;
  // The page stays mounted here, so the row can only disappear if the footprint is read again
  // after opening.
  platform_rec.footprint.reset();
  state.thermal = proto::Thermal::Critical;
  push(state);
  perf(p);
  EXPECT_EQ(rows("CPU"),
            (std::vector<Row>{{"Core 1", "5 %", "label value", "cv-latency-track", "width: 5%"},
                              {"Core 2", "6 %", "label value", "cv-latency-track", "width: 6%"},
                              {"Temperature", "Critical: overheating", v + "hot"}}));
  EXPECT_EQ(rows("Engine")[3].value, "128 at 48 kHz, 2902 \u00b5s");
  EXPECT_EQ(rows("Engine")[4].value, "None");
  // Six rows before, less the one for this window.
  EXPECT_EQ(rows("Memory").size(), 5u);
}

TEST_F(PerfDesk, OnePluginProcessIsAProcess) {
  open_page(console());
  const std::pair<std::uint16_t, const char*> cases[] = {{1, "Plugins, 1 process"},
                                                         {3, "Plugins, 3 processes"}};
  for (const auto& [n, want] : cases) {
    auto p = measured(40);
    p.memory = proto::MemoryLoad{.total = 16ull << 30,
                                 .used = 6ull << 30,
                                 .engine = 1 << 30,
                                 .plugins = 5ull << 20,
                                 .plugin_count = n};
    perf(p);
    const auto memory = rows("Memory");
    // Looks for the label anywhere in the section, so the test does not depend on the row order.
    EXPECT_TRUE(std::any_of(memory.begin(), memory.end(), [&](const Row& r) {
      return r.name == want;
    })) << want;
  }
}

// A budget is the time a packet or frame may take to arrive, and the bar shows how much of it was
// used up: a margin of 120 µs out of 500 leaves 380 used, or 76 %. A margin of zero or less fills
// the bar and marks it over. Without a known budget there is only the margin text and no bar.
TEST_F(PerfDesk, NetworkAndLinkBudgets) {
  auto s = console();
  s.device = proto::DeviceInfo{"aoip:1", "Stage box"};
  // Endpoints are matched to timing records by number, so id 1 serves "aoip:1". The four differ in
  // format, rate and receive time to give different budgets, and the rate of 0 gives none.
  s.endpoints = {
      proto::AoipConfig{.id = 1, .format = proto::AoipFormat::Native},
      proto::AoipConfig{.id = 2, .format = proto::AoipFormat::Aes67, .rate = 44100},
      proto::AoipConfig{.id = 3, .format = proto::AoipFormat::Aes67, .rate = 0},
      proto::AoipConfig{.id = 4, .format = proto::AoipFormat::Aes67, .receive_ms = 4.0f}};
  // Leeway counts frames: at 48 kHz, 960 are 20 ms and 480 are 10 ms. The first is printed in
  // milliseconds and the second still in microseconds.
  s.links = {proto::LinkConfig{.id = 1, .leeway = 960},
             proto::LinkConfig{.id = 2, .name = "Rack", .leeway = 480}};
  // Id 7 has no configured link, so it is titled by number and has no budget. The last entry
  // reports its own leeway, which wins over the 480 configured for link 2: 96000000 / 48000 is
  // 2000 s.
  s.link_status = {proto::LinkStatus{.id = 1, .peer = "Player", .margin_us = 5000},
                   proto::LinkStatus{.id = 2, .late = 1, .margin_us = 5000},
                   proto::LinkStatus{.id = 7, .margin_us = 12},
                   proto::LinkStatus{.id = 2, .margin_us = 5000, .leeway = 96000000}};
  open_page(s);
  auto p = measured(40);
  // 2.25 and 1.25 are exact in binary, so printing one decimal meets a true tie and goes to the
  // even digit: 2.2 and -1.2.
  const auto net = [](std::string id, std::optional<std::int64_t> m, std::uint8_t ptp) {
    return proto::NetTiming{.id = std::move(id),
                            .rx_mbps = 2.25f,
                            .tx_mbps = 0,
                            .margin_min_us = m,
                            .gap_max_us = 7,
                            .pace_late_us = 8,
                            .pace_busy_us = 9,
                            .ptp = ptp,
                            .ppm = -1.25f};
  };
  p.net = {net("aoip:1", 120, 1), net("aoip:1", -50, 2), net("aoip:2", 0, 0),
           net("aoip:3", 600, 3), net("aoip:4", 600, 0), net("aoip:1", std::nullopt, 0),
           net("aoip:9", 600, 0)};
  perf(p);
  // Sections follow the order of the records, and a repeated id gets a section each time. A device
  // name replaces the uid where one is known.
  EXPECT_EQ(titles(),
            (std::vector<std::string>{
                "Engine", "CPU", "Plugins", "Memory", "Network: Stage box", "Network: Stage box",
                "Network: aoip:2", "Network: aoip:3", "Network: aoip:4", "Network: Stage box",
                "Network: aoip:9", "Tessarine: Tessarine", "Tessarine: Rack", "Tessarine: Link 7",
                "Tessarine: Rack", "Errors since 12:00"}));
  const auto sections = shell.query_all(".cv-perf-section");
  // Sections are addressed by position because several share a title. Indexes 4 to 10 are the
  // networks and 11 to 14 the links.
  const auto arrival = [&](std::size_t i) {
    // The arrival row of the i-th section: a network section's third, a link section's second.
    const auto kids = shell.children(sections.at(i));
    const auto parts = shell.children(kids.at(i >= 11 ? 2 : 3));
    Row r{shell.text(parts.front()), shell.text(parts.back()), ""};
    // A row with a bar has three parts: label, track and value. With two parts there is no budget,
    // and track and width stay empty for the comparison.
    if (parts.size() == 3) {
      r.track = shell.attribute(parts[1], "class").value_or("");
      r.width = shell.attribute(shell.children(parts[1]).at(0), "style").value_or("");
    }
    return r;
  };
  // Sections 0-3 are the Engine, CPU, Plugins and Memory ones.
  EXPECT_EQ(arrival(4), (Row{"Tightest arrival", "120 \u00b5s of 500 \u00b5s", "",
                             "cv-latency-track", "width: 76%"}));
  EXPECT_EQ(arrival(5), (Row{"Tightest arrival", "-50 \u00b5s of 500 \u00b5s", "",
                             "cv-latency-track over", "width: 100%"}));
  EXPECT_EQ(arrival(6), (Row{"Tightest arrival", "0 \u00b5s of 1588 \u00b5s", "",
                             "cv-latency-track over", "width: 100%"}));
  EXPECT_EQ(arrival(7), (Row{"Tightest arrival", "600 \u00b5s", ""})) << "rate 0: no budget";
  EXPECT_EQ(arrival(8), (Row{"Tightest arrival", "600 \u00b5s of 4000 \u00b5s", "",
                             "cv-latency-track", "width: 85%"}));
  EXPECT_EQ(arrival(9), (Row{"Tightest arrival", "No packets", ""}));
  EXPECT_EQ(arrival(10), (Row{"Tightest arrival", "600 \u00b5s", ""}));
  EXPECT_EQ(rows("Network: Stage box")[0], (Row{"Received", "2.2 Mbit/s", "label value "}));
  EXPECT_EQ(rows("Network: Stage box")[6], (Row{"PTP", "Locked, -1.2 ppm", "label value "}));
  EXPECT_EQ(arrival(11).value, "5.0 ms of 20 ms");
  EXPECT_EQ(arrival(12).value, "5000 \u00b5s of 10000 \u00b5s");
  EXPECT_EQ(arrival(13).value, "12 \u00b5s");
  // A leeway beyond 32 bits' worth of microseconds still makes its budget.
  EXPECT_EQ(arrival(14).value, "5.0 ms of 2000000 ms");
  EXPECT_EQ(rows("Tessarine: Tessarine"),
            (std::vector<Row>{{"Used by", "Player", "label value "},
                              {"Tightest arrival", "5.0 ms of 20 ms", "label value",
                               "cv-latency-track", "width: 75%"},
                              {"Late frames", "0", "label value "},
                              {"Lost frames", "0", "label value "},
                              {"Missing frames", "0", "label value "},
                              {"Saved by a repeat", "0", "label value "}}));
  // The first of the two sections with this title is the one with a late frame; a count above zero
  // brings the warning tone.
  EXPECT_EQ(rows("Tessarine: Rack")[2], (Row{"Late frames", "1", "label value warn"}));
  EXPECT_EQ(rows("Tessarine: Rack")[0].value, "Nobody");
}

}  // namespace
}  // namespace ui::performance
