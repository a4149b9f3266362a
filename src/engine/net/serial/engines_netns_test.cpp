// Two real engines steered by a test controller (the fixture in engines.hpp): endpoint "Stage"
// in A (two transmit channels) and "Booth" in B (two receive channels) are each their engine's
// clock device. The owners' configuration and network information come from the line protocol,
// the receive side's steps from the logs, the DNS-SD records from a resolver of the third
// member's own. These runs take real seconds (the receive side's 30 s round among them).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "aoip/src/sdp.hpp"
#include "src/engine/net/serial/testing/engines.hpp"

namespace engine::net::test {
namespace {

using namespace std::chrono_literals;

const proto::NativeSub kSub{1, "Stage", "01"};

// A member's engine gets the sanitizers' variables this process has, each ending it with a
// status of its own on a report, and an engine that ends other than with status 0 at SIGTERM
// (a stand-in that exits 66, as one with a report does) fails the test.
TEST(EngineMember, AnEngineThatEndsBadlyFailsTheTestAndGetsTheSanitizersVariables) {
  if (std::system("command -v avahi-daemon dbus-daemon >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no avahi-daemon or dbus-daemon";
  auto hub = platform::ns::testing::Hub::make("a");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-net-member-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string stand_in = dir + "/engine.sh";
  std::ofstream(stand_in) << "#!/bin/sh\necho \"TSAN_OPTIONS=$TSAN_OPTIONS\" >&2\n"
                             "trap 'kill $!; exit 66' TERM\nsleep 1000 & wait\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  const bool had = std::getenv("TSAN_OPTIONS") != nullptr;
  if (!had) ::setenv("TSAN_OPTIONS", "halt_on_error=1", 1);
  const std::string want = std::string("TSAN_OPTIONS=") + std::getenv("TSAN_OPTIONS");
  {
    Member m(hub->ns('a'), dir, "cvtest-a", {}, {}, false, stand_in);
    if (!had) ::unsetenv("TSAN_OPTIONS");
    ASSERT_TRUE(m.started());
    ASSERT_TRUE(
        eventually(10s, [&] { return m.log().find("TSAN_OPTIONS=") != std::string::npos; }));
    const std::string log = m.log();
    EXPECT_NE(log.find(want), std::string::npos) << log;
    if (want.find("exitcode=") == std::string::npos) {
      EXPECT_NE(log.find("exitcode=66"), std::string::npos) << log;
    }
    ::testing::TestPartResultArray failures;
    {
      ::testing::ScopedFakeTestPartResultReporter intercept(
          ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
      m.stop();
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_NE(std::string(failures.GetTestPartResult(0).message())
                  .find("the engine in " + hub->ns('a') + " exited with status 66"),
              std::string::npos)
        << failures.GetTestPartResult(0).message();
  }
  fs::remove_all(dir);
}

// The controller subscribes Booth's first receive channel to Stage's first channel: Booth's
// owner holds the subscription, Booth asks Stage for a flow and is granted it, and the flow
// outlives Stage's 10 s silence limit (Booth's keep-alives hold it).
TEST_F(TwoEngines, AControllerSubscribesOneEngineToAnother) {
  ASSERT_TRUE(run_endpoint(*a_, stage())) << a_->log();
  ASSERT_TRUE(run_endpoint(*b_, booth())) << b_->log();

  const Bytes reply = control("198.18.0.2", subscribe({{1, "01", "Stage"}}));
  EXPECT_EQ(result(reply), 0x0001);
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = b_->endpoint();
    return e && e->native_subs == std::vector<proto::NativeSub>{kSub};
  })) << "Booth's configuration";
  EXPECT_TRUE(eventually(20s, [&] {
    return b_->log().find("network audio: native receive flow granted device=Stage tx=1") !=
           std::string::npos;
  })) << b_->log();
  // Stage's own log: written on its side, in no order with Booth's.
  EXPECT_TRUE(eventually(10s, [&] {
    return a_->log().find("network audio: native flow request receiver=Booth") !=
           std::string::npos;
  })) << a_->log();
  // Past the served side's silence limit: still the one grant, never asked again.
  std::this_thread::sleep_for(12s);
  const std::string log = b_->log();
  EXPECT_EQ(count_of(log, "native receive flow granted"), 1u) << log;
  EXPECT_EQ(log.find("went silent"), std::string::npos) << log;

  // An unsubscription (no names) empties the owner's list again.
  auto off = req(0x3410, 28);
  off[19] = 1;
  put16(off, 20, 1);
  EXPECT_EQ(result(control("198.18.0.2", off)), 0x0001);
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = b_->endpoint();
    return e && e->native_subs.empty();
  }));
  EXPECT_TRUE(eventually(10s, [&] {
    return b_->log().find("network audio: native receive flow closed device=Stage") !=
           std::string::npos;
  })) << b_->log();
}

// The controller makes a multicast flow of both channels on Stage: Stage's owner holds it, and
// Booth moves its unicast channel onto it as one batch within the 30 s round. Deleting it sends
// Booth back to a unicast flow about a second after the multicast one went silent.
TEST_F(TwoEngines, AControllerMadeMulticastFlowTakesOverAndLeaves) {
  ASSERT_TRUE(run_endpoint(*a_, stage())) << a_->log();
  ASSERT_TRUE(run_endpoint(*b_, booth())) << b_->log();
  ASSERT_EQ(result(control("198.18.0.2", subscribe({{1, "01", "Stage"}, {2, "02", "Stage"}}))),
            0x0001);
  ASSERT_TRUE(eventually(20s, [&] {
    return b_->log().find("native receive flow granted device=Stage tx=1,2,0,0") !=
           std::string::npos;
  })) << b_->log();
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = b_->endpoint();
    return e &&
           e->native_subs == std::vector<proto::NativeSub>{{1, "Stage", "01"}, {2, "Stage", "02"}};
  })) << "Booth's configuration";

  const Bytes made = control("198.18.0.1", create({1, 2}, 3));
  EXPECT_EQ(result(made), 0x0001);
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = a_->endpoint();
    return e && e->native_flows.size() == 1 && e->native_flows[0].id == 3 &&
           e->native_flows[0].channels == std::vector<std::uint16_t>{1, 2};
  })) << "Stage's configuration";
  EXPECT_TRUE(eventually(45s, [&] {
    return b_->log().find(
               "network audio: native multicast flow joined device=Stage bundle=Some(3)") !=
           std::string::npos;
  })) << b_->log();
  // Both channels in the one join, then the unicast flow closed.
  EXPECT_TRUE(eventually(10s, [&] {
    return b_->log().find("native receive flow closed device=Stage tx=1,2,0,0 bundle=None") !=
           std::string::npos;
  })) << b_->log();
  EXPECT_EQ(count_of(b_->log(), "native multicast flow joined"), 1u);
  EXPECT_NE(b_->log().find("bundle=Some(3) group=239.255."), std::string::npos);
  EXPECT_NE(b_->log().find("rx=[(1, 0), (2, 1)]"), std::string::npos) << b_->log();

  const auto before = b_->log().size();
  EXPECT_EQ(result(control("198.18.0.1", remove(3, 3))), 0x0001);
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = a_->endpoint();
    return e && e->native_flows.empty();
  })) << "Stage's configuration";
  EXPECT_TRUE(eventually(15s, [&] {
    const std::string after = b_->log().substr(before);
    return after.find("native multicast flow went silent") != std::string::npos &&
           after.find("native receive flow granted device=Stage tx=1,2,0,0") != std::string::npos;
  })) << b_->log().substr(before);
}

// The controller renames Stage "Stage Left #2": the owner keeps the name as written, and the
// records appear under its announced form while the old name's go.
TEST_F(TwoEngines, AControllerRenameReachesRecordsAndOwner) {
  ASSERT_TRUE(run_endpoint(*a_, stage())) << a_->log();
  ASSERT_NE(resolve("Stage._netaudio-arc._udp.local."), "none");

  EXPECT_EQ(result(control("198.18.0.1", rename("Stage Left #2"))), 0x0001);
  EXPECT_TRUE(eventually(10s, [&] {
    auto e = a_->endpoint();
    return e && e->name == "Stage Left #2";
  })) << "Stage's configuration";
  EXPECT_TRUE(eventually(20s, [&] {
    return resolve("Stage-Left--2._netaudio-arc._udp.local.") != "none";
  })) << a_->log();
  EXPECT_NE(resolve("01@Stage-Left--2._netaudio-chan._udp.local."), "none");
  EXPECT_EQ(resolve("Stage._netaudio-arc._udp.local."), "none");
}

// A device that is not a console announces an AES67 stream with SAP from A; Booth's engine in B
// lists it in its network information.
TEST_F(TwoEngines, AForeignAnnouncementReachesTheNetworkInformation) {
  aoip::sdp::Stream s;
  s.name = "Foreign Desk";
  s.info = "2 channels: L, R";
  s.group = 0xEFC60A0B;  // 239.198.10.11
  s.port = 5004;
  s.channels = 2;
  s.rate = 48000;
  s.origin = 0xC6120001;  // 198.18.0.1
  s.session = 77;
  s.clock = {0x02, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00, 0x03};
  const auto datagram = aoip::sdp::sap(s.origin, 0x1234, false, aoip::sdp::write(s));
  const auto heard = [&] {
    auto st = b_->state();
    if (!st) return false;
    return std::any_of(st->network.streams.begin(), st->network.streams.end(), [](auto& n) {
      return n.name == "Foreign Desk" && n.info == "2 channels: L, R" &&
             n.origin == proto::Ipv4::of(198, 18, 0, 1) &&
             n.group == proto::Ipv4::of(239, 198, 10, 11) && n.port == 5004 && n.channels == 2 &&
             n.rate == 48000 && n.ptp_leader == "020000fffe000003";
    });
  };
  ASSERT_TRUE(b_->state().has_value()) << b_->log();
  // Announced every 200 ms from A until B lists it (discovery looks at interfaces every 5 s).
  const bool listed = eventually(20s, [&] {
    platform::ns::testing::on_thread_in<bool>(
        hub_->ns('a'),
        [&] {
          const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          in_addr via{};
          ::inet_pton(AF_INET, "198.18.0.1", &via);
          ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &via, sizeof via);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(9875);
          ::inet_pton(AF_INET, "239.255.255.255", &to.sin_addr);
          ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                   sizeof to);
          ::close(fd);
          return true;
        },
        false);
    return heard();
  });
  EXPECT_TRUE(listed) << b_->log();
}

}  // namespace
}  // namespace engine::net::test
