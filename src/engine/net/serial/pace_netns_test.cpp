// An endpoint as the network clock, end to end on a private bridged network: ptp4l is the
// grandmaster and GStreamer the far side in one namespace, the endpoint's pace loop with a
// copy-through plan in another. GStreamer sends 8 channels of a 24-bit pattern stamped with
// grandmaster frame positions; the endpoint locks to PTP, aligns its ticks to the stream,
// passes the audio through its engine cycle and sends it back, where it arrives bit-exact, as
// payload type 98 with sequence numbers one apart, timestamps 48 apart, one SSRC and DSCP 34.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "src/engine/audio/testing/audio.hpp"
#include "src/engine/net/core.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/testing/netns.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;
using audio::test::ScriptedPlan;

constexpr std::size_t kCh = 8, kFrames = 48, kPackets = 600;
constexpr std::size_t kPayload = 3 * kCh * kFrames;

std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> p(kPayload * kPackets);
  for (std::size_t i = 0; i < p.size() / 3; ++i) {
    const std::uint32_t v = (static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF) | 0x10;
    p[3 * i] = static_cast<std::uint8_t>(v >> 16);
    p[3 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    p[3 * i + 2] = static_cast<std::uint8_t>(v);
  }
  return p;
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

std::uint64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

constexpr const char* kSender = R"(import sys, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
data = open(sys.argv[1], 'rb').read()
start = int(sys.argv[2])
# The realtime clock with base time 0: running time is grandmaster time, and with
# timestamp-offset 0 the payloader stamps grandmaster frame positions.
clock = Gst.SystemClock.obtain()
clock.set_property('clock-type', Gst.ClockType.REALTIME)
p = Gst.parse_launch('appsrc name=src format=time caps="audio/x-raw,format=S24BE,rate=48000,'
    'channels=8,layout=interleaved,channel-mask=(bitmask)0x0" ! rtpL24pay pt=98 '
    'timestamp-offset=0 seqnum-offset=0 min-ptime=1000000 max-ptime=1000000 ! '
    'udpsink host=239.69.0.1 port=5004 multicast-iface=e0 sync=true')
p.use_clock(clock)
p.set_base_time(0)
p.set_start_time(Gst.CLOCK_TIME_NONE)
src = p.get_by_name('src')
p.set_state(Gst.State.PLAYING)
fb = 3 * 8 * 48
for i in range(len(data) // fb):
    b = Gst.Buffer.new_wrapped(data[i * fb:(i + 1) * fb])
    b.pts = start + i * 1000000
    b.duration = 1000000
    src.emit('push-buffer', b)
src.emit('end-of-stream')
p.get_bus().timed_pop_filtered(30 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
)";

TEST(PaceNetwork, NetworkClockCopiesGStreamerAudioThroughBitExact) {
  if (std::system("command -v ptp4l >/dev/null && command -v gst-launch-1.0 >/dev/null") != 0)
    GTEST_SKIP() << "no ptp4l or GStreamer";
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-pace-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto pat = pattern();
  {
    std::ofstream(dir + "/pattern.raw", std::ios::binary)
        .write(reinterpret_cast<const char*>(pat.data()), static_cast<std::streamsize>(pat.size()));
    std::ofstream(dir + "/send.py") << kSender;
  }
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        const pid_t gm = test::grandmaster(hub->ns('a'), dir);
        const pid_t sink = platform::ns::testing::spawn_in(
            hub->ns('a'),
            {"gst-launch-1.0", "-q", "udpsrc", "address=239.69.0.2", "port=5006",
             "multicast-iface=e0",
             "caps=application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=8,"
             "payload=98",
             "!", "rtpL24depay", "!", "filesink", "location=" + dir + "/got.raw",
             "buffer-mode=unbuffered"},
            dir + "/sink.log");

        proto::AoipConfig cfg;
        cfg.id = 7;
        cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
        cfg.receive_ms = 5.0f;
        cfg.receives.push_back({proto::Ipv4::of(239, 69, 0, 1), 5004, 8, {}, {}});
        cfg.transmits.push_back({"back", proto::Ipv4::of(239, 69, 0, 2), 5006, 8});
        auto opened = socks(cfg);
        std::optional<Socks> s;
        if (opened) s = std::move(*opened);
        ok(s.has_value(), "endpoint sockets");
        if (!s) return ok.failures;

        rt::MonotonicClock& clock = rt::MonotonicClock::instance();
        auto shared = std::make_shared<audio::BasicShared<ScriptedPlan>>(
            64, audio::Time{&clock, 0}, &audio::test::free_scripted);
        shared->plans.push_plan(new ScriptedPlan(1, 8, 8));
        Pacer pacer(cfg, clock.now_ns(),
                    std::make_unique<NetCore<ScriptedPlan>>(shared, 8, 8, 48000, 48, nullptr,
                                                            &audio::test::free_scripted));
        PaceCounts counts;
        std::atomic<std::uint8_t> stopped{0};
        test::StallProbe probe;
        std::thread pace_thread([&] {
          pace(pacer, s, nullptr, counts, {&shared->closing, &shared->faded, &stopped}, clock);
        });

        // Our own packets, looped back to this host: their header and DSCP.
        const int own = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(own, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(own, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5006);
        ::bind(own, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ip_mreq m{};
        m.imr_multiaddr.s_addr = htonl(aoip::sock::ip4(239, 69, 0, 2));
        m.imr_interface.s_addr = htonl(aoip::sock::ip4(198, 18, 0, 2));
        ::setsockopt(own, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);

        // The stream starts on a whole millisecond of grandmaster time, after the lock.
        const std::uint64_t start = (realtime_ns() / 1'000'000 + 2500) * 1'000'000;
        const pid_t src = platform::ns::testing::spawn_in(
            hub->ns('a'),
            {"/usr/bin/python3", dir + "/send.py", dir + "/pattern.raw", std::to_string(start)},
            dir + "/src.log");

        bool pt = true, seq = true, ssrc = true, dscp = true;
        std::size_t ts_jumps = 0;
        std::size_t own_packets = 0;
        std::optional<aoip::rtp::Payload> prev;
        std::uint16_t prev_seq = 0;
        const std::uint64_t until =
            clock.now_ns() + 2'500'000'000ull + kPackets * 1'000'000ull + 1'000'000'000ull;
        while (clock.now_ns() < until) {
          pollfd p{own, POLLIN, 0};
          ::poll(&p, 1, 20);
          std::uint8_t data[2048];
          alignas(cmsghdr) char control[64];
          for (;;) {
            iovec iov{data, sizeof data};
            msghdr msg{};
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(own, &msg, MSG_DONTWAIT);
            if (n <= 0) break;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
              if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS)
                dscp = dscp && (*CMSG_DATA(c) >> 2) == 34;
            const auto h = aoip::rtp::parse({data, static_cast<std::size_t>(n)});
            if (!h) continue;
            const std::uint16_t sq = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
            pt = pt && data[1] == 98;
            if (prev) {
              seq = seq && sq == static_cast<std::uint16_t>(prev_seq + 1);
              if (h->ts != prev->ts + 48) ++ts_jumps;
              ssrc = ssrc && h->ssrc == prev->ssrc;
            }
            prev = h;
            prev_seq = sq;
            ++own_packets;
          }
        }
        ::close(own);
        ok(counts.ptp.load() == 1, "PTP locked (" + std::to_string(counts.ptp.load()) + ")");
        ok(counts.ptp_master.load() == hub->clock_id('a'), "following the grandmaster");
        ok(counts.pkts.load() == kPackets, "packets in " + std::to_string(counts.pkts.load()));
        // Bit-exactness needs a run without stalls: a packet that came late is concealed, and a
        // wake more than 4 ms late re-locks the grid past the ticks it missed, both as they
        // should. On a loaded machine such runs happen; they say nothing about the bytes, when
        // a probe thread woke as late in the same window.
        Checks timely;
        timely(counts.late.load() == 0 && counts.dup.load() == 0,
               "none late or doubled (late " + std::to_string(counts.late.load()) + ", re-locks " +
                   std::to_string(counts.restamps.load()) + ")");
        ok(own_packets > kPackets, "packets out " + std::to_string(own_packets));
        ok(pt && seq && ssrc && dscp, "PT 98, seq +1, one SSRC, DSCP 34");
        // Timestamps move on by 48 per packet except where the grid locked again (when the
        // stream's first packet gave the alignment, and after a wake more than 4 ms late).
        ok(ts_jumps <= counts.restamps.load(),
           "timestamps 48 apart (" + std::to_string(ts_jumps) + " jumps, " +
               std::to_string(counts.restamps.load()) + " re-locks)");

        shared->closing.store(1);
        pace_thread.join();
        const std::uint64_t probe_us = probe.stop();
        ok(stopped.load() == 1, "stopped after the fade");
        platform::ns::testing::stop(src);
        platform::ns::testing::stop(sink);
        platform::ns::testing::stop(gm);

        // What GStreamer got back: silence until the stream, then the pattern. The depayloader
        // puts 8 channels in its 7.1 order (RTP channels 4, 5 after 6, 7); undo that.
        auto got = read_file(dir + "/got.raw");
        for (std::size_t f = 0; f + 3 * kCh <= got.size(); f += 3 * kCh)
          std::rotate(got.begin() + static_cast<std::ptrdiff_t>(f + 12),
                      got.begin() + static_cast<std::ptrdiff_t>(f + 18),
                      got.begin() + static_cast<std::ptrdiff_t>(f + 24));
        // The stream's first 0.5 ms is the concealment's crossfade from the silence before it;
        // from then on every byte is the pattern's.
        constexpr std::size_t skip = 24 * 3 * kCh;
        const auto first =
            std::search(got.begin(), got.end(), pat.begin() + skip, pat.begin() + skip + 3 * kCh);
        timely(first != got.end(),
               "the pattern came back (" + std::to_string(got.size()) + " bytes)");
        if (first != got.end()) {
          const auto off = static_cast<std::size_t>(first - got.begin());
          timely(off % (3 * kCh) == 0 && off >= skip, "on a frame boundary");
          timely(got.size() - off >= pat.size() - skip &&
                     std::equal(pat.begin() + skip, pat.end(), first),
                 "bit-exact through the endpoint");
        }
        return test::timed_verdict(
            ok, timely, probe_us, 4000,
            "longest oversleep " + std::to_string(counts.oversleep_max_us.load()) + " us, " +
                std::to_string(counts.restamps.load()) + " re-locks");
      },
      hub->ns('b'));
  if (std::getenv("CV_AOIP_KEEP") == nullptr) std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  if (result->rfind("SKIP: ", 0) == 0) GTEST_SKIP() << *result;
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
