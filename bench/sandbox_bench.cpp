// The audio thread's cost of the plug-in host exchange: a block in which 1, 16 or 64 stereo
// strips feed hosts (write, commit, wake, read back, return mix) at gather 1, 2 and 4 with
// 64-frame blocks, beside the same strips playing only their dry path in-process (the naive
// version, measured in the same run). The host side is a stand-in that marks each chunk done
// at once, so only the engine's side is timed; the round trip is host_bench's.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "src/engine/plan/testing/exchange.hpp"

namespace {

using engine::plan::Node;
using engine::plan::Plan;
using engine::plan::Scratch;
using engine::plan::test::Member;

// Marks the chunk just completed as done for chain (7, 0), as a host that keeps up would.
void answer(Member& m) {
  shm::Segment& s = *m.seg;
  const std::uint32_t d = std::max<std::uint32_t>(m.rt->gather, 1);
  const std::uint32_t seq = shm::at(s.seq).load(std::memory_order_acquire);
  if (seq % d != 0) return;
  const std::uint32_t half = (seq / d + 1) % 2;
  for (int l = 0; l < 2; ++l) s.out_epoch[half][l] = 7, s.out_latency[half][l] = 0;
  s.chunk_frames[half] = m.rt->block * d;
  shm::at(s.done[half]).store(seq, std::memory_order_release);
}

double pct(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0
                   : v[std::min<std::size_t>(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

void block(Plan& p, Scratch& scratch) {
  engine::plan::read_returns(p, 64);
  for (Node& n : p.nodes) {
    n.carried->age += 64;
    for (int c = 0; c < 2; ++c) n.carried->input_rings[c].write({n.output[c].data(), 64});
    engine::plan::run_inserts(n, nullptr, engine::plan::test::info(64), 64, scratch);
  }
  engine::plan::wake_deferred(p);
}

void BM_HostExchange(benchmark::State& st) {
  const auto strips = static_cast<int>(st.range(0));
  const auto gather = static_cast<std::uint32_t>(st.range(1));
  std::vector<std::unique_ptr<Member>> members;
  Plan hosted, dry;
  for (int i = 0; i < strips; ++i) {
    members.push_back(std::make_unique<Member>(gather, 64));
    members.back()->rt->defer_wake = true;
    hosted.sandboxes.push_back(members.back()->rt);
    hosted.nodes.push_back(engine::plan::test::member_node(*members.back(), 2));
    Node d = engine::plan::test::member_node(*members.back(), 2);
    d.sandbox.reset();
    dry.nodes.push_back(std::move(d));
  }
  for (auto* p : {&hosted, &dry})
    for (Node& n : p->nodes)
      for (int c = 0; c < 2; ++c) std::fill_n(n.output[c].data(), 64, 0.25f);
  Scratch scratch;
  std::vector<double> ex, base;
  using clock = std::chrono::steady_clock;
  for (auto _ : st) {
    auto t0 = clock::now();
    block(hosted, scratch);
    auto t1 = clock::now();
    for (auto& m : members) answer(*m);  // not timed: the host's side
    auto t2 = clock::now();
    block(dry, scratch);
    auto t3 = clock::now();
    ex.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    base.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  st.counters["p50_us"] = pct(ex, 0.5);
  st.counters["p99_us"] = pct(ex, 0.99);
  st.counters["max_us"] = pct(ex, 1.0);
  st.counters["dry_p50_us"] = pct(base, 0.5);
  st.counters["ratio_p50"] = pct(base, 0.5) > 0 ? pct(ex, 0.5) / pct(base, 0.5) : 0.0;
}
BENCHMARK(BM_HostExchange)->ArgsProduct({{1, 16, 64}, {1, 2, 4}})->Iterations(20000);

}  // namespace

BENCHMARK_MAIN();
