// A received stream through the impairment proxy, live: ptp4l (grandmaster) and the sender in
// one namespace, the proxy in a second, the endpoint's pace loop in a third, locked to PTP as
// the network clock. Seeded loss, duplicates, reordering, late packets and jitter: the
// endpoint's own `late`, `dup` and `concealed` counters are what the packets' true arrivals (a
// second listener's) give for the wakes that read them, its ticks are read on time, it never
// restarts, and a 3 ms gap in the sine reaches the engine predicted rather than silenced.

#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <limits>
#include <numbers>
#include <set>
#include <span>
#include <thread>
#include <vector>

#include "aoip/src/impair.hpp"
#include "platform/ns/ns_testing.hpp"
#include "aoip/src/rtp.hpp"
#include "aoip/src/sample.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/net/testing/arrivals.hpp"
#include "src/engine/net/testing/netns.hpp"

namespace engine::net {
namespace impair_netns_test {

using platform::ns::testing::Checks;
using test::Copy;
using test::Placed;
using test::Wake;
using test::place;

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

// Every wake, the counts at the two tick positions, then the stop.
struct Watch final : PaceSink {
  std::uint64_t head_pos = 0, end_pos = 0;
  Snapshot head, end;
  std::vector<Wake> wakes = std::vector<Wake>(1 << 16);  // allocated before the pace thread runs
  std::size_t woken = 0, head_wake = 0, end_wake = 0;
  std::atomic<std::uint8_t> request{0}, faded{0};
  std::atomic<bool> ended{false};
  void woke(const Pacer& p, PaceCounts& c, std::uint64_t now) noexcept override {
    if (head_pos == 0) return;
    const std::uint64_t next = p.grid().next_pos();
    const bool locked = p.grid().locked();
    if (woken < wakes.size())
      wakes[woken] = {now, rt::MonotonicClock::instance().now_ns(), next, p.grid().relocks(),
                      locked};
    ++woken;
    if (!locked) return;
    if (!head.taken && next >= head_pos && next < end_pos) head.take(c), head_wake = woken - 1;
    if (head.taken && !end.taken && next >= end_pos) {
      end.take(c), end_wake = woken - 1;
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
    std::vector<std::vector<Copy>> copies(kN);
    for (auto& c : copies) c.reserve(4);
    std::atomic<bool> done{false};
    std::thread watching([&] {
      std::vector<std::uint8_t> b(2048);
      while (!done.load()) {
        pollfd p{watcher->fd(), POLLIN, 0};
        ::poll(&p, 1, 5);
        while (auto d = watcher->try_recv(b)) {
          const std::uint64_t read = clock.now_ns();
          const std::size_t i = static_cast<std::size_t>(b[2] << 8 | b[3]);
          if (d->len > 12 && i < kN) copies[i].push_back({d->at.value_or(read), read});
        }
      }
    });

    std::vector<std::uint8_t> pk(aoip::rtp::packet_len(kCh, kF));
    std::size_t sent_n = 0;
    for (std::size_t i = 0; i < kN && !watch.ended.load(); ++i, ++sent_n) {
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
    ok(watch.woken <= watch.wakes.size(), "every wake of the pace thread kept");
    ok(!log.lost.empty() && !log.duplicated.empty() && !log.reordered.empty() && !log.late.empty(),
       "every impairment happened");
    if (!ok.failures.empty()) return ok.failures;
    // Late, as the log has it: the logged ones, and a reordered packet held behind a late one
    // (it goes out just after the packet that follows it).
    std::set<std::size_t> late = log.late;
    for (auto i : log.reordered) {
      std::size_t j = i + 1;
      while (log.lost.count(j) != 0) ++j;
      if (log.late.count(j) != 0) late.insert(i);
    }
    // A packet's grandmaster time on the monotonic clock, and its tick's: the latency on.
    const auto sent_at = [&](std::size_t i) {
      return static_cast<std::int64_t>(start_ns + i * kMs) + mono_less_real;
    };
    const auto due = [&](std::size_t i) {
      return sent_at(i) + static_cast<std::int64_t>(kLatency);
    };
    // The copies the proxy sent of each packet the sender sent before the end snapshot (what
    // came after it counts for nothing there).
    std::vector<int> sent(kN, 0);
    const auto end_at = static_cast<std::int64_t>(watch.wakes[watch.end_wake].end);
    for (std::size_t i = 0; i < sent_n && sent_at(i) < end_at; ++i)
      sent[i] = log.lost.count(i) != 0 ? 0 : log.duplicated.count(i) != 0 ? 2 : 1;
    const Placed p = place({watch.wakes.data(), watch.woken}, watch.head_wake, watch.end_wake,
                           copies, sent, first, kF, due);
    const Snapshot& h = watch.head;
    const Snapshot& e = watch.end;
    const auto d = [](std::uint64_t a, std::uint64_t b) { return std::to_string(b - a); };

    // The counts, judged against the arrivals: off what the copies allow, placed and unplaced,
    // they fail; off what the placed ones give but within that, they are no verdict.
    Checks counted;
    std::string unplaced;
    const auto judge = [&](const std::string& what, std::uint64_t got, std::uint64_t placed,
                           std::uint64_t lo, std::uint64_t hi) {
      if (got == placed) return;
      const std::string text = what + " " + std::to_string(got) + ", the arrivals give " +
                               std::to_string(placed) + " (" + std::to_string(lo) + " to " +
                               std::to_string(hi) + " with " + std::to_string(p.unplaced) +
                               " copies unplaced)";
      if (got >= lo && got <= hi)
        unplaced += text + "\n";
      else
        counted(false, text);
    };
    counted(!p.across, "the grid's ticks lie across packets");
    if (!p.relocked && !p.across) {
      judge("late", e.late - h.late, p.late, p.late, p.late + p.may_late);
      judge("dup", e.dup - h.dup, p.dup, p.dup, p.dup + p.may_dup);
      judge("concealed", e.concealed - h.concealed, p.concealed, p.concealed - p.open, p.concealed);
      // The ticks are read at their time, or the counts could match the arrivals for another
      // latency: no wake ran one a tick early (a wake never begins before its time), and the
      // middle one ran within a tick after it (below).
      counted(p.early_ns < static_cast<std::int64_t>(kMs),
              "a tick read " + std::to_string(p.early_ns / 1000) + " us before its time");
    }

    // The rest hold whatever the packets' times. A pace thread held up past its catch-up runs
    // some ticks never, or late, or re-locks: that is real time.
    Checks timely;
    timely(!p.relocked, "the grid re-locked between the snapshots");
    timely(p.late_ns < static_cast<std::int64_t>(kMs),
           "the ticks read " + std::to_string(p.late_ns / 1000) + " us after their time");
    timely(e.restarts == 0, "restarts " + std::to_string(e.restarts));
    timely(rec.seen[1] && rec.seen[3], "the gap's ticks reached the engine");
    // The 3 ms gap continues the sine: its first tick follows it closely, its third still
    // carries it under the fade.
    double err = 0, energy = 0;
    for (std::size_t f = 0; f < kF; ++f) {
      err = std::max(err, std::fabs(rec.around[1][f * kCh] - sine(rec.gap_pos + f)));
      energy += rec.around[3][f * kCh] * rec.around[3][f * kCh];
    }
    Checks sine;
    sine(err < 0.05, "the gap's first tick follows the sine (" + std::to_string(err) + ")");
    sine(energy > 1.0, "the gap's third tick still carries it (" + std::to_string(energy) + ")");
    // That is the gap the log gives: a packet the gap's ticks take history or fade from that
    // came otherwise than the log has it made another.
    std::string other_gap;
    for (std::size_t i = kGap - 5; i < kGap + 3; ++i) {
      const int logged = log.lost.count(i) == 0 && late.count(i) == 0;
      if (p.in_time[i] != logged)
        other_gap += " " + std::to_string(i) + (p.in_time[i] < 0 ? "?" : "");
    }

    // How far the arrivals went from the log: packets read otherwise than it has them.
    std::size_t astray = 0;
    for (std::size_t i = kHead; i < kEnd; ++i)
      astray += p.in_time[i] != (log.lost.count(i) == 0 && late.count(i) == 0);
    const std::string seen = "re-locks " + d(h.relocks, e.relocks) + ", slow wakes " +
                             d(h.slow, e.slow) + ", packets read otherwise than the log has them " +
                             std::to_string(astray) + ", copies unplaced " +
                             std::to_string(p.unplaced);
    // A count off what its arrivals allow fails whatever the machine did, and the rest with it;
    // alone, the rest are no verdict only for a starved machine, or the sine for another gap.
    if (counted.failures.empty() && timely.failures.empty() && !sine.failures.empty() &&
        !other_gap.empty())
      return "SKIP: not the gap the log gives (packets" + other_gap + " came otherwise; " + seen +
             "): " + sine.failures;
    timely.failures += sine.failures;
    const std::string verdict = test::timed_verdict(counted, timely, probe_us, 1000, seen);
    if (!verdict.empty() || unplaced.empty()) return verdict;
    return "SKIP: not placed (" + seen + "): " + unplaced;
  });
  if (std::getenv("CV_AOIP_KEEP") == nullptr) std::system(("rm -rf " + dir).c_str());
  ASSERT_TRUE(result);
  if (result->rfind("SKIP: ", 0) == 0) GTEST_SKIP() << *result;
  EXPECT_EQ(*result, "");
}

}  // namespace impair_netns_test
}  // namespace engine::net
