/*
 * Builds synthetic consoles and measures how long their plans take per block. For each input count
 * and block length, graph_runs makes a console, times the building of its plan and fills the input
 * buffers once; run_one then plays that plan for each worker count. The plan and its buffers are
 * shared by those runs, so its state carries over from one to the next. Every run yields one line
 * of figures, which bench_graph logs again together at the end.
 */
#include "src/engine/stress/graph.hpp"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <thread>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "platform/rt/promote.hpp"
#include "platform/rt/rt.hpp"
#include "src/engine/benchmark/console.hpp"
#include "src/engine/plan/audio/process.hpp"
#include "src/engine/plan/make/rt.hpp"
#include "src/engine/pool/pool.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace engine::stress {

namespace {

constexpr std::uint32_t kRate = 48000;

// The monotonic clock does not jump when the system time is set, so differences are true
// durations.
std::uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
         static_cast<std::uint64_t>(ts.tv_nsec);
}

// The whole text must be a number: "12" and "+12" pass, while "", "+", "-1", "12x" and a value
// beyond 64 bits give nothing.
std::optional<std::uint64_t> unsigned_of(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::uint64_t out = 0;
  const auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (v.empty() || ec != std::errc{} || p != v.data() + v.size()) return std::nullopt;
  return out;
}

// Text left over after the number gives the fallback, and so does a leading plus, which from_chars
// does not take.
float float_of(std::span<const std::string> args, std::string_view flag, float fallback) {
  const auto v = arg(args, flag);
  if (!v) return fallback;
  float out = 0;
  const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), out);
  return ec == std::errc{} && p == v->data() + v->size() ? out : fallback;
}

bool has(std::span<const std::string> args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// The element nearest to (n − 1) × q, halves away from zero, in µs; 0 without samples.
double quantile_us(const std::vector<std::uint32_t>& sorted, double q) {
  if (sorted.empty()) return 0;
  // With four samples and q = 0.5 the position is 1.5, rounded to 2: the third smallest.
  const auto i = static_cast<std::size_t>(std::llround(static_cast<double>(sorted.size() - 1) * q));
  return sorted[i] / 1000.0;
}

struct Figures {
  double p50, p99, max;
};
// Sorts its own copy, so the caller's list stays in block order.
Figures figures(std::vector<std::uint32_t> times) {
  std::sort(times.begin(), times.end());
  return {quantile_us(times, 0.5), quantile_us(times, 0.99), quantile_us(times, 1.0)};
}

// Returns at once when the deadline has passed. Spinning keeps the core busy for a sharper
// wake-up; sleeping gives it up, and the loop looks at the clock again after each sleep.
void wait_until(std::uint64_t deadline, bool spin) {
  for (std::uint64_t t = now_ns(); t < deadline; t = now_ns()) {
    if (spin) {
#if defined(__x86_64__)
      _mm_pause();
#endif
      continue;
    }
    const std::uint64_t left = deadline - t;
    timespec ts{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
    // An interrupted sleep writes the time still left into `ts`, and the next call sleeps only
    // that.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }
}

// `args` is a view: the caller's strings must outlive the options.
struct Options {
  std::span<const std::string> args;
  std::uint64_t seconds;
  float level;
  bool paced, spin, rt, wg;
};

// Plays the plan for about a second untimed, then times each block, and reports the whole block
// and, with a pool, each level. Without workers the pool stays null and the caller does all the
// work.
std::string run_one(plan::Plan& p, plan::Chans ins, plan::Chans outs, const proto::MixerState& c,
                    std::uint64_t inputs, std::uint32_t block, std::uint64_t workers,
                    double built_ms, const Options& o) {
  const double period_us = block * 1'000'000.0 / kRate;
  // Three seconds of 64-sample blocks are 2250 blocks of 1333 µs. Zero seconds give no samples,
  // and the figures come out as 0.
  const std::uint64_t n = o.seconds * kRate / block;
  rt::set_flush_to_zero();
  if (o.rt) (void)rt::promote(block, kRate);
  // Linux has no work intervals: --wg runs the workers in the caller's group instead.
  const rt::Workgroup group = rt::Workgroup::of_this_thread();
  std::unique_ptr<pool::Pool> pool;
  if (workers > 0)
    pool = std::make_unique<pool::Pool>(
        workers,
        [&o, block, group](std::size_t) -> std::shared_ptr<void> {
          // The floating-point mode belongs to a thread, so the caller's setting does not reach
          // the workers; each one makes its own.
          rt::set_flush_to_zero();
          if (o.rt) (void)rt::promote(block, kRate);
          if (o.wg) (void)group.join();
          return nullptr;
        },
        pool::scratch_of<plan::Scratch>());
  const auto process = [&] {
    return plan::process_with(p, pool.get(), ~std::uint64_t{0}, ins, outs, block,
                              static_cast<float>(block) / 240.0f);
  };
  // At 64 samples that is 750 blocks, so first-use costs such as cold caches stay out of the
  // figures.
  for (std::uint64_t i = 0, warm = std::max<std::uint64_t>(kRate / block, 1); i < warm; ++i)
    process();
  std::vector<std::uint32_t> times;
  // Room for all samples up front, so that the loop does not allocate between blocks.
  times.reserve(n);
  std::vector<std::vector<std::uint32_t>> level_times(p.levels.size());
  for (auto& l : level_times) l.reserve(n);
  // Durations past 32 bits, about 4.29 s, stay at the maximum instead of wrapping to a small
  // number.
  const auto sat = [](std::uint64_t v) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
  };
  for (std::uint64_t b = 0; b < n; ++b) {
    const std::uint64_t t0 = now_ns();
    process();
    const std::uint64_t t1 = now_ns();
    times.push_back(t1 > t0 ? sat(t1 - t0) : 0);
    // Pushed in step with `times`, so that one index means the same block in both; the sums over
    // slow blocks below rely on it.
    for (std::size_t l = 0; l < level_times.size() && l < p.level_ns.size(); ++l)
      level_times[l].push_back(sat(p.level_ns[l]));
    // The period counts from the block's start, so processing uses up part of it. A late block is
    // followed at once by the next, whose period starts afresh: lost time is not made up.
    if (o.paced) wait_until(t0 + static_cast<std::uint64_t>(period_us * 1000.0), o.spin);
  }
  std::vector<std::uint32_t> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const std::uint32_t median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  std::uint64_t slow = 0;
  std::vector<std::uint64_t> slow_ns(level_times.size(), 0);
  for (std::uint64_t b = 0; b < times.size(); ++b) {
    // Slow means more than twice the median: with a median of 100 µs, a block of 201 µs counts and
    // one of 200 does not. The 64-bit 2 keeps the doubling from overflowing.
    if (times[b] <= 2ull * median) continue;
    ++slow;
    // Adds up each level's share of the slow blocks, to show where their time went.
    for (std::size_t l = 0; l < level_times.size(); ++l) slow_ns[l] += level_times[l][b];
  }
  if (o.wg) spdlog::info("bench workgroup made=false caller_joined=false error=0 intervals=none");
  const Figures f = figures(times);
  std::uint64_t by_workers = 0;
  if (pool) {
    spdlog::info("pool: {}", pool->probe()->report());
    by_workers = pool->worker_units();
    for (std::size_t l = 0; l < p.levels.size(); ++l) {
      // Both ranges exclude their end: a level spans units, a unit spans nodes, and the
      // differences are the counts.
      const auto [first, end] = p.levels[l];
      std::uint64_t nodes = 0;
      for (std::uint64_t u = first; u < end && u < p.units.size(); ++u)
        nodes += p.units[u].second - p.units[u].first;
      const Figures lf = figures(level_times[l]);
      // Without slow blocks the sum is 0 and the divisor 1, so the last figure reads 0.0.
      spdlog::info(
          "level {:2}: units {:4} nodes {:4} | p50 {:7.1f} \u00b5s | p99 {:7.1f} \u00b5s | max "
          "{:7.1f} \u00b5s | in {} slow blocks {:7.1f} \u00b5s each",
          l, end - first, nodes, lf.p50, lf.p99, lf.max, slow,
          static_cast<double>(slow_ns[l]) / 1000.0 /
              static_cast<double>(std::max<std::uint64_t>(slow, 1)));
    }
  }
  // The percentage sets the p99 against the time a block may take: 1000 µs of 1333 is 75 %, and
  // above 100 the block would come too late.
  const std::string line = fmt::format(
      "inputs {:5} | strips {:5} | connections {:6} | block {:4} | workers {} | p50 {:8.1f} "
      "\u00b5s | p99 {:8.1f} \u00b5s | max {:8.1f} \u00b5s | p99 {:5.1f} % of {:.0f} \u00b5s | "
      "units by workers {} | plan built in {:.0f} ms",
      inputs, c.strips.size(), c.connections.size(), block, workers, f.p50, f.p99, f.max,
      f.p99 * 100.0 / period_us, period_us, by_workers, built_ms);
  spdlog::info("{}", line);
  return line;
}

}  // namespace

// Entries that are no numbers are left out: "16,,x,32" gives 16 and 32. The fallback stands in
// only for a missing flag; a list with nothing readable is empty, and the loop over it does not
// run.
std::vector<std::uint64_t> list_of(std::span<const std::string> args, std::string_view flag,
                                   std::vector<std::uint64_t> fallback) {
  const auto v = arg(args, flag);
  if (!v) return fallback;
  std::vector<std::uint64_t> out;
  std::string_view rest = *v;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // For the last entry `comma` is npos, and substr then takes all that remains.
    if (const auto n = unsigned_of(rest.substr(0, comma))) out.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

std::uint64_t graph_seconds(std::span<const std::string> args) {
  // The cap also bounds the sample lists, which are reserved for the whole run.
  return std::min<std::uint64_t>(num(args, "--seconds", 3), kMaxSeconds);
}

tl::expected<proto::MixerState, std::string> graph_console(std::uint64_t inputs,
                                                           std::uint32_t block,
                                                           std::span<const std::string> args) {
  proto::MixerState base;
  base.device = proto::DeviceInfo{"bench", "Bench"};
  base.budget = proto::BudgetMs{float_of(args, "--budget", 3.0f)};
  Layout l;
  l.inputs = inputs;
  // 24 inputs would give one group and get the minimum of 2; 1024 would give 64 and get 32.
  l.groups = num(args, "--groups", std::clamp<std::uint64_t>(inputs / 16, 2, 32));
  l.auxes = num(args, "--auxes", 16);
  l.fx = num(args, "--fx", 4);
  l.matrices = num(args, "--matrices", 8);
  auto console = build_io(l, base, Io{62, 2, 62, false}, {});
  if (!console) return tl::make_unexpected(console.error());
  sections(console->strips, arg(args, "--section").value_or(""));
  // The console describes an open device at this rate and block length, though no hardware is
  // opened here.
  console->device_state = proto::device_state::Open{kRate, 64, 64, block};
  console->block_size = block;
  return console;
}

// The first console or plan that fails ends the whole series, and the lines gathered so far are
// not returned.
tl::expected<std::vector<std::string>, std::string> graph_runs(std::span<const std::string> args) {
  Options o{args,
            graph_seconds(args),
            float_of(args, "--level", 0.3f),
            has(args, "--paced"),
            has(args, "--spin"),
            has(args, "--rt"),
            has(args, "--wg")};
  std::vector<std::string> table;
  for (const std::uint64_t inputs : list_of(args, "--inputs", {16, 32, 64, 128, 256, 512, 1024})) {
    for (const std::uint64_t b : list_of(args, "--blocks", {32, 64, 128})) {
      // At least 1, because run_one divides by the block length.
      const auto block = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(b, 1, 1024));
      auto console = graph_console(inputs, block, args);
      if (!console) {
        spdlog::error("bench-graph: {} inputs={}", console.error(), inputs);
        return tl::make_unexpected(console.error());
      }
      // The build time covers the plan alone; the console was made before the clock started.
      const std::uint64_t t0 = now_ns();
      plan::Rt rt;
      std::unique_ptr<plan::Plan> p = rt.sync(*console);
      if (!p) {
        spdlog::error("bench-graph: no plan inputs={}", inputs);
        return tl::make_unexpected(std::string("no plan"));
      }
      const std::uint64_t t1 = now_ns();
      const double built_ms = t1 > t0 ? static_cast<double>(t1 - t0) / 1e6 : 0.0;
      // Taken out of the plan, so that the buffers are held here for all the runs below.
      auto [ins, outs] = std::move(p->hw_bufs);
      // Filled once and played again in every block. The 7 * k shifts the phase from channel to
      // channel: sample 3 of channel 2 is the level times sin(0.85).
      for (std::size_t k = 0; k < ins.size(); ++k)
        for (std::size_t i = 0; i < ins[k].size(); ++i)
          ins[k][i] = o.level * std::sin(0.05f * static_cast<float>(7 * k + i));
      for (const std::uint64_t w : list_of(args, "--threads", {0}))
        table.push_back(run_one(*p, ins, outs, *console, inputs, block, w, built_ms, o));
    }
  }
  return table;
}

int bench_graph(std::span<const std::string> args) {
  const auto table = graph_runs(args);
  // graph_runs has already logged the reason.
  if (!table) return 1;
  spdlog::info("summary (no plugins, `Plan::process`; workers = threads besides the caller):");
  for (const auto& line : *table) spdlog::info("{}", line);
  return 0;
}

}  // namespace engine::stress
