/*
 * Checks the hooks without a real link: events are built by hand, time comes from a manual clock,
 * and the stream's flags are local atomics that the tests set and read directly. The exact log
 * text is compared, so a changed field name or order in a line fails here. The last test covers
 * Live, whose notices are counted both as drained entries and as lines in a captured log.
 */
#include "src/engine/tess/hooks.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <sstream>

#include "src/engine/secondary/tess_live.hpp"

namespace engine::tess {
namespace {

namespace ce = tessarine::clock_end;

TEST(Hooks, EventLines) {
  ce::Stats st;
  st.claimed = "198.18.0.2:5000";
  st.packets = 3;
  ce::ev::FirstPackets fp;
  // The second entry differs from the first in each field but the third, including the repeat
  // flag, so the expected text shows where each value lands.
  fp.packets[0] = {0, -12, 170, 0, 0, false};
  fp.packets[1] = {170, 40, 170, 1, 2, true};
  struct Case {
    ce::ClockEvent e;
    std::optional<LogLine> line;
  } cases[] = {
      {ce::ev::Claimed{tessarine::net::make_addr(198, 18, 0, 2, 5000), "\nVan\x1btorell"},
       LogLine{Level::Info, "Tessarine claimed device=Desk from=198.18.0.2:5000 peer=Vantorell"}},
      {ce::ev::Released{tessarine::net::make_addr(127, 0, 0, 1, 9)},
       LogLine{Level::Info, "Tessarine released device=Desk from=127.0.0.1:9"}},
      {ce::ev::ClaimTimedOut{}, LogLine{Level::Info, "Tessarine claim timed out device=Desk"}},
      {ce::ev::Refused{2048, 1024},
       LogLine{Level::Warn,
               "Tessarine refused: the engine's block is longer than a link's tick can be "
               "device=Desk block=2048 max=1024"}},
      {ce::ev::BeaconTargets{{0x7F000001u, 0xFFFFFFFFu}},
       LogLine{Level::Info,
               "Tessarine beacon targets device=Desk targets=[127.0.0.1, 255.255.255.255]"}},
      {ce::ev::Dropout{96000, 3.1, 10.6, 12, 5, 100},
       LogLine{Level::Info,
               "Tessarine dropout device=Desk position=96000 missing_ms=3.1 span_ms=10.6 "
               "gap_ms=12 fill_ms=5 leeway_ms=100"}},
      {ce::ev::LeewayGrew{100, 130, 30},
       LogLine{Level::Info,
               "Tessarine Auto leeway grew device=Desk from_ms=100 to_ms=130 gap_ms=30"}},
      {ce::ev::NameChanged{"x"}, std::nullopt},
      {ce::ev::Rebound{1, 2}, std::nullopt},
      {ce::ev::LeewaySet{960, 0}, std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(event_line(c.e, "Desk"), c.line);

  auto stats = event_line(st, "Desk");
  ASSERT_TRUE(stats);
  // rfind with position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(stats->text.rfind("Tessarine 10 s device=Desk claimed=198.18.0.2:5000 claims=0", 0),
            0u);
  EXPECT_EQ(stats->text.find("margin_min_us"), std::string::npos);  // none measured
  st.margin_min_us = -5;
  EXPECT_NE(event_line(st, "Desk")->text.find(" ahead=0 margin_min_us=-5 holes_total=0"),
            std::string::npos);
  auto first = event_line(fp, "Desk");
  ASSERT_TRUE(first);
  // The third entry was never filled in and is still printed, hence the trailing "0:0us".
  EXPECT_NE(first->text.find("packets=0:-12us L170 X0 H0, 170:40us L170 X1 H2 r, 0:0us"),
            std::string::npos);
}

TEST(Hooks, KeptFramesRoundHalfAwayFromZero) {
  EXPECT_EQ(kept_frames(12.5, 48000), 600u);
  EXPECT_EQ(kept_frames(0.01, 44100), 0u);
  // 0.0104 ms at 48000 is 0.4992 frames and rounds to 0; 0.0105 ms is 0.504 and rounds to 1.
  EXPECT_EQ(kept_frames(0.0104, 48000), 0u);
  EXPECT_EQ(kept_frames(0.0105, 48000), 1u);
  EXPECT_EQ(kept_frames(1e12, 48000), UINT32_MAX);
}

TEST(Hooks, HostOperationsUseTheStreamsFlagsAndKeepAutoChanges) {
  // The clock starts at 5 s, one second before the epoch of 6 s given to the hooks.
  rt::ManualClock clock(5'000'000'000);
  auto flags = std::make_shared<
      std::tuple<std::atomic<bool>, std::atomic<bool>, std::atomic<std::uint64_t>>>();
  // Members are filled in order: keep handle, stop request, stopped, heartbeat. The closing
  // pointer stays null, so stopping() depends on the stop request alone here.
  StreamFlags f{flags, &std::get<0>(*flags), &std::get<1>(*flags), &std::get<2>(*flags)};
  std::vector<std::pair<std::uint32_t, std::uint32_t>> kept;
  Hooks h("Desk", f, 7, 48000, clock, 6'000'000'000,
          [&](std::uint32_t l, std::uint32_t fr) { kept.emplace_back(l, fr); });
  EXPECT_EQ(h.now_ns(), 0u);  // before the epoch
  h.heartbeat();
  EXPECT_EQ(std::get<2>(*flags).load(), 0u);
  // A quarter of a second past the epoch, which the heartbeat stores as 250 ms.
  clock.set(6'250'000'000);
  h.heartbeat();
  EXPECT_EQ(std::get<2>(*flags).load(), 250u);
  EXPECT_FALSE(h.stopping());
  std::get<0>(*flags) = true;
  EXPECT_TRUE(h.stopping());
  h.stopped();
  EXPECT_TRUE(std::get<1>(*flags).load());
  h.event(ce::ev::LeewayGrew{100, 12.5, 3});
  h.event(ce::ev::LeewayShrank{130, 110, 10});
  // Both directions of change reach the callback in order, with the link id: 12.5 ms is 600 frames
  // and 110 ms is 5280 at 48 kHz.
  EXPECT_EQ(kept, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{7, 600}, {7, 5280}}));
}

TEST(Hooks, AClosingStreamStopsTheEndAndItsControlThread) {
  rt::ManualClock clock(0);
  auto flags = std::make_shared<std::pair<std::atomic<bool>, std::atomic<std::uint8_t>>>();
  // The stopped and heartbeat pointers are null and the keep callback is empty; none of them is
  // needed for stopping().
  StreamFlags f{flags, &flags->first, nullptr, nullptr, &flags->second};
  Hooks h("Desk", f, 7, 48000, clock, 0, {});
  EXPECT_FALSE(h.stopping());
  // Polling an open stream must not raise the stop request by itself.
  EXPECT_FALSE(flags->first.load());
  flags->second = 1;
  EXPECT_TRUE(h.stopping());
  EXPECT_TRUE(flags->first.load()) << "the control thread sees the stop request";
}

TEST(Live, NoticesMergeUntilDrainedAndCueChangesRaiseTheFlag) {
  std::ostringstream log;
  auto old = spdlog::default_logger();
  // Sends the default logger into a string so the lines can be counted. The old logger is put back
  // below, before the string goes out of scope.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("t", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  Live live;
  live.notice("Vantorell is busy: Next not sent");
  // Repeats the notice before a drain, so it must merge into the first; the one after the drain
  // counts as new.
  live.notice("Vantorell is busy: Next not sent");
  EXPECT_EQ(live.take_notices().size(), 1u);
  live.notice("Vantorell is busy: Next not sent");
  EXPECT_EQ(live.take_notices().size(), 1u);
  std::string text = log.str();
  std::size_t lines = 0;
  // Advancing p by one past each match lets find move on to the next one.
  for (std::size_t p = 0; (p = text.find("Vantorell is busy", p)) != std::string::npos; ++p)
    ++lines;
  // Three notices give two log lines, because the merged one is not logged again.
  EXPECT_EQ(lines, 2u);
  spdlog::set_default_logger(old);

  EXPECT_FALSE(live.take_cue_changed());
  // Setting no cue also counts as a change. Taking the flag clears it, so the second take returns
  // false.
  live.set_cue(std::nullopt);
  EXPECT_TRUE(live.take_cue_changed());
  EXPECT_FALSE(live.take_cue_changed());
}

}  // namespace
}  // namespace engine::tess
