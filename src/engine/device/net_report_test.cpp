// The network-audio reports over a scripted run: deltas between reports, extremes taken and
// reset, one stall line per report, the flow lines, and the endpoint notices of the manager.

#include "src/engine/device/net_report.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <gtest/gtest.h>

namespace engine::device {
namespace {

// Puts a 64-line ring buffer behind the logger name corvalune::engine for the test's lifetime, so
// that the reports' own log calls can be read back as text.
struct Logs {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink =
      std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  Logs() {
    auto l = std::make_shared<spdlog::logger>("corvalune::engine", sink);
    l->set_pattern("%l %v");
    // spdlog throws when a name is registered twice, so a logger left under it goes first.
    spdlog::drop("corvalune::engine");
    spdlog::register_logger(l);
  }
  ~Logs() { spdlog::drop("corvalune::engine"); }
  std::vector<std::string> take() {
    auto v = sink->last_formatted();
    // A fresh sink makes the next call return only later lines. It needs the pattern again,
    // because the logger's set_pattern reached just the sinks it had then.
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    sink->set_pattern("%l %v");
    spdlog::get("corvalune::engine")->sinks() = {sink};
    return v;
  }
  // Counts lines that contain the part, not occurrences within a line.
  static std::size_t count(const std::vector<std::string>& v, std::string_view part) {
    return static_cast<std::size_t>(std::count_if(
        v.begin(), v.end(), [&](const std::string& s) { return s.find(part) != std::string::npos; }));
  }
};

TEST(NetReportTest, DeltasExtremesAndOneStallLineOverTwoReports) {
  Logs logs;
  // One receive flow and two transmit streams; with a single flow no flow line may appear.
  audio::NetCounts run(0, 1, 2);
  NetLogState state;
  std::vector<SecEvent> events;
  run.packets = 100;
  run.concealed = 5;
  run.margin_min_us = 40;
  run.gap_max_us = 900;
  run.rx[0].margin_min_us = 12;
  log_net("aoip:1", run, state, events, 1000);
  auto lines = logs.take();
  ASSERT_EQ(Logs::count(lines, "network audio device=aoip:1"), 1U);
  // The space after the number makes it match whole, so 50 would not pass as 5.
  EXPECT_EQ(Logs::count(lines, "pkts=100 concealed=5 "), 1U) << "the first report shows totals";
  EXPECT_EQ(Logs::count(lines, "margin_min_us=40 gap_max_us=900"), 1U);
  EXPECT_EQ(Logs::count(lines, "network audio flow"), 0U) << "a single flow writes no flow line";
  EXPECT_EQ(Logs::count(lines, "margin by phase"), 0U);
  EXPECT_EQ(Logs::count(lines, "native tx"), 0U);
  EXPECT_EQ(run.rx[0].margin_min_us.load(), audio::kNone) << "but its margin is reset";
  ASSERT_EQ(events.size(), 2U);
  EXPECT_EQ(events[0].kind, SecEvent::Kind::NetworkTiming);
  EXPECT_EQ(events[0].margin_us, 40);
  EXPECT_EQ(events[1].kind, SecEvent::Kind::NetworkTotals);

  events.clear();
  run.packets = 150;
  run.stall.count = 2;
  // Reported at 11000, a stall at 10900 is 100 ms old; packets go from 100 to 150, a delta of 50.
  run.stall.last_ms = 10'900;
  run.stall.pri = 70;
  run.ptp_state = 3;
  log_net("aoip:1", run, state, events, 11'000);
  lines = logs.take();
  EXPECT_EQ(Logs::count(lines, "pkts=50 concealed=0 "), 1U);
  EXPECT_EQ(Logs::count(lines, "ptp=holdover"), 1U);
  EXPECT_EQ(Logs::count(lines, "margin_min_us=- gap_max_us=0"), 1U) << "extremes were taken";
  EXPECT_EQ(Logs::count(lines, "warning network audio stall (the last one's breakdown) device=aoip:1 "
                               "stalls=2 ago_ms=100 pri=70"),
            1U);
  ASSERT_EQ(events.size(), 3U);
  EXPECT_EQ(events[2].kind, SecEvent::Kind::NetworkStall);
  EXPECT_EQ(events[2].count, 2U);
  events.clear();
  // No new stall came since the second report took the count, so this one must stay silent about
  // it.
  log_net("aoip:1", run, state, events, 21'000);
  EXPECT_EQ(Logs::count(logs.take(), "stall"), 0U);
}

}  // namespace
}  // namespace engine::device
