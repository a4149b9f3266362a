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

#include "src/engine/net/serial/engines.hpp"
#include "src/engine/testing/sink_wav.hpp"

namespace engine::net::test {
namespace {

using namespace std::chrono_literals;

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

  // The device as the clock, the endpoint as its follower, and one strip at 0 dB from `from`
  // (device, channel) to `to`.
  static bool route(const Member& m, const proto::DeviceInfo& clock, proto::AoipConfig endpoint,
                    const std::string& from, const std::string& to) {
    const proto::DeviceInfo follower = endpoint.device();
    const bool sent = m.send(proto::Command{proto::cmd::SetAoip{{std::move(endpoint)}}}) &&
                      m.send(proto::Command{proto::cmd::SelectDevice{clock}}) &&
                      eventually(10s,
                                 [&] {
                                   auto s = m.state();
                                   return s && proto::open_of(s->device_state) != nullptr;
                                 }) &&
                      m.send(proto::Command{proto::cmd::SetSecondaries{
                          {proto::Secondary{follower, proto::Clock::DriftCorrected}}}}) &&
                      m.send(proto::Command{proto::cmd::AddStrip{proto::Width::Mono}});
    std::optional<proto::MixerState> s;
    if (!sent || !eventually(10s, [&] { return (s = m.state()) && s->strips.size() == 1; }))
      return false;
    const std::string id = std::to_string(s->strips[0].id.value);
    const auto json = [&](const std::string& line) {
      return in_ns<bool>(
          m.ns(), [&] { return engine::test::send_line(line, 27420); }, false);
    };
    return json(R"({"Connect":{"from":{"Hw":)" + from + R"(},"to":{"Strip":)" + id + "}}}") &&
           json(R"({"Connect":{"from":{"Strip":{"id":)" + id +
                R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":)" + to + "}}}") &&
           json(R"({"SetLevels":{"strip":)" + id + R"(,"fader_db":0.0,"mute":null,"pan":null}})") &&
           eventually(10s, [&] {
             auto st = m.state();
             return st && st->connections.size() >= 2;
           });
  }
};

TEST_F(SineBetweenEngines, AControllersSubscriptionCarriesTheSine) {
  ASSERT_TRUE(route(*a_, {"bench:gen", "Gen"}, stage(),
                    R"({"device":"bench:gen","channel":0,"width":"Mono"})",
                    R"({"device":"aoip:1","channel":0,"width":"Mono"})"))
      << a_->log();
  ASSERT_TRUE(route(*b_, {"bench:desk", "Desk"}, booth(),
                    R"({"device":"aoip:2","channel":0,"width":"Mono"})",
                    R"({"device":"bench:desk","channel":0,"width":"Mono"})"))
      << b_->log();
  ASSERT_TRUE(eventually(30s, [&] {
    return a_->log().find("listed for native receivers") != std::string::npos;
  })) << a_->log();

  EXPECT_EQ(result(control("198.18.0.2", subscribe({{1, "01", "Stage"}}))), 0x0001);
  ASSERT_TRUE(eventually(20s, [&] {
    return b_->log().find("native receive flow granted device=Stage tx=1") != std::string::npos;
  })) << b_->log();
  std::this_thread::sleep_for(3s);
  const std::string log = b_->log();
  b_->stop();

  // From half a second after the sine began to just before B stopped: cycle by cycle (rising
  // zero crossings, interpolated), the period and the peak. B's output has gaps: a follower ring
  // runs dry (some 4 ms of silence, then a 20 ms fade-in) when the thread filling it (A's
  // device, B's pace thread) is held off for more than about 2 ms, and what A's pace thread
  // sends over 1.5 ms late is concealed. A virtual machine holds even an idle real-time thread
  // off that long about once a second, more under load; the medians of a second and more of
  // cycles still tell the route's frequency and level, and most cycles must be whole.
  const auto heard = engine::test::read_wav(wav()).left;
  ASSERT_GT(heard.size(), 48000u) << log;
  const auto loud = [](float x) { return std::fabs(x) > 0.1f; };
  const auto first = std::find_if(heard.begin(), heard.end(), loud);
  ASSERT_NE(first, heard.end()) << "B's output is silent\n" << log;
  const std::size_t from = static_cast<std::size_t>(first - heard.begin()) + 24000;
  const std::size_t to =
      heard.size() -
      static_cast<std::size_t>(std::find_if(heard.rbegin(), heard.rend(), loud) - heard.rbegin()) -
      4800;
  std::vector<double> periods, peaks;
  double last = -1;
  float peak = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    peak = std::max(peak, std::fabs(heard[i]));
    if (!(heard[i - 1] < 0 && heard[i] >= 0)) continue;
    const double at = static_cast<double>(i - 1) + heard[i - 1] / (heard[i - 1] - heard[i]);
    if (last >= 0) {
      periods.push_back(at - last);
      peaks.push_back(peak);
    }
    last = at;
    peak = 0;
  }
  ASSERT_GE(periods.size(), 1500u) << "less than 1.5 s of sine\n" << log;
  std::size_t whole = 0;
  for (std::size_t k = 0; k < periods.size(); ++k)
    whole += std::fabs(periods[k] - 48) < 0.5 && std::fabs(peaks[k] - 0.5) < 0.02;
  const auto median = [](std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  const double hz = 48000 / median(periods), level = median(peaks);
  const double whole_share = static_cast<double>(whole) / static_cast<double>(periods.size());
  std::cout << "B heard " << periods.size() << " cycles: " << hz << " Hz at " << level << ", "
            << 100 * whole_share << "% whole\n";
  EXPECT_NEAR(hz, 1000, 4) << log;
  EXPECT_NEAR(level, 0.5, 0.02) << log;
  EXPECT_GE(whole_share, 0.5) << log;
}

}  // namespace
}  // namespace engine::net::test
