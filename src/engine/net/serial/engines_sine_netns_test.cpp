// A sine from one real engine heard in another, routed by a test controller (the fixture in
// engines.hpp). Each engine's clock is a virtual device and its endpoint a follower: in A the
// device's inputs carry a 1 kHz sine at 0.5, a strip takes input 1 to Stage's first transmit
// channel; in B a strip takes Booth's first receive channel to the device's output 1, which the
// device writes into a WAV file. Nothing is subscribed until the controller's request (0x3410)
// reaches Booth. Real-time audio on the wall clock: run alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "platform/rt/testing/slowdown.hpp"
#include "platform/rt/testing/stall_probe.hpp"
#include "src/engine/net/serial/testing/cycles.hpp"
#include "src/engine/net/serial/testing/engines.hpp"
#include "src/engine/testing/sink_wav.hpp"

namespace engine::net::test {
namespace {

using namespace std::chrono_literals;
using rt::testing::StallProbe;

// The broken cycles one break leaves at most: the cycle it cuts, one long "cycle" over the gap
// however long it lasts, and the follower's 20 ms fade back in, with a cycle either side.
constexpr std::size_t kCyclesPerBreak = 24;

class SineBetweenEngines : public TwoEngines {
 protected:
  std::string audio(char member) const override {
    if (member == 'a')
      return R"((host: "bench", devices: [(uid: "gen", name: "Gen", inputs: 2, outputs: 2, )"
             R"(frames: 48, source: Sine(hz: 1000, amplitude: 0.5))]))";
    return R"((host: "bench", devices: [(uid: "desk", name: "Desk", inputs: 0, outputs: 2, )"
           R"(frames: 48, sink: Wav(path: ")" +
           wav() + R"("))]))";
  }
  std::string wav() const { return dir_ + "/booth.wav"; }
};

TEST_F(SineBetweenEngines, AControllersSubscriptionCarriesTheSine) {
  ASSERT_TRUE(route(*a_, {"bench:gen", "Gen"}, stage(),
                    {{R"({"device":"bench:gen","channel":0,"width":"Mono"})",
                      R"({"device":"aoip:1","channel":0,"width":"Mono"})"}}))
      << a_->log();
  ASSERT_TRUE(route(*b_, {"bench:desk", "Desk"}, booth(),
                    {{R"({"device":"aoip:2","channel":0,"width":"Mono"})",
                      R"({"device":"bench:desk","channel":0,"width":"Mono"})"}}))
      << b_->log();
  ASSERT_TRUE(eventually(rt::testing::sanitizer_scaled(30s), [&] {
    return a_->log().find("listed for native receivers") != std::string::npos;
  })) << a_->log();

  // The breaks both engines counted before anything flows, and once B is silent again: every
  // cycle B heard lies between the two.
  const auto breaks_before_a = a_->breaks(), breaks_before_b = b_->breaks();
  ASSERT_TRUE(breaks_before_a && breaks_before_b) << "no performance report";
  EXPECT_EQ(result(control("198.18.0.2", subscribe({{1, "01", "Stage"}}))), 0x0001);
  ASSERT_TRUE(eventually(rt::testing::sanitizer_scaled(20s), [&] {
    return b_->log().find("native receive flow granted device=Stage tx=1") != std::string::npos;
  })) << b_->log();
  // Seconds of sine to measure; a sanitizer build's engines break it more often, so they
  // play longer for the same second of unbroken cycles.
  StallProbe probe;
  std::this_thread::sleep_for(rt::testing::sanitizer_scaled(3s));
  const std::uint64_t late_us = probe.stop();
  // A's strip muted: B falls silent (its fade-out inside the tail the measure leaves out).
  const auto sa = a_->state();
  ASSERT_TRUE(sa && sa->strips.size() == 1);
  const std::string mute = R"({"SetLevels":{"strip":)" + std::to_string(sa->strips[0].id.value) +
                           R"(,"fader_db":null,"mute":true,"pan":null}})";
  ASSERT_TRUE(platform::ns::testing::on_thread_in<bool>(
      a_->ns(), [&] { return engine::test::send_line(mute, 27420); }, false));
  ASSERT_TRUE(eventually(10s, [&] {
    const auto st = a_->state();
    return st && st->strips.size() == 1 && st->strips[0].mute;
  }));
  const auto breaks_a = a_->breaks(), breaks_b = b_->breaks();
  ASSERT_TRUE(breaks_a && breaks_b) << "no performance report";
  const std::uint64_t counted =
      *breaks_a - *breaks_before_a + (*breaks_b - *breaks_before_b);
  const std::string log = b_->log();
  b_->stop();

  // From half a second after the sine began to just before B stopped: cycle by cycle (rising
  // zero crossings, interpolated), the period and the peak. B's output has gaps: a follower ring
  // runs dry (some 4 ms of silence, then a 20 ms fade-in) when the thread filling it (A's
  // device, B's pace thread) is held off for more than about 2 ms, and what A's pace thread
  // sends over 1.5 ms late is concealed. A virtual machine holds even an idle real-time thread
  // off that long about once a second, more under load; the median of every cycle still tells
  // the route's frequency, and that of the unbroken ones its level.
  const auto heard = engine::test::read_wav(wav()).left;
  ASSERT_GT(heard.size(), 48000u) << log;
  const Cycles c = cycles(heard, 24000, 4800);
  ASSERT_TRUE(c.found) << "B's output is silent\n" << log;
  const auto& periods = c.periods;
  const auto whole = whole_peaks(c, 48);
  const double hz = periods.empty() ? 0 : 48000 / median(periods);
  const double level = whole.empty() ? 0 : median(whole);
  const auto runs = broken_runs(c, 48, 0.5);
  std::cout << "B heard " << periods.size() << " cycles: " << hz << " Hz at " << level << ", "
            << 100 * whole_share(c, 48, 0.5) << "% whole, " << runs.size()
            << " broken runs needing " << breaks_needed(runs, kCyclesPerBreak)
            << " breaks, the engines counted " << counted << "; a probe thread woke at most "
            << late_us << " us late\n";
  for (std::size_t k = 0; k < runs.size() && k < 20; ++k) std::cout << " " << runs[k];
  if (!runs.empty()) std::cout << " (broken runs' cycles)\n";
  // How often cycles are whole, in the engines' own counts: every run of broken cycles is a
  // break that A or B counted (a follower ring that ran dry and re-centred, a packet late or
  // concealed), whatever held the machine up. With nothing counted every cycle is whole.
  EXPECT_LE(breaks_needed(runs, kCyclesPerBreak), counted) << log;
  // How much sine a wall-clock run leaves whole is the machine's: fewer cycles than the checks
  // below want while a ready thread was held up longer than the rings bridge is a starved run.
  const bool heard_whole = periods.size() >= 1500 && whole.size() >= 1000 &&
                           std::fabs(hz - 1000) <= 4 && std::fabs(level - 0.5) <= 0.02;
  if (!heard_whole && late_us >= kRingStallBoundUs)
    GTEST_SKIP() << rt::testing::not_in_time(late_us, kRingStallBoundUs,
                                             std::to_string(periods.size()) + " cycles, " +
                                                 std::to_string(whole.size()) + " whole, " +
                                                 std::to_string(hz) + " Hz at " +
                                                 std::to_string(level));
  ASSERT_GE(periods.size(), 1500u) << "less than 1.5 s of sine\n" << log;
  EXPECT_NEAR(hz, 1000, 4) << log;
  ASSERT_GE(whole.size(), 1000u) << "under a second of unbroken cycles\n" << log;
  EXPECT_NEAR(level, 0.5, 0.02) << log;
}

}  // namespace
}  // namespace engine::net::test
