// AES67 streams from GStreamer into a real engine on a private bridged network: the senders and
// ptp4l as grandmaster in A, the engine (temporary HOME, its own daemons) in B. Each sender is a
// process of its own stamping its packets with grandmaster frame positions, so every stream
// shares the grid the engine locks to the first. Real-time audio on the wall clock: run alone.

#include <poll.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "aoip/src/rtp.hpp"
#include "aoip/src/sock.hpp"
#include "src/engine/net/serial/cycles.hpp"
#include "src/engine/net/serial/engines.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine::net::test {
namespace {

using aoip::testing::Checks;

// argv: group, Hz, channels, packet time in µs, seconds, first pts (ns of the realtime clock,
// which is the grandmaster's). A sine at half scale on every channel, pushed a millisecond at a
// time and cut into packets of the packet time by the payloader.
constexpr const char* kSender = R"(import sys, math, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
group, hz, ch, ptime_us, seconds, start = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
frames = []
for i in range(48000):
    v = int(round(0.5 * 8388607 * math.sin(2 * math.pi * hz * i / 48000))) & 0xFFFFFF
    frames.append(bytes((v >> 16, (v >> 8) & 255, v & 255)) * ch)
second = b''.join(frames)
mask = ',channel-mask=(bitmask)0x0' if ch > 2 else ''
clock = Gst.SystemClock.obtain()
clock.set_property('clock-type', Gst.ClockType.REALTIME)
p = Gst.parse_launch('appsrc name=src format=time block=true max-bytes=%d caps="audio/x-raw,'
    'format=S24BE,rate=48000,channels=%d,layout=interleaved%s" ! rtpL24pay pt=98 '
    'timestamp-offset=0 min-ptime=%d max-ptime=%d ! udpsink host=%s port=5004 '
    'multicast-iface=e0 sync=true' % (3 * ch * 48 * 50, ch, mask, ptime_us * 1000,
                                      ptime_us * 1000, group))
p.use_clock(clock)
p.set_base_time(0)
p.set_start_time(Gst.CLOCK_TIME_NONE)
src = p.get_by_name('src')
p.set_state(Gst.State.PLAYING)
fb = 3 * ch * 48
for i in range(seconds * 1000):
    off = (i % 1000) * fb
    b = Gst.Buffer.new_wrapped(second[off:off + fb])
    b.pts = start + i * 1000000
    b.duration = 1000000
    src.emit('push-buffer', b)
src.emit('end-of-stream')
p.get_bus().timed_pop_filtered((seconds + 30) * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
)";

std::uint64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Every channel of a WAV file; empty when it cannot be read.
std::vector<std::vector<float>> wav_channels(const std::string& path) {
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  if (!f) return {};
  const auto ch = static_cast<std::size_t>(info.channels);
  std::vector<float> frames(static_cast<std::size_t>(info.frames) * ch);
  sf_readf_float(f, frames.data(), info.frames);
  sf_close(f);
  std::vector<std::vector<float>> out(ch);
  for (std::size_t i = 0; i < frames.size(); ++i) out[i % ch].push_back(frames[i]);
  return out;
}

class Aes67IntoEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v ptp4l avahi-daemon dbus-daemon gst-launch-1.0 python3 "
                    ">/dev/null 2>&1") != 0)
      GTEST_SKIP() << "no ptp4l, avahi-daemon, dbus-daemon or GStreamer";
    auto hub = aoip::testing::Hub::make("ab");
    if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
    hub_.emplace(std::move(*hub));
    char tmpl[] = "/tmp/cv-net-aes67-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ + "/send.py") << kSender;
    // The engine before any thread of this process exists.
    engine_.emplace(hub_->ns('b'), dir_, "cvtest-b", std::vector<int>{}, audio());
    ASSERT_TRUE(engine_->started());
    gm_ = grandmaster(hub_->ns('a'), dir_);
  }

  void TearDown() override {
    for (const pid_t s : senders_) aoip::testing::stop(s);
    engine_.reset();
    aoip::testing::stop(gm_);
    hub_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // A virtual device of three outputs writing `wav()`.
  std::string audio() const {
    return R"((host: "bench", devices: [(uid: "desk", name: "Desk", inputs: 0, outputs: 3, )"
           R"(frames: 48, sink: Wav(path: ")" +
           wav() + R"("))]))";
  }
  std::string wav() const { return dir_ + "/desk.wav"; }

  static proto::AoipConfig endpoint(std::vector<proto::AoipRx> receives) {
    proto::AoipConfig c;
    c.id = 2;
    c.name = "Booth";
    c.iface = proto::Ipv4::of(198, 18, 0, 2);
    c.receives = std::move(receives);
    return c;
  }

  // A sender in A on `group`:5004 from 2.5 s on (after the engine's PTP lock), for `seconds`.
  void send(const std::string& group, int hz, int channels, int ptime_us, int seconds) {
    const std::uint64_t start = (realtime_ns() / 1'000'000 + 2500) * 1'000'000;
    senders_.push_back(aoip::testing::spawn_in(
        hub_->ns('a'),
        {"/usr/bin/python3", dir_ + "/send.py", group, std::to_string(hz),
         std::to_string(channels), std::to_string(ptime_us), std::to_string(seconds),
         std::to_string(start)},
        dir_ + "/send-" + group + ".log"));
  }

  // Waits for every sender to end; false when one failed.
  bool senders_done() {
    bool ok = true;
    for (pid_t& s : senders_) {
      int st = 0;
      ok = ::waitpid(std::exchange(s, -1), &st, 0) > 0 && WIFEXITED(st) &&
           WEXITSTATUS(st) == 0 && ok;
    }
    senders_.clear();
    return ok;
  }

  std::string sender_logs() const {
    std::string out;
    for (const auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("send-", 0) == 0) {
        std::ifstream in(e.path());
        out += e.path().filename().string() + ": " +
               std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
      }
    return out;
  }

  // The engine's next performance report, as a client that asked to watch them gets it.
  std::optional<proto::PerfMeter> perf() const {
    return in_ns<std::optional<proto::PerfMeter>>(
        engine_->ns(),
        []() -> std::optional<proto::PerfMeter> {
          engine::test::LineClient c(27420, {.retry = 10s});
          if (!c.line() || !c.line() || !c.send("\"WatchPerf\"\n")) return std::nullopt;
          for (int i = 0; i < 200; ++i) {
            const auto line = c.line();
            if (!line) return std::nullopt;
            auto read = proto::read_to_ui(*line);
            if (!read) continue;
            if (const auto* p = std::get_if<proto::to_ui::Perf>(&*read)) return p->perf;
          }
          return std::nullopt;
        },
        std::nullopt);
  }

  std::optional<aoip::testing::Hub> hub_;
  std::string dir_;
  std::optional<Member> engine_;
  pid_t gm_ = -1;
  std::vector<pid_t> senders_;
};

// Three streams on port 5004 to three groups, each into a strip of its own and on to an output
// of its own: every output carries its own stream's frequency, in the same run.
TEST_F(Aes67IntoEngine, ThreeStreamsOnOnePortEachPlayInTheirOwnStrip) {
  constexpr int kHz[3] = {500, 1000, 1500};
  std::vector<proto::AoipRx> rx;
  std::vector<std::pair<std::string, std::string>> strips;
  for (int g = 0; g < 3; ++g) {
    rx.push_back({proto::Ipv4::of(239, 69, 0, static_cast<std::uint8_t>(g + 1)), 5004, 1, {}, {}});
    strips.emplace_back(
        R"({"device":"aoip:2","channel":)" + std::to_string(g) + R"(,"width":"Mono"})",
        R"({"device":"bench:desk","channel":)" + std::to_string(g) + R"(,"width":"Mono"})");
  }
  ASSERT_TRUE(route(*engine_, {"bench:desk", "Desk"}, endpoint(std::move(rx)), strips))
      << engine_->log();
  for (int g = 0; g < 3; ++g) send("239.69.0." + std::to_string(g + 1), kHz[g], 1, 1000, 6);
  ASSERT_TRUE(senders_done()) << sender_logs();
  const std::string log = engine_->log();
  engine_->stop();

  // Half a second after each stream began to just before the engine stopped; medians, as the
  // follower's ring may run dry on a crowded machine (see the sine between two engines).
  const auto heard = wav_channels(wav());
  ASSERT_EQ(heard.size(), 3u) << log;
  for (std::size_t g = 0; g < 3; ++g) {
    SCOPED_TRACE("output " + std::to_string(g + 1));
    const Cycles c = cycles(heard[g], 24000, 4800);
    ASSERT_TRUE(c.found) << "silent\n" << log;
    const double hz = 48000 / median(c.periods), level = median(c.peaks);
    const double whole = whole_share(c, 48000.0 / kHz[g], 0.5);
    std::cout << "output " << g + 1 << ": " << c.periods.size() << " cycles, " << hz << " Hz at "
              << level << ", " << 100 * whole << "% whole\n";
    EXPECT_GE(c.periods.size(), static_cast<std::size_t>(kHz[g] * 3)) << "under 3 s of sine";
    EXPECT_NEAR(hz, kHz[g], 4) << log;
    EXPECT_NEAR(level, 0.5, 0.02) << log;
    EXPECT_GE(whole, 0.5) << log;
  }
}

// A 64-channel stream of 125 µs packets (eight a millisecond tick) into the engine, whose
// endpoint is its clock device: over 30 s not one packet is dropped as late.
TEST_F(Aes67IntoEngine, A125usStreamOf64ChannelsLosesNoPacketAsLate) {
  constexpr int kSeconds = 30;
  constexpr std::size_t kPacket = aoip::rtp::packet_len(64, 6);
  const proto::AoipConfig ep = endpoint({{proto::Ipv4::of(239, 69, 0, 1), 5004, 64, {}, {}}});
  ASSERT_TRUE(engine_->send(proto::Command{proto::cmd::SetAoip{{ep}}}) &&
              engine_->send(proto::Command{proto::cmd::SelectDevice{ep.device()}}) &&
              eventually(10s, [&] {
                auto s = engine_->state();
                return s && proto::open_of(s->device_state) != nullptr;
              }))
      << engine_->log();
  send("239.69.0.1", 1000, 64, 125, kSeconds + 40);

  // What is on the wire: a second of the stream as a listener beside the sender hears it.
  Checks ok, timely;
  const auto wire = aoip::testing::in_net(
      [&] {
        auto rx = aoip::sock::Rx::open(5004, aoip::sock::ip4(239, 69, 0, 1), hub_->addr('a'));
        if (!rx) return std::string("no listener");
        std::vector<std::uint8_t> buf(16384);
        std::map<std::size_t, std::size_t> sizes;
        std::uint64_t first = 0;
        for (const std::uint64_t end = aoip::sock::now_ns() + 10'000'000'000ull;
             aoip::sock::now_ns() < end && (first == 0 || aoip::sock::now_ns() < first + 1'000'000'000);) {
          pollfd p{rx->fd(), POLLIN, 0};
          ::poll(&p, 1, 50);
          while (auto d = rx->try_recv(buf)) {
            if (first == 0) first = aoip::sock::now_ns();
            ++sizes[d->len];
          }
        }
        return sizes.size() == 1 && sizes.begin()->first == kPacket && sizes.begin()->second > 7000
                   ? std::string()
                   : "not one size of " + std::to_string(kPacket) + " bytes, 8000 a second (" +
                         std::to_string(sizes.size()) + " sizes, first " +
                         (sizes.empty() ? std::string("none")
                                        : std::to_string(sizes.begin()->first) + " x " +
                                              std::to_string(sizes.begin()->second)) +
                         ")";
      },
      hub_->ns('a'));
  ok(wire && wire->empty(), "the stream on the wire: " + wire.value_or("no namespace"));

  // The endpoint's counters in the performance report once the stream plays, and 30 s on.
  const auto counters = [&](const proto::PerfMeter& p) -> const proto::NetCounters* {
    for (const auto& d : p.counters.devices)
      if (d.id == "aoip:2" && d.net) return &*d.net;
    return nullptr;
  };
  // The packets of each of the engine's 10 s network reports in `log` from `from` on.
  const auto report_pkts = [](const std::string& log, std::size_t from) {
    std::vector<std::uint64_t> out;
    for (auto at = log.find("network audio device=aoip:2 ", from); at != std::string::npos;
         at = log.find("network audio device=aoip:2 ", at + 1)) {
      const auto p = log.find(" pkts=", at);
      if (p != std::string::npos) out.push_back(std::stoull(log.substr(p + 6, 12)));
    }
    return out;
  };
  // A whole report of the stream: 10 s at 8000 packets a second, give or take a report's edge.
  constexpr std::uint64_t kWindow = 79'000;
  ok(eventually(30s,
                [&] {
                  const auto p = report_pkts(engine_->log(), 0);
                  return !p.empty() && p.back() >= kWindow;
                }),
     "a whole report of the stream");
  const std::size_t from = engine_->log().size();
  const auto before = perf();
  StallProbe probe;
  std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
  const auto after = perf();
  const std::uint64_t probe_us = probe.stop();
  const auto during = report_pkts(engine_->log(), from);
  ok(during.size() >= 2 && std::all_of(during.begin(), during.end(),
                                       [&](std::uint64_t n) { return n >= kWindow; }),
     "the stream played throughout: " + std::to_string(during.size()) + " reports");
  ok(before && counters(*before) && after && counters(*after),
     "the endpoint's counters in the performance report");
  std::string seen = "no counters";
  if (before && after && counters(*before) && counters(*after)) {
    const proto::NetCounters &a = *counters(*before), &b = *counters(*after);
    seen = "late " + std::to_string(b.late.n - a.late.n) + ", concealed " +
           std::to_string(b.concealed.n - a.concealed.n) + ", stalls " +
           std::to_string(b.stalls.n - a.stalls.n);
    timely(b.late.n == a.late.n, "packets dropped as late over 30 s: " + seen);
  }
  // A packet has more than 1 ms of the 1.5 ms receive latency to spare: a machine that holds
  // no ready thread up that long makes none late.
  const std::string verdict = timed_verdict(ok, timely, probe_us, 1000, seen);
  if (verdict.rfind("SKIP: ", 0) == 0) GTEST_SKIP() << verdict;
  EXPECT_EQ(verdict, "") << engine_->log() << sender_logs();
}

}  // namespace
}  // namespace engine::net::test
