// Our AES67 packets against GStreamer's L24 payloader and depayloader on a private bridged
// network: 8 channels of a 24-bit pattern arrive bit-exact in both directions, with payload
// type 98, sequence numbers one apart, timestamps 48 frames apart and one SSRC; what we send
// carries DSCP 34. Three GStreamer streams to three groups on one port each reach the receiver
// of their own group.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <vector>

#include "aoip/src/jitter.hpp"
#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "aoip/src/sock.hpp"

namespace aoip {
namespace {

using platform::ns::testing::Checks;

// At 48 kHz, 48 frames are 1 ms, so the 100 packets make a tenth of a second.
constexpr std::size_t kCh = 8, kFrames = 48, kPackets = 100;
constexpr std::size_t kPayload = 3 * kCh * kFrames;

// A different 24-bit value in every sample, both signs, every byte position busy.
std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> p(kPayload * kPackets);
  for (std::size_t i = 0; i < p.size() / 3; ++i) {
    // The multiplier is odd, so indices below 2^24 give distinct low 24 bits, and the 38 400
    // samples here do not repeat. Sample 1 becomes 0x3779B1, stored high byte first. Distinct
    // values let order_of tell the channels apart.
    const std::uint32_t v = static_cast<std::uint32_t>(i * 2654435761u) & 0xFFFFFF;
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

std::size_t file_size(const std::string& path) {
  struct stat st {};
  // A file that does not exist yet counts as 0 bytes, so callers can poll for one that another
  // process will create.
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
}

// Where each channel of the first frame came from, when the bytes differ.
std::string order_of(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want) {
  // Both sides need one whole frame of 24 bytes, or the comparisons below would read past the end.
  if (got == want || got.size() < 3 * kCh || want.size() < 3 * kCh) return "";
  // For each received channel the list names the sent channel with the same three bytes. If the
  // first two were swapped it would read 1 0 2 3 4 5 6 7; a channel that matches none adds
  // nothing.
  std::string s = " (channel order";
  for (std::size_t c = 0; c < kCh; ++c)
    for (std::size_t k = 0; k < kCh; ++k)
      if (std::equal(got.begin() + static_cast<std::ptrdiff_t>(3 * c),
                     got.begin() + static_cast<std::ptrdiff_t>(3 * c + 3),
                     want.begin() + static_cast<std::ptrdiff_t>(3 * k)))
        s += " " + std::to_string(k);
  return s + ")";
}

TEST(RtpNetwork, BitExactWithGStreamerBothWays) {
  if (std::system("command -v gst-launch-1.0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no GStreamer";
  // The letters are the names by which ns() and addr() are asked for the two hosts below.
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-gst-XXXXXX";
  // mkdtemp replaces the X characters in place, so the template has to be a writable array and not
  // a string literal.
  const std::string dir = ::mkdtemp(tmpl);
  const auto pat = pattern();
  {
    // The enclosing block closes the file, which flushes it before the sender script opens it.
    std::ofstream f(dir + "/pattern.raw", std::ios::binary);
    f.write(reinterpret_cast<const char*>(pat.data()), static_cast<std::streamsize>(pat.size()));
  }
  {
    // Buffers stamped at whole milliseconds from 0 and timestamp-offset 0: the RTP timestamp
    // of packet i is 48 i.
    std::ofstream py(dir + "/send.py");
    // The script pushes one buffer of 1152 bytes for each millisecond. Equal minimum and maximum
    // packet times hold the payloader to 1 ms packets, which the receiving loop relies on when it
    // expects 48 frames in each. After end-of-stream it waits up to five seconds for the pipeline
    // to finish before shutting it down, so that queued packets still go out.
    py << R"(import sys, gi
gi.require_version('Gst', '1.0')
from gi.repository import Gst
Gst.init(None)
data = open(sys.argv[1], 'rb').read()
p = Gst.parse_launch('appsrc name=src format=time caps="audio/x-raw,format=S24BE,rate=48000,'
    'channels=8,layout=interleaved,channel-mask=(bitmask)0x0" ! rtpL24pay pt=98 '
    'timestamp-offset=0 seqnum-offset=0 min-ptime=1000000 max-ptime=1000000 ! '
    'udpsink host=%s port=%s' % (sys.argv[2], sys.argv[3]))
src = p.get_by_name('src')
p.set_state(Gst.State.PLAYING)
fb = 3 * 8 * 48
for i in range(len(data) // fb):
    b = Gst.Buffer.new_wrapped(data[i * fb:(i + 1) * fb])
    b.pts = i * 1000000
    b.duration = 1000000
    src.emit('push-buffer', b)
src.emit('end-of-stream')
p.get_bus().timed_pop_filtered(5 * Gst.SECOND, Gst.MessageType.EOS | Gst.MessageType.ERROR)
p.set_state(Gst.State.NULL)
)";
  }
  // RTP packets do not describe their own format, so udpsrc has to be told what payload type 98
  // carries.
  const std::string caps =
      "application/x-rtp,media=audio,clock-rate=48000,encoding-name=L24,channels=8,payload=98";

  // The body runs in the network of host b and returns its failures as text, which is compared
  // with the empty string at the end. It returns a value, so gtest's ASSERT macros, which need a
  // void function, cannot be used in it.
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        const sock::Ip4 b = hub->addr('b');
        const sock::Ip4 group = sock::ip4(239, 69, 0, 1);
        // GStreamer in A receives our stream into a file.
        const pid_t sink = platform::ns::testing::spawn_in(
            hub->ns('a'),
            {"gst-launch-1.0", "-q", "udpsrc", "address=239.69.0.1", "port=5006",
             "multicast-iface=e0", "caps=" + caps, "!", "rtpL24depay", "!", "filesink",
             "location=" + dir + "/got.raw", "buffer-mode=unbuffered"},
            dir + "/sink.log");

        // GStreamer in A sends the pattern to us.
        auto rx = sock::Rx::open(5004, std::nullopt, b);
        // The receiver is open before the sending script starts, so the first packet finds a
        // socket waiting.
        ok(rx.has_value(), "receiver");
        if (!rx) return ok.failures;
        // Unpositioned channels: with positions the payloader would reorder them.
        const pid_t src = platform::ns::testing::spawn_in(
            hub->ns('a'),
            {"/usr/bin/python3", dir + "/send.py", dir + "/pattern.raw", "198.18.0.2", "5004"},
            dir + "/src.log");
        jitter::Jitter jb(kCh);
        // Large enough for any UDP datagram, so nothing is truncated.
        std::vector<std::uint8_t> buf(65536), got;
        std::optional<rtp::Payload> first, prev;
        std::uint16_t prev_seq = 0;
        std::size_t packets = 0;
        bool pt_ok = true, seq_ok = true, ts_ok = true, ssrc_ok = true;
        const std::uint64_t end = sock::now_ns() + 10'000'000'000ull;
        // Ends when the expected number of bytes is in or after ten seconds, so lost packets end
        // in a failed check and not in a hang.
        while (got.size() < pat.size() && sock::now_ns() < end) {
          // The 50 ms limit on the wait brings the loop back to its deadline even when nothing
          // arrives; the inner loop then empties the socket before the next wait.
          pollfd p{rx->fd(), POLLIN, 0};
          ::poll(&p, 1, 50);
          while (auto d = rx->try_recv(buf)) {
            const std::span<const std::uint8_t> bytes(buf.data(), d->len);
            const auto h = rtp::parse(bytes);
            if (!h) continue;
            // rtp::parse does not return the sequence number, so it is read here from bytes 2 and
            // 3, high byte first.
            const std::uint16_t seq = static_cast<std::uint16_t>((buf[2] << 8) | buf[3]);
            // The top bit of this byte is the marker, which is masked off and may have either
            // value.
            pt_ok = pt_ok && (buf[1] & 0x7F) == 98;
            if (prev) {
              // The cast back to 16 bits makes 0 the successor of 65535.
              seq_ok = seq_ok && seq == static_cast<std::uint16_t>(prev_seq + 1);
              ts_ok = ts_ok && h->ts == prev->ts + kFrames && h->len == kPayload;
              ssrc_ok = ssrc_ok && h->ssrc == prev->ssrc;
            } else {
              first = h;
            }
            prev = h;
            prev_seq = seq;
            ++packets;
            // The same bytes go to the jitter buffer, placed by timestamp, and to got, in order of
            // arrival. The two comparisons after the loop therefore check the payload and the
            // buffer separately.
            jb.write(h->ts, bytes.subspan(h->offset, h->len));
            got.insert(got.end(), bytes.begin() + static_cast<std::ptrdiff_t>(h->offset),
                       bytes.begin() + static_cast<std::ptrdiff_t>(h->offset + h->len));
          }
        }
        platform::ns::testing::stop(src);
        ok(packets == kPackets, "packets from GStreamer: " + std::to_string(packets));
        // A missing first packet would make this timestamp 48 or more.
        ok(first && first->ts == 0, "timestamp-offset 0 stamps frame positions");
        ok(pt_ok && seq_ok && ts_ok && ssrc_ok, "header fields from GStreamer");
        ok(got == pat, "GStreamer's payload bit-exact" + order_of(got, pat));
        // Through the jitter buffer and back to 24 bits: still exact.
        if (first && packets == kPackets) {
          // The whole pattern is read back in one call, starting at the first timestamp. A 24-bit
          // sample fits exactly in a float's significand, so the way through float and back can be
          // required to match bit for bit.
          std::vector<float> frames(kCh * kFrames * kPackets);
          ok(jb.read(first->ts, frames) == 0, "every frame in the jitter buffer");
          std::vector<std::uint8_t> again(pat.size());
          sample::encode(frames, again);
          ok(again == pat, "jitter buffer round trip bit-exact");
        }

        // Our stream to GStreamer, and to a socket of our own that reads its DSCP.
        auto tx = sock::Tx::open(b, group, 5006, 0x88);
        ok(tx.has_value(), "sender");
        // A plain socket is used because the TOS byte is wanted: IP_RECVTOS makes the kernel
        // attach it to each datagram as control data.
        const int tos_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(tos_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        ::setsockopt(tos_fd, IPPROTO_IP, IP_RECVTOS, &one, sizeof one);
        sockaddr_in any{};
        // The address stays zero, which binds to every local address; the group membership below
        // brings in the multicast packets.
        any.sin_family = AF_INET;
        any.sin_port = htons(5006);
        ::bind(tos_fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ip_mreq m{};
        // sock::Ip4 values are in host byte order, hence the htonl here and on the next line.
        m.imr_multiaddr.s_addr = htonl(group);
        m.imr_interface.s_addr = htonl(b);
        ::setsockopt(tos_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m);
        // Give the sink time to join before the first packet.
        for (int i = 0; i < 100 && file_size(dir + "/sink.log") == 0 &&
                        ::access((dir + "/got.raw").c_str(), F_OK) != 0;
             ++i)
          ::usleep(20'000);
        ::usleep(300'000);
        // One buffer of 12 + 1152 = 1164 bytes serves all packets; header and payload are
        // overwritten completely in each round.
        std::vector<std::uint8_t> pk(rtp::packet_len(kCh, kFrames));
        // Without a sender the loop is skipped, as tx must not be dereferenced; the failure is
        // already recorded above.
        for (std::size_t i = 0; i < kPackets && tx; ++i) {
          // Sequence numbers count packets and timestamps count frames: packet 2 carries sequence
          // 2 and timestamp 96.
          rtp::write_header(pk, static_cast<std::uint16_t>(i),
                            static_cast<std::uint32_t>(i * kFrames), 0x5EED);
          std::copy_n(pat.begin() + static_cast<std::ptrdiff_t>(i * kPayload), kPayload,
                      pk.begin() + rtp::header_len);
          // The pause after each send spaces the packets by at least the millisecond of audio they
          // hold, so that they do not reach the sink as one burst.
          ok(tx->send(pk).has_value(), "send " + std::to_string(i));
          ::usleep(1000);
        }
        // DSCP of our own packet, looped back to this host.
        std::uint8_t tos = 0;
        {
          // The packets have been queueing on this socket during the loop, and reading one is
          // enough. If none came, tos keeps its 0 and the check below fails.
          pollfd p{tos_fd, POLLIN, 0};
          ::poll(&p, 1, 1000);
          char data[2048];
          // The CMSG macros read cmsghdr structures straight from this array, so it needs their
          // alignment.
          alignas(cmsghdr) char control[64];
          iovec iov{data, sizeof data};
          msghdr msg{};
          msg.msg_iov = &iov;
          msg.msg_iovlen = 1;
          msg.msg_control = control;
          msg.msg_controllen = sizeof control;
          // MSG_DONTWAIT keeps this from blocking when the poll above ran out of time.
          if (::recvmsg(tos_fd, &msg, MSG_DONTWAIT) > 0)
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
              if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TOS) tos = *CMSG_DATA(c);
        }
        ::close(tos_fd);
        // The DSCP is the upper six bits of the TOS byte: 0x88 >> 2 = 34.
        ok(tos >> 2 == 34, "DSCP " + std::to_string(tos >> 2));
        const std::string out = dir + "/got.raw";
        // Gives the sink up to two seconds to write the last packets; stopping it earlier could
        // cut the file short.
        for (int i = 0; i < 200 && file_size(out) < pat.size(); ++i) ::usleep(10'000);
        platform::ns::testing::stop(sink);
        // The depayloader gives 8 channels the 7.1 positions and puts them in its own order
        // (RTP channels 4, 5 after 6, 7); undo that, then every byte must match.
        auto at_sink = read_file(out);
        // A frame arrives as channels 0 1 2 3 6 7 4 5. Rotating bytes 12 to 23 about byte 18 swaps
        // the last two pairs back. An incomplete frame at the end is left as it is and shows up in
        // the comparison.
        for (std::size_t f = 0; f + 3 * kCh <= at_sink.size(); f += 3 * kCh)
          std::rotate(at_sink.begin() + static_cast<std::ptrdiff_t>(f + 12),
                      at_sink.begin() + static_cast<std::ptrdiff_t>(f + 18),
                      at_sink.begin() + static_cast<std::ptrdiff_t>(f + 24));
        ok(at_sink == pat, order_of(at_sink, pat) + "our payload bit-exact at GStreamer (" +
                               std::to_string(at_sink.size()) + " bytes)");
        return ok.failures;
      },
      hub->ns('b'));
  // Runs before the assertions, so the directory is removed even when the test fails.
  std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

// Rising zero crossings of a mono L24 payload run, per second of audio at 48 kHz.
double frequency(const std::vector<std::int32_t>& v) {
  std::size_t up = 0;
  // Counting upward crossings alone gives one per cycle: a second of 500 Hz gives about 500. A
  // sample of exactly 0 counts as positive, so a crossing that lands on zero is counted once.
  for (std::size_t i = 1; i < v.size(); ++i) up += v[i - 1] < 0 && v[i] >= 0;
  return v.empty() ? 0 : static_cast<double>(up) * 48000.0 / static_cast<double>(v.size());
}

TEST(RtpNetwork, ThreeGroupsOnOnePortEachReachTheirOwnReceiver) {
  if (std::system("command -v gst-launch-1.0 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no GStreamer";
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-groups-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  // The tones differ by far more than the 5 Hz allowed below, so a stream delivered to the wrong
  // receiver shows in the measured frequency.
  constexpr int kHz[3] = {500, 1000, 1500};
  constexpr std::size_t kWant = 48000;  // a second of each stream
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        std::vector<sock::Rx> rx;
        // The receivers differ in their group alone and share port 5004. They are open before the
        // senders start.
        for (std::uint8_t g = 1; g <= 3; ++g) {
          auto r = sock::Rx::open(5004, sock::ip4(239, 69, 0, g), hub->addr('b'));
          ok(r.has_value(), "receiver " + std::to_string(g));
          if (!r) return ok.failures;
          rx.push_back(std::move(*r));
        }
        std::vector<pid_t> senders;
        for (int g = 0; g < 3; ++g)
          senders.push_back(platform::ns::testing::spawn_in(
              hub->ns('a'),
              {"gst-launch-1.0", "-q", "audiotestsrc", "freq=" + std::to_string(kHz[g]),
               "volume=0.5", "samplesperbuffer=48", "is-live=true", "!", "audioconvert", "!",
               "audio/x-raw,format=S24BE,rate=48000,channels=1", "!", "rtpL24pay", "pt=98",
               "min-ptime=1000000", "max-ptime=1000000", "!", "udpsink",
               "host=239.69.0." + std::to_string(g + 1), "port=5004", "multicast-iface=e0"},
              dir + "/src" + std::to_string(g) + ".log"));
        std::vector<std::vector<std::int32_t>> heard(3);
        // More than one SSRC at a receiver means that a second stream reached it, whatever the
        // tone measures.
        std::vector<std::set<std::uint32_t>> ssrcs(3);
        std::vector<std::uint8_t> buf(2048);
        const auto full = [&] {
          return std::all_of(heard.begin(), heard.end(),
                             [&](const auto& h) { return h.size() >= kWant; });
        };
        // The sources are live and produce audio in real time, so one second of samples takes at
        // least about a second; the rest of the 20 seconds allows for the start of three
        // pipelines.
        const std::uint64_t end = sock::now_ns() + 20'000'000'000ull;
        while (!full() && sock::now_ns() < end) {
          pollfd p[3] = {{rx[0].fd(), POLLIN, 0}, {rx[1].fd(), POLLIN, 0}, {rx[2].fd(), POLLIN, 0}};
          ::poll(p, 3, 50);
          for (std::size_t k = 0; k < 3; ++k)
            while (auto d = rx[k].try_recv(buf)) {
              const std::span<const std::uint8_t> bytes(buf.data(), d->len);
              const auto h = rtp::parse(bytes);
              if (!h) continue;
              ssrcs[k].insert(h->ssrc);
              // The three bytes go to the top of a 32-bit word, and the signed shift right by 8
              // then extends the sign: 0x800000 becomes -8388608. Without the sign frequency()
              // would find no crossings.
              for (std::size_t i = h->offset; i + 3 <= h->offset + h->len; i += 3)
                heard[k].push_back(static_cast<std::int32_t>(
                                       std::uint32_t{buf[i]} << 24 | std::uint32_t{buf[i + 1]} << 16 |
                                       std::uint32_t{buf[i + 2]} << 8) >>
                                   8);
            }
        }
        for (const pid_t s : senders) platform::ns::testing::stop(s);
        for (std::size_t k = 0; k < 3; ++k) {
          const double hz = frequency(heard[k]);
          // A receiver may hold more than a second, as reading goes on until all three have
          // enough; frequency() divides by the actual count, so the excess does no harm.
          ok(heard[k].size() >= kWant && ssrcs[k].size() == 1 && std::abs(hz - kHz[k]) < 5,
             "group " + std::to_string(k + 1) + ": " + std::to_string(heard[k].size()) +
                 " frames from " + std::to_string(ssrcs[k].size()) + " streams at " +
                 std::to_string(hz) + " Hz (want " + std::to_string(kHz[k]) + "); ");
        }
        return ok.failures;
      },
      hub->ns('b'));
  std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

// A test process killed before its destructor ran leaves its namespaces; the next hub removes
// those of processes that are gone, and no other.
TEST(Hub, RemovesTheNamespacesOfEndedProcessesOnly) {
  if (::geteuid() != 0 || std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs root and ip";
  const pid_t child = ::fork();
  // _exit leaves the forked copy at once, without running the exit handlers it shares with the
  // test program.
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  // Reaping matters here: until it is waited for, an ended child still occupies its process number
  // and could pass for a running one.
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string prefix(platform::ns::testing::Hub::kPrefix);
  const std::string gone = prefix + std::to_string(child) + "-hub";
  // The parent of this test is still running, so its number stands for a live owner.
  const std::string alive = prefix + std::to_string(::getppid()) + "-z";
  // ip netns add creates an entry of that name in this directory.
  const auto exists = [](const std::string& n) { return ::access(("/run/netns/" + n).c_str(), F_OK) == 0; };
  ASSERT_EQ(std::system(("ip netns add " + gone).c_str()), 0);
  ASSERT_EQ(std::system(("ip netns add " + alive).c_str()), 0);
  {
    // Making the hub is what triggers the removal, so both names have to exist before this line.
    auto hub = platform::ns::testing::Hub::make("a");
    ASSERT_TRUE(hub);
    EXPECT_FALSE(exists(gone));
    EXPECT_TRUE(exists(alive)) << "a running process's namespace stays";
  }
  (void)std::system(("ip netns del " + alive + " 2>/dev/null").c_str());
  (void)std::system(("ip netns del " + gone + " 2>/dev/null").c_str());
}

}  // namespace
}  // namespace aoip
