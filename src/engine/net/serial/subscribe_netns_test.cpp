// Two engines on a private bridged network, each namespace with its own dbus and avahi daemons,
// ptp4l the grandmaster in a third member (a grandmaster does not hear its own multicast): endpoint
// "Stage" in A sends a 1 kHz sine on its first transmit channel; endpoint "Booth" in B is
// subscribed to Stage's channel 1. B looks the channel up over DNS-SD, asks A for a unicast flow,
// is granted it, and the sine arrives at B's clock side at its frequency and level. Without
// multicast flows it comes as a unicast flow A serves; with A sending a multicast flow of channels
// 1 and 2, B finds it in the records and joins it. In the third run nothing is configured in B: a
// controller's subscription request (0x3410) to B's routing-control port makes it, and B hands the
// new list to its owner.

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <thread>

#include "aoip/src/avahi_ns.hpp"
#include "platform/ns/ns_testing.hpp"
#include "platform/rt/testing/slowdown.hpp"
#include "platform/testing/children.hpp"
#include "src/engine/device/open_secondary.hpp"
#include "src/engine/net/ctrl.hpp"
#include "src/engine/net/testing/controller.hpp"
#include "src/engine/net/testing/netns.hpp"
#include "src/engine/plan/plan.hpp"
#include "src/proto/records/devices/network_meter.hpp"

namespace engine::net {
namespace {

using namespace std::chrono_literals;

// A ready thread held up this long while B listened starves the 1.5 ms receive path (the
// bound the pacer's network test uses).
constexpr std::uint64_t kStallBoundUs = 4000;

// The clock side of a follower at 48 kHz, one 48-frame cycle a millisecond: `make` fills the
// plan's outputs, `take` gets the plan's inputs.
class ClockSide {
 public:
  ClockSide(std::shared_ptr<secondary::Link> link,
            std::function<void(std::vector<plan::Buf>&, std::uint64_t)> make,
            std::function<void(const std::vector<plan::Buf>&)> take)
      : thread_([this, link, make = std::move(make), take = std::move(take)] {
          std::vector<secondary::LinkEntry> entries{{link, 0, 0, false}};
          std::vector<plan::Buf> ins(2, plan::Buf(48)), outs(2, plan::Buf(48));
          const audio::Time& t = audio::Time::process();
          std::uint64_t frame = 0;
          for (auto next = std::chrono::steady_clock::now(); !done_; next += 1ms) {
            secondary::cycle_start(entries, 48, t.ns());
            secondary::pop_links(entries, std::span<plan::Buf>(ins), 48);
            take(ins);
            make(outs, frame);
            frame += 48;
            secondary::block_output(entries, std::span<const plan::Buf>(outs), 48, t.ns(), 960.0f,
                                    0.0f, 960.0f);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~ClockSide() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

enum class How { Unicast, Multicast, Requested };

class SubscribeNetwork : public ::testing::TestWithParam<How> {};

TEST_P(SubscribeNetwork, AChannelOfOneEngineReachesAnother) {
  const bool multicast = GetParam() == How::Multicast;
  const bool requested = GetParam() == How::Requested;
  if (std::system("command -v ptp4l avahi-daemon dbus-daemon >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no ptp4l, avahi-daemon or dbus-daemon";
  auto hub = platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-subscribe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto result = platform::ns::testing::in_child(
      [&] {
        platform::ns::testing::Checks ok;
        // B first, while this process has no threads: its own namespace, daemons and engine.
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string("pipe");
        const pid_t b = ::fork();
        if (b == 0) {
          ::close(pipe_fds[0]);
          std::string out;
          const int fd = ::open(("/run/netns/" + hub->ns('b')).c_str(), O_RDONLY | O_CLOEXEC);
          auto daemons = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0
                             ? aoip::testing::private_avahi(dir, "cvtest-b")
                             : std::nullopt;
          if (!daemons) {
            out = "B: no namespace or daemons";
          } else {
            audio::SecRequest q;
            q.device = "aoip:2";
            proto::AoipConfig c;
            c.id = 2;
            c.name = "Booth";
            c.iface = proto::Ipv4::of(198, 18, 0, 2);
            c.native_rx = 2;
            if (!requested) c.native_subs = {{1, "Stage", "1"}};
            q.endpoint = c;
            // What the control thread hands the owner.
            std::mutex owner_m;
            std::vector<proto::Command> to_owner;
            if (requested)
              set_owner_send([&](proto::Command cmd) {
                std::lock_guard g(owner_m);
                to_owner.push_back(std::move(cmd));
              });
            auto s = audio::open_secondary(q);
            if (!s) {
              out = "B: " + s.error();
            } else {
              if (requested) {
                // The routing-control port opens with the endpoint; retried until it answers.
                std::uint16_t answer = 0xFFFF;
                for (int i = 0; i < 10 && answer == 0xFFFF; ++i)
                  answer =
                      test::result(test::ask("198.18.0.2", test::subscribe({{1, "01", "Stage"}})));
                if (answer != 0x0001)
                  out += "the subscription request answered " + std::to_string(answer) + "; ";
                std::lock_guard g(owner_m);
                const std::vector<proto::NativeSub> want{{1, "Stage", "01"}};
                const auto* subs = to_owner.size() == 1
                                       ? std::get_if<proto::cmd::SetNativeSubs>(&to_owner[0])
                                       : nullptr;
                if (!subs || subs->id != 2 || subs->subs != want)
                  out += "the owner was not handed Stage's channel 01 once; ";
              }
              std::mutex m;
              std::vector<float> heard;
              {
                ClockSide clock(
                    s->link, [](std::vector<plan::Buf>&, std::uint64_t) {},
                    [&](const std::vector<plan::Buf>& ins) {
                      std::lock_guard g(m);
                      heard.insert(heard.end(), ins[0].begin(), ins[0].end());
                    });
                // Half a second of sine after it started, 40 s at most (longer in a sanitizer
                // build, whose engines conceal more).
                double hz = 0, peak = 0;
                test::StallProbe probe;
                for (auto end = std::chrono::steady_clock::now() + rt::testing::sanitizer_scaled(40s);
                     std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(250ms)) {
                  std::vector<float> last;
                  {
                    std::lock_guard g(m);
                    if (heard.size() >= 24000) last.assign(heard.end() - 24000, heard.end());
                  }
                  if (last.empty()) continue;
                  int rising = 0;
                  peak = 0;
                  for (std::size_t i = 1; i < last.size(); ++i) {
                    rising += last[i - 1] < 0 && last[i] >= 0;
                    peak = std::max(peak, static_cast<double>(std::fabs(last[i])));
                  }
                  hz = rising * 2.0;
                  if (std::fabs(hz - 1000) <= 4 && std::fabs(peak - 0.5) < 0.05) break;
                }
                const std::uint64_t late_us = probe.stop();
                if (!(std::fabs(hz - 1000) <= 4 && std::fabs(peak - 0.5) < 0.05)) {
                  const std::string heard_text =
                      "B heard " + std::to_string(hz) + " Hz at " + std::to_string(peak) +
                      " (links granted: packets " +
                      std::to_string(s->net->counts->packets.load()) + ")";
                  // Not one clean half second in the window while the machine held a ready
                  // thread up past the bound the network tests use: no verdict.
                  out += out.empty() && late_us >= kStallBoundUs
                             ? rt::testing::not_in_time(late_us, kStallBoundUs, heard_text)
                             : heard_text + " (probe thread woke at most " +
                                   std::to_string(late_us) + " us late)";
                }
              }
              audio::drop_secondary_off_thread(std::move(*s), false).join();
            }
            if (requested) forget_owner_send();
            platform::ns::testing::stop(daemons->avahi);
            platform::ns::testing::stop(daemons->dbus);
          }
          (void)!::write(pipe_fds[1], out.data(), out.size());
          ::_exit(0);
        }
        ::close(pipe_fds[1]);

        const pid_t gm = test::grandmaster(hub->ns('c'), dir);
        auto daemons = aoip::testing::private_avahi(dir, "cvtest-a");
        ok(daemons.has_value(), "A's daemons");
        audio::SecRequest q;
        q.device = "aoip:1";
        proto::AoipConfig c;
        c.id = 1;
        c.name = "Stage";
        c.iface = proto::Ipv4::of(198, 18, 0, 1);
        c.native_tx = 2;
        if (multicast) c.native_flows = {{1, {1, 2}, proto::Ipv4::of(239, 255, 1, 1)}};
        q.endpoint = c;
        auto s = audio::open_secondary(q);
        ok(s.has_value(), "A opens");
        std::string from_b;
        if (s) {
          ClockSide clock(
              s->link,
              [](std::vector<plan::Buf>& outs, std::uint64_t frame) {
                for (std::size_t i = 0; i < 48; ++i)
                  outs[0][i] = outs[1][i] =
                      0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 *
                                                         static_cast<double>((frame + i) % 48000) /
                                                         48000));
              },
              [](const std::vector<plan::Buf>&) {});
          char buf[512];
          for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) from_b.append(buf, n);
          // B can be done before A's daemon has confirmed the last of A's records.
          const auto listed = [&] {
            return s->net->counts->native.load() ==
                   static_cast<std::uint8_t>(proto::NativeState::Listed);
          };
          for (auto end = std::chrono::steady_clock::now() + rt::testing::sanitizer_scaled(10s);
               !listed() && std::chrono::steady_clock::now() < end;)
            std::this_thread::sleep_for(50ms);
          ok(listed(), "A listed");
          ok((s->net->counts->native_requests.load() == 0) == multicast,
             "flow requests A had: " + std::to_string(s->net->counts->native_requests.load()));
        }
        ::close(pipe_fds[0]);
        int b_status = 0;
        ::waitpid(b, &b_status, 0);
        ok(from_b.empty(), from_b);
        // A report or a crash in B ends it before it writes: its ending says so.
        const std::string b_ending = platform::testing::ending(b_status);
        ok(b_ending.empty(), "B's process " + b_ending);
        if (s) audio::drop_secondary_off_thread(std::move(*s), false).join();
        if (daemons) {
          platform::ns::testing::stop(daemons->avahi);
          platform::ns::testing::stop(daemons->dbus);
        }
        platform::ns::testing::stop(gm);
        return ok.failures;
      },
      hub->ns('a'));
  std::filesystem::remove_all(dir);
  if (!result) GTEST_SKIP() << "no namespace";
  // B's starved run alone, as its one line.
  if (result->rfind("SKIP: ", 0) == 0 && result->find('\n') + 1 == result->size())
    GTEST_SKIP() << *result;
  EXPECT_EQ(*result, "");
}

INSTANTIATE_TEST_SUITE_P(Flows, SubscribeNetwork,
                         ::testing::Values(How::Unicast, How::Multicast, How::Requested),
                         [](const auto& i) {
                           return i.param == How::Unicast     ? "Unicast"
                                  : i.param == How::Multicast ? "Multicast"
                                                              : "Requested";
                         });

}  // namespace
}  // namespace engine::net
