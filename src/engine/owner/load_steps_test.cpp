// Load windows driven through a scripted window state machine and counters that file glitches
// as the tally does: counted when idle, filed quietly in a sounding window, dropped while muted.

#include "src/engine/owner/load_steps.hpp"

#include <deque>

#include <gtest/gtest.h>

namespace engine {
namespace {

using namespace std::chrono_literals;

class ScriptedPerf final : public PerfPort {
 public:
  std::deque<WindowStep> script;  // one entry per step; idle once it runs out
  std::uint64_t glitches = 0;     // waiting to be folded, as overloads
  LoadFigures counters;
  std::vector<std::uint8_t> folded_as;
  int windows_ended = 0;
  std::vector<std::string> counted;

  std::uint8_t window_state() const override { return state_; }
  WindowStep try_step(bool, bool, LoadClock::time_point) const override {
    return script.empty() ? WindowStep{} : script.front();
  }
  WindowStep step(bool, bool, LoadClock::time_point) override {
    WindowStep s = script.empty() ? WindowStep{} : script.front();
    if (!script.empty()) script.pop_front();
    state_ = s.state;
    return s;
  }
  void fold(std::uint8_t state, std::uint64_t, std::vector<device::Event> clock) override {
    folded_as.push_back(state);
    const std::uint64_t n = std::exchange(glitches, 0) + clock.size();
    if (state == 0) counters.overloads += n;
    if (state == 1) counters.filed_quietly += n;
  }
  void end_window() override { ++windows_ended; }
  LoadFigures figures() const override { return counters; }
  void window_counted(const std::string& reason, std::uint64_t) override {
    counted.push_back(reason);
  }

 private:
  std::uint8_t state_ = 0;
};

WindowStep muted() {
  return {2, false, std::nullopt};
}
WindowStep open() {
  return {1, true, std::nullopt};
}
WindowStep closing(std::string reason, bool reopen = false) {
  return {std::uint8_t(reopen ? 1 : 0), reopen,
          WindowClosed{std::move(reason), 2500ms, 0ms, 0ms, false}};
}

struct Loads : ::testing::Test {
  ScriptedPerf perf;
  LoadWindows windows;
  LoadClock::time_point now = LoadClock::time_point{} + 1h;
  int cuts = 0;

  std::vector<std::string> step(LoadInputs in = {}) {
    auto lines = windows.step(
        perf, in, now, 1000, [] { return std::vector<device::Event>{}; }, [&] { ++cuts; });
    now += 500ms;
    return lines;
  }
};

TEST_F(Loads, GlitchesOfAMutedOpenAreDroppedAndThoseOfItsWindowFiledInsideIt) {
  perf.script = {muted(), muted(), open(), open(), closing("unmuted")};
  step({.muted = true});
  perf.glitches = 3;  // while muted: no count at all
  step({.muted = true});
  step();
  perf.glitches = 2;  // inside the window: filed quietly
  step();
  perf.glitches = 0;
  const auto lines = step();
  EXPECT_EQ(perf.folded_as, (std::vector<std::uint8_t>{0, 2, 2, 1, 1}));
  EXPECT_EQ(perf.counters.overloads, 0u);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "load window closed reason=unmuted open_ms=2500 muted_ms=0 held_ms=0 capped=false "
            "inside: over_period=0 overloads=0 underruns=0 slips=0 late_chunks=0 concealed=0 "
            "net_late=0 filed_quietly=2 before_2s: over_period=0 overloads=0 underruns=0 slips=0 "
            "late_chunks=0 concealed=0 net_late=0 filed_quietly=0");
  EXPECT_EQ(perf.counted, std::vector<std::string>{"unmuted"});
  // Idle 0 → muted → window → idle: the device is cut at each change of state.
  EXPECT_EQ(cuts, 3);
}

TEST_F(Loads, MutedWithATakeRecordingIsFiledAsAnOpenWindow) {
  perf.script = {muted()};
  step({.muted = true, .recording = true});
  perf.glitches = 4;
  step({.muted = true, .recording = true});
  EXPECT_EQ(perf.folded_as.back(), 1);
  EXPECT_EQ(perf.counters.filed_quietly, 4u);
}

TEST_F(Loads, GlitchesJustBeforeAWindowAreItsBeforeAndAReopenedWindowStartsClean) {
  step();
  perf.glitches = 5;  // idle: counted, and seen 0.5 s before the window opens
  perf.script = {{0, false, std::nullopt}, open(), closing("unmuted", true), closing("unmuted")};
  step();
  step();
  const auto first = step();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("before_2s: over_period=0 overloads=5 "), std::string::npos) << first[0];
  const auto second = step();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find("before_2s: over_period=0 overloads=0 "), std::string::npos)
      << second[0];
  // A window without a reason is logged but not counted.
  EXPECT_EQ(perf.counted.size(), 2u);
  EXPECT_EQ(perf.windows_ended, 1);
}

TEST_F(Loads, TwelveSecondsAfterAWindowOneAfterLoadLineAndTheHistoryKeepsThreeSeconds) {
  perf.script = {open(), closing("unmuted")};
  step();
  step();
  perf.glitches = 7;
  int after = 0;
  for (int i = 0; i < 40; ++i)
    for (const auto& l : step())
      if (l.starts_with("after load reason=unmuted 12s: over_period=0 overloads=7 ")) ++after;
  EXPECT_EQ(after, 1);
  EXPECT_EQ(windows.closed_waiting(), 0u);
  // Steps every 500 ms, idle throughout: entries at most 3 s old stay (0 … 3 s: seven).
  EXPECT_EQ(windows.history_size(), 7u);
}

TEST(LoadFiguresTest, DifferencesNeverWrap) {
  LoadFigures a, b;
  a.slips = 2;
  b.slips = 5;
  b.net_late = 1;
  EXPECT_EQ(perf::minus(a, b), LoadFigures{});
  EXPECT_EQ(perf::minus(b, a).slips, 3u);
}

}  // namespace
}  // namespace engine
