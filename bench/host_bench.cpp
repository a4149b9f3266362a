// The plug-in host's exchange at 64 frames and 48 kHz: the round trip of one block from the
// engine's commit to the lane's done word through a real host process running 5 × CV Gain
// per member, against the same chain run in this process, and against a bare two-process
// shared-memory and futex ping-pong. Percentiles come from every block of the run; the ratios
// at the end compare them.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "src/plugin_host/lane.hpp"
#include "src/plugin_host/testing/stand_in.hpp"
#include "src/shm/exchange.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint32_t kBlock = 64;
constexpr std::uint32_t kRate = 48000;
constexpr int kChain = 5;

struct Pcts {
  double p50 = 0, p99 = 0, p999 = 0;
};
std::map<std::string, Pcts>& results() {
  static std::map<std::string, Pcts> r;
  return r;
}

void record(benchmark::State& st, const std::string& name, std::vector<double> us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[std::min(us.size() - 1, static_cast<std::size_t>(q * us.size()))];
  };
  const Pcts p{at(0.5), at(0.99), at(0.999)};
  st.counters["p50_us"] = p.p50;
  st.counters["p99_us"] = p.p99;
  st.counters["p99.9_us"] = p.p999;
  results()[name] = p;
}

// A private HOME whose .vst3 holds CV Gain, for the hosts and the in-process chain alike.
struct Home {
  fs::path dir;
  std::string gain;
  Home() {
    char tmpl[] = "/tmp/cv-host-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    fs::create_directories(dir / ".vst3");
    fs::copy(fs::path(CV_VST3_DIR) / "cv_gain.vst3", dir / ".vst3/cv_gain.vst3",
             fs::copy_options::recursive);
    gain = (dir / ".vst3/cv_gain.vst3").string();
    ::setenv("HOME", dir.c_str(), 1);
  }
  ~Home() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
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

void spin_until_done(plugin_host::testing::MemberFeed& m) {
  const std::uint64_t chunk = m.feeder.position() / m.gather - 1;
  const std::uint32_t want = m.feeder.done_of(chunk);
  auto& done = m.seg().done[chunk % 2];
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (shm::at(done).load(std::memory_order_acquire) != want)
    if (std::chrono::steady_clock::now() > end) return;
}

void RoundTrip(benchmark::State& st) {
  const auto members = static_cast<int>(st.range(0));
  const auto gather = static_cast<std::uint32_t>(st.range(1));
  plugin_host::testing::HostProcess h(
      {.exe = CV_EXE, .block = kBlock, .rate = kRate, .gather = gather, .realtime = true});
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
    feeds.front()->feeder.wake();
    for (auto* m : feeds) spin_until_done(*m);
    us.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  std::uint64_t late = 0;
  for (auto* m : feeds) late += m->feeder.late();
  st.counters["late"] = static_cast<double>(late);
  record(st, "round trip m" + std::to_string(members) + " g" + std::to_string(gather), us);
}
BENCHMARK(RoundTrip)
    ->ArgNames({"members", "gather"})
    ->Args({1, 1})
    ->Args({16, 1})
    ->Args({1, 4})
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
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  record(st, "ping-pong", us);
}
BENCHMARK(PingPong)->Iterations(20000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void ratios() {
  auto& r = results();
  if (!r.count("in process") || !r.count("ping-pong")) return;
  std::printf(
      "\nRound trip per chunk against the same chain in process and a bare ping-pong "
      "(ratios of percentiles):\n");
  for (const auto& [name, p] : r) {
    if (!name.starts_with("round trip")) continue;
    const auto& ip = r["in process"];
    const auto& pp = r["ping-pong"];
    std::printf(
        "%-20s p50 %7.1f us: %6.1f x in process, %5.2f x ping-pong; "
        "p99 %7.1f us: %6.1f x, %5.2f x; p99.9 %7.1f us\n",
        name.c_str(), p.p50, p.p50 / std::max(ip.p50, 1e-3), p.p50 / std::max(pp.p50, 1e-3), p.p99,
        p.p99 / std::max(ip.p99, 1e-3), p.p99 / std::max(pp.p99, 1e-3), p.p999);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  (void)home();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  ratios();
  benchmark::Shutdown();
  return 0;
}
