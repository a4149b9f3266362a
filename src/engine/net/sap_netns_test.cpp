// SAP between two namespaces: the announcer in A, discovery in B, over a private bridge.

#include <fcntl.h>
#include <sched.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "aoip/src/netns.hpp"
#include "src/engine/net/discover.hpp"
#include "src/engine/net/sap.hpp"

namespace engine::net {
namespace {

using aoip::testing::Checks;

TEST(SapNetwork, AnnouncedInAListedInBWithdrawnAtStop) {
  auto hub = aoip::testing::Hub::make("ab");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  const std::string ns_a = hub->ns('a');
  const auto result = aoip::testing::in_net(
      [&] {
        Checks ok;
        std::mutex m;
        std::condition_variable cv;
        std::vector<proto::NetworkInfo> infos;
        std::atomic<bool> closed{false};
        auto disc = spawn_discovery([&] { return closed.load(); },
                                    [&](proto::NetworkInfo i) {
                                      std::lock_guard l(m);
                                      infos.push_back(std::move(i));
                                      cv.notify_all();
                                      return true;
                                    },
                                    [](const std::string&) {});
        ok(disc.has_value(), "discovery thread");
        if (!disc) return ok.failures;

        std::atomic<std::uint8_t> stop{0};
        std::atomic<std::uint64_t> master{0x020000FFFE000001ull};
        proto::AoipConfig cfg;
        cfg.id = 1;
        cfg.iface = proto::Ipv4::of(198, 18, 0, 1);
        cfg.transmits = {{"Stage", proto::Ipv4::of(239, 69, 1, 2), 5004, 2}};
        auto names = std::make_shared<std::pair<std::mutex, std::vector<std::string>>>();
        names->second = {"Stage"};
        std::thread sap([&] {
          // Network namespaces are per thread: this one moves into A.
          const int fd = ::open(("/run/netns/" + ns_a).c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
          ::close(fd);
          run_sap(cfg, stop, master, names, [](bool, const std::string&) {});
        });

        auto wait_for = [&](auto pred) {
          std::unique_lock l(m);
          return cv.wait_for(l, std::chrono::seconds(10),
                             [&] { return !infos.empty() && pred(infos.back()); });
        };
        const bool listed = wait_for([](const proto::NetworkInfo& i) {
          return i.streams.size() == 1 && i.streams[0].name == "Stage";
        });
        ok(listed, "A's stream listed in B");
        if (listed) {
          std::lock_guard l(m);
          const auto& s = infos.back().streams[0];
          ok(s.origin == proto::Ipv4::of(198, 18, 0, 1), "origin");
          ok(s.group == proto::Ipv4::of(239, 69, 1, 2) && s.port == 5004, "group and port");
          ok(s.ptp_leader == "020000fffe000001", "leader " + s.ptp_leader);
          ok(s.channels == 2 && s.rate == 48000 && s.encoding == "L24", "format");
        }
        stop = 1;
        sap.join();
        ok(wait_for([](const proto::NetworkInfo& i) { return i.streams.empty(); }),
           "withdrawn at stop");
        closed = true;
        disc->join();
        return ok.failures;
      },
      hub->ns('b'));
  if (!result) GTEST_SKIP() << "no namespace";
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace engine::net
