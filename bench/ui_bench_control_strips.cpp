// The Control Strips tab at 2,048 channels and 64 control strips (each channel a member of
// one), per fader delta of a 50 Hz stream: the rows `controls_of` builds over the state's
// console index, and the members popup mounted on a fake page taking the delta, each beside
// applying that delta (the ratios are printed at the end). Then the member bank of 128
// members: one fader drag move, with the patch operations it takes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/control_strips/control_strips.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using proto::StripId;

constexpr std::uint32_t kChannels = 2048;
constexpr std::uint32_t kControls = 64;
// Control strips take ids 5000 to 5063, clear of the channels' 1 to 2048. Raising kChannels to
// 5000 or more would make the two ranges collide.
constexpr std::uint32_t kFirstControl = 5000;

proto::MixerState big_console(std::uint32_t channels, std::uint32_t controls) {
  proto::MixerState s;
  s.layers.emplace_back();
  for (std::uint32_t i = 1; i <= channels; ++i) {
    proto::Strip st;
    st.id = StripId{i};
    st.name = "Ch " + std::to_string(i);
    // Deals the channels out in turn: channel 1 joins 5001, channel 63 joins 5063 and channel 64
    // joins 5000, which gives 32 members to each of 64 controls. With one control everything lands
    // on 5000; zero would divide by zero.
    st.groups = {StripId{kFirstControl + i % controls}};
    s.strips.push_back(st);
    s.channel_list.push_back(st.id);
    // The layer holds just the first 16 channels; the rest are reachable through channel_list.
    if (i <= 16) s.layers[0].slots.push_back(st.id);
  }
  for (std::uint32_t c = 0; c < controls; ++c) {
    proto::Strip st;
    st.id = StripId{kFirstControl + c};
    st.name = "VCA " + std::to_string(c + 1);
    st.group = proto::Group{};
    s.strips.push_back(st);
  }
  s.next_id = kFirstControl + controls;
  return s;
}

// A fader delta on a channel that moves by 0.5 dB each time.
proto::Delta fader_delta(const proto::MixerState& s, float& db) {
  // Wraps to -10 after 5.5, so successive levels always differ. The state is only read here: the
  // caller applies the delta, or the next one starts from an old level.
  db = db > 5.0f ? -10.0f : db + 0.5f;
  // Channel 17 is a member of control 5017, while the popup below is opened on 5000.
  return proto::delta_for(s, proto::cmd::SetLevels{StripId{17}, db, {}, {}}).delta();
}

void ControlStripsApplyFaderDelta(::benchmark::State& state) {
  auto s = big_console(kChannels, kControls);
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = fader_delta(s, db);
    state.ResumeTiming();
    proto::apply(s, d);
  }
}

void ControlsOfPerFaderDelta(::benchmark::State& state) {
  auto s = big_console(kChannels, kControls);
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    // The delta goes in untimed, and the index is then built again inside the timed part, so the
    // figure covers both the index and the rows.
    proto::apply(s, fader_delta(s, db));
    state.ResumeTiming();
    const auto index = control_strips::console_index(s);
    ::benchmark::DoNotOptimize(control_strips::controls_of(s, index));
  }
}

// The mounted app functions take no arguments, so they reach the engine and settings through these
// pointers. Rig sets them, and they are valid only while that Rig lives.
connection::Engine* g_engine = nullptr;
settings::SettingsStore* g_settings = nullptr;

vdom::VNode popup_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  return vdom::component(control_strips::members_popup,
                         control_strips::members_popupProps{StripId{kFirstControl}, "VCA 1", [] {}});
}

std::vector<control_strips::Member> bank_members() {
  const auto& s = *g_engine->state.peek();
  // front() needs at least one control strip in the console, which big_console(128, 1) provides.
  return control_strips::controls_of(s).front().members;
}

vdom::VNode bank_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_settings; });
  (void)g_engine->state.get();
  return vdom::component(control_strips::member_bank, control_strips::member_bankProps{bank_members()});
}

struct Rig : bench::EditDesk {
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  // As a member it is destroyed before the EditDesk base, so the page is gone before the engine
  // and loop it uses.
  bench::FakePage fake;
  proto::MixerState mirror;
  // The base is initialised first and takes a copy; only then is s moved into the mirror. Moving
  // it into the base would leave the mirror without the console.
  explicit Rig(proto::MixerState s) : EditDesk(s), mirror(std::move(s)) {
    g_engine = &*engine;
    g_settings = &settings;
  }
};

void MembersPopupPerFaderDelta(::benchmark::State& state) {
  Rig rig(big_console(kChannels, kControls));
  rig.fake.mount(vdom::component(popup_app), rig.loop);
  float db = -10.0f;
  std::size_t ops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto d = fader_delta(rig.mirror, db);
    proto::apply(rig.mirror, d);
    // Resetting on each pass makes patch_ops the cost of the last delta alone, not a running
    // total.
    rig.fake.page->reset_stats();
    state.ResumeTiming();
    rig.conn->delta(d);
    rig.loop.run_ready();
    ops = rig.fake.page->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void MemberBankFaderMove128(::benchmark::State& state) {
  Rig rig(big_console(128, 1));
  rig.fake.mount(vdom::component(bank_app), rig.loop);
  auto& shell = *rig.fake.shell;
  // The fake page gets its geometry from these calls, so they come before the press that starts
  // the drag.
  shell.set_rect(".cv-fader", {0, 0, 40, 240});
  shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
  vdom::wire::EventData d;
  d.client_y = 100;
  d.buttons = 1;
  d.pointer_type = "mouse";
  shell.dispatch(shell.query(".cv-fader").value(), "mousedown", d);
  // The drag overlay appears only after the press has been handled; without this run, value()
  // below would throw on an empty result.
  rig.loop.run_ready();
  const auto overlay = shell.query(".cv-drag-overlay").value();
  std::size_t ops = 0;
  std::uint64_t n = 0;
  for (auto _ : state) {
    rig.fake.page->reset_stats();
    // Alternates between 98 and 99, so each move differs from the one before and from the press at
    // 100.
    d.client_y = 100 - static_cast<double>(++n % 2 + 1);
    shell.dispatch(overlay, "mousemove", d);
    rig.loop.run_ready();
    ops = rig.fake.page->stats().ops;
    state.PauseTiming();
    // Emptied outside the timing, so messages sent by the drag don't pile up over a long run.
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

BENCHMARK(ControlStripsApplyFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ControlsOfPerFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(MembersPopupPerFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(MemberBankFaderMove128)->Unit(::benchmark::kMicrosecond);

}  // namespace
