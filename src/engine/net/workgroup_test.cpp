// The network clock's workgroup branches on a recording system (this one makes none): which
// mode makes one, the cycle record's errors, the pace thread joining and driving one interval
// per engine cycle, and the open clock handing it to the pace thread or the mixer thread.

#include "src/engine/net/workgroup.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ns/ns_testing.hpp"
#include "src/engine/net/open_clock.hpp"
#include "src/engine/net/pace.hpp"
#include "src/engine/testing/log_capture.hpp"

namespace engine::net {
namespace {

// Every call, in order, as "make <name>", "join <thread>", "leave <thread>", "start", "finish".
struct Recording final : WorkSystem {
  bool refuse_make = false, refuse_join = false;
  std::int32_t start_error = 0;
  mutable std::mutex m;
  std::vector<std::string> calls;

  void note(std::string s) {
    std::lock_guard l(m);
    calls.push_back(std::move(s));
  }
  static std::string thread() {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    return name;
  }
  int count(const std::string& c) const {
    std::lock_guard l(m);
    return static_cast<int>(std::count(calls.begin(), calls.end(), c));
  }
  std::vector<std::string> snapshot() const {
    std::lock_guard l(m);
    return calls;
  }

  struct Group final : WorkGroup {
    Recording* r;
    explicit Group(Recording* rec) : r(rec) {}
    bool join() override {
      r->note("join " + thread());
      return !r->refuse_join;
    }
    void leave() override { r->note("leave " + thread()); }
    std::int32_t start(std::uint64_t s, std::uint64_t d) noexcept override {
      r->note(d > s ? "start" : "start without a deadline");
      return r->start_error;
    }
    std::int32_t finish() noexcept override {
      r->note("finish");
      return 0;
    }
  };
  std::shared_ptr<WorkGroup> make(std::string_view name) override {
    note("make " + std::string(name));
    if (refuse_make) return nullptr;
    return std::make_shared<Group>(this);
  }
};

TEST(Workgroup, WhichModeMakesOne) {
  struct Case {
    const char* mode;
    bool refuse;
    bool made, interval;
  };
  for (const Case c : {Case{"", false, true, false}, Case{"interval", false, true, true},
                       Case{"join", false, true, false}, Case{"off", false, false, false},
                       Case{"interval", true, false, false}}) {
    Recording sys;
    sys.refuse_make = c.refuse;
    const ClockGroup g = clock_group(c.mode, sys);
    EXPECT_EQ(g.group != nullptr, c.made) << c.mode;
    EXPECT_EQ(g.interval, c.interval) << c.mode;
    EXPECT_EQ(sys.count("make Corvalune network clock"), std::string(c.mode) == "off" ? 0 : 1);
  }
  EXPECT_EQ(clock_group("", system_work()).group, nullptr) << "this system makes none";
}

TEST(Workgroup, CycleKeepsTheFirstErrorAndNeverRetriesWithinACycle) {
  Recording sys;
  auto g = sys.make("x");
  WorkCycle c{g.get(), 1000};
  sys.start_error = 35;
  c.begin(0);
  c.begin(1);  // the failed start is not retried
  EXPECT_TRUE(c.failed);
  c.finish();  // nothing started: nothing to finish
  sys.start_error = 22;
  c.begin(2);
  c.finish();
  sys.start_error = 0;
  c.begin(3);
  c.begin(4);  // already started
  c.finish();
  EXPECT_EQ(c.first_error, 35);
  EXPECT_EQ(sys.snapshot(),
            (std::vector<std::string>{"make x", "start", "start", "start", "finish"}));
  WorkCycle none;
  none.begin(0);
  none.finish();
  EXPECT_FALSE(none.started || none.failed);
}

// An engine cycle that ends the endpoint after `runs` cycles: stop request and faded at once.
struct Ends final : CoreRunner {
  std::atomic<std::uint8_t> request{0}, faded{0};
  int runs = 0, limit = 6;
  void run(std::span<const float>, bool, std::span<float> out, std::uint64_t) override {
    std::fill(out.begin(), out.end(), 0.0f);
    if (++runs == limit) request = 1, faded = 1;
  }
};

// The pace thread joins the clock's workgroup for its life; an interval workgroup gets one
// trial cycle at set-up and then one interval around every engine cycle.
TEST(Workgroup, ThePaceThreadJoinsAndDrivesCycles) {
  struct Case {
    bool interval, refuse_join;
    std::int32_t error;
    int starts;  // trial + one per engine cycle (6 when no wake is late), 0 for none
    const char* lines;
  };
  for (const Case c : {
           Case{true, false, 0, 7,
                "network audio: the clock's work cycles tried error=0|"
                "network audio: the clock's workgroup joined=true interval=true priority=|"},
           Case{true, false, 35, 7,
                "network audio: the clock's work cycles tried error=35|"
                "network audio: the clock's workgroup joined=true interval=true priority=|"},
           Case{false, false, 0, 0,
                "network audio: the clock's workgroup joined=true interval=false priority=|"},
           Case{true, true, 0, 0,
                "network audio: the clock's workgroup joined=false interval=true priority=|"},
       }) {
    SCOPED_TRACE(c.lines);
    Recording sys;
    sys.refuse_join = c.refuse_join;
    sys.start_error = c.error;
    const ClockGroup g{sys.make("clock"), c.interval};
    proto::AoipConfig cfg;
    cfg.transmits.push_back({"t", proto::Ipv4::of(239, 69, 3, 2), 5004, 2});
    auto core = std::make_unique<Ends>();
    Ends& ends = *core;
    Pacer p(cfg, rt::MonotonicClock::instance().now_ns(), std::move(core));
    PaceCounts counts;
    std::optional<Socks> none;
    std::atomic<std::uint8_t> stopped{0}, failed{0};
    test::LogCapture log;
    std::thread t([&] {
      ::pthread_setname_np(::pthread_self(), "aoip pace");
      pace(p, none, nullptr, counts, {&ends.request, &ends.faded, &stopped, &failed},
           rt::MonotonicClock::instance(), nullptr, &g);
    });
    t.join();
    // The priority is the thread's own (real-time when promoted): only its presence is checked.
    std::string lines;
    for (const auto& m : log.messages())
      if (m.find("workgroup") != std::string::npos || m.find("work cycles") != std::string::npos)
        lines += m.substr(0, m.find("priority=") == std::string::npos ? m.size()
                                                                      : m.find("priority=") + 9) +
                 "|";
    EXPECT_EQ(lines, c.lines);
    // A late wake may run one more due tick after the stop request.
    EXPECT_GE(ends.runs, 6);
    const int starts = c.starts == 0 ? 0 : 1 + ends.runs;
    EXPECT_EQ(sys.count("join aoip pace"), 1);
    EXPECT_EQ(sys.count("leave aoip pace"), c.refuse_join ? 0 : 1);
    EXPECT_EQ(sys.count("start"), starts);
    EXPECT_EQ(sys.count("finish"), c.error == 0 ? starts : 0);
    EXPECT_EQ(sys.snapshot().back(), c.refuse_join ? "join aoip pace" : "leave aoip pace");
  }
}

// The open clock makes the workgroup as `CORVALUNE_CLOCK_WG` asks and gives it to the thread
// that runs the plan: the pace thread, or in split mode the mixer thread, which drives the
// intervals unless `CORVALUNE_MIXER_WG` is "join".
TEST(Workgroup, OpenClockGivesItToTheThreadThatRunsThePlan) {
  struct Case {
    proto::AoipFormat format;
    std::optional<std::uint32_t> block;
    const char* mixer_mode;
    const char* member;  // the thread that joins
    bool cycles;
    const char* line;
  };
  using F = proto::AoipFormat;
  for (const Case& k : {
           Case{F::Aes67, std::nullopt, "", "aoip pace", true,
                "network audio: the clock's workgroup joined=true interval=true priority="},
           Case{F::Native, 64, "", "engine mixer", true,
                "network audio: the mixer thread block=64 joined=true cycles=true"},
           Case{F::Native, 64, " join ", "engine mixer", false,
                "network audio: the mixer thread block=64 joined=true cycles=false"},
       }) {
    SCOPED_TRACE(k.member);
    const auto result = platform::ns::testing::in_child([&] {
      platform::ns::testing::Checks check;
      ::setenv("CORVALUNE_CLOCK_WG", " interval\n", 1);
      ::setenv("CORVALUNE_MIXER_WG", k.mixer_mode, 1);
      Recording sys;
      test::LogCapture log;
      proto::AoipConfig cfg;
      cfg.id = 9;
      cfg.format = k.format;
      cfg.iface = proto::Ipv4::of(127, 0, 0, 1);
      cfg.transmits.push_back({"Main", proto::Ipv4::of(239, 69, 2, 2), 5004, 2});
      const ThreadStarter named =
          [](const std::string& name,
             std::function<void()> body) -> tl::expected<std::thread, std::string> {
        return std::thread([name, b = std::move(body)] {
          ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
          b();
        });
      };
      auto c = open_clock("aoip:9", k.block, 0, cfg, audio::Time::process(), named, sys);
      if (!c) return "open: " + c.error();
      check(log.logged_exactly("network clock workgroup device=aoip:9 mode=interval made=true"),
            "made");
      check(!c->duplex.probe, "a workgroup and no worker threads: no pool");
      const std::string join = std::string("join ") + k.member;
      const auto& sh = *c->duplex.shared;
      for (int i = 0; i < 500 && sh.callbacks.load() <= 20; ++i) ::usleep(10'000);
      check(sys.count(join) == 1, "joined by " + std::string(k.member));
      check(sys.count("join aoip pace") + sys.count("join engine mixer") == 1, "one member");
      check((sys.count("finish") >= 5) == k.cycles, "cycles driven");
      check(log.wait_until([&] { return log.logged(k.line); }), k.line);
      auto shared = c->duplex.shared;
      audio::drop_off_thread(std::move(c->duplex), false).join();
      { audio::NetRun gone = std::move(c->net); }
      for (int i = 0; i < 500 && sys.count("leave " + std::string(k.member)) == 0; ++i)
        ::usleep(10'000);
      check(sys.count("leave " + std::string(k.member)) == 1, "left when it ended");
      return check.failures;
    });
    if (!result) GTEST_SKIP() << "no private network namespace (needs root)";
    EXPECT_EQ(*result, "");
  }
}

}  // namespace
}  // namespace engine::net
