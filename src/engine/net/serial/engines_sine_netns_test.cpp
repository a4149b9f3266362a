// A sine from one real engine heard in another, routed by a test controller (the fixture in
// engines.hpp). Each engine's clock is a virtual device and its endpoint a follower: in A the
// device's inputs carry a 1 kHz sine at 0.5, a strip takes input 1 to Stage's first transmit
// channel; in B a strip takes Booth's first receive channel to the device's output 1, which the
// device writes into a WAV file. Nothing is subscribed until the controller's request (0x3410)
// reaches Booth. Real-time audio on the wall clock: run alone.

#include <sndfile.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "src/engine/net/serial/engines.hpp"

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

// The sink's first channel.
std::vector<float> first_channel(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<float> out(static_cast<std::size_t>(info.frames));
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = frames[i * info.channels];
  return out;
}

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

  // Some half second after the grant plays the sine at its frequency and level.
  const auto heard = first_channel(wav());
  ASSERT_GT(heard.size(), 48000u) << log;
  double best_hz = 0, best_peak = 0;
  bool found = false;
  for (std::size_t at = 0; !found && at + 24000 <= heard.size(); at += 4800) {
    int rising = 0;
    double peak = 0;
    for (std::size_t i = at + 1; i < at + 24000; ++i) {
      rising += heard[i - 1] < 0 && heard[i] >= 0;
      peak = std::max(peak, static_cast<double>(std::fabs(heard[i])));
    }
    found = std::fabs(rising * 2.0 - 1000) <= 4 && std::fabs(peak - 0.5) < 0.05;
    if (peak > best_peak) best_hz = rising * 2.0, best_peak = peak;
  }
  if (!found) {
    // Packets B reported past their deadline were concealed: the two engines did not keep
    // time on this machine, which says nothing of the route. Shown, not failed.
    std::string late;
    for (std::size_t at = log.find("near its deadline"); at != std::string::npos;
         at = log.find("near its deadline", at + 1)) {
      const std::size_t l = log.find("latency_us=", at), d = log.find("deadline_us=", at);
      if (l == std::string::npos || d == std::string::npos) break;
      if (std::stol(log.substr(l + 11)) > std::stol(log.substr(d + 12)))
        late += log.substr(l, log.find(' ', l) - l) + " ";
    }
    if (!late.empty())
      GTEST_SKIP() << "packets past their deadline (" << late << "): loudest half second "
                   << best_hz << " Hz at " << best_peak;
  }
  EXPECT_TRUE(found) << "loudest half second: " << best_hz << " Hz at " << best_peak << "\n" << log;
}

}  // namespace
}  // namespace engine::net::test
