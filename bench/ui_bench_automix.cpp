// The automix bank of 64 members: the `automix_gain` pass of one meter frame whose gains all
// stay within their 0.5 dB step (0 patch ops), beside decoding that frame from its line; one
// weight drag move, beside a from-scratch render of the bank.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/wire/to_ui.hpp"
#include "src/settings/store.hpp"
#include "src/ui/automix/automix.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using proto::StripId;

constexpr std::uint32_t kMembers = 64;

// Strip ids run from 1 to 64, so next_id is 65, the first free one. Each strip joins automix group
// 0, the only group in the list, at weight 0.
proto::MixerState bank_console() {
  proto::MixerState s;
  s.layers.emplace_back();
  s.automix = {{"", true}};
  for (std::uint32_t i = 1; i <= kMembers; ++i) {
    proto::Strip st;
    st.id = StripId{i};
    st.name = "Mic " + std::to_string(i);
    st.automix = proto::Automix{0, 0.0f};
    s.strips.push_back(st);
  }
  s.next_id = kMembers + 1;
  return s;
}

// Every member attenuated by 6 dB plus a jitter of under 0.25 dB.
proto::Meters frame(std::uint64_t n) {
  // The remainder shifts by one with each n, so every member's gain changes between consecutive
  // frames: member 1 gets 6.0, 6.2, then 5.8 dB for n = 0, 1, 2.
  proto::Meters m;
  for (std::uint32_t i = 1; i <= kMembers; ++i)
    m.automix.push_back({StripId{i}, 6.0f + 0.2f * static_cast<float>((n + i) % 3) - 0.2f});
  return m;
}

// bank_app is a captureless function and reaches the rig through these. BankRig's constructor must
// set them before mounting, and they point into that rig, so only the latest rig can be mounted.
connection::Engine* g_engine = nullptr;
settings::SettingsStore* g_settings = nullptr;

vdom::VNode bank_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_settings; });
  const auto& s = g_engine->state.get();
  return vdom::component(automix::automix_bank,
                         automix::automix_bankProps{.members = automix::members_of(*s, 0), .on = true});
}

// shell and page are references to the pointers fake holds, so they must be declared after it.
// Members are destroyed in reverse order and before the base, so fake goes before the settings and
// the engine.
struct BankRig : bench::EditDesk {
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  bench::FakePage fake;
  std::unique_ptr<shell::FakeShell>& shell = fake.shell;
  std::unique_ptr<vdom::Root>& page = fake.page;
  BankRig() : EditDesk(bank_console()) {
    g_engine = &*engine;
    g_settings = &settings;
  }
  void mount() { fake.mount(vdom::component(bank_app), loop); }
};

void AutomixGainPass(::benchmark::State& state) {
  BankRig rig;
  rig.mount();
  // Gains are shown once before timing, so the first timed pass already updates a drawn bank.
  rig.engine->meters.set(frame(0));
  rig.loop.run_ready();
  std::size_t ops = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    // Resetting on each pass makes ops the count of the last pass, not a running total.
    rig.page->reset_stats();
    rig.engine->meters.set(frame(++n));
    rig.loop.run_ready();
    ops = rig.page->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void AutomixFrameDecode(::benchmark::State& state) {
  std::string line;
  proto::append_line(line, proto::ToUi{proto::to_ui::Meters{frame(1)}});
  for (auto _ : state) {
    auto m = proto::read_to_ui(line);
    ::benchmark::DoNotOptimize(m);
  }
}

void AutomixWeightMove(::benchmark::State& state) {
  BankRig rig;
  rig.mount();
  rig.shell->set_rect(".cv-fader", {0, 0, 40, 240});
  rig.shell->set_rect(".cv-fader-cap", {0, 0, 40, 40});
  vdom::wire::EventData d;
  d.client_y = 100;
  d.buttons = 1;
  d.pointer_type = "mouse";
  rig.shell->dispatch(rig.shell->query(".cv-fader").value(), "mousedown", d);
  rig.loop.run_ready();
  // The overlay is looked up after the press has been rendered, and the moves are then sent to it,
  // not to the fader.
  const auto overlay = rig.shell->query(".cv-drag-overlay").value();
  std::size_t ops = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    rig.page->reset_stats();
    // Whole half-decibel steps up and down: every move sends a strip.
    d.client_y = 100 - 10.0 * static_cast<double>(++n % 2 + 1) / 3.0;
    // client_y alternates between 93.33 (odd n) and 96.67 (even n), so no two consecutive moves
    // repeat a position.
    rig.shell->dispatch(overlay, "mousemove", d);
    rig.loop.run_ready();
    ops = rig.page->stats().ops;
    state.PauseTiming();
    // Dropped untimed, so sent commands don't pile up over the passes.
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void AutomixBankFromScratch(::benchmark::State& state) {
  BankRig rig;
  std::size_t ops = 0;
  for (auto _ : state) {
    rig.mount();
    // Read before the reset below, which is untimed and readies the rig for another full mount.
    ops = rig.page->stats().ops;
    state.PauseTiming();
    rig.fake.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

BENCHMARK(AutomixGainPass)->Unit(::benchmark::kMicrosecond);
BENCHMARK(AutomixFrameDecode)->Unit(::benchmark::kMicrosecond);
BENCHMARK(AutomixWeightMove)->Unit(::benchmark::kMicrosecond);
BENCHMARK(AutomixBankFromScratch)->Unit(::benchmark::kMicrosecond);

}  // namespace
