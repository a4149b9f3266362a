// The whole block cycle on consoles of N stereo strips with full stock processing (gate, four
// EQ bands and both cuts, compressor, de-esser, saturation), each with two sends to stereo
// buses and a direct out, outputs limited in two delay groups, built as console states through
// the runtime's own sync, describe and assembly: block time over the block period at p50,
// p99 and the maximum, for block sizes B and W workers, beside a naive single-thread loop over
// the same sections and sums. Then adoption time, rebuild time, plan memory, minor page faults
// on the audio thread and the workers, and whether real-time priority was granted.

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/ratio_reporter.hpp"
#include "bench/stats.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/benchmark/test_session.hpp"
#include "src/engine/dsp/dynamics.hpp"
#include "src/engine/dsp/eq.hpp"
#include "src/engine/dsp/sat.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/plan/testing/stereo_console.hpp"
#include "src/engine/stress/graph.hpp"
#include "src/proto/records/sessions/state.hpp"

namespace {

using namespace engine::plan;
using Run = benchmark::BenchmarkReporter::Run;

std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

// Minor faults of one thread of this process, by its id (field 10 of its stat line).
long minor_faults_of(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(f, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 10 && rest >> field; ++i) {
  }
  return std::atol(field.c_str());
}

using test::full_section;
proto::MixerState console(std::uint32_t n, bool extra = false) {
  return test::stereo_console(n, extra);
}

// The runtime, its plan and the device's buffers.
struct Console {
  Rt rt;
  std::unique_ptr<Plan> plan;
  std::vector<Buf> ins, outs;
  engine::pool::Pool* pool = nullptr;

  explicit Console(std::uint32_t n) {
    plan = rt.sync(console(n));
    ins.assign(rt.layout().total_inputs, buffer());
    outs.assign(rt.layout().total_outputs, buffer());
    for (std::size_t c = 0; c < ins.size(); ++c)
      for (std::size_t i = 0; i < kBlock; ++i)
        ins[c][i] = 0.3f * std::sin(0.01f * static_cast<float>(i) + static_cast<float>(c));
  }
  void block(std::uint64_t frames) {
    take_inputs(*plan, ins, frames);
    process_with(*plan, pool, ~std::uint64_t{0}, ins, outs, frames,
                 static_cast<float>(frames) / 240.0f);
  }
};

struct Result {
  double p50 = 0, p99 = 0, max = 0;  // block time / period
  double mean_ns = 0;
  // Mean wall time by phase: before the nodes (input rings, meters, returns), each level of
  // nodes (its staged edges included), and the output stage with the recorder after them.
  double prep_ns = 0, out_ns = 0;
  std::vector<double> level_ns;
  long faults_audio = 0;
  long faults_workers = 0;
};
std::map<std::tuple<int, int, int>, Result> graph_results;
std::map<std::tuple<int, int>, double> naive_ns;
// Under SCHED_FIFO the blocks are paced at their period, as a device would call them: back to
// back they would run into the kernel's real-time throttling (50 ms of every second).
bool paced = false;
// `--no-rest`: every node runs every block (`Plan::rest_nodes` off), the block path without
// nodes at rest, for a comparison in one run.
bool rest_nodes = true;

void sleep_until(std::uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000u), static_cast<long>(ns % 1'000'000'000u)};
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

// Under `paced`, waits for the next period's start `next` moves on to; a block that ran past
// it starts the count again from now, as a device's clock would.
void pace(std::uint64_t& next, std::uint64_t period_ns) {
  if (!paced) return;
  next += period_ns;
  const std::uint64_t now = now_ns();
  if (next < now) next = now;
  sleep_until(next);
}

// The workers' thread ids, recorded by their setup.
std::mutex worker_mutex;
std::vector<pid_t> worker_tids;

void BM_Graph(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto b = static_cast<std::uint64_t>(state.range(1));
  const auto w = static_cast<std::size_t>(state.range(2));
  auto con = std::make_unique<Console>(n);
  {
    std::lock_guard lock(worker_mutex);
    worker_tids.clear();
  }
  std::unique_ptr<engine::pool::Pool> pool;
  if (w > 0)
    pool = std::make_unique<engine::pool::Pool>(
        w,
        [](std::size_t) {
          std::lock_guard lock(worker_mutex);
          worker_tids.push_back(gettid());
          return std::shared_ptr<void>();
        },
        engine::pool::scratch_of<Scratch>());
  con->pool = pool.get();
  for (int i = 0; i < 500; ++i) con->block(b);  // warm-up
  std::vector<std::uint64_t> times(10000, 0);   // touched now, so recording faults nothing
  std::vector<pid_t> tids;
  {
    std::lock_guard lock(worker_mutex);
    tids = worker_tids;
  }
  long workers_before = 0;
  for (pid_t t : tids) workers_before += minor_faults_of(t);
  std::size_t count = 0;
  long faults = 0;  // around the blocks only, not the harness
  const auto period_ns = static_cast<std::uint64_t>(static_cast<double>(b) * 1e9 / 48000.0);
  std::uint64_t next = now_ns();
  std::uint64_t prep_sum = 0, out_sum = 0;
  std::vector<std::uint64_t> level_sum(con->plan->levels.size(), 0);
  for (auto _ : state) {
    pace(next, period_ns);
    const long f = minor_faults();
    const std::uint64_t t = now_ns();
    con->block(b);
    const std::uint64_t dt = now_ns() - t;
    faults += minor_faults() - f;
    if (count < times.size()) times[count++] = dt;
    std::uint64_t nodes_ns = 0;
    for (std::size_t l = 0; l < level_sum.size() && l < con->plan->level_ns.size(); ++l) {
      level_sum[l] += con->plan->level_ns[l];
      nodes_ns += con->plan->level_ns[l];
    }
    prep_sum += con->plan->prep_ns;
    out_sum += dt > con->plan->prep_ns + nodes_ns ? dt - con->plan->prep_ns - nodes_ns : 0;
  }
  long workers_after = 0;
  for (pid_t t : tids) workers_after += minor_faults_of(t);
  pool.reset();
  con.reset();
  times.resize(std::max<std::size_t>(count, 1));
  std::sort(times.begin(), times.end());
  const double period = static_cast<double>(b) * 1e9 / 48000.0;
  Result r;
  r.p50 = times[times.size() / 2] / period;
  r.p99 = times[times.size() * 99 / 100] / period;
  r.max = times.back() / period;
  double sum = 0;
  for (auto t : times) sum += static_cast<double>(t);
  r.mean_ns = sum / static_cast<double>(times.size());
  const double blocks = static_cast<double>(std::max<std::size_t>(count, 1));
  r.prep_ns = static_cast<double>(prep_sum) / blocks;
  r.out_ns = static_cast<double>(out_sum) / blocks;
  for (const std::uint64_t l : level_sum) r.level_ns.push_back(static_cast<double>(l) / blocks);
  r.faults_audio = faults;
  r.faults_workers = workers_after - workers_before;
  graph_results[{static_cast<int>(n), static_cast<int>(b), static_cast<int>(w)}] = r;
  state.counters["p50"] = r.p50;
  state.counters["p99"] = r.p99;
  state.counters["max"] = r.max;
}

// The speed-up of W workers over none on one console, in alternated rounds: each round runs
// kRoundBlocks blocks without the pool, then as many with it, and takes the ratio of their mean
// block times. Run one after the other, the two `BM_Graph` rows saw the machine's speed move
// by more than a third between them.
constexpr int kRoundBlocks = 200;
struct SpeedUp {
  std::vector<double> ratios;         // by round
  double none_ns = 0, pooled_ns = 0;  // median mean block time of the rounds
};
std::map<std::tuple<int, int, int>, SpeedUp> speedup_results;

void BM_SpeedUp(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto b = static_cast<std::uint64_t>(state.range(1));
  const auto w = static_cast<std::size_t>(state.range(2));
  auto con = std::make_unique<Console>(n);
  engine::pool::Pool pool(w, {}, engine::pool::scratch_of<Scratch>());
  const auto period_ns = static_cast<std::uint64_t>(static_cast<double>(b) * 1e9 / 48000.0);
  // Mean block time of kRoundBlocks blocks, paced as BM_Graph paces them.
  const auto round = [&](engine::pool::Pool* p) {
    con->pool = p;
    std::uint64_t sum = 0, next = now_ns();
    for (int i = 0; i < kRoundBlocks; ++i) {
      pace(next, period_ns);
      const std::uint64_t t = now_ns();
      con->block(b);
      sum += now_ns() - t;
    }
    return static_cast<double>(sum) / kRoundBlocks;
  };
  round(nullptr), round(&pool);  // warm-up of both
  SpeedUp r;
  std::vector<double> none, pooled;
  for (auto _ : state) {
    none.push_back(round(nullptr));
    pooled.push_back(round(&pool));
    r.ratios.push_back(none.back() / pooled.back());
  }
  con.reset();
  using bench::median;
  r.none_ns = median(none);
  r.pooled_ns = median(pooled);
  state.counters["speedup"] = median(r.ratios);
  speedup_results[{static_cast<int>(n), static_cast<int>(b), static_cast<int>(w)}] = r;
}
BENCHMARK(BM_SpeedUp)->Args({256, 64, 8})->Iterations(25)->Unit(benchmark::kMillisecond);

// The same strips' sections and sums, straight: no plan, no rings, no ramps.
void BM_Naive(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const auto b = static_cast<std::size_t>(state.range(1));
  const SectionCoefs c = designed(full_section(), 48000, std::nullopt, 0);
  struct Strip {
    strip_dsp::run::EqRun eq;
    strip_dsp::gate::GateRun gate;
    strip_dsp::comp::CompRun comp;
    strip_dsp::deess::DeessRun deess;
    engine::dsp::SatState sat;
    std::array<Buf, 2> buf{buffer(), buffer()};
  };
  std::vector<Strip> strips(n);
  strip_dsp::design::EqCoefs eq;
  eq.svf = c.eq_sections;
  eq.active = c.eq_active;
  eq.gain = c.eq_out[0];
  engine::dsp::DeessDesign de;
  de.on = c.deess_on != 0;
  de.filter = c.deess_filter;
  de.threshold_db = c.deess_threshold_db;
  de.range_db = c.deess_depth_db;
  de.power_coef = c.deess_k5;
  de.attack = c.deess_k1;
  de.release = c.deess_k40;
  de.mix = c.deess_mix;
  for (auto& s : strips) {
    s.eq.adopt(eq, 0);
    engine::dsp::adopt_gate(s.gate, c.gate, false, true);
    engine::dsp::adopt_comp(s.comp, c.comp, false, true);
    engine::dsp::adopt_deess(s.deess, de, false, true);
    engine::dsp::adopt_sat(s.sat, c.sat, true);
  }
  std::vector<Buf> bus(4, buffer());
  std::vector<Buf> direct(2 * n, buffer());
  Buf in = buffer();
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.01f * i);
  Scratch scratch;
  std::array<float, 8> listen{};
  for (auto _ : state) {
    for (auto& x : bus) std::fill_n(x.begin(), b, 0.0f);
    for (auto& s : strips) {
      std::copy_n(in.begin(), b, s.buf[0].begin());
      std::copy_n(in.begin(), b, s.buf[1].begin());
      const engine::dsp::Channels io{{s.buf[0].data(), b}, {s.buf[1].data(), b}};
      engine::dsp::run_gate(s.gate, io, 0.05f, {}, {});
      engine::dsp::run_eq(s.eq, io, 0.05f, {scratch.work[0].data(), b}, {scratch.work[1].data(), b},
                          false, nullptr, listen);
      engine::dsp::run_comp(s.comp, io, 0.05f, {}, {});
      engine::dsp::run_deess(s.deess, io, 0.05f, {});
      engine::dsp::run_sat(s.sat, io, 0.05f, {});
      const std::size_t at = 2 * static_cast<std::size_t>(&s - strips.data());
      for (std::size_t i = 0; i < b; ++i) {
        for (int k = 0; k < 4; ++k) bus[k][i] += s.buf[k % 2][i] * 0.5f;
        direct[at][i] = s.buf[0][i];
        direct[at + 1][i] = s.buf[1][i];
      }
    }
    benchmark::DoNotOptimize(bus[0].data());
    benchmark::DoNotOptimize(direct[0].data());
  }
  naive_ns[{static_cast<int>(n), static_cast<int>(b)}] = 0;
  state.counters["strips"] = n;
}

// The console the `--bench-graph` role times (its own builder, its default counts and
// sections), timed as the role times it: flush to zero on every thread, a second of blocks
// to warm up, blocks back to back, each quantile the sample nearest to (n - 1) x q. Its
// figures beside the role's are what scripts/bench-graph-compare prints.
struct RoleFigures {
  double p50_us = 0, p99_us = 0;
};
std::map<std::tuple<int, int, int>, RoleFigures> role_results;

double nearest_us(const std::vector<std::uint64_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  const auto i = static_cast<std::size_t>(std::llround(static_cast<double>(sorted.size() - 1) * q));
  return static_cast<double>(sorted[i]) / 1000.0;
}

// As Console, for a whole console state at its own block size: the plan's own device buffers
// with sine inputs, a pool of `w` workers (none at 0), and the calling thread flushing denormals
// as the device thread does.
struct ConsoleRun {
  Rt rt;
  std::unique_ptr<Plan> plan;
  std::vector<Buf> ins, outs;
  std::unique_ptr<engine::pool::Pool> pool;

  // False when the console gives no plan.
  bool start(const proto::MixerState& console, std::size_t w) {
    plan = rt.sync(console);
    if (!plan) return false;
    std::tie(ins, outs) = std::move(plan->hw_bufs);
    for (std::size_t c = 0; c < ins.size(); ++c)
      for (std::size_t i = 0; i < ins[c].size(); ++i)
        ins[c][i] = 0.3f * std::sin(0.05f * static_cast<float>(7 * c + i));
    (void)::rt::set_flush_to_zero();
    if (w > 0)
      pool = std::make_unique<engine::pool::Pool>(
          w,
          [](std::size_t) -> std::shared_ptr<void> {
            (void)::rt::set_flush_to_zero();
            return nullptr;
          },
          engine::pool::scratch_of<Scratch>());
    return true;
  }
};

void BM_RoleConsole(benchmark::State& state) {
  const auto inputs = static_cast<std::uint64_t>(state.range(0));
  const auto block = static_cast<std::uint32_t>(state.range(1));
  const auto w = static_cast<std::size_t>(state.range(2));
  // The role runs without real-time priority unless asked: so does its case here, and its
  // workers (made below) inherit that.
  const int policy = sched_getscheduler(0);
  sched_param was{};
  sched_getparam(0, &was);
  sched_param other{};
  (void)sched_setscheduler(0, SCHED_OTHER, &other);
  struct Back {
    int policy;
    sched_param param;
    ~Back() { (void)sched_setscheduler(0, policy, &param); }
  } back{policy, was};
  const std::vector<std::string> no_args;
  auto console = engine::stress::graph_console(inputs, block, no_args);
  if (!console) {
    state.SkipWithError(console.error().c_str());
    return;
  }
  ConsoleRun run;
  if (!run.start(*console, w)) {
    state.SkipWithError("no plan");
    return;
  }
  auto& plan = run.plan;
  auto& ins = run.ins;
  auto& outs = run.outs;
  auto& pool = run.pool;
  const auto process = [&] {
    process_with(*plan, pool.get(), ~std::uint64_t{0}, ins, outs, block,
                 static_cast<float>(block) / 240.0f);
  };
  for (std::uint32_t i = 0; i < 48000 / block; ++i) process();
  std::vector<std::uint64_t> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  for (auto _ : state) {
    const std::uint64_t t0 = now_ns();
    process();
    times.push_back(now_ns() - t0);
  }
  pool.reset();
  std::sort(times.begin(), times.end());
  RoleFigures f{nearest_us(times, 0.5), nearest_us(times, 0.99)};
  role_results[{static_cast<int>(inputs), static_cast<int>(block), static_cast<int>(w)}] = f;
  state.counters["p50_us"] = f.p50_us;
  state.counters["p99_us"] = f.p99_us;
}
// Three seconds of 64-frame blocks at 48 kHz, the role's default length.
BENCHMARK(BM_RoleConsole)
    ->ArgsProduct({{64, 256}, {64}, {0, 4}})
    ->Iterations(48000 * 3 / 64)
    ->Unit(benchmark::kMicrosecond);

// The benchmark ladder's own test console of K channels (the muted console every step opens:
// 16 auxes, 4 effects, 8 matrices, the groups and Master, every stock section on), on a
// duplex device of 8 inputs and 8 outputs, at B frames with W workers, paced at the period
// under SCHED_FIFO: block time as a share of the period. K = 0 is what the block costs with
// no channel at all; that and the growth to 128 are the block's fixed cost and its work.
struct LadderFigures {
  double p50 = 0, p99 = 0, max = 0;  // of the period
  double prep_us = 0, nodes_us = 0, out_us = 0;
};
std::map<std::tuple<int, int, int>, LadderFigures> ladder_results;

void BM_LadderConsole(benchmark::State& state) {
  const auto k = static_cast<std::uint16_t>(state.range(0));
  const auto b = static_cast<std::uint32_t>(state.range(1));
  const auto w = static_cast<std::size_t>(state.range(2));
  proto::MixerState kept;
  kept.device = proto::DeviceInfo{"bench", "Bench"};
  kept.device_state = proto::device_state::Open{48000, 8, 8, b};
  kept.block_size = b;
  auto console = engine::benchmark::test_session(k, kept, proto::BenchSpec{});
  if (!console) {
    state.SkipWithError(console.error().c_str());
    return;
  }
  console->device_state = kept.device_state;
  console->block_size = b;
  ConsoleRun run;
  if (!run.start(*console, w)) {
    state.SkipWithError("no plan");
    return;
  }
  auto& plan = run.plan;
  auto& ins = run.ins;
  auto& outs = run.outs;
  auto& pool = run.pool;
  plan->rest_nodes = rest_nodes;
  const float dt = static_cast<float>(b) / 240.0f;
  const auto process = [&] {
    take_inputs(*plan, ins, b);
    process_with(*plan, pool.get(), ~std::uint64_t{0}, ins, outs, b, dt);
  };
  const auto period_ns = static_cast<std::uint64_t>(static_cast<double>(b) * 1e9 / 48000.0);
  // Two and a half seconds unpaced to warm up: the empty console's gates take about 1.2 s of
  // silence to come to rest, and its nodes a few hundred blocks more (they are then skipped).
  for (std::uint32_t i = 0; i < 48000 / b * 5 / 2; ++i) process();
  std::vector<std::uint64_t> times;
  times.reserve(static_cast<std::size_t>(state.max_iterations));
  std::uint64_t next = now_ns(), prep = 0, nodes = 0, all = 0;
  for (auto _ : state) {
    pace(next, period_ns);
    const std::uint64_t t0 = now_ns();
    process();
    const std::uint64_t t = now_ns() - t0;
    times.push_back(t);
    std::uint64_t levels = 0;
    for (const std::uint64_t l : plan->level_ns) levels += l;
    prep += plan->prep_ns;
    nodes += levels;
    all += t;
  }
  pool.reset();
  std::sort(times.begin(), times.end());
  const double period = static_cast<double>(period_ns);
  const double n = static_cast<double>(std::max<std::size_t>(times.size(), 1));
  LadderFigures f;
  if (!times.empty()) {
    f.p50 = static_cast<double>(times[times.size() / 2]) / period;
    f.p99 = static_cast<double>(times[times.size() * 99 / 100]) / period;
    f.max = static_cast<double>(times.back()) / period;
  }
  f.prep_us = static_cast<double>(prep) / n / 1e3;
  f.nodes_us = static_cast<double>(nodes) / n / 1e3;
  f.out_us = std::max(0.0, static_cast<double>(all) / n / 1e3 - f.prep_us - f.nodes_us);
  ladder_results[{k, static_cast<int>(b), static_cast<int>(w)}] = f;
  state.counters["p50"] = f.p50;
  state.counters["p99"] = f.p99;
  state.counters["cost"] = static_cast<double>(plan->block_cost);
}
// Five seconds of 32-frame blocks (two and a half of 64), the engine's 8 workers on a machine
// of 10 cores or more, and none.
BENCHMARK(BM_LadderConsole)
    ->ArgsProduct({{0, 32, 64, 128}, {32, 64}, {0, 8}})
    ->Iterations(7500)
    ->Unit(benchmark::kMicrosecond);

void graph_args(benchmark::internal::Benchmark* b) {
  for (int n : {64, 128, 256})
    for (int bs : {32, 64, 128})
      for (int w : {0, 4, 8}) b->Args({n, bs, w});
  // The strip counts that fit half the period at 64 frames, on 1, 4 and 8 workers.
  for (int n : {16, 32})
    for (int w : {1, 4, 8}) b->Args({n, 64, w});
  for (int n : {64, 128, 256}) b->Args({n, 64, 1});
}
void naive_args(benchmark::internal::Benchmark* b) {
  for (int n : {64, 128, 256})
    for (int bs : {32, 64, 128}) b->Args({n, bs});
}
BENCHMARK(BM_Graph)->Apply(graph_args)->Iterations(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Naive)->Apply(naive_args)->Unit(benchmark::kMicrosecond);

// Keeps each naive run's mean time per iteration.
void keep_naive(const benchmark::BenchmarkReporter::Run& r) {
  if (r.iterations == 0) return;
  const std::string name = r.benchmark_name();
  if (name.rfind("BM_Naive/", 0) != 0) return;
  int n = 0, b = 0;
  std::sscanf(name.c_str(), "BM_Naive/%d/%d", &n, &b);
  naive_ns[{n, b}] = r.real_accumulated_time * 1e9 / static_cast<double>(r.iterations);
}

std::size_t bytes_of(const Buf& b) {
  return b.capacity() * sizeof(float);
}
// With `as` set, every ring counts at that length: the plan as it was sized before each ring
// was sized for its own readers (tap rings at the plan's largest need, delay lines at half a
// second).
std::size_t bytes_of(const std::vector<Ring>& rings, std::uint64_t as = 0) {
  std::size_t n = rings.capacity() * sizeof(Ring);
  for (const Ring& r : rings) n += (as ? as : r.buf.capacity()) * sizeof(float);
  return n;
}

// What a plan holds: its records, buffers, rings and limiters (the shared records aside);
// `uniform` counts its rings at the lengths one plan-wide size gave them.
std::size_t plan_bytes(const Plan& plan, bool uniform = false) {
  const std::uint64_t R = uniform ? plan.ring_len : 0;
  const std::uint64_t D = uniform ? plan.node_ring_len : 0;
  std::size_t bytes = sizeof(Plan);
  for (const auto* bufs : {&plan.hw_bufs.first, &plan.hw_bufs.second})
    for (const Buf& b : *bufs) bytes += sizeof(Buf) + bytes_of(b);
  for (const Node& node : plan.nodes) {
    bytes += sizeof(Node) + sizeof(NodeRun) + sizeof(StripRun);
    for (const auto* pair : {&node.returned, &node.key_bufs, &node.output})
      for (const Buf& b : *pair) bytes += bytes_of(b);
    bytes += node.in_edges.capacity() * sizeof(PEdge);
    for (const auto& share : node.staged) bytes += bytes_of(share[0]) + bytes_of(share[1]);
    bytes += bytes_of(node.carried->delay_rings, D);
    for (const auto* rings :
         {&node.carried->input_rings, &node.carried->latency_rings, &node.carried->prefader_rings,
          &node.carried->post_rings, &node.carried->automix_rings})
      bytes += bytes_of(*rings, R);
    for (const AfterTap& t : node.after_taps)
      bytes += sizeof(AfterTap) + bytes_of(t.rings, R) + bytes_of(t.buf_a) + bytes_of(t.buf_b);
    for (const auto* entries : {&node.carried->stage_rings, &node.carried->listen_rings})
      for (const auto& e : *entries) bytes += sizeof(e) + bytes_of(e.second, R);
    if (node.old_order) bytes += sizeof(OldOrder) + sizeof(StripRun) + 2 * kBlock * sizeof(float);
    if (node.split)
      bytes += sizeof(Split) + node.split->ring.buf.capacity() * sizeof(float) +
               bytes_of(node.split->ramp) + bytes_of(node.split->ramp_late);
  }
  for (const HwIn& h : plan.hw_ins)
    bytes += sizeof(HwIn) + (R ? R : h.ring.buf.capacity()) * sizeof(float);
  for (const OscTap& o : plan.osc_taps) bytes += sizeof(OscTap) + bytes_of(o.buf);
  bytes += plan.out_edges.capacity() * sizeof(PEdge);
  // A limiter's look-ahead lines and envelope are sized at assembly: counted as three lines
  // of the largest look-ahead.
  bytes += plan.out_limits.capacity() *
           (sizeof(OutLimit) + sizeof(engine::dsp::Limiter) + 3 * 1025 * sizeof(float));
  bytes += 3 * kBlock * sizeof(float);  // scratch
  return bytes;
}

double quantile(std::vector<std::uint64_t> v, double q) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return static_cast<double>(v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]);
}

// Adoption on the audio thread (p50 and max over 50 rebuilds that add and remove a strip, and
// the ghost expiries after them) with the pairing the owner prepared, beside adoption matched
// by key on the audio thread (as before the pairing) on a twin console that takes the same
// changes in the same run; rebuild time (the runtime's sync: parameters, describe, ghosts,
// lay-out, assembly); plan memory with each ring sized for its readers beside one plan-wide
// length, and the same with one strip whose sends are delayed by a second.
void plan_changes(std::uint32_t n) {
  Console con(n), ref(n);
  const proto::MixerState a = console(n);
  const proto::MixerState b = console(n, true);
  std::vector<std::uint64_t> took, took_ref;
  std::uint64_t build_max = 0;
  const auto swap_in = [](Console& c, std::unique_ptr<Plan> next, auto how,
                          std::vector<std::uint64_t>& out) {
    const std::uint64_t t0 = now_ns();
    how(*next, *c.plan);
    out.push_back(now_ns() - t0);
    std::swap(next, c.plan);
  };
  const auto paired = [](Plan& next, Plan& old) { adopt(next, old); };
  const auto by_key = [](Plan& next, Plan& old) { adopt_by_key(next, old); };
  for (int k = 0; k < 50; ++k) {
    const std::uint64_t t0 = now_ns();
    auto next = con.rt.sync(k % 2 ? a : b);
    const std::uint64_t t1 = now_ns();
    auto next_ref = ref.rt.sync(k % 2 ? a : b);
    if (!next || !next_ref) continue;
    build_max = std::max(build_max, t1 - t0);
    swap_in(con, std::move(next), paired, took);
    swap_in(ref, std::move(next_ref), by_key, took_ref);
    // The fades run out, then the ghosts go as the owner's tick would drop them.
    for (int i = 0; i < 20; ++i) con.block(64), ref.block(64);
    auto clean = con.rt.expire_ghosts();
    auto clean_ref = ref.rt.expire_ghosts();
    if (clean && clean_ref) {
      swap_in(con, std::move(clean), paired, took);
      swap_in(ref, std::move(clean_ref), by_key, took_ref);
      con.block(64), ref.block(64);
    }
  }
  const double p50 = quantile(took, 0.5), max = quantile(took, 1.0);
  const double ref_p50 = quantile(took_ref, 0.5), ref_max = quantile(took_ref, 1.0);
  constexpr double MiB = 1024.0 * 1024.0;
  proto::MixerState late = console(n);
  late.strips[0].late = proto::late::Ms{1000.0f};
  Rt late_rt;
  const auto late_plan = late_rt.sync(late);
  std::printf(
      "N=%u: adoption p50 %.1f us max %.1f us; matched by key on the audio thread (before) p50 "
      "%.1f us max %.1f us; x%.2f at p50, x%.2f at max; rebuild max %.2f ms; plan %.1f MiB, "
      "%.1f MiB at one ring length (before); one strip at 1 s: %.1f MiB, %.1f MiB at one ring "
      "length of %llu (before), x%.2f (%zu nodes)\n",
      n, p50 / 1e3, max / 1e3, ref_p50 / 1e3, ref_max / 1e3, ref_p50 > 0 ? p50 / ref_p50 : 0.0,
      ref_max > 0 ? max / ref_max : 0.0, static_cast<double>(build_max) / 1e6,
      static_cast<double>(plan_bytes(*con.plan)) / MiB,
      static_cast<double>(plan_bytes(*con.plan, true)) / MiB,
      static_cast<double>(plan_bytes(*late_plan)) / MiB,
      static_cast<double>(plan_bytes(*late_plan, true)) / MiB,
      static_cast<unsigned long long>(late_plan->ring_len),
      static_cast<double>(plan_bytes(*late_plan)) /
          static_cast<double>(plan_bytes(*late_plan, true)),
      con.plan->nodes.size());
}

}  // namespace

int main(int argc, char** argv) {
  // The calling thread stands for the device's: it flushes denormals as that one does, or the
  // blocks it runs alone (no workers, the naive loop) would pay for them and the pool's not.
  (void)::rt::set_flush_to_zero();
  (void)::rt::keep_freed_memory();  // as the engine does: the rebuilds below are the owner's
  sched_param sp{};
  sp.sched_priority = 10;
  const bool fifo = sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
  paced = fifo;
  // `--no-rebuilds` leaves out the adoption and rebuild lines (their consoles' blocks would fill
  // a profile of the benchmarks chosen).
  bool rebuilds = true;
  for (int i = 1; i < argc;) {
    const std::string a = argv[i];
    if (a != "--no-rebuilds" && a != "--no-rest") {
      ++i;
      continue;
    }
    (a == "--no-rest" ? rest_nodes : rebuilds) = false;
    for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
    --argc;
  }
  benchmark::Initialize(&argc, argv);
  ratios::Reporter reporter({}, keep_naive);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  std::printf("\nblock time / period (p50 p99 max), mean against the naive loop, minor faults\n");
  for (const auto& [key, r] : graph_results) {
    const auto [n, b, w] = key;
    const double naive = naive_ns[{n, b}];
    const bool flagged = r.faults_audio != 0 || r.faults_workers != 0;
    std::printf(
        "N=%3d B=%3d W=%d: %.3f %.3f %.3f  mean %.1f us, naive %.1f us, x%.2f of naive  "
        "faults audio %ld workers %ld%s\n",
        n, b, w, r.p50, r.p99, r.max, r.mean_ns / 1e3, naive / 1e3,
        naive > 0 ? r.mean_ns / naive : 0.0, r.faults_audio, r.faults_workers,
        flagged ? "  <- FLAGGED" : "");
    std::string levels;
    for (const double l : r.level_ns) levels += " " + std::to_string(std::lround(l / 1e3));
    std::printf("  phases, mean us: before the nodes %.1f, levels%s, output stage %.1f\n",
                r.prep_ns / 1e3, levels.c_str(), r.out_ns / 1e3);
  }
  for (const auto& [key, r] : speedup_results) {
    const auto [n, b, w] = key;
    std::vector<double> v = r.ratios;
    std::sort(v.begin(), v.end());
    if (v.empty()) continue;
    std::printf(
        "N=%3d B=%3d W=%d over W=0, alternated: x%.2f (median of %zu rounds of %d blocks each way, "
        "x%.2f to x%.2f; mean blocks %.1f us against %.1f us)\n",
        n, b, w, v[v.size() / 2], v.size(), kRoundBlocks, v.front(), v.back(), r.pooled_ns / 1e3,
        r.none_ns / 1e3);
  }
  for (const int w : {1, 4, 8}) {
    int fits = 0;
    for (const auto& [key, r] : graph_results)
      if (std::get<1>(key) == 64 && std::get<2>(key) == w && r.p99 < 0.5)
        fits = std::max(fits, std::get<0>(key));
    std::printf("largest stereo strip count with p99 under half the 64-frame period, W=%d: %d\n", w,
                fits);
  }
  // The ladder's console against its targets: 0 channels p50 3 % and p99 6 % of the period,
  // 64 channels p99 35 %, 128 channels p99 50 %.
  for (const auto& [key, f] : ladder_results) {
    const auto [k, b, w] = key;
    const double target = k == 0 ? 0.06 : k == 64 ? 0.35 : k == 128 ? 0.50 : 0.0;
    std::printf(
        "ladder console K=%3d B=%2d W=%d: p50 %.3f p99 %.3f max %.3f of the period%s  (mean us: "
        "before the nodes %.1f, levels %.1f, output stage %.1f)\n",
        k, b, w, f.p50, f.p99, f.max,
        target == 0.0                            ? ""
        : f.p99 <= target && (k != 0 || f.p50 <= 0.03) ? "  within target"
                                                 : "  <- over target",
        f.prep_us, f.nodes_us, f.out_us);
  }
  // One line per run of the role's console, read by scripts/bench-graph-compare.
  for (const auto& [key, f] : role_results) {
    const auto [n, b, w] = key;
    std::printf("role console inputs=%d block=%d workers=%d p50_us=%.2f p99_us=%.2f\n", n, b, w,
                f.p50_us, f.p99_us);
  }
  if (rebuilds)
    for (std::uint32_t n : {64u, 128u, 256u}) plan_changes(n);
  std::printf("SCHED_FIFO %s\n", fifo ? "granted (blocks paced at their period)" : "refused");
  return 0;
}
