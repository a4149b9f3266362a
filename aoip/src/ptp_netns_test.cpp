// The follower against a real PTP grandmaster daemon (ptp4l, software time stamps, UDP/IPv4)
// on a private bridged network: it locks within eight Syncs, reports the master silent after
// three intervals, and takes a second master only once the first has gone quiet.

#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/ns/ns_testing.hpp"
#include "aoip/src/ptp.hpp"
#include "aoip/src/servo.hpp"
#include "aoip/src/sock.hpp"

namespace aoip {
namespace {

using platform::ns::testing::Checks;

constexpr sock::Ip4 ptp_group = sock::ip4(224, 0, 1, 129);
constexpr std::uint64_t ms = 1'000'000;

std::uint64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string temp_dir() {
  char tmpl[] = "/tmp/cv-aoip-ptp-XXXXXX";
  const char* d = ::mkdtemp(tmpl);
  return d != nullptr ? d : "";
}

// The endpoint's PTP receive side: both ports, every message to the follower.
struct Endpoint {
  sock::Rx event, general;
  servo::Follower follower{0, 1'000'000'000};
  std::uint64_t syncs_from = 0;  // Syncs heard from `watch`
  std::uint64_t watch = 0;

  // Receives for `dur` ns or until `done` says so.
  template <class Done>
  void run(std::uint64_t dur, Done done) {
    const std::uint64_t end = sock::now_ns() + dur;
    std::vector<std::uint8_t> buf(2048);
    while (sock::now_ns() < end && !done()) {
      pollfd p[2] = {{event.fd(), POLLIN, 0}, {general.fd(), POLLIN, 0}};
      ::poll(p, 2, 20);
      for (sock::Rx* rx : {&event, &general})
        while (auto d = rx->try_recv(buf)) {
          const auto m = ptp::Msg::parse(std::span<const std::uint8_t>(buf.data(), d->len));
          if (!m) continue;
          if (m->kind == ptp::sync && ptp::clock_number(m->clock) == watch) ++syncs_from;
          follower.feed(*m, d->at.value_or(sock::now_ns()));
        }
    }
  }
};

TEST(PtpNetwork, FollowsAGrandmasterDaemon) {
  if (std::system("command -v ptp4l >/dev/null 2>&1") != 0) GTEST_SKIP() << "no ptp4l";
  auto hub = platform::ns::testing::Hub::make("abc");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  const std::string dir = temp_dir();
  {
    std::ofstream conf(dir + "/gm.conf");
    conf << "[global]\nlogSyncInterval -3\nlogAnnounceInterval -3\nannounceReceiptTimeout 2\n"
            "masterOnly 1\ntwoStepFlag 1\ndomainNumber 0\n";
  }
  const auto gm = [&](char member) {
    return platform::ns::testing::spawn_in(hub->ns(member),
                             {"ptp4l", "-S", "-4", "-i", "e0", "-f", dir + "/gm.conf", "-m"},
                             dir + "/ptp4l-" + member + ".log");
  };
  const auto result = platform::ns::testing::in_child(
      [&] {
        Checks ok;
        auto ev = sock::Rx::open(319, ptp_group, hub->addr('b'));
        auto gen = sock::Rx::open(320, ptp_group, hub->addr('b'));
        ok(ev && gen, "PTP receivers open");
        if (!ev || !gen) return ok.failures;
        Endpoint ep{std::move(*ev), std::move(*gen)};
        ep.watch = hub->clock_id('a');

        const pid_t first = gm('a');
        ep.run(15'000 * ms, [&] { return ep.follower.servo().count() >= 8; });
        auto st = servo::state(ep.follower, sock::now_ns());
        ok(st.ptp == 1, "locked (ptp " + std::to_string(st.ptp) + ")");
        ok(st.master == hub->clock_id('a'), "the daemon's identity");
        ok(ep.syncs_from <= 8, "within 8 Syncs (" + std::to_string(ep.syncs_from) + ")");
        ok(ep.follower.interval() == 125 * ms, "interval from the Syncs");
        // One kernel clock for every namespace: the daemon's time is CLOCK_REALTIME, so the
        // line's error is known (within the path delay and the stamp move).
        const std::uint64_t mono = sock::now_ns();
        const double err = ep.follower.servo().master_at(static_cast<std::int64_t>(mono)) -
                           static_cast<double>(realtime_ns());
        ok(std::fabs(err) < 2e6, "servo error " + std::to_string(err) + " ns");

        // A second master comes up; the first keeps its place while it speaks.
        ep.watch = hub->clock_id('c');
        ep.syncs_from = 0;
        const pid_t second = gm('c');
        ep.run(3'000 * ms, [&] { return ep.syncs_from >= 8; });
        ok(ep.syncs_from >= 8, "the second master sends");
        ok(ep.follower.ignored() >= 1, "its Syncs ignored");
        ok(servo::state(ep.follower, sock::now_ns()).master == hub->clock_id('a'), "first kept");

        // The first one dies: silent after three intervals, then the second is taken.
        platform::ns::testing::stop(first);
        const std::uint64_t last = ep.follower.last_sync();
        ok(servo::state(ep.follower, last + 375 * ms).ptp == 1, "not silent at 3 intervals");
        ok(servo::state(ep.follower, last + 376 * ms).ptp == 2, "silent past 3 intervals");
        ep.run(2'000 * ms, [&] {
          return servo::state(ep.follower, sock::now_ns()).master == hub->clock_id('c');
        });
        st = servo::state(ep.follower, sock::now_ns());
        ok(st.master == hub->clock_id('c'), "the second master taken after the silence");
        ok(ep.follower.last_sync() > last + 375 * ms, "only after more than 3 intervals");
        platform::ns::testing::stop(second);
        return ok.failures;
      },
      hub->ns('b'));
  std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "");
}

}  // namespace
}  // namespace aoip
