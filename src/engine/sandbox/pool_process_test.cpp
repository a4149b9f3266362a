// The pool against real children: the stand-in host started through the pool's own spawner,
// faults found by the tick or reported by the control task, and nothing left behind.

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>

#include <boost/asio/io_context.hpp>

#include "platform/testing/children.hpp"
#include "src/engine/sandbox/pool.hpp"
#include "src/engine/sandbox/testing/lockstep.hpp"

#include <cmath>
#include <numbers>

namespace engine::sandbox {
namespace {

using namespace std::chrono_literals;

std::size_t open_fds() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::vector<std::string> own_shm_names() {
  std::vector<std::string> out;
  const std::string prefix = "cv-" + std::to_string(::getpid()) + "-";
  for (const auto& e : std::filesystem::directory_iterator("/dev/shm"))
    if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename());
  return out;
}

// A pool whose n-th host gets the n-th leading arguments; member reports wait in an inbox the
// test hands to the pool as the owner would.
struct Live {
  boost::asio::io_context io;
  rt::ManualClock clock{1000'000'000'000ull};
  proto::MixerState state;
  std::deque<std::tuple<proto::StripId, std::uint64_t, std::string>> inbox;
  std::vector<std::vector<std::string>> leading;
  std::size_t spawned = 0;
  std::vector<pid_t> pids;
  std::vector<std::function<std::uint64_t()>> pongs;  // each host's answered pings
  int exits = 0;                                      // hosts whose end the pidfd told
  std::unique_ptr<Pool> pool;

  explicit Live(std::vector<std::vector<std::string>> lead) : leading(std::move(lead)) {
    state.device = proto::DeviceInfo{"alsa:dev", "Dev"};
    state.device_state = proto::device_state::Open{48000, 2, 2, 64};
    state.plugin_processes = 0;  // each strip on a process of its own
    HostEvents ev;
    ev.gone = [this](std::uint32_t strip, std::uint64_t member, const std::string& reason) {
      inbox.emplace_back(proto::StripId{strip}, member, reason);
    };
    PoolConfig cfg;
    cfg.clock = &clock;
    cfg.launcher = HostLauncher{CV_FAKEHOST, {}};
    cfg.sweep_stale = false;
    auto base = default_spawner(io.get_executor(), ev, {}, [this] { ++exits; });
    cfg.spawner = [this, base](const std::vector<std::string>& argv) {
      auto a = argv;
      if (spawned < leading.size())
        a.insert(a.begin() + 1, leading[spawned].begin(), leading[spawned].end());
      ++spawned;
      auto r = base(a);
      if (r && r->child) pids.push_back(r->child->pid());
      if (r) pongs.push_back(r->pongs);
      return r;
    };
    pool = std::make_unique<Pool>(std::move(cfg));
  }
  // The owner's handling of a lost member: only the placed member counts.
  void deliver() {
    while (!inbox.empty()) {
      const auto [strip, member, reason] = inbox.front();
      inbox.pop_front();
      const auto& sbs = pool->sandboxes();
      const auto it = sbs.find(strip);
      if (it == sbs.end() || it->second.member != member) continue;
      const bool hung = reason == "its control pipe is full" || reason == "no answer to a ping";
      pool->crashed(state, strip, "stopped answering: " + reason, hung ? 2 : 1);
    }
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      io.run_for(5ms);
      io.restart();
    }
  }
  template <class F>
  bool until(F done) {
    for (int i = 0; i < 2000; ++i) {
      if (done()) return true;
      io.run_for(5ms);
      io.restart();
    }
    return done();
  }
};

proto::Strip strip(std::uint32_t id) {
  proto::Strip s;
  s.id = proto::StripId{id};
  s.name = "S" + std::to_string(id);
  s.inserts = {proto::InsertKind{proto::insert::TestDelay{1}}};
  return s;
}

TEST(PoolProcess, EachHostFaultEndsInACrashWithItsTextAndKind) {
  // Crashes end by signal, without a core file or a sanitizer's own exit; the hosts keep the
  // run's other options, so a report of theirs still fails the test.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS"})
    ::setenv(name, platform::testing::sanitizer_options_with(name, "handle_segv=0").c_str(), 1);
  struct Row {
    std::vector<std::string> args;
    bool sigstop;
    std::string notice;
    std::uint8_t kind;
  };
  const std::vector<Row> rows{
      {{"--fault", "exit", "--status", "3"},
       false,
       "S1: the insert crashed (exited, exit status: 3): muted while it restarts",
       1},
      {{"--fault", "segv"},
       false,
       "S1: the insert crashed (exited, signal: 11 (SIGSEGV)): muted while it restarts",
       1},
      {{"--fault", "no-pong"},
       false,
       "S1: the insert crashed (stopped answering: no answer to a ping): muted while it restarts",
       2},
      {{"--fault", "none"},
       true,
       "S1: the insert crashed (stopped answering: no answer to a ping): muted while it restarts",
       2},
  };
  const auto fds = open_fds();
  for (const Row& r : rows) {
    {
      Live l({r.args, {"--fault", "none"}});
      l.state.strips = {strip(1), strip(2)};
      l.pool->reconcile(l.state, 1, false);
      ASSERT_EQ(l.pool->processes().size(), 2u);
      const auto first = l.pool->processes().begin()->second.child->pid();
      if (r.sigstop) ::kill(first, SIGSTOP);
      CtlClock::advance(1s);  // the first ping: the fault acts
      const auto crashed = [&] { return !l.pool->sandboxes().contains(proto::StripId{1}); };
      if (r.kind == 2) {
        // The bystander answers its first ping before that ping's time runs out: a slow start
        // (a loaded machine, a sanitizer) must not make it a second hung host.
        EXPECT_TRUE(l.until([&] { return l.pongs[1]() >= 1; })) << "the bystander's first pong";
        l.settle();
        CtlClock::advance(2s);  // the ping stays unanswered
        l.until([&] { return !l.inbox.empty(); });
      } else {
        // The pidfd tells the end at once; the tick's finding follows, and the control task's
        // later report of that member changes nothing.
        EXPECT_TRUE(l.until([&] { return l.exits == 1; })) << r.args[1];
        l.until([&] {
          l.pool->tick(l.state);
          return crashed();
        });
      }
      l.deliver();
      ASSERT_TRUE(crashed()) << r.args[1];
      EXPECT_EQ(l.pool->notices().back(), r.notice);
      EXPECT_EQ(l.pool->events().back().kind, r.kind) << r.args[1];
      EXPECT_EQ(l.pool->events().size(), 1u) << r.args[1];
      // The bystander is untouched.
      EXPECT_TRUE(l.pool->sandboxes().contains(proto::StripId{2}));
      EXPECT_TRUE(std::filesystem::exists("/proc/" + std::to_string(l.pids[1])));
      // Dropped with the pool: no zombie, no name in /dev/shm.
      const auto pids = l.pids;
      l.pool.reset();
      for (const pid_t p : pids) {
        std::ifstream st("/proc/" + std::to_string(p) + "/status");
        std::string all((std::istreambuf_iterator<char>(st)), {});
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(p)))
            << r.args[1] << " index " << (p == pids[0] ? 0 : 1) << all.substr(0, 40);
      }
      EXPECT_EQ(own_shm_names(), std::vector<std::string>{}) << r.args[1];
    }
    EXPECT_EQ(open_fds(), fds) << r.args[1];
  }
}

TEST(PoolProcess, TheHostHoldsOnlyTheStandardDescriptorsAndGetsItsArguments) {
  Live l({});
  std::string said;
  l.state.strips = {strip(1)};
  l.pool->reconcile(l.state, 1, false);
  ASSERT_EQ(l.pids.size(), 1u);
  std::string all;
  l.until([&] {  // once the child has executed the host
    std::ifstream cmd("/proc/" + std::to_string(l.pids[0]) + "/cmdline");
    all.assign(std::istreambuf_iterator<char>(cmd), {});
    std::replace(all.begin(), all.end(), '\0', ' ');
    return all.starts_with(CV_FAKEHOST);
  });
  // The stand-in's own view, through /proc: its open descriptors are 0–2 only.
  ASSERT_TRUE(l.until([&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(l.pids[0]) + "/fd"))
      ++n;
    said = std::to_string(n);
    return n == 3;
  })) << said;
  EXPECT_EQ(all, std::string(CV_FAKEHOST) + " --plugin-host --uid dev --word /cv-" +
                     std::to_string(::getpid()) +
                     "-p1 --block 64 --rate 48000 --gather 1 --proto 223 --segment 229752 ");
}

// The stand-in's audio side in lockstep: its chunks come back 2 × gather − 1 blocks late at its
// gain; a host that scribbles on `seq` changes nothing; one that never sets up or stops
// processing is given up by the tick with its reason.
TEST(PoolProcess, StandInAudioInLockstep) {
  struct Row {
    std::vector<std::string> args;
    std::uint32_t gather;
    std::string crash;  // empty: it plays
  };
  const std::vector<Row> rows{
      {{"--gain", "2"}, 1, ""},
      {{"--gain", "2", "--latency", "32"}, 4, ""},
      {{"--gain", "2", "--fault", "writes-seq"}, 2, ""},
      {{"--fault", "never-ready"},
       1,
       "S1: the insert crashed (not set up after 5 s): muted while it restarts"},
      {{"--fault", "stall"},
       1,
       "S1: the insert crashed (stopped processing for 2 s): muted while it restarts"},
  };
  constexpr std::uint32_t kBlock = 64;
  const auto sine = [](std::uint64_t b, float level) {
    std::vector<float> v(kBlock);
    for (std::uint32_t i = 0; i < kBlock; ++i)
      v[i] = level * static_cast<float>(
                         std::sin(2 * std::numbers::pi * 997.0 * double(b * kBlock + i) / 48000.0));
    return v;
  };
  for (const Row& r : rows) {
    const std::string name = r.args.back();
    boost::asio::io_context io;
    testing::Lockstep step(io);
    rt::ManualClock clock(1000'000'000'000ull);
    PoolConfig cfg;
    cfg.clock = &clock;
    cfg.executor = io.get_executor();
    cfg.events = step.events();
    cfg.launcher = HostLauncher{CV_FAKEHOST, r.args};
    cfg.sweep_stale = false;
    Pool pool(std::move(cfg));
    proto::MixerState state;
    state.device = proto::DeviceInfo{"alsa:dev", "Dev"};
    state.device_state = proto::device_state::Open{48000, 2, 2, kBlock};
    proto::Strip s = strip(1);
    s.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/x.vst3"}}};
    s.plugin_block = kBlock * r.gather;
    state.strips = {s};
    pool.reconcile(state, 1, false);
    ASSERT_EQ(pool.sandboxes().size(), 1u) << name;
    const proto::StripId id{1};
    std::uint64_t b = 0;
    const auto adopted = [&] {
      const auto h = pool.handles();
      return h.contains(id) && h.at(id).lane_a != 0;
    };
    for (; b < 2000 && !adopted() && pool.sandboxes().contains(id); ++b)
      step.cycle(pool, state, {{id, sine(b, 0.5f)}}, 20ms);
    ASSERT_TRUE(adopted()) << name << (pool.notices().empty() ? "" : pool.notices().back());
    EXPECT_TRUE(pool.loaded().contains({id, 0})) << name;
    if (r.crash.empty()) {
      // As in the pool's sound test: the measured run starts from done chunks.
      ASSERT_TRUE(step.settle()) << name;
      const std::uint64_t late_before = step.late(id);
      int heard = 0, wrong = 0;
      const std::uint64_t delay = 2 * r.gather - 1;
      EXPECT_EQ(pool.handles().at(id).lane_b,
                r.args.size() > 2 && r.args[2] == "--latency" ? 32u : 0u);
      for (const std::uint64_t end = b + 30 * r.gather; b < end; ++b) {
        const auto out = step.cycle(pool, state, {{id, sine(b, 0.5f)}});
        if (!out.at(id)) continue;
        ++heard;
        const auto want = sine(b - delay, 1.0f);
        for (std::uint32_t i = 0; i < kBlock; ++i)
          wrong += std::abs((*out.at(id))[i] - want[i]) > 1e-5f;
      }
      EXPECT_GE(heard, static_cast<int>(30 * r.gather - delay)) << name;
      EXPECT_EQ(wrong, 0) << name;
      EXPECT_EQ(step.late(id), late_before) << name;
      continue;
    }
    // The tick's watch, on the pool's clock.
    for (int t = 0; t < 8 && pool.sandboxes().contains(id); ++t) {
      for (int k = 0; k < 4; ++k, ++b) step.cycle(pool, state, {{id, sine(b, 0.5f)}}, 1ms);
      clock.advance(800'000'000ull);
      pool.tick(state);
    }
    EXPECT_FALSE(pool.sandboxes().contains(id)) << name;
    ASSERT_FALSE(pool.notices().empty()) << name;
    EXPECT_EQ(pool.notices().back(), r.crash) << name;
    EXPECT_EQ(pool.events().back().kind, 2) << name;
  }
}

// Exit status 3 is the foreign host's "another build" answer; from the native host it is an exit.
TEST(PoolProcess, ExitThreeNamesAnotherBuildOnlyForTheIntelHost) {
  for (const bool intel : {false, true}) {
    boost::asio::io_context io;
    rt::ManualClock clock(1000'000'000'000ull);
    int exits = 0;
    const std::vector<std::string> lead{"--fault", "exit", "--status", "3"};
    auto base = default_spawner(io.get_executor(), {}, {}, [&] { ++exits; });
    PoolConfig cfg;
    cfg.clock = &clock;
    cfg.launcher = HostLauncher{CV_FAKEHOST, {}};
    cfg.sweep_stale = false;
    cfg.intel_only = [intel](const std::string&) { return intel; };
    cfg.spawner = [&](const std::vector<std::string>& argv) {
      auto a = argv;
      a.insert(a.begin() + 1, lead.begin(), lead.end());
      return base(a);
    };
    Pool pool(std::move(cfg));
    pool.set_intel_host(HostLauncher{CV_FAKEHOST, {}});
    proto::MixerState state;
    state.device = proto::DeviceInfo{"alsa:dev", "Dev"};
    state.device_state = proto::device_state::Open{48000, 2, 2, 64};
    proto::Strip s = strip(1);
    s.inserts = {proto::InsertKind{proto::insert::Vst3{.path = "/x.vst3"}}};
    state.strips = {s};
    pool.reconcile(state, 1, false);
    ASSERT_EQ(pool.processes().size(), 1u);
    EXPECT_EQ(pool.processes().begin()->second.intel, intel);
    CtlClock::advance(1s);  // the first ping: it exits
    const auto run_until = [&](auto done) {
      for (int i = 0; i < 2000 && !done(); ++i) {
        io.run_for(5ms);
        io.restart();
      }
      return done();
    };
    ASSERT_TRUE(run_until([&] { return exits == 1; }));
    pool.tick(state);
    ASSERT_TRUE(pool.sandboxes().empty());
    EXPECT_EQ(pool.notices().back(),
              intel ? "S1: the insert crashed (the aarch64 host is another build of Corvalune: "
                      "rebuild or reinstall "
                      "it): muted while it restarts"
                    : "S1: the insert crashed (exited, exit status: 3): muted while it restarts");
  }
}

}  // namespace
}  // namespace engine::sandbox
