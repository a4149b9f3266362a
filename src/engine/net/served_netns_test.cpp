// A served native flow end to end on a private bridged network: ptp4l is the grandmaster in
// member A, where a test receiver also runs; the endpoint opened as a follower in member B.
// The receiver asks for transmit channels 1 and 2 on port 4455, gets the grant, and the
// engine's steady level arrives in native packets; a stop from the receiver is answered.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "aoip/src/native.hpp"
#include "aoip/src/netns.hpp"
#include "aoip/src/private_net.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/plan/plan.hpp"

namespace engine::net {
namespace {

using aoip::testing::Checks;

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

TEST(ServedNetwork, AReceiverGetsTheEnginesAudio) {
  if (std::system("command -v ptp4l >/dev/null") != 0) GTEST_SKIP() << "no ptp4l";
  auto hub = aoip::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-served-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::ofstream(dir + "/gm.conf") << "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\n"
                                     "announceReceiptTimeout 2\nmasterOnly 1\n";
  const auto result = aoip::testing::in_net(
      [&] {
        Checks ok;
        const pid_t gm = aoip::testing::spawn_in(
            hub->ns('a'), {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"},
            dir + "/ptp4l.log");
        audio::SecRequest q;
        q.device = "aoip:5";
        proto::AoipConfig cfg;
        cfg.id = 5;
        cfg.iface = proto::Ipv4::of(198, 18, 0, 2);
        cfg.native_tx = 2;
        q.endpoint = cfg;
        auto s = audio::open_secondary(q);
        if (!s) {
          aoip::testing::stop(gm);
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

        // The receiver, on a thread moved into member A.
        std::string heard;
        std::thread receiver([&] {
          const int ns = ::open(("/run/netns/" + hub->ns('a')).c_str(), O_RDONLY | O_CLOEXEC);
          if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) {
            heard = "setns";
            return;
          }
          ::close(ns);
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
            granted = n > 0 && std::vector<std::uint8_t>(buf, buf + n) ==
                                   aoip::native::grant(9, handle);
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
            heard += "steady packets " + std::to_string(steady) + " of " + std::to_string(packets) + "\n";
          const auto stop = aoip::native::stop(10, handle);
          send_to(ctl, stop, it, 4455);
          const ssize_t n = ::recv(ctl, buf, sizeof buf, 0);
          if (!(n > 0 && std::vector<std::uint8_t>(buf, buf + n) ==
                             aoip::native::ack(10, aoip::native::kStop)))
            heard += "the stop not answered\n";
          ::close(ctl);
          ::close(media);
        });
        receiver.join();
        ok(heard.empty(), heard);
        ok(s->net->counts->native_requests.load() >= 1, "the request counted");
        ok(s->net->counts->ptp_state.load() == 1, "PTP locked");

        done = true;
        clock_side.join();
        audio::drop_secondary_off_thread(std::move(*s), false).join();
        aoip::testing::stop(gm);
        return ok.failures;
      },
      hub->ns('b'));
  std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
