// Served native flows end to end on a private bridged network: ptp4l is the grandmaster in
// member A, where a test receiver also runs; the endpoint opened as a follower in member B.
// The receiver asks for transmit channels 1 and 2 on port 4455, gets the grant, and the
// engine's steady level arrives in native packets; a stop from the receiver is answered. A
// second run fills the 16 flows: the 17th is refused, a stop from another member is ignored,
// and a flow whose receiver stops its keep-alives ends after 10 s, making room again.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "aoip/src/native.hpp"
#include "platform/ns/ns_testing.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/net/testing/netns.hpp"
#include "src/engine/plan/plan.hpp"

namespace engine::net {
namespace {

using platform::ns::testing::Checks;

int udp_on(std::uint32_t addr, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  const timeval limit{0, 100'000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return fd;
}

void send_to(int fd, std::span<const std::uint8_t> b, std::uint32_t addr, std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(addr);
  (void)::sendto(fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

// Runs `receiver` on a thread moved into member A while the endpoint `cfg` serves from member B
// with ptp4l the grandmaster in A; its clock side sends a steady 0.25 on both channels. The
// receiver's failures, then the endpoint's.
std::string served(const platform::ns::testing::Hub& hub, const std::string& dir, proto::AoipConfig cfg,
                   const std::function<std::string()>& receiver,
                   const std::function<std::string(const audio::SecStream&)>& after = {}) {
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        const pid_t gm = test::grandmaster(hub.ns('a'), dir);
        audio::SecRequest q;
        q.device = "aoip:" + std::to_string(cfg.id);
        q.endpoint = cfg;
        auto s = audio::open_secondary(q);
        if (!s) {
          platform::ns::testing::stop(gm);
          return "open: " + s.error();
        }

        // The clock side: a steady 0.25 on both channels, a block every millisecond.
        std::atomic<bool> done{false};
        std::thread clock_side([&, link = s->link] {
          std::vector<secondary::LinkEntry> entries{{link, 0, 0, false}};
          std::vector<plan::Buf> outs(2, plan::Buf(48, 0.25f));
          const audio::Time& t = audio::Time::process();
          for (auto next = std::chrono::steady_clock::now(); !done;
               next += std::chrono::milliseconds(1)) {
            secondary::cycle_start(entries, 48, t.ns());
            secondary::block_output(entries, std::span<const plan::Buf>(outs), 48, t.ns(), 960.0f,
                                    0.0f, 960.0f);
            std::this_thread::sleep_until(next);
          }
        });

        std::string heard;
        std::thread in_a([&] {
          const int ns = ::open(("/run/netns/" + hub.ns('a')).c_str(), O_RDONLY | O_CLOEXEC);
          if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            heard = "setns";
            return;
          }
          ::close(ns);
          heard = receiver();
        });
        in_a.join();
        ok(heard.empty(), heard);
        if (after) {
          const std::string e = after(*s);
          ok(e.empty(), e);
        }

        done = true;
        clock_side.join();
        audio::drop_secondary_off_thread(std::move(*s), false).join();
        platform::ns::testing::stop(gm);
        return ok.failures;
      },
      hub.ns('b'));
  return result.value_or("no namespace");
}

proto::AoipConfig endpoint() {
  proto::AoipConfig cfg;
  cfg.id = 5;
  cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
  cfg.native_tx = 2;
  return cfg;
}

// The reply on `ctl` within `ms`, or empty.
std::vector<std::uint8_t> reply_within(int ctl, int ms) {
  std::uint8_t buf[2048];
  for (auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
       std::chrono::steady_clock::now() < end;) {
    const ssize_t n = ::recv(ctl, buf, sizeof buf, 0);  // 100 ms timeout
    if (n > 0) return {buf, buf + n};
  }
  return {};
}

TEST(ServedNetwork, AReceiverGetsTheEnginesAudio) {
  if (std::system("command -v ptp4l >/dev/null") != 0) GTEST_SKIP() << "no ptp4l";
  auto hub = platform::ns::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-served-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string result = served(
      *hub, dir, endpoint(),
      [&] {
        std::string heard;
        const std::uint32_t me = hub->addr('a'), it = hub->addr('b');
        const int ctl = udp_on(me, 0), media = udp_on(me, 7000);
        const std::uint16_t slots[] = {1, 2, 0, 0};
        const auto req = aoip::native::request(9, "Far", slots, 4, "1", {me, 7000});
        const std::uint32_t handle = aoip::native::handle({me, 7000});
        bool granted = false;
        std::uint8_t buf[2048];
        for (int i = 0; i < 100 && !granted; ++i) {  // until the endpoint's ports are open
          send_to(ctl, req, it, 4455);
          const ssize_t n = ::recv(ctl, buf, sizeof buf, 0);
          granted =
              n > 0 && std::vector<std::uint8_t>(buf, buf + n) == aoip::native::grant(9, handle);
        }
        if (!granted) heard += "no grant\n";
        // Packets: 57 bytes (4 frames of 4 slots), native header; after the fades, 0.25 on
        // slots 1 and 2, silence on 3 and 4.
        std::size_t packets = 0, steady = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (std::chrono::steady_clock::now() < until && steady < 200) {
          const ssize_t n = ::recv(media, buf, sizeof buf, 0);
          if (n != 57 || buf[0] != 2) continue;
          ++packets;
          const float a = aoip::sample::get24(buf + 9), b = aoip::sample::get24(buf + 12);
          const float c = aoip::sample::get24(buf + 15);
          if (std::fabs(a - 0.25f) < 0.01f && std::fabs(b - 0.25f) < 0.01f && c == 0.0f) ++steady;
        }
        if (steady < 200)
          heard +=
              "steady packets " + std::to_string(steady) + " of " + std::to_string(packets) + "\n";
        const auto stop = aoip::native::stop(10, handle);
        send_to(ctl, stop, it, 4455);
        if (reply_within(ctl, 500) != aoip::native::ack(10, aoip::native::kStop))
          heard += "the stop not answered\n";
        ::close(ctl);
        ::close(media);
        return heard;
      },
      [](const audio::SecStream& s) {
        std::string out;
        if (s.net->counts->native_requests.load() < 1) out += "the request not counted\n";
        if (s.net->counts->ptp_state.load() != 1) out += "PTP not locked\n";
        return out;
      });
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result, "");
}

// 16 flows to ports 7000-7015 of the receiver in A, each kept alive by keep-alives to the
// flow's source: the 17th (port 7016) gets no grant; a stop for the first flow sent from C is
// neither answered nor obeyed; once the receiver leaves the first flow silent, the endpoint
// ends it after 10 s and grants the 17th.
TEST(ServedNetwork, TheFlowCapForeignStopsAndSilence) {
  if (std::system("command -v ptp4l >/dev/null") != 0) GTEST_SKIP() << "no ptp4l";
  auto hub = platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-served-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto cfg = endpoint();
  cfg.native_fpp = 32;  // fewer, longer packets: about 1000 a second a flow
  const std::string result = served(*hub, dir, cfg, [&] {
    std::string out;
    const std::uint32_t me = hub->addr('a'), it = hub->addr('b');
    const int ctl = udp_on(me, 0);
    constexpr int kFlows = 17;
    std::vector<int> media;
    for (int k = 0; k < kFlows; ++k)
      media.push_back(udp_on(me, static_cast<std::uint16_t>(7000 + k)));
    const std::uint16_t slots[] = {1, 2, 0, 0};
    std::uint16_t seq = 0;
    const auto ask = [&](int k, int tries) {
      const aoip::native::Endpoint to{me, static_cast<std::uint16_t>(7000 + k)};
      for (int i = 0; i < tries; ++i) {
        const std::uint16_t s = seq++;
        send_to(ctl, aoip::native::request(s, "Far", slots, 32, "1", to), it, 4455);
        const auto r = reply_within(ctl, 100);
        if (r == aoip::native::grant(s, aoip::native::handle(to))) return true;
        if (!r.empty()) return false;
      }
      return false;
    };
    // Reads every flow for `seconds`, sending keep-alives every 250 ms to the flows in `keep`;
    // the packets of each flow in the window's last second.
    std::vector<sockaddr_in> source(kFlows);
    const auto pump = [&](double seconds, const std::vector<bool>& keep) {
      std::vector<std::size_t> last(kFlows);
      const auto t0 = std::chrono::steady_clock::now();
      const auto end = t0 + std::chrono::duration<double>(seconds);
      auto next_keep = t0;
      std::uint8_t buf[2048];
      for (auto now = t0; now < end; now = std::chrono::steady_clock::now()) {
        const bool late = end - now < std::chrono::seconds(1);
        for (int k = 0; k < kFlows; ++k) {
          sockaddr_in from{};
          socklen_t fl = sizeof from;
          while (::recvfrom(media[k], buf, sizeof buf, MSG_DONTWAIT,
                            reinterpret_cast<sockaddr*>(&from), &fl) > 0) {
            source[k] = from;
            if (late) ++last[k];
            fl = sizeof from;
          }
        }
        if (now >= next_keep) {
          next_keep += std::chrono::milliseconds(250);
          const auto k_bytes = aoip::native::keepalive();
          for (int k = 0; k < kFlows; ++k)
            if (keep[k] && source[k].sin_port != 0)
              ::sendto(media[k], k_bytes.data(), k_bytes.size(), 0,
                       reinterpret_cast<sockaddr*>(&source[k]), sizeof source[k]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      return last;
    };
    std::vector<bool> all(kFlows, true);
    if (!ask(0, 100)) out += "no grant for the first flow\n";  // until the ports are open
    for (int k = 1; k < 16; ++k)
      if (!ask(k, 3)) out += "no grant for flow " + std::to_string(k) + "\n";
    auto heard = pump(2.0, all);
    for (int k = 0; k < 16; ++k)
      if (heard[k] < 500)
        out +=
            "flow " + std::to_string(k) + ": " + std::to_string(heard[k]) + " packets a second\n";
    if (ask(16, 3)) out += "the 17th flow granted\n";

    // C sends a stop with the first flow's handle: no answer, and the flow goes on.
    const std::uint32_t first = aoip::native::handle({me, 7000});
    const int c_ns = ::open(("/run/netns/" + hub->ns('c')).c_str(), O_RDONLY | O_CLOEXEC);
    std::string from_c = "no namespace C";
    std::thread c([&] {
      if (c_ns < 0 || ::setns(c_ns, CLONE_NEWNET) != 0) return;
      const int s = udp_on(hub->addr('c'), 0);
      send_to(s, aoip::native::stop(40, first), it, 4455);
      from_c = reply_within(s, 1000).empty() ? "" : "C's stop answered\n";
      ::close(s);
    });
    heard = pump(2.5, all);
    c.join();
    if (c_ns >= 0) ::close(c_ns);
    out += from_c;
    if (heard[0] < 500) out += "the first flow stopped by C's stop\n";

    // The first flow without keep-alives: gone after 10 s, the others still sent.
    std::vector<bool> not_first = all;
    not_first[0] = false;
    heard = pump(12.0, not_first);
    if (heard[0] != 0) out += "the silent flow still sent " + std::to_string(heard[0]) + "\n";
    for (int k = 1; k < 16; ++k)
      if (heard[k] < 500) out += "flow " + std::to_string(k) + " stopped too\n";
    if (!ask(16, 3)) out += "the 17th flow not granted once there was room\n";
    for (int fd : media) ::close(fd);
    ::close(ctl);
    return out;
  });
  std::filesystem::remove_all(dir);
  EXPECT_EQ(result, "");
}

}  // namespace
}  // namespace engine::net
