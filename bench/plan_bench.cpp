// The plan runtime at console size (64 and 256 strips): a parameter sync against the naive
// rebuild on every change, a rebuild's phases, a plan's memory with one tap-ring length for the
// whole plan against a length per node (with and without one strip at a second of latency), and
// the cost of touching that memory up front.

#include <sys/mman.h>

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "src/engine/plan/make/rt.hpp"

namespace {

using namespace proto;
using engine::plan::Desc;
using engine::plan::NodeKey;
using engine::plan::Plan;
using engine::plan::Rt;
using proto::MixerState;

constexpr std::uint32_t kAux = 8;

Strip channel(std::uint32_t id) {
  Strip s;
  s.id = StripId{id};
  s.name = "S" + std::to_string(id);
  return s;
}
HwPort port(std::string device, std::uint16_t channel, Width width = Width::Mono) {
  return HwPort{std::move(device), channel, width};
}
Connection from_port(std::uint32_t id, HwPort in, std::uint32_t to) {
  return Connection{ConnId{id}, source::Hw{std::move(in)}, dest::Strip{StripId{to}}};
}
Connection to_port(std::uint32_t id, std::uint32_t from, HwPort out) {
  return Connection{ConnId{id}, source::Strip{StripId{from}, send::Group{}},
                    dest::Hw{std::move(out)}};
}
Connection send_to(std::uint32_t id, std::uint32_t from, std::uint32_t to, float db) {
  return Connection{ConnId{id},
                    source::Strip{StripId{from}, send::Pre{tap::PreFader{}, db, false, false}},
                    dest::Strip{StripId{to}}};
}

// GCC 12's false -Wmaybe-uninitialized: the variants moved here are whole; it follows the
// move of an alternative they do not hold.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// n input strips, each from its own input to an output pair and with a pre-fader send to one of
// eight aux strips; the aux strips go to outputs too. `slow`: strip 1 carries a plug-in chain
// of just under a second.
MixerState console(std::uint32_t n, bool slow) {
  MixerState s;
  s.device = proto::DeviceInfo{"C", "C"};
  s.device_state = proto::device_state::Open{48000, static_cast<std::uint16_t>(n),
                                             static_cast<std::uint16_t>(n), 64};
  std::uint32_t conn = 1;
  for (std::uint32_t i = 1; i <= n + kAux; ++i) s.strips.push_back(channel(i));
  for (std::uint32_t i = 1; i <= n; ++i) {
    s.connections.push_back(from_port(conn++, port("C", static_cast<std::uint16_t>(i - 1)), i));
    s.connections.push_back(to_port(
        conn++, i, port("C", static_cast<std::uint16_t>((2 * i) % n), proto::Width::Stereo)));
    s.connections.push_back(send_to(conn++, i, n + 1 + (i % kAux), -10.0f));
  }
  for (std::uint32_t a = 0; a < kAux; ++a)
    s.connections.push_back(to_port(conn++, n + 1 + a, port("C", static_cast<std::uint16_t>(a))));
  if (slow) {
    s.strips[0].inserts.push_back(proto::InsertKind{proto::insert::TestDelay{47900}});
    s.chains = {{proto::StripId{1}, proto::ChainInfo{47900, {47900}, 64}}};
  }
  return s;
}
#pragma GCC diagnostic pop

template <class F>
double median_ns(int reps, F f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// A fader move: parameter sync only.
void BM_SyncParams(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  MixerState s = console(n, false);
  Rt rt;
  rt.sync(s);
  // The naive way: a whole rebuild on every change.
  const double naive = median_ns(5, [&] {
    s.strips[0].fader_db = -s.strips[0].fader_db - 1.0f;
    benchmark::DoNotOptimize(rt.forced_rebuild(s));
  });
  std::uint64_t k = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    s.strips[k % n].fader_db = (k & 1) ? -6.0f : -3.0f;
    ++k;
    rt.sync_params(s);
  }
  const double each =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
      double(st.iterations());
  st.counters["sync_params_us"] = each / 1e3;
  st.counters["rebuild_us"] = naive / 1e3;
  st.counters["rebuild_per_sync"] = naive / each;
}
BENCHMARK(BM_SyncParams)->Arg(64)->Arg(256)->Unit(benchmark::kMicrosecond);

// A rebuild, phase by phase.
void BM_Rebuild(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  MixerState s = console(n, false);
  Rt rt;
  rt.sync(s);
  std::array<double, 4> sum{};
  for (auto _ : st) {
    // A listen switch changes the graph: every iteration rebuilds.
    s.strips.back().section.comp.listen = !s.strips.back().section.comp.listen;
    benchmark::DoNotOptimize(rt.sync(s));
    for (int i = 0; i < 4; ++i) sum[i] += double(rt.last_phases()[i]);
  }
  const double it = double(st.iterations());
  st.counters["describe_ms"] = sum[0] / it / 1e6;
  st.counters["ghosts_ms"] = sum[1] / it / 1e6;
  st.counters["lay_out_ms"] = sum[2] / it / 1e6;
  st.counters["assemble_ms"] = sum[3] / it / 1e6;
}
BENCHMARK(BM_Rebuild)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The floats a plan holds, with every tap ring at the plan's one length R, and with each
// node's tap rings (and each input's ring) only as long as its own widest reach needs.
struct Sizes {
  double global = 0;
  double per_node = 0;
};

Sizes plan_sizes(const Plan& p, const Desc& desc, std::uint32_t budget_max) {
  using engine::plan::Ring;
  using engine::plan::tap_ring_len;
  const auto nodeh = engine::plan::NodeKeyHash{};
  std::unordered_map<NodeKey, std::uint64_t, decltype(nodeh)> reach(16, nodeh);
  std::unordered_map<std::uint64_t, std::uint64_t> hw_reach;
  for (const auto& n : desc.nodes) reach[n.key] = std::max<std::uint64_t>(n.latency, budget_max);
  for (const auto& e : desc.edges) {
    if (const NodeKey* from = e.key.from_key())
      reach[*from] = std::max<std::uint64_t>(reach[*from], e.key.delay);
    else
      for (std::uint64_t c = 0; c < e.key.channels; ++c) {
        auto& r = hw_reach[std::get<std::uint64_t>(e.key.from) + c];
        r = std::max<std::uint64_t>(r, e.key.delay);
      }
  }
  Sizes s;
  const auto buf = [&](const std::vector<float>& b) {
    s.global += double(b.size());
    s.per_node += double(b.size());
  };
  const auto tap = [&](const std::vector<Ring>& rings, std::uint64_t own) {
    for (const auto& r : rings) {
      s.global += double(r.length());
      s.per_node += double(r.length() == p.ring_len ? own : r.length());
    }
  };
  for (const auto& b : p.hw_bufs.first) buf(b);
  for (const auto& b : p.hw_bufs.second) buf(b);
  for (const auto& n : p.nodes) {
    const auto it = reach.find(n.key);
    const std::uint64_t own = tap_ring_len(it == reach.end() ? budget_max : it->second);
    s.global += sizeof(engine::plan::Node) / 4.0;
    s.per_node += sizeof(engine::plan::Node) / 4.0;
    for (const auto& b : n.returned) buf(b);
    for (const auto& b : n.output) buf(b);
    for (const auto& b : n.key_bufs) buf(b);
    tap(n.carried->delay_rings, 0);
    tap(n.carried->input_rings, own);
    tap(n.carried->latency_rings, own);
    tap(n.carried->prefader_rings, own);
    tap(n.carried->post_rings, own);
    tap(n.carried->automix_rings, own);
    for (const auto& a : n.after_taps) {
      tap(a.rings, own);
      buf(a.buf_a);
      buf(a.buf_b);
    }
    for (const auto& [st, rings] : n.carried->stage_rings) tap(rings, own);
    for (const auto& [st, rings] : n.carried->listen_rings) tap(rings, own);
    if (n.split) {
      s.global += double(n.split->ring.length());
      s.per_node += double(n.split->ring.length());
    }
  }
  for (const auto& h : p.hw_ins) {
    const auto it = hw_reach.find(h.key);
    s.global += double(h.ring.length());
    s.per_node +=
        double(h.ring.length() == p.ring_len ? tap_ring_len(it == hw_reach.end() ? 0 : it->second)
                                             : h.ring.length());
  }
  for (const auto& o : p.osc_taps) buf(o.buf);
  s.global *= 4;
  s.per_node *= 4;
  return s;
}

void BM_PlanMemory(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const bool slow = st.range(1) != 0;
  const MixerState s = console(n, slow);
  Rt rt;
  std::unique_ptr<Plan> plan;
  for (auto _ : st) plan = rt.forced_rebuild(s);
  const Sizes z = plan_sizes(*plan, rt.desc(), rt.budget_max());
  st.counters["R"] = double(plan->ring_len);
  st.counters["global_R_MiB"] = z.global / 1048576.0;
  st.counters["per_node_R_MiB"] = z.per_node / 1048576.0;
  st.counters["global_per_node_ratio"] = z.global / z.per_node;
}
BENCHMARK(BM_PlanMemory)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Touching every page of a plan's memory up front (as assembly does) against only mapping it.
void BM_PreFault(benchmark::State& st) {
  const auto n = static_cast<std::uint32_t>(st.range(0));
  const bool slow = st.range(1) != 0;
  Rt rt;
  const auto plan = rt.forced_rebuild(console(n, slow));
  const Sizes z = plan_sizes(*plan, rt.desc(), rt.budget_max());
  const auto bytes = static_cast<std::size_t>(z.global);
  // Fresh anonymous mappings each time: the allocator would otherwise hand back pages that
  // are already there.
  const auto map = [&] {
    return static_cast<char*>(
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  };
  const double untouched = median_ns(5, [&] {
    char* p = map();
    benchmark::DoNotOptimize(p);
    ::munmap(p, bytes);
  });
  double total = 0;
  for (auto _ : st) {
    const auto a = std::chrono::steady_clock::now();
    char* p = map();
    if (p == MAP_FAILED) {
      st.SkipWithError("mmap failed");
      break;
    }
    for (std::size_t i = 0; i < bytes; i += 4096) p[i] = 1;
    benchmark::DoNotOptimize(p);
    benchmark::ClobberMemory();
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - a).count();
    ::munmap(p, bytes);
  }
  const double each = total / double(st.iterations());
  st.counters["MiB"] = double(bytes) / 1048576.0;
  st.counters["prefault_ms"] = each / 1e6;
  st.counters["vs_untouched"] = each / std::max(untouched, 1.0);
}
BENCHMARK(BM_PreFault)
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({256, 0})
    ->Args({256, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Every rebuild logs its assembly; the figures are what matters here.
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
