// AES67 streams from GStreamer into a real engine on a private bridged network: the senders and
// ptp4l as grandmaster in A, the engine (temporary HOME, its own daemons) in B. Each sender is a
// process of its own stamping its packets with grandmaster frame positions, so every stream
// shares the grid the engine locks to the first. Real-time audio on the wall clock: run alone.
#pragma once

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
#include "src/engine/net/serial/testing/cycles.hpp"
#include "src/engine/net/serial/testing/engines.hpp"
#include "src/proto/records/reports/perf_meter.hpp"
#include "src/proto/wire/to_ui.hpp"

namespace engine::net::test {

using platform::ns::testing::Checks;

// argv: group, Hz, channels, packet time in µs, seconds, first pts (ns of the realtime clock,
// which is the grandmaster's). A sine at half scale on every channel, pushed a millisecond at a
// time and cut into packets of the packet time by the payloader.
inline constexpr const char* kSender = R"(import sys, math, gi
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

inline std::uint64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// Every channel of a WAV file; empty when it cannot be read.
inline std::vector<std::vector<float>> wav_channels(const std::string& path) {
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
    auto hub = platform::ns::testing::Hub::make("ab");
    if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
    hub_.emplace(std::move(*hub));
    char tmpl[] = "/tmp/cv-net-aes67-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::ofstream(dir_ + "/send.py") << kSender;
    // The engine before any thread of this process exists.
    engine_.emplace(hub_->ns('b'), dir_, "cvtest-b", std::vector<int>{}, audio(), realtime());
    ASSERT_TRUE(engine_->started());
    gm_ = grandmaster(hub_->ns('a'), dir_);
  }

  // Whether the engine may promote its threads (it may not in the functional tests).
  virtual bool realtime() const { return false; }

  void TearDown() override {
    for (const pid_t s : senders_) platform::ns::testing::stop(s);
    engine_.reset();
    platform::ns::testing::stop(gm_);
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
  // Beside a real-time engine it runs at real-time priority too, as a device on the wire paces
  // its packets: at ordinary priority its own late wake-ups reach the engine as late packets.
  void send(const std::string& group, int hz, int channels, int ptime_us, int seconds) {
    const std::uint64_t start = (realtime_ns() / 1'000'000 + 2500) * 1'000'000;
    std::vector<std::string> argv{"/usr/bin/python3", dir_ + "/send.py", group,
                                  std::to_string(hz), std::to_string(channels),
                                  std::to_string(ptime_us), std::to_string(seconds),
                                  std::to_string(start)};
    if (realtime()) argv.insert(argv.begin(), {"/usr/bin/chrt", "-f", "30"});
    senders_.push_back(
        platform::ns::testing::spawn_in(hub_->ns('a'), argv, dir_ + "/send-" + group + ".log"));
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
  std::optional<proto::PerfMeter> perf() const { return engine_->perf(); }

  std::optional<platform::ns::testing::Hub> hub_;
  std::string dir_;
  std::optional<Member> engine_;
  pid_t gm_ = -1;
  std::vector<pid_t> senders_;
};

}  // namespace engine::net::test
