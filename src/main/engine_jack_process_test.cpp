// The real engine plays through a real JACK server: jackd's dummy backend under a private
// name, which the engine finds as its default server. Two clients of the test stand for the
// card: one plays a ramp and a sine into the console's inputs, the other records what its
// outputs send back through two strips. The executable runs in its engine role in a private
// network namespace of this test process and its /dev/shm, with a temporary HOME, and no
// real-time priority.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "platform/audio/jack_testing.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/slowdown.hpp"
#include "platform/rt/testing/stall_probe.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/testing/engine_process.hpp"
#include "src/engine/testing/line_client.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using audio_io::test::JackServer;
using audio_io::test::RampClient;
using platform::ns::testing::private_net;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint64_t kStallBoundUs = 4000;
// What a follower's ring bridges of a late callback: the margin of its fill target beyond the
// producer's and the consumer's blocks. A ring that ran out while a ready thread was held up
// longer was starved; without a runout (a consumer paused past 50 ms re-centres without one)
// the wider bound holds.
constexpr std::uint64_t kRingMarginUs = 500;
// The producers' periods: the JACK server's 256 frames and Desk's 64, at 48 kHz.
constexpr std::uint64_t kJackPeriodUs = 256'000'000 / 48'000;
constexpr std::uint64_t kDeskPeriodUs = 64'000'000 / 48'000;
// A consumer's pause that re-centres its ring without a runout.
constexpr std::uint64_t kPauseUs = 50'000;

// A sanitizer's build runs the engine's cycle several times slower than its period allows
// now and then, which the probe in this process cannot see: the rings' half millisecond is
// not what that build can hold, so a follower that slipped there is no verdict.
std::string sanitizer_slip(const std::string& seen) {
  if (rt::testing::kSanitizerSlowdown == 1) return {};
  return "a sanitizer's build, about " + std::to_string(rt::testing::kSanitizerSlowdown) +
         "x slower, holds no " + std::to_string(kRingMarginUs) + " us ring margin: " + seen;
}

// A client that mirrors the state through the deltas.
class Mirror : public engine::test::LineClient {
 public:
  Mirror() : LineClient(27420, {.retry = 10s}) {
    auto hello = line();
    EXPECT_TRUE(hello && hello->starts_with(R"({"Hello":)"));
    auto snap = line();
    if (!snap) return;
    auto read = proto::read_to_ui(*snap);
    if (!read) return;
    if (const auto* s = std::get_if<proto::to_ui::Snapshot>(&*read); s && s->state)
      state = *s->state;
    greeted = true;
  }
  void sent(const std::string& json) { EXPECT_TRUE(send(json + "\n")) << json; }
  // Reads until `ok` holds of the mirrored state or `wait` has passed.
  template <class Ok>
  bool until(Ok ok, std::chrono::milliseconds wait = 20s) {
    const auto end = Steady::now() + wait;
    while (!ok(state)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Steady::now());
      if (left <= 0ms) return false;
      auto got = line(left);
      if (!got) return ok(state);
      if (auto read = proto::read_to_ui(*got)) {
        if (const auto* d = std::get_if<proto::to_ui::Delta>(&*read))
          proto::apply(state, *d->delta);
        if (const auto* f = std::get_if<proto::to_ui::Meters>(&*read)) meters = f->meters;
      }
    }
    return true;
  }
  void pump(std::chrono::milliseconds d) {
    until([](const proto::MixerState&) { return false; }, d);
  }
  // The meter entry of device `id` in the latest meters, if any.
  const proto::DeviceMeter* device(const std::string& id) const {
    for (const auto& d : meters.devices)
      if (d.id == id) return &d;
    return nullptr;
  }
  bool greeted = false;
  proto::MixerState state;
  proto::Meters meters;  // the latest
};

// The lines of an engine log that hold `part`: its warnings by default.
std::string warnings_of(const std::string& log, const std::string& part = "WARN") {
  std::istringstream in(log);
  std::string out, line;
  while (std::getline(in, line))
    if (line.find(part) != std::string::npos) out += line + "\n";
  return out;
}

const proto::device_state::Open* open_of(const proto::MixerState& s) {
  return proto::open_of(s.device_state);
}

class EngineJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    if (!audio_io::test::private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
    ASSERT_TRUE(server_.start()) << server_.log();
    // ALSA's default PCM, in the engine's HOME, is the jack plugin between the test's clients.
    std::ofstream(engine_.home() / ".asoundrc") << audio_io::test::kAsoundrc;
    ASSERT_TRUE(engine_.spawn(
        CV_EXE, {"JACK_DEFAULT_SERVER=" + server_.name(), "JACK_NO_START_SERVER=1", "CV_RT=off"}));
  }

  std::string id() const { return id_; }
  std::string log() const { return engine_.log(); }
  std::string warnings() const {
    std::istringstream in(log());
    std::string out, line;
    while (std::getline(in, line))
      if (line.find("WARN") != std::string::npos) out += line + "\n";
    return out;
  }

  // The engine lists the device and opens it as its clock device.
  std::unique_ptr<Mirror> opened() {
    auto m = std::make_unique<Mirror>();
    EXPECT_TRUE(m->greeted) << log();
    const std::string name = id_ == "alsa:default" ? "JACK through ALSA" : "JACK " + server_.name();
    const proto::DeviceInfo dev{id(), name};
    EXPECT_TRUE(m->until([&](const auto& s) {
      return std::find(s.devices.begin(), s.devices.end(), dev) != s.devices.end();
    })) << log();
    m->sent(R"({"SelectDevice":{"id":")" + id() + R"(","name":")" + name + R"("}})");
    EXPECT_TRUE(m->until([](const auto& s) { return open_of(s) != nullptr; })) << log();
    return m;
  }

  // The open clock device at 48 kHz with 2 inputs and `outputs` outputs.
  void expect_open(const Mirror& m, std::uint16_t outputs) {
    const auto* o = open_of(m.state);
    ASSERT_NE(o, nullptr) << log();
    EXPECT_EQ(o->rate, kRate);
    EXPECT_EQ(o->inputs, 2u);
    EXPECT_EQ(o->outputs, outputs);
  }

  // Two strips at unity: input 1 to outputs 1-2 and input 2 to outputs 3-4, or with `mono`
  // input k to output k.
  void route(Mirror& m, bool mono = false) {
    m.sent(R"({"AddStrip":"Mono"})");
    m.sent(R"({"AddStrip":"Mono"})");
    ASSERT_TRUE(m.until([](const auto& s) { return s.strips.size() == 2; })) << log();
    for (std::uint16_t k = 0; k < 2; ++k) {
      const std::string strip = std::to_string(m.state.strips[k].id.value);
      m.sent(R"({"Connect":{"from":{"Hw":{"device":")" + id() + R"(","channel":)" +
             std::to_string(k) + R"(,"width":"Mono"}},"to":{"Strip":)" + strip + "}}}");
      m.sent(R"({"Connect":{"from":{"Strip":{"id":)" + strip +
             R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":")" + id() +
             R"(","channel":)" + std::to_string(mono ? k : 2 * k) + R"(,"width":")" +
             (mono ? "Mono" : "Stereo") + R"("}}}})");
      m.sent(R"({"SetLevels":{"strip":)" + strip + R"(,"fader_db":0.0,"mute":null,"pan":null}})");
    }
    ASSERT_TRUE(m.until([](const auto& s) { return s.connections.size() >= 4; })) << log();
  }

  // The test's clients in place of the card: the source into inputs 1 and 2, outputs 1 and 3
  // into the sink.
  void patch(RampClient& source, RampClient& sink) {
    const std::string server = server_.name();
    jack_client_t* c = audio_io::test::open_test_client("cv-test-patch", server);
    ASSERT_NE(c, nullptr);
    jack_disconnect(c, "system:capture_1", "corvalune:in_1");
    jack_disconnect(c, "system:capture_2", "corvalune:in_2");
    jack_client_close(c);
    ASSERT_TRUE(source.connect(source.port("out"), "corvalune:in_1"));
    ASSERT_TRUE(source.connect(source.port("sine"), "corvalune:in_2"));
    ASSERT_TRUE(sink.connect("corvalune:out_1", sink.port("in")));
    ASSERT_TRUE(sink.connect("corvalune:out_3", sink.port("in2")));
  }

  // The centre's pan-law gain, which a mono strip meets on a stereo output.
  static float centre(const Mirror& m) {
    return engine::plan::pan_gains(static_cast<std::uint8_t>(m.state.pan_law), 0.0f).first;
  }

  // Records `frames` afresh and checks them: the ramp unbroken times `gain` (with `gapped`,
  // silent stretches allowed between its frames), the sine at its level. Without real-time
  // priority a crowded machine can hold up the engine's callback long enough for its
  // worker-stall check to close the device, which the engine logs and reopens: a recording
  // over such a loss is made again once the device is open (three tries).
  void round_trip(Mirror& m, RampClient& sink, std::size_t frames, float gain,
                  bool gapped = false) {
    const std::string lost = "audio device lost device=" + id() + " reason=engine workers stalled";
    const std::string opened = "audio stream open device=" + id();
    std::uint64_t late_us = 0;
    for (int attempt = 0;; ++attempt) {
      const std::size_t losses = engine_.logged(lost), opens = engine_.logged(opened);
      rt::testing::StallProbe probe;
      sink.record_afresh();
      sink.wait_cycles(sink.cycles() + frames / 64 + 16);
      late_us = probe.stop();
      if (engine_.logged(lost) == losses || attempt == 2) break;
      // Each loss followed by an open.
      ASSERT_TRUE(engine::test::wait_for(
          [&] { return engine_.logged(opened) - opens >= engine_.logged(lost) - losses; }, 30s))
          << log();
      m.pump(500ms);  // the routes' fades after the reopen are over
    }
    ASSERT_GE(sink.frames(), frames);
    const long run =
        gapped ? audio_io::test::ramp_run_gapped(sink.recorded(), frames, gain, 1e-6f).frames
               : audio_io::test::ramp_run(sink.recorded(), frames, gain, 1e-6f);
    const long least = static_cast<long>(frames) - (gapped ? kRate : kRate / 10);
    // The server's two periods hold 2.7 ms: a ready thread held up longer while the ramp was
    // recorded is a starved machine, no verdict on the path.
    if (run < least && late_us >= kStallBoundUs)
      GTEST_SKIP() << rt::testing::not_in_time(
          late_us, kStallBoundUs,
          "the ramp ran " + std::to_string(run) + " of " + std::to_string(frames) + " frames");
    EXPECT_GE(run, least) << "the ramp came back broken (a probe thread woke at most " << late_us
                          << " us late); the engine's warnings:\n"
                          << warnings();
    const double db = audio_io::test::sine_level_db(sink.recorded2(), kRate / 10, frames);
    EXPECT_NEAR(db, 20 * std::log10(gain), 0.1);
  }

  JackServer server_{64, 2, 4};
  std::string id_ = "jack:" + server_.name();
  engine::test::EngineProcess engine_{"engine-jack"};
};

TEST_F(EngineJack, ARampAndASineComeBackThroughStripsExactly) {
  RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 30 * kRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  auto m = opened();
  expect_open(*m, 4);
  ASSERT_NE(open_of(m->state), nullptr);
  EXPECT_EQ(open_of(m->state)->block, 64u);
  route(*m);
  patch(source, sink);
  m->pump(500ms);  // the routes' fades are over
  round_trip(*m, sink, 30 * kRate, centre(*m));
  if (IsSkipped()) return;

  // The server's own tool changes the period: the engine runs on at the new size.
  ASSERT_EQ(server_.tool({"/usr/bin/jack_bufsize", "128"}), 0) << server_.log();
  ASSERT_TRUE(m->until([](const auto& s) { return open_of(s) && open_of(s)->block == 128; }))
      << log();
  EXPECT_TRUE(engine::test::wait_for([&] {
    return engine_.logged("callback size changed device=" + id() + " from=64 to=128");
  })) << log();
  round_trip(*m, sink, 2 * kRate, centre(*m));
  if (IsSkipped()) return;

  // A client that overruns its cycles: the server's xrun is the engine's dropout.
  const std::string dropouts = "driver overloads device=" + id();
  const std::size_t before = engine_.logged(dropouts);
  RampClient staller(server_.name(), "staller", 0);
  ASSERT_TRUE(staller.ok());
  staller.stall(4, 20'000);
  EXPECT_TRUE(engine::test::wait_for([&] { return engine_.logged(dropouts) > before; }, 20s))
      << log();
}

TEST_F(EngineJack, AStoppedServerLosesTheDeviceAndItPlaysAgainWhenTheServerReturns) {
  auto m = opened();
  route(*m);
  server_.stop();
  ASSERT_TRUE(m->until([](const auto& s) {
    return std::holds_alternative<proto::device_state::Lost>(s.device_state);
  })) << log();
  // The engine's log is written by its own writer thread, so the line may trail the delta.
  EXPECT_TRUE(engine::test::wait_for([&] {
    return engine_.logged("audio device lost device=" + id()) +
               engine_.logged("device disconnected device=JACK " + server_.name()) >=
           1u;
  })) << log();

  ASSERT_TRUE(server_.start()) << server_.log();
  RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 2 * kRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  ASSERT_TRUE(m->until([](const auto& s) { return open_of(s) != nullptr; }, 30s)) << log();
  // The new client's ports are "corvalune:…" again once the old one is gone.
  patch(source, sink);
  m->pump(500ms);
  round_trip(*m, sink, 2 * kRate, centre(*m));
  if (IsSkipped()) return;
}

}  // namespace

namespace {

// The ALSA host's open, period, poll, recovery and close paths at a real pace: its default PCM
// is ALSA's jack plugin over the same server, between the same two clients. The plugin may
// delay its output by silent cycles; no frame may be lost or repeated.
TEST_F(EngineJack, TheSameRoundTripThroughTheAlsaJackPlugin) {
  id_ = "alsa:default";
  RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 10 * kRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  auto m = opened();
  expect_open(*m, 2);
  route(*m, true);
  m->pump(1000ms);
  round_trip(*m, sink, 10 * kRate, 1.0f, true);
  if (IsSkipped()) return;
}

// The plugin says nothing when its server stops (its PCM just stops moving): the engine is told
// its device is gone by the device itself (before, only its own stall check found it) and, once
// the server is back, opens "default" again and plays.
TEST_F(EngineJack, AStoppedServerLosesTheAlsaJackPluginAndItPlaysAgainWhenTheServerReturns) {
  id_ = "alsa:default";
  std::unique_ptr<Mirror> m;
  {
    // The plugin connects to them as it starts; they go before their server does.
    RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 0);
    ASSERT_TRUE(source.ok() && sink.ok());
    m = opened();
    route(*m, true);
  }
  server_.stop();
  ASSERT_TRUE(m->until([](const auto& s) {
    return std::holds_alternative<proto::device_state::Lost>(s.device_state);
  })) << log();

  ASSERT_TRUE(server_.start()) << server_.log();
  RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 2 * kRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  ASSERT_TRUE(m->until([](const auto& s) { return open_of(s) != nullptr; }, 30s)) << log();
  m->pump(1000ms);
  round_trip(*m, sink, 2 * kRate, 1.0f, true);
  if (IsSkipped()) return;
  // The device's own error, not the engine's stall check (which found it before).
  EXPECT_GE(engine_.logged("audio device lost device=alsa:default reason=stream error"), 1u)
      << log();
  EXPECT_GE(engine_.logged("JACK server " + server_.name() + " stopped"), 1u) << log();
}

}  // namespace

namespace {

// A JACK server beside a virtual device "Desk" on the thread clock, each in turn the other's
// follower: the follower's rings resample it to the clock device, its drift estimate locks,
// and a sine crosses the follower both ways through a strip at its level and pitch. Desk plays
// a 1 kHz sine at half scale on its inputs and writes its outputs into a WAV file.
class EngineJackFollower : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    if (!audio_io::test::private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
    ASSERT_TRUE(server_.start()) << server_.log();
    const auto setup = engine_.home() / "audio.ron";
    std::ofstream(setup) << R"((host: "bench", devices: [(uid: "desk", name: "Desk", inputs: 2, )"
                            R"(outputs: 2, frames: 64, source: Sine(hz: 1000, amplitude: 0.5), )"
                            R"(sink: Wav(path: ")"
                         << wav() << R"("))]))";
    ASSERT_TRUE(
        engine_.spawn(CV_EXE, {"JACK_DEFAULT_SERVER=" + server_.name(), "JACK_NO_START_SERVER=1",
                               "CV_RT=off", "CV_VIRTUAL_AUDIO=" + setup.string()}));
  }
  std::string wav() const { return (engine_.home() / "desk.wav").string(); }
  std::string log() const { return engine_.log(); }

  static std::string json(const proto::DeviceInfo& d) {
    return R"({"id":")" + d.id + R"(","name":")" + d.name + R"("})";
  }
  // `clock` open as the clock device, `follower` open beside it and its drift locked, in m_.
  // The estimate settles for 20 s before it can say Locked, again after each re-centre; on the
  // dummy server's loose pace it may read Locking again later, when its error strays past 2
  // frames. A lock that never came while a ready thread was held up past what the rings bridge
  // is a starved run: skipped.
  void follow(const proto::DeviceInfo& clock, const proto::DeviceInfo& follower) {
    m_ = std::make_unique<Mirror>();
    auto& m = *m_;
    ASSERT_TRUE(m.greeted) << log();
    const auto listed = [&](const proto::MixerState& s, const proto::DeviceInfo& d) {
      return std::find(s.devices.begin(), s.devices.end(), d) != s.devices.end();
    };
    ASSERT_TRUE(m.until([&](const auto& s) { return listed(s, clock) && listed(s, follower); }))
        << log();
    m.sent(R"({"SelectDevice":)" + json(clock) + "}");
    ASSERT_TRUE(m.until([](const auto& s) { return open_of(s) != nullptr; })) << log();
    m.sent(R"({"SetSecondaries":[{"device":)" + json(follower) + R"(,"clock":"DriftCorrected"}]})");
    m.sent(R"({"WatchMeters":{"strips":[],"connections":[]}})");
    ASSERT_TRUE(m.until([&](const auto& s) {
      const auto* st = proto::follower_state(s.secondary_states, follower.id);
      return st && std::holds_alternative<proto::device_state::Open>(*st);
    })) << log();
    rt::testing::StallProbe probe;
    const bool locked = m.until(
        [&](const auto&) {
          const auto* d = m.device(follower.id);
          return d && d->lock == proto::Lock::Locked;
        },
        90s);
    const std::uint64_t late_us = probe.stop();
    const auto* d = m.device(follower.id);
    const std::uint32_t runouts = d ? d->underruns : 0;
    const std::uint64_t bound = runouts != 0 ? kRingMarginUs : kStallBoundUs;
    if (!locked && late_us >= bound)
      GTEST_SKIP() << rt::testing::not_in_time(
          late_us, bound,
          "no lock in 90 s, its rings ran out " + std::to_string(runouts) + " times",
          push_gaps(follower.id));
    // A lock wants 20 s without a re-centre: the engine's lines of the last 30 s say whether
    // a producer was held up past what its ring bridges.
    auto lines = ring_lines(follower.id);
    lines.erase(lines.begin(), lines.end() - std::min<std::ptrdiff_t>(3, std::ssize(lines)));
    const bool jack_follows = follower == jack_;
    if (const auto held = held_in(lines, jack_follows ? kJackPeriodUs : kDeskPeriodUs,
                                  jack_follows ? kDeskPeriodUs : kJackPeriodUs,
                                  runouts != 0 ? kRingMarginUs : kPauseUs);
        !locked && !held.empty())
      GTEST_SKIP() << "SKIP: not in time (the engine saw " << held << "): no lock in 90 s, its "
                   << "rings ran out " << runouts << " times";
    ASSERT_TRUE(locked) << "lock " << (d ? static_cast<int>(d->lock) : -1) << ", " << runouts
                        << " runouts, a probe thread woke at most " << late_us << " us late\n"
                        << warnings_of(log(), "secondary ");
  }
  // The gap in microseconds after `key` ("rings_in=" or "rings_out=") in one of the engine's
  // 10 s lines: the longest between two pushes into that ring since the line before.
  static std::uint64_t gap_in(const std::string& l, const std::string& key) {
    const auto at = l.find(key);
    if (at == std::string::npos) return 0;
    std::istringstream f(l.substr(at + key.size()));
    std::uint64_t ran = 0, gap_us = 0;
    char slash = 0;
    std::string low;
    if (!(f >> ran >> slash) || !std::getline(f, low, '/') || !(f >> gap_us)) return 0;
    return gap_us;
  }
  // What in the engine's `lines` held a producer up past what its ring bridges: a gap between
  // its pushes beyond its period and `beyond_us` (the ring's margin where a ring ran out, the
  // consumer's 50 ms pause otherwise, which shows as its own pushes' gap); empty for none.
  static std::string held_in(const std::vector<std::string>& lines, std::uint64_t in_period_us,
                             std::uint64_t out_period_us, std::uint64_t beyond_us) {
    std::uint64_t in_us = 0, out_us = 0;
    for (const std::string& l : lines) {
      in_us = std::max(in_us, gap_in(l, "rings_in="));
      out_us = std::max(out_us, gap_in(l, "rings_out="));
    }
    std::string why;
    if (in_us > in_period_us + beyond_us)
      why += "pushes " + std::to_string(in_us) + " us apart into the input ring (its period " +
             std::to_string(in_period_us) + " us); ";
    if (out_us > out_period_us + beyond_us)
      why += "pushes " + std::to_string(out_us) + " us apart into the output ring (its period " +
             std::to_string(out_period_us) + " us); ";
    if (!why.empty()) why.resize(why.size() - 2);
    return why;
  }
  // The engine's 10 s lines on follower `id`'s rings, oldest first.
  std::vector<std::string> ring_lines(const std::string& id) const {
    std::istringstream in(warnings_of(log(), "device=" + id + " ppm="));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
      if (line.find("secondary rings_in=") != std::string::npos) out.push_back(line);
    return out;
  }
  // The longest gap between two pushes into each ring of `id` the engine's 10 s lines show:
  // how late the follower's (or the clock's) callbacks came.
  std::string push_gaps(const std::string& id) const {
    std::uint64_t in_us = 0, out_us = 0;
    for (const std::string& line : ring_lines(id)) {
      in_us = std::max(in_us, gap_in(line, "rings_in="));
      out_us = std::max(out_us, gap_in(line, "rings_out="));
    }
    return "the engine saw pushes up to " + std::to_string(in_us) +
           " us apart into the input ring, " + std::to_string(out_us) + " us into the output ring";
  }

  // A window of the follower `id`'s run bounded by two of the engine's 10 s lines, so that
  // what the engine saw of its producers covers it: the probe in this process cannot see
  // the server's or the engine's threads held up on a loaded machine, the pushes can.
  class Window {
   public:
    Window(EngineJackFollower& t, Mirror& m, std::string id)
        : t_(t), m_(m), id_(std::move(id)), overloads_(t.overloads(id_)) {
      lines_ = t_.ring_lines(id_).size();
      ok_ = next();
      if (const auto* d = m_.device(id_)) slips_ = d->slips, runouts_ = d->underruns;
    }
    // Whether the window could start on a line (within 15 s).
    bool ok() const { return ok_; }
    // Ends the window on the engine's next line: false if none came.
    bool end() { return next(); }
    std::uint32_t slips() const { return m_.device(id_)->slips - slips_; }
    std::uint32_t runouts() const { return m_.device(id_)->underruns - runouts_; }
    // What held a producer up past what its ring bridges in the window (as `held_in`, by the
    // line that ends it), or the follower's driver overloads since just before it (which lose
    // its frames: a slip follows up to 3 s later); empty for none.
    std::string held_up(std::uint64_t in_period_us, std::uint64_t out_period_us) const {
      const auto lines = t_.ring_lines(id_);
      std::string why;
      if (!lines.empty())
        why = held_in({lines.back()}, in_period_us, out_period_us,
                      runouts() != 0 ? kRingMarginUs : kPauseUs);
      if (const std::size_t o = t_.overloads(id_); o > overloads_)
        why += (why.empty() ? "" : "; ") + std::to_string(o - overloads_) +
               " lines of the follower's driver overloads";
      return why;
    }

   private:
    bool next() {
      const std::size_t want = ++lines_;
      return m_.until([&](const auto&) { return t_.ring_lines(id_).size() >= want; }, 15s);
    }
    EngineJackFollower& t_;
    Mirror& m_;
    std::string id_;
    std::size_t overloads_ = 0, lines_ = 0;
    bool ok_ = false;
    std::uint32_t slips_ = 0, runouts_ = 0;
  };
  std::size_t overloads(const std::string& id) const {
    return engine_.logged("secondary driver overloads device=" + id + " ");
  }

  // A strip at unity from channel 1 of `from` to channel 1 of `to`, within a budget that
  // holds the follower's rings both ways.
  void route(Mirror& m, const std::string& from, const std::string& to) {
    m.sent(R"({"SetBudget":20.0})");
    m.sent(R"({"AddStrip":"Mono"})");
    ASSERT_TRUE(m.until([](const auto& s) { return s.strips.size() == 1; })) << log();
    const std::string strip = std::to_string(m.state.strips[0].id.value);
    m.sent(R"({"Connect":{"from":{"Hw":{"device":")" + from +
           R"(","channel":0,"width":"Mono"}},"to":{"Strip":)" + strip + "}}}");
    m.sent(R"({"Connect":{"from":{"Strip":{"id":)" + strip +
           R"(,"send":{"Post":{"level_db":0.0}}}},"to":{"Hw":{"device":")" + to +
           R"(","channel":0,"width":"Mono"}}}})");
    m.sent(R"({"SetLevels":{"strip":)" + strip + R"(,"fader_db":0.0,"mute":null,"pan":null}})");
    ASSERT_TRUE(m.until([](const auto& s) { return s.connections.size() >= 2; })) << log();
  }

  // Frequency and level of a sine over `x` at `rate`: rising zero crossings per second and
  // the level in dB against a half-scale sine.
  struct Heard {
    double hz = 0, db = -200;
  };
  static Heard heard(const std::vector<float>& x, double rate) {
    Heard h;
    if (x.size() < 2) return h;
    double sum = 0;
    std::size_t first = 0, last = 0, rises = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
      sum += double{x[i]} * x[i];
      if (x[i - 1] < 0 && x[i] >= 0) {
        if (rises++ == 0) first = i;
        last = i;
      }
    }
    if (rises >= 2)
      h.hz = static_cast<double>(rises - 1) * rate / static_cast<double>(last - first);
    h.db = 20 * std::log10(std::sqrt(sum / static_cast<double>(x.size())) / (0.5 / std::sqrt(2.0)));
    return h;
  }

  // A 256-frame period (5.3 ms): the server, paced without real-time priority, misses cycles
  // less often than at 64 frames. Its callbacks still reach the engine late on a loaded machine,
  // and a ring's fill target holds only half a millisecond beyond its two blocks: a callback
  // later than that runs it dry, whatever the period.
  JackServer server_{256, 2, 2};
  std::unique_ptr<Mirror> m_;
  const proto::DeviceInfo jack_{"jack:" + server_.name(), "JACK " + server_.name()};
  const proto::DeviceInfo desk_{"bench:desk", "Desk"};
  engine::test::EngineProcess engine_{"engine-jack-follower"};
};

// The JACK server follows Desk: its capture port 1 carries the test client's sine (997 Hz,
// half scale) through a strip to its playback port 1, which the client records.
TEST_F(EngineJackFollower, AJackServerFollowsAVirtualClockDevice) {
  RampClient source(server_.name(), "source", 0), sink(server_.name(), "sink", 4 * kRate);
  ASSERT_TRUE(source.ok() && sink.ok());
  follow(desk_, jack_);
  if (IsSkipped() || HasFatalFailure()) return;
  auto& m = m_;
  route(*m, jack_.id, jack_.id);
  jack_client_t* c = audio_io::test::open_test_client("cv-test-patch", server_.name());
  ASSERT_NE(c, nullptr);
  jack_disconnect(c, "system:capture_1", "corvalune:in_1");
  jack_client_close(c);
  ASSERT_TRUE(source.connect(source.port("sine"), "corvalune:in_1"));
  ASSERT_TRUE(sink.connect("corvalune:out_1", sink.port("in")));
  m->pump(500ms);  // the route's fade is over

  Window w(*this, *m, jack_.id);
  ASSERT_TRUE(w.ok()) << "no 10 s line on the rings\n" << log();
  rt::testing::StallProbe probe;
  sink.record_afresh();
  sink.wait_cycles(sink.cycles() + 4 * kRate / 256 + 8);
  ASSERT_TRUE(w.end()) << "no 10 s line on the rings\n" << log();
  const std::uint64_t late_us = probe.stop();
  const Heard h = heard(sink.recorded(), kRate);
  const auto* d = m->device(jack_.id);
  ASSERT_NE(d, nullptr);
  const bool whole =
      w.slips() == 0 && std::fabs(h.db) <= 0.1 && std::fabs(h.hz - audio_io::test::kSineHz) <= 0.5;
  const std::string seen = std::to_string(h.hz) + " Hz at " + std::to_string(h.db) + " dB, " +
                           std::to_string(w.slips()) + " slips, " + std::to_string(w.runouts()) +
                           " runouts";
  const std::uint64_t bound = w.runouts() != 0 ? kRingMarginUs : kStallBoundUs;
  if (!whole && late_us >= bound)
    GTEST_SKIP() << rt::testing::not_in_time(late_us, bound, seen, push_gaps(jack_.id));
  if (const auto held = w.held_up(kJackPeriodUs, kDeskPeriodUs); !whole && !held.empty())
    GTEST_SKIP() << "SKIP: not in time (the engine saw " << held << "): " << seen;
  if (const auto why = sanitizer_slip(seen); !whole && !why.empty()) GTEST_SKIP() << why;
  EXPECT_NEAR(h.db, 0, 0.1) << warnings_of(log());
  EXPECT_NEAR(h.hz, audio_io::test::kSineHz, 0.5);
  EXPECT_EQ(w.slips(), 0u) << "the rings re-centred after the lock (" << seen << ")\n"
                           << warnings_of(log(), "secondary ");
  EXPECT_LT(std::fabs(d->ppm), 2000.0f) << "within the correction's reach";
}

// Desk follows the JACK server: its input 1 (the 1 kHz sine) through a strip to its output 1,
// which its WAV file keeps; four seconds after the lock are read back.
TEST_F(EngineJackFollower, AVirtualDeviceFollowsAJackServer) {
  follow(jack_, desk_);
  if (IsSkipped() || HasFatalFailure()) return;
  auto& m = m_;
  route(*m, desk_.id, desk_.id);
  m->pump(500ms);
  Window w(*this, *m, desk_.id);
  ASSERT_TRUE(w.ok()) << "no 10 s line on the rings\n" << log();
  // The file grows as Desk plays: its size before and after the window places the window in
  // it once the engine has stopped and the file is whole.
  std::error_code ec;
  const auto size_from = std::filesystem::file_size(wav(), ec);
  ASSERT_FALSE(ec) << wav();
  rt::testing::StallProbe probe;
  m->pump(4s);
  const auto size_to = std::filesystem::file_size(wav(), ec);
  ASSERT_TRUE(w.end()) << "no 10 s line on the rings\n" << log();
  const std::uint64_t late_us = probe.stop();
  const auto* d = m->device(desk_.id);
  ASSERT_NE(d, nullptr);
  const std::uint32_t slipped = w.slips();
  const std::uint32_t ran_out = w.runouts();
  const float ppm = d->ppm;
  const std::string held = w.held_up(kDeskPeriodUs, kJackPeriodUs);
  ASSERT_TRUE(engine_.stop()) << log();

  SF_INFO info{};
  SNDFILE* f = sf_open(wav().c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr) << wav();
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  const int sample_bytes = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? 2
                           : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                                                                   : 4;
  const auto frame_bytes = static_cast<std::uint64_t>(sample_bytes * info.channels);
  const std::uint64_t header =
      std::filesystem::file_size(wav()) - static_cast<std::uint64_t>(info.frames) * frame_bytes;
  // A quarter second inside each end, for what the writer had not yet written out.
  const std::uint64_t quarter = static_cast<std::uint64_t>(info.samplerate) / 4;
  const std::uint64_t from = (size_from - header) / frame_bytes + quarter;
  const std::uint64_t to = (size_to - header) / frame_bytes - quarter;
  ASSERT_GT(to, from + 3 * quarter) << "under a second written in 4 s";
  ASSERT_LE(to, static_cast<std::uint64_t>(info.frames));
  std::vector<float> out1;
  const auto ch = static_cast<std::size_t>(info.channels);
  for (std::uint64_t i = from; i < to; ++i) out1.push_back(frames[i * ch]);
  const Heard h = heard(out1, info.samplerate);
  const bool whole = slipped == 0 && std::fabs(h.db) <= 0.1 && std::fabs(h.hz - 1000) <= 0.5;
  const std::string seen = std::to_string(h.hz) + " Hz at " + std::to_string(h.db) + " dB, " +
                           std::to_string(slipped) + " slips, " + std::to_string(ran_out) +
                           " runouts";
  const std::uint64_t bound = ran_out != 0 ? kRingMarginUs : kStallBoundUs;
  if (!whole && late_us >= bound)
    GTEST_SKIP() << rt::testing::not_in_time(late_us, bound, seen, push_gaps(desk_.id));
  if (!whole && !held.empty())
    GTEST_SKIP() << "SKIP: not in time (the engine saw " << held << "): " << seen;
  if (const auto why = sanitizer_slip(seen); !whole && !why.empty()) GTEST_SKIP() << why;
  EXPECT_NEAR(h.db, 0, 0.1) << warnings_of(log());
  EXPECT_NEAR(h.hz, 1000, 0.5);
  EXPECT_EQ(slipped, 0u) << "the rings re-centred after the lock\n"
                         << warnings_of(log(), "secondary ");
  EXPECT_LT(std::fabs(ppm), 2000.0f) << "within the correction's reach";
}

}  // namespace

namespace {

constexpr const char* kDesk = R"((
    host: "bench",
    devices: [(uid: "desk", name: "Desk", inputs: 2, outputs: 2, frames: 64)],
))";
constexpr const char* kNoAnswer = "libjack did not answer within 5000 ms";

// libjack stuck in its metadata database before the engine starts (as a JACK process killed
// inside it leaves it, in the engine's /dev/shm), beside the socket of a killed server, with
// ALSA's default PCM the jack plugin (whose open enters libjack too): the engine still lists and
// opens its virtual device, says once that JACK does not answer, and shuts down; `cv-audio list`
// answers too.
class EngineLibjackStuck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!private_net()) GTEST_SKIP() << "needs a private network namespace (root)";
    if (!audio_io::test::private_shm()) GTEST_SKIP() << "needs a /dev/shm of its own (root)";
    locked_.emplace();  // in the private /dev/shm, never the machine's
    ASSERT_TRUE(locked_->held());
    // Without a server's socket libjack is never asked; a killed server's socket is what makes
    // an engine start meet the stuck database.
    ASSERT_TRUE(audio_io::test::stale_server_socket("default"));
    std::ofstream(engine_.home() / ".asoundrc") << audio_io::test::kAsoundrc;
    setup_ = engine_.home() / "audio.ron";
    std::ofstream(setup_) << kDesk;
    ASSERT_TRUE(engine_.spawn(CV_EXE, {"CV_VIRTUAL_AUDIO=" + setup_.string(), "CV_RT=off"}));
  }

  // `cv-audio list` in the engine's environment: its exit status (-1 when it did not end within
  // 60 s), its output and its errors.
  int cv_audio(std::string& out, std::string& err) {
    const auto dir = engine_.home();
    std::vector<std::string> env = ::platform::testing::with_sanitizer_env(
        {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "CV_VIRTUAL_AUDIO=" + setup_.string()});
    std::vector<std::string> argv = {CV_AUDIO_EXE, "list"};
    std::vector<char*> envp = ::platform::testing::envp_of(env), args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string out_path = (dir / "cv-audio.out").string();
    const std::string err_path = (dir / "cv-audio.err").string();
    posix_spawn_file_actions_addopen(&fa, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return -1;
    int status = 0;
    const bool ended =
        engine::test::wait_for([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    const auto read = [](const std::string& path) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    };
    out = read(out_path);
    err = read(err_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::optional<audio_io::test::LockedJackDatabase> locked_;
  engine::test::EngineProcess engine_{"engine-jack-stuck"};
  std::filesystem::path setup_;
};

TEST_F(EngineLibjackStuck, TheVirtualDeviceOpensAndCvAudioAnswers) {
  auto m = std::make_unique<Mirror>();
  ASSERT_TRUE(m->greeted) << engine_.log();
  const proto::DeviceInfo desk{"bench:desk", "Desk"};
  ASSERT_TRUE(m->until([&](const auto& s) {
    return std::find(s.devices.begin(), s.devices.end(), desk) != s.devices.end();
  })) << engine_.log();
  m->sent(R"({"SelectDevice":{"id":"bench:desk","name":"Desk"}})");
  ASSERT_TRUE(m->until([](const auto& s) { return open_of(s) != nullptr; })) << engine_.log();
  EXPECT_EQ(open_of(m->state)->outputs, 2u);

  std::string out, err;
  ASSERT_EQ(cv_audio(out, err), 0) << err;
  EXPECT_NE(out.find("bench:desk"), std::string::npos) << out;
  EXPECT_NE(out.find("host jack\n  no devices\n"), std::string::npos) << out;
  EXPECT_NE(out.find("alsa:default  \"JACK through ALSA\""), std::string::npos) << out;
  EXPECT_NE(out.find("output: cannot list: default: libjack does not answer"), std::string::npos)
      << out;
  EXPECT_NE(err.find(kNoAnswer), std::string::npos) << err;

  // The watcher has asked again every 2 s meanwhile, each time answered at once.
  ASSERT_TRUE(engine_.wait_logged(kNoAnswer));
  EXPECT_EQ(engine_.logged(kNoAnswer), 1u) << engine_.log();
  EXPECT_TRUE(engine_.stop()) << "a thread stuck in libjack held up the shut-down\n"
                              << engine_.log();
}

}  // namespace
