// The audio thread's cost of a 64-frame block whose 1, 16 or 64 stereo strips run CV Gain in
// host processes (the exchange: write, commit, wake, read back, return mix; the host's side is
// a stand-in that marks each chunk done, so only the engine's side is timed) against the same
// strips calling a loaded CV Gain in-process (the naive version, timed in the same run): µs
// p50/p99/max per block and the ratio of the p50s. The round trip is host_bench's.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "src/engine/plan/testing/exchange.hpp"
#include "src/plugin_host/vst3/vst3.hpp"

namespace {

namespace fs = std::filesystem;
using engine::plan::Node;
using engine::plan::Plan;
using engine::plan::Scratch;
using engine::plan::test::Member;

// Marks the chunk just completed as done for chain (7, 0), as a host that keeps up would.
void keep_up(Member& m) {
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

// A HOME whose VST3 folder holds CV Gain, for the in-process loads.
struct GainHome {
  fs::path home;
  std::string bundle;
  GainHome() {
    std::string tmpl = (fs::temp_directory_path() / "cv-bench-home-XXXXXX").string();
    home = ::mkdtemp(tmpl.data());
    ::setenv("HOME", home.c_str(), 1);
    fs::create_directories(home / ".vst3");
    bundle = (home / ".vst3" / "cv_gain.vst3").string();
    fs::copy(fs::path(CV_VST3_DIR) / "cv_gain.vst3", bundle, fs::copy_options::recursive);
  }
  ~GainHome() {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
};

// One block through a loaded plug-in's bus 0, as the host's lane calls it.
void run_plugin(plugin_host::vst3::Plugin& p, const float* in, std::uint32_t frames) {
  auto& rt = p.rt;
  for (std::size_t c = 0; c < p.input_channels && c < 2; ++c)
    std::copy_n(in, frames, rt.in_channels[c]);
  v3_process_data d{};
  d.nframes = static_cast<int32_t>(frames);
  d.num_input_buses = static_cast<int32_t>(rt.inputs.size());
  d.num_output_buses = static_cast<int32_t>(rt.outputs.size());
  d.inputs = rt.inputs.data();
  d.outputs = rt.outputs.data();
  d.input_params = p.changes ? p.changes->iface() : nullptr;
  d.ctx = &rt.context;
  p.processor->process(p.processor.get(), &d);
}

void exchange_block(Plan& p, Scratch& scratch) {
  engine::plan::read_returns(p, 64);
  for (Node& n : p.nodes) {
    n.carried->age += 64;
    for (int c = 0; c < 2; ++c) n.carried->input_rings[c].write({n.output[c].data(), 64});
    engine::plan::run_inserts(n, nullptr, engine::plan::test::info(64), 64, scratch);
  }
  engine::plan::wake_deferred(p);
}

void BM_HostedAgainstInProcessGain(benchmark::State& st) {
  static GainHome home;
  // Kept to the end of the run: plug-in modules are not unloaded under static destruction.
  static auto* host = new plugin_host::vst3::Host();
  const auto strips = static_cast<int>(st.range(0));
  const auto gather = static_cast<std::uint32_t>(st.range(1));
  std::vector<std::unique_ptr<Member>> members;
  Plan hosted;
  std::vector<std::shared_ptr<plugin_host::vst3::Plugin>> local;
  proto::insert::Vst3 v;
  v.path = home.bundle;
  for (int i = 0; i < strips; ++i) {
    members.push_back(std::make_unique<Member>(gather, 64));
    members.back()->rt->defer_wake = true;
    hosted.sandboxes.push_back(members.back()->rt);
    hosted.nodes.push_back(engine::plan::test::member_node(*members.back(), 2));
    auto p = plugin_host::try_load(*host, 0, proto::InsertKind{v}, 2, 48000, std::nullopt, nullptr);
    if (!p) {
      st.SkipWithError(p.error().c_str());
      return;
    }
    local.push_back(*p);
  }
  for (Node& n : hosted.nodes)
    for (int c = 0; c < 2; ++c) std::fill_n(n.output[c].data(), 64, 0.25f);
  std::vector<float> in(64, 0.25f);
  Scratch scratch;
  std::vector<double> ex, base;
  using clock = std::chrono::steady_clock;
  for (auto _ : st) {
    const auto t0 = clock::now();
    exchange_block(hosted, scratch);
    const auto t1 = clock::now();
    for (auto& m : members) keep_up(*m);  // not timed: the host's side
    const auto t2 = clock::now();
    for (auto& p : local) run_plugin(*p, in.data(), 64);
    const auto t3 = clock::now();
    ex.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    base.push_back(std::chrono::duration<double, std::micro>(t3 - t2).count());
  }
  st.counters["p50_us"] = pct(ex, 0.5);
  st.counters["p99_us"] = pct(ex, 0.99);
  st.counters["max_us"] = pct(ex, 1.0);
  st.counters["inproc_p50_us"] = pct(base, 0.5);
  st.counters["inproc_p99_us"] = pct(base, 0.99);
  st.counters["ratio_p50"] = pct(base, 0.5) > 0 ? pct(ex, 0.5) / pct(base, 0.5) : 0.0;
}
BENCHMARK(BM_HostedAgainstInProcessGain)->ArgsProduct({{1, 16, 64}, {1, 2, 4}})->Iterations(20000);

}  // namespace
