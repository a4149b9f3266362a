// A received stream through the impairment proxy, live: ptp4l (grandmaster) and the sender in
// one namespace, the proxy in a second, the endpoint's pace loop in a third, locked to PTP as
// the network clock. Seeded loss, duplicates, reordering, late packets and jitter: the
// endpoint's own `late`, `dup`, `restarts` and `concealed` counters are what the proxy's log
// predicts, and a 3 ms gap in the sine reaches the engine predicted rather than silenced.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <set>
#include <thread>

#include "aoip/src/impair.hpp"
#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/testing/netns.hpp"

namespace engine::net {
namespace impair_netns_test {

using platform::ns::testing::Checks;

constexpr std::uint32_t kRate = 96000, kF = 96;  // 1 ms packets and ticks
constexpr std::size_t kCh = 2;
// Packets [0, kFrom) and [kTo, kN) pass unimpaired: the stream's start and end stay out of
// the counts, which are taken between the ticks of packets kHead and kEnd.
constexpr std::size_t kN = 1300, kFrom = 200, kTo = 1100, kHead = 180, kEnd = 1150;
constexpr std::size_t kGap = 600;  // packets kGap … kGap + 2 are always lost: a 3 ms gap
constexpr std::uint64_t kMs = 1'000'000, kLatency = 8 * kMs;

double sine(std::uint64_t frame) {
  return 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(frame) / kRate);
}

std::uint64_t realtime_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

using platform::ns::testing::enter;

// The engine cycle: keeps the input of the ticks around the scripted gap.
struct Recorder final : CoreRunner {
  const Pacer* pacer = nullptr;
  std::uint64_t gap_pos = 0;                 // frame position of packet kGap
  std::array<std::vector<float>, 5> around;  // ticks of packets kGap − 1 … kGap + 3
  std::array<bool, 5> seen{};
  Recorder() {
    for (auto& t : around) t.assign(kF * kCh, 0.0f);
  }
  void run(std::span<const float> in, bool, std::span<float> out, std::uint64_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
    // The grid still names the tick being run.
    const std::uint64_t pos = pacer->grid().next_pos();
    for (std::size_t k = 0; k < around.size(); ++k)
      if (pos == gap_pos + k * kF - kF && in.size() >= kF * kCh) {
        std::copy(in.begin(), in.begin() + kF * kCh, around[k].begin());
        seen[k] = true;
      }
  }
};

struct Snapshot {
  std::uint64_t late = 0, dup = 0, restarts = 0, concealed = 0, relocks = 0, slow = 0;
  bool taken = false;
  void take(const PaceCounts& c) {
    late = c.late.load(), dup = c.dup.load(), restarts = c.restarts.load();
    concealed = c.concealed.load(), relocks = c.restamps.load();
    slow = c.slow_1ms.count.load();
    taken = true;
  }
};

// Counts at the two tick positions, then the stop.
struct Watch final : PaceSink {
  std::uint64_t head_pos = 0, end_pos = 0;
  Snapshot head, end;
  std::atomic<std::uint8_t> request{0}, faded{0};
  std::atomic<bool> ended{false};
  void woke(const Pacer& p, PaceCounts& c, std::uint64_t) noexcept override {
    if (!p.grid().locked() || head_pos == 0) return;
    const std::uint64_t next = p.grid().next_pos();

    if (!head.taken && next >= head_pos && next < end_pos) head.take(c);
    if (head.taken && !end.taken && next >= end_pos) {
      end.take(c);
      request.store(1), faded.store(1);
      ended.store(true);
    }
  }
};

TEST(ImpairedNetwork, EndpointCountersMatchTheProxyLog) {
  if (std::system("command -v ptp4l >/dev/null") != 0) GTEST_SKIP() << "no ptp4l";
  auto hub = platform::ns::testing::Hub::make("apb");
  if (!hub) GTEST_SKIP() << "no private network (needs root and ip)";
  char tmpl[] = "/tmp/cv-aoip-impair-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const auto result = platform::ns::testing::in_child([&] {
    Checks ok;
    const pid_t gm = test::grandmaster(hub->ns('a'), dir);

    aoip::impair::Settings s;
    s.seed = 4243;
    s.loss = 0.02, s.dup = 0.03, s.reorder = 0.02, s.late = 0.01;
    // The proxy polls every millisecond, so a delivery may come up to 1 ms after its time: on
    // time stays within 2.5 ms (a reordered packet behind the next one), a late packet is
    // 25 ms behind, and the endpoint waits 8 ms.
    s.base_ns = 100'000, s.jitter_ns = 400'000, s.late_ns = 25 * kMs;
    s.drop = {kGap, kGap + 1, kGap + 2};
    for (std::size_t i = 0; i < kFrom; ++i) s.spare.insert(i);
    for (std::size_t i = kTo; i < kN; ++i) s.spare.insert(i);
    // The sender and the proxy (whose thread inherits this one's policy) keep time as the
    // pace thread does, when the system lets them.
    sched_param prio{};
    prio.sched_priority = 20;
    (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &prio);
    ok(enter(hub->ns('p')), "the proxy's namespace");
    aoip::impair::Proxy proxy(s, hub->addr('p'), 7000, aoip::sock::ip4(239, 69, 4, 1), 5004);
    ok(proxy.ok(), "proxy sockets");

    ok(enter(hub->ns('b')), "the endpoint's namespace");
    proto::AoipConfig cfg;
    cfg.id = 9;
    cfg.rate = kRate;
    cfg.iface = proto::Ipv4::of(198, 18, 0, 3);
    cfg.receive_ms = static_cast<float>(kLatency / kMs);
    cfg.receives.push_back({proto::Ipv4::of(239, 69, 4, 1), 5004, kCh, {}, {}});
    auto opened = socks(cfg);
    ok(opened.has_value(), "endpoint sockets");
    // A second listener on the stream sees when each packet really arrived.
    auto watcher = aoip::sock::Rx::open(5004, aoip::sock::ip4(239, 69, 4, 1), hub->addr('b'));
    ok(watcher.has_value(), "watching socket");

    ok(enter(hub->ns('a')), "the sender's namespace");
    auto tx = aoip::sock::Tx::open(hub->addr('a'), hub->addr('p'), 7000, 0);
    ok(tx.has_value(), "sender socket");
    if (!proxy.ok() || !opened || !watcher || !tx) {
      platform::ns::testing::stop(gm);
      return ok.failures;
    }
    std::optional<Socks> sockets = std::move(*opened);

    rt::MonotonicClock& clock = rt::MonotonicClock::instance();
    auto core = std::make_unique<Recorder>();
    Recorder& rec = *core;
    Pacer pacer(cfg, clock.now_ns(), std::move(core));
    rec.pacer = &pacer;
    PaceCounts counts;
    Watch watch;
    // Grandmaster frame positions, sent on their grandmaster time (the realtime clock), after
    // the endpoint has locked; the pace thread reads the positions from its start.
    const std::uint64_t start_ns = (realtime_ns() / kMs + 2500) * kMs;
    const std::int64_t mono_less_real =
        static_cast<std::int64_t>(clock.now_ns()) - static_cast<std::int64_t>(realtime_ns());
    const std::uint64_t first = start_ns / kMs * (kRate / 1000);
    rec.gap_pos = first + kGap * kF;
    watch.end_pos = first + kEnd * kF;
    watch.head_pos = first + kHead * kF;
    std::atomic<std::uint8_t> stopped{0};
    test::StallProbe probe;
    std::thread pace_thread([&] {
      pace(pacer, sockets, nullptr, counts, {&watch.request, &watch.faded, &stopped}, clock,
           &watch);
    });
    std::vector<std::uint64_t> arrived(kN, 0);  // monotonic ns of each packet's first copy
    std::atomic<bool> done{false};
    std::thread watching([&] {
      std::vector<std::uint8_t> b(2048);
      while (!done.load()) {
        pollfd p{watcher->fd(), POLLIN, 0};
        ::poll(&p, 1, 5);
        while (auto d = watcher->try_recv(b)) {
          const std::size_t i = static_cast<std::size_t>(b[2] << 8 | b[3]);
          if (d->len > 12 && i < kN && arrived[i] == 0) arrived[i] = d->at.value_or(clock.now_ns());
        }
      }
    });

    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(kCh, kF));
    for (std::size_t i = 0; i < kN && !watch.ended.load(); ++i) {
      const std::uint64_t pos = first + i * kF;
      aoip::rtp::write_header(pk, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(pos),
                              77);
      for (std::size_t f = 0; f < kF; ++f)
        for (std::size_t c = 0; c < kCh; ++c)
          aoip::sample::put24(pk.data() + 12 + 3 * (f * kCh + c),
                              static_cast<float>(sine(pos + f)));
      const std::uint64_t due = start_ns + i * kMs;
      const timespec ts{static_cast<time_t>(due / 1'000'000'000),
                        static_cast<long>(due % 1'000'000'000)};
      while (::clock_nanosleep(CLOCK_REALTIME, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
      tx->send(pk);
    }
    for (int i = 0; i < 300 && !watch.ended.load(); ++i) ::usleep(10'000);
    watch.request.store(1), watch.faded.store(1);
    pace_thread.join();
    const std::uint64_t probe_us = probe.stop();
    done.store(true);
    watching.join();
    const aoip::impair::Log log = proxy.finish();
    platform::ns::testing::stop(gm);

    ok(counts.ptp.load() == 1 && counts.ptp_master.load() == hub->clock_id('a'),
       "locked to the grandmaster");
    ok(watch.head.taken && watch.end.taken, "counted between the two ticks");
    ok(!log.lost.empty() && !log.duplicated.empty() && !log.reordered.empty() && !log.late.empty(),
       "every impairment happened");
    // Late: the logged ones, and a reordered packet held behind a late one (it goes out just
    // after the packet that follows it). A late packet's duplicate is late too.
    std::set<std::size_t> late = log.late;
    for (auto i : log.reordered) {
      std::size_t j = i + 1;
      while (log.lost.count(j) != 0) ++j;
      if (log.late.count(j) != 0) late.insert(i);
    }
    std::size_t late_dups = 0;
    for (auto i : late) late_dups += log.duplicated.count(i);
    const auto d = [](std::uint64_t a, std::uint64_t b) { return std::to_string(b - a); };
    const Snapshot& h = watch.head;
    const Snapshot& e = watch.end;
    Checks timely;
    timely(e.late - h.late == late.size() + late_dups,
           "late " + d(h.late, e.late) + ", logged " + std::to_string(late.size()) + " + " +
               std::to_string(late_dups) + " duplicates");
    timely(e.dup - h.dup == log.duplicated.size() - late_dups,
           "dup " + d(h.dup, e.dup) + ", logged " + std::to_string(log.duplicated.size()));
    timely(e.restarts == 0, "restarts " + std::to_string(e.restarts));
    timely(e.concealed - h.concealed == log.lost.size() + late.size(),
           "concealed " + d(h.concealed, e.concealed) + ", logged lost " +
               std::to_string(log.lost.size()) + " and late " + std::to_string(late.size()));

    // The 3 ms gap continues the sine: its first tick follows it closely, its third still
    // carries it under the fade.
    // A pace thread held up past its catch-up runs some ticks never: that too is real time.
    timely(rec.seen[1] && rec.seen[3], "the gap's ticks reached the engine");
    double err = 0, energy = 0;
    for (std::size_t f = 0; f < kF; ++f) {
      err = std::max(err, std::fabs(rec.around[1][f * kCh] - sine(rec.gap_pos + f)));
      energy += rec.around[3][f * kCh] * rec.around[3][f * kCh];
    }
    timely(err < 0.05, "the gap's first tick follows the sine (" + std::to_string(err) + ")");
    timely(energy > 1.0, "the gap's third tick still carries it (" + std::to_string(energy) + ")");

    // Counts that depend on real time hold only when nothing stalled: every packet the log
    // has on time came well within the latency and every late one well after it (a loaded
    // machine can hold up the sender or the proxy), the grid never had to lock again, and no
    // wake of the pace thread came or took over 1 ms late (a loaded machine can hold it up
    // too: packets that came in time are then read late).
    std::size_t astray = 0;
    for (std::size_t i = kFrom; i < kTo; ++i) {
      if (log.lost.count(i) != 0) continue;
      const std::int64_t due = static_cast<std::int64_t>(start_ns + i * kMs) + mono_less_real;
      const std::int64_t delay = static_cast<std::int64_t>(arrived[i]) - due;
      const bool ok_late = delay > static_cast<std::int64_t>(kLatency + kMs);
      const bool ok_on_time = arrived[i] != 0 && delay < static_cast<std::int64_t>(kLatency - kMs);
      if (late.count(i) != 0 ? !ok_late : !ok_on_time) ++astray;
    }
    // A wake of the pace thread over 1 ms late counts as slow: a probe as late says the
    // machine, not the endpoint, held it up; so do packets the second listener saw off the
    // time the log gives them (the endpoint then rightly counts them otherwise).
    return test::timed_verdict(
        ok, timely, probe_us, 1000,
        "re-locks " + d(h.relocks, e.relocks) + ", slow wakes " + d(h.slow, e.slow),
        astray == 0 ? ""
                    : std::to_string(astray) +
                          " packets reached a second listener off the time the proxy's log "
                          "gives them");
  });
  if (std::getenv("CV_AOIP_KEEP") == nullptr) std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  if (result->rfind("SKIP: ", 0) == 0) GTEST_SKIP() << *result;
  EXPECT_EQ(*result, "");
}

}  // namespace impair_netns_test
}  // namespace engine::net
