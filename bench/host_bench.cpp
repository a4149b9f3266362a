// The plug-in host's exchange at 64 frames and 48 kHz: the round trip of one block from the
// engine's commit to the lane's done word through a real host process running 5 × CV Gain
// per member, against the same chain run in this process, and against a bare two-process
// shared-memory and futex ping-pong. The engine side runs on one core and the host process
// (or the ping-pong's other end, under the lane's real-time policy) on another, the same two
// for every case. Percentiles come
// from every block of the run; the ratios at the end compare them.

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/host_rounds.hpp"
#include "bench/vst3_home.hpp"
#include "platform/rt/promote.hpp"
#include "src/plugin_host/lane.hpp"
#include "src/plugin_host/testing/stand_in.hpp"
#include "src/shm/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kRate = 48000;
constexpr int kChain = 5;

using bench::record;
using bench::results;
using bench::spin_until_done;

// A private HOME whose .vst3 holds CV Gain, for the hosts and the in-process chain alike.
struct Home : bench::Vst3Home {
  std::string gain = install(CV_VST3_DIR, "cv_gain");
  Home() : Vst3Home("host-bench") {}
};
Home& home() {
  static Home h;
  return h;
}

proto::InsertKind gain_kind() {
  proto::insert::Vst3 v;
  v.path = home().gain;
  return proto::InsertKind{v};
}

// The two cores of every case: the engine side's and the far side's.
std::pair<int, int> cores() {
  static const std::pair<int, int> two = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> ok;
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
      for (int c = 0; c < CPU_SETSIZE && ok.size() < 2; ++c)
        if (CPU_ISSET(c, &set)) ok.push_back(c);
    return ok.size() == 2 ? std::pair{ok[0], ok[1]} : std::pair{-1, -1};
  }();
  return two;
}

bool pin(pid_t tid, int cpu) {
  if (cpu < 0) return false;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  return ::sched_setaffinity(tid, sizeof set, &set) == 0;
}

// Every thread of process `pid` onto `cpu`.
bool pin_process(pid_t pid, int cpu) {
  std::error_code ec;
  bool all = true;
  for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
    all = pin(static_cast<pid_t>(std::stoi(t.path().filename().string())), cpu) && all;
  return !ec && all;
}

// This thread on the engine side's core for the case's length.
struct EngineCore {
  cpu_set_t was;
  EngineCore() {
    CPU_ZERO(&was);
    (void)::sched_getaffinity(0, sizeof was, &was);
    (void)pin(0, cores().first);
  }
  ~EngineCore() { (void)::sched_setaffinity(0, sizeof was, &was); }
};

// The host executable: this build's, or CV_HOST_BENCH_EXE's, so builds can be set side by side.
std::string host_exe() {
  const char* e = std::getenv("CV_HOST_BENCH_EXE");
  return e && *e ? e : CV_EXE;
}

void RoundTrip(benchmark::State& st) {
  const auto members = static_cast<int>(st.range(0));
  const auto gather = static_cast<std::uint32_t>(st.range(1));
  // 1: one wake of the host per chunk, as the block cycle gives; 0: a wake per member, as it
  // gave before it woke each host once.
  const bool once = st.range(2) != 0;
  plugin_host::testing::HostProcess h(
      {.exe = host_exe(), .block = kBlock, .rate = kRate, .gather = gather, .realtime = true});
  if (!h.ok()) {
    st.SkipWithError(h.error().c_str());
    return;
  }
  std::vector<plugin_host::testing::MemberFeed*> feeds;
  std::vector<std::uint32_t> epochs;
  for (int i = 0; i < members; ++i) {
    auto* m = h.attach(gather);
    if (!m) {
      st.SkipWithError("attach failed");
      return;
    }
    shm::to_host::Chain c{.width = 2};
    for (int k = 0; k < kChain; ++k) c.inserts.push_back(gain_kind());
    auto r = h.chain(*m, c);
    if (!r) {
      st.SkipWithError("no Running");
      return;
    }
    feeds.push_back(m);
    epochs.push_back(r->epoch);
  }
  if (!pin_process(h.child().pid(), cores().second)) {
    st.SkipWithError("cannot pin the host process");
    return;
  }
  EngineCore here;
  for (auto* f : {&feeds.front()->seg().woken, &feeds.front()->seg().wake_sum_us,
                  &feeds.front()->seg().unslept})
    (void)shm::take(*f);  // the set-up's passes are not the run's
  std::vector<float> in(kBlock, 0.25f), l(kBlock), r(kBlock);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(st.max_iterations));
  for (auto _ : st) {
    bool end = false;
    for (std::size_t i = 0; i < feeds.size(); ++i) {
      auto& f = feeds[i]->feeder;
      benchmark::DoNotOptimize(f.read(epochs[i], 0, l, r));
      f.write(in, in);
      end = f.commit(shm::now_ns(), false);
    }
    if (!end) continue;
    const auto t0 = std::chrono::steady_clock::now();
    if (once)
      feeds.front()->feeder.wake();
    else
      for (auto* m : feeds) m->feeder.wake();
    for (auto* m : feeds) spin_until_done(*m);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::uint64_t late = 0;
  for (auto* m : feeds) late += m->feeder.late();
  st.counters["late"] = static_cast<double>(late);
  // Where the hop goes: the lane's own count of the delay from the commit's stamp to its
  // start after a sleep (whole microseconds each), and passes that found work without one.
  auto& seg = feeds.front()->seg();
  const std::uint32_t woken = shm::take(seg.woken);
  st.counters["wake_mean_us"] = woken ? static_cast<double>(shm::take(seg.wake_sum_us)) / woken : 0;
  st.counters["unslept"] = static_cast<double>(shm::take(seg.unslept));
  record(st,
         "round trip m" + std::to_string(members) + " g" + std::to_string(gather) +
             (once ? "" : " w" + std::to_string(members)),
         us);
}
BENCHMARK(RoundTrip)
    ->ArgNames({"members", "gather", "once"})
    ->Args({1, 1, 1})
    ->Args({16, 1, 1})
    ->Args({16, 1, 0})
    ->Args({1, 4, 1})
    ->Iterations(20000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void InProcess(benchmark::State& st) {
  using namespace plugin_host;
  vst3::Host host;
  auto lane = std::make_shared<Lane>(std::make_shared<shm::ProcWord>());
  LaneLoop loop(lane, LaneConfig{.block = kBlock, .gather = 1, .rate = kRate});
  auto seg = std::make_shared<shm::Segment>();
  auto* m = new LaneMember;
  m->segment = seg;
  m->burn = std::make_shared<Cell>(0);
  m->chains_in = std::make_shared<ChainsIn>();
  m->chains_out = std::make_shared<ChainsOut>();
  m->heard = std::make_shared<Cell>(0);
  m->chain = std::make_unique<Chain>();
  m->id = 1;
  auto* c = new Chain;
  c->epoch = 1;
  for (int k = 0; k < kChain; ++k) {
    auto p =
        try_load(host, static_cast<std::uint8_t>(k), gain_kind(), 2, kRate, std::nullopt, nullptr);
    if (!p) {
      st.SkipWithError(p.error().c_str());
      return;
    }
    c->plugins.push_back(*p);
  }
  m->chains_in->push(c);
  lane->adds.push(m);
  shm::Feeder f(*seg, 1, kBlock);
  EngineCore here;
  std::vector<float> in(kBlock, 0.25f), l(kBlock), r(kBlock);
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(st.max_iterations));
  for (auto _ : st) {
    benchmark::DoNotOptimize(f.read(1, 0, l, r));
    f.write(in, in);
    f.commit(shm::now_ns(), false);
    const auto t0 = std::chrono::steady_clock::now();
    loop.pass();
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  record(st, "in process", us);
}
BENCHMARK(InProcess)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Two processes and two wake words: the floor any cross-process round trip stands on.
void PingPong(benchmark::State& st) {
  const std::string base = "/cv-bench-" + std::to_string(::getpid()) + "-";
  auto a = shm::Shm<shm::ProcWord>::open(base + "1", true);
  auto b = shm::Shm<shm::ProcWord>::open(base + "2", true);
  if (!a || !b) {
    st.SkipWithError("shm");
    return;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    (void)pin(0, cores().second);
    (void)rt::promote(kBlock, kRate);  // as the host's lane runs
    auto& wa = a->get();
    auto& wb = b->get();
    for (std::uint32_t seen = 0;;) {
      std::uint32_t v = wa.word.load(std::memory_order_acquire);
      while (v == seen) {
        shm::wait(wa, v, 1'000'000'000);
        v = wa.word.load(std::memory_order_acquire);
      }
      seen = v;
      shm::wake(wb);
    }
  }
  EngineCore here;
  // Both ends sleep between turns, so both may run as the audio side does.
  const bool promoted = rt::promote(kBlock, kRate);
  auto& wa = a->get();
  auto& wb = b->get();
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(st.max_iterations));
  for (auto _ : st) {
    const std::uint32_t before = wb.word.load(std::memory_order_acquire);
    const auto t0 = std::chrono::steady_clock::now();
    shm::wake(wa);
    while (wb.word.load(std::memory_order_acquire) == before) shm::wait(wb, before, 1'000'000'000);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  if (promoted) rt::demote();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  record(st, "ping-pong", us);
}
BENCHMARK(PingPong)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ratios() {
  auto& r = results();
  if (!r.count("in process") || !r.count("ping-pong")) return;
  const auto& ip = r["in process"];
  const auto& pp = r["ping-pong"];
  const auto ratio = [](double a, double b) { return a / std::max(b, 1e-3); };
  std::printf(
      "\nRound trip per chunk against the bare futex ping-pong on the same two cores (%d, %d) "
      "and against the same chain in process (ratios of percentiles):\n",
      cores().first, cores().second);
  std::printf("%-20s p50 %7.1f us, p99 %7.1f us, p99.9 %7.1f us\n", "ping-pong", pp.p50, pp.p99,
              pp.p999);
  for (const auto& [name, p] : r) {
    if (!name.starts_with("round trip")) continue;
    std::printf(
        "%-20s ping-pong x: p50 %5.2f, p99 %5.2f, p99.9 %5.2f; in process x: p50 %6.1f, "
        "p99 %6.1f (p50 %7.1f us, p99 %7.1f us, p99.9 %7.1f us)\n",
        name.c_str(), ratio(p.p50, pp.p50), ratio(p.p99, pp.p99), ratio(p.p999, pp.p999),
        ratio(p.p50, ip.p50), ratio(p.p99, ip.p99), p.p50, p.p99, p.p999);
  }
}

}  // namespace

int main(int argc, char** argv) {
  (void)home();
  return bench::run(argc, argv, ratios);
}
