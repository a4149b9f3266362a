// The owner at console size: the 33 ms meter tick on the plan runtime's real records (64 and
// 256 strips, 512 connections) with 0 and 8 watched spectra side by side, in µs per tick and
// as a share of the 33 ms turn; and the 500 ms tick of a 256-strip console, whose autosave
// step makes the saved form and compares it every time, against the naive change test that
// writes both states out as text and compares the texts.

#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "src/engine/session/store.hpp"
#include "src/engine/testing/owner_harness.hpp"
#include "src/proto/recall/template_ops.hpp"

namespace {

using namespace std::chrono_literals;
using namespace proto;
using engine::test::OwnerHarness;

constexpr std::uint32_t kConnections = 512;

// n strips; 512 connections alternating between an input into a strip and a strip to an
// output pair, spread over the strips.
void console(MixerState& s, std::uint32_t n) {
  // Open as far as the state says, with no device chosen: the manager opens nothing here.
  s.device_state = device_state::Open{48000, 64, 512, 512};
  s.strips.clear();
  s.connections.clear();
  s.channel_list.clear();
  for (std::uint32_t i = 1; i <= n; ++i) {
    Strip strip;
    strip.id = StripId{i};
    strip.name = "S" + std::to_string(i);
    strip.section.comp.on = true;
    s.strips.push_back(strip);
    s.channel_list.push_back(strip.id);
  }
  s.next_id = n + 1;
  for (std::uint32_t k = 0; k < kConnections; ++k) {
    const StripId strip{1 + k % n};
    const auto ch = static_cast<std::uint16_t>(k);
    if (k % 2 == 0)
      s.connections.push_back(Connection{
          ConnId{k + 1}, source::Hw{HwPort{"bench:desk", ch, Width::Mono}}, dest::Strip{strip}});
    else
      s.connections.push_back(Connection{ConnId{k + 1}, source::Strip{strip, send::Post{}},
                                         dest::Hw{HwPort{"bench:desk", ch, Width::Stereo}}});
  }
}

std::unique_ptr<OwnerHarness> owner_of(std::uint32_t strips, std::uint32_t spectra) {
  auto h = std::make_unique<OwnerHarness>();
  h->change([&](MixerState& s) { console(s, strips); });
  for (std::uint32_t i = 1; i <= spectra; ++i) {
    h->post(Command{cmd::WatchStage{StripId{i}, strip_dsp::params::Stage::Comp}});
    h->owner().turn(0);
  }
  h->lines();
  return h;
}

void BM_MeterTick(benchmark::State& st) {
  const auto strips = static_cast<std::uint32_t>(st.range(0));
  const auto spectra = static_cast<std::uint32_t>(st.range(1));
  auto h = owner_of(strips, spectra);
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : st) {
    // Watches lapse after 3 s of the owner's clock: they are renewed as a client would.
    h->wait(33ms);
    h->owner().turn(2);
  }
  const double us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() /
      double(st.iterations());
  st.counters["us_per_tick"] = us;
  st.counters["pct_of_33ms"] = us / 33000.0 * 100.0;
  st.counters["spectra"] = static_cast<double>(h->owner().analysers().size());
}
BENCHMARK(BM_MeterTick)
    ->Args({64, 0})
    ->Args({64, 8})
    ->Args({256, 0})
    ->Args({256, 8})
    ->Iterations(90)  // under 3 s of the owner's clock, so the watches hold
    ->Unit(benchmark::kMicrosecond);

template <class F>
double median_us(int reps, F f) {
  std::vector<double> t;
  for (int i = 0; i < reps; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// The whole 500 ms tick of a 256-strip console with nothing to write, and its autosave
// test alone against the naive one.
void BM_Tick256(benchmark::State& st) {
  auto h = owner_of(256, 0);
  h->run_for(1500ms);  // the autosave catches up: every tick below compares equal states
  const MixerState live = h->state();
  const MixerState last = proto::saved(live);
  const double compare =
      median_us(21, [&] { benchmark::DoNotOptimize(proto::saved(live) == last); });
  const double naive = median_us(21, [&] {
    benchmark::DoNotOptimize(engine::session::to_text(proto::saved(live)) ==
                             engine::session::to_text(last));
  });
  for (auto _ : st) h->tick();
  st.counters["saved_compare_us"] = compare;
  st.counters["text_compare_us"] = naive;
  st.counters["naive_per_compare"] = naive / compare;
}
BENCHMARK(BM_Tick256)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
