// The Outputs page: its re-render for one output's level delta at 64 direct outputs and 8
// send strips (µs, patch ops), beside applying that delta to the mirror; and the check of one
// all-faders move (SetSendLevels, 32 pairs, 128 strips) beside one SetConnection check.
#include <benchmark/benchmark.h>

#include <memory>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/app/console/console_modes.hpp"
#include "src/ui/app/console/gesture_marks.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/app/strip/taps.hpp"
#include "src/ui/output_page/page/page.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace {

using namespace ui;
using proto::ConnId;
using proto::StripId;

// The level is held in the send on the source side, which is where `level_delta` and the check
// benchmarks later change it.
proto::Connection send(std::uint32_t id, std::uint32_t from, proto::Dest to, float db) {
  return proto::Connection{ConnId{id}, proto::source::Strip{StripId{from}, proto::send::Post{db}}, std::move(to)};
}

// `strips` plain strips; strip 1 sends to 64 device outputs and through 8 send strips (each
// with one output), or, with `wide`, to 32 of the other strips.
proto::MixerState console(std::uint32_t strips, bool wide) {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev", "Desk"};
  // The 64 outputs match the direct sends made below, one for each channel from 0 to 63.
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 8, .outputs = 64, .block = 64};
  s.layers.emplace_back();
  for (std::uint32_t i = 1; i <= strips; ++i) {
    proto::Strip x;
    x.id = StripId{i};
    x.name = "Ch " + std::to_string(i);
    s.strips.push_back(x);
    s.channel_list.push_back(StripId{i});
  }
  std::uint32_t conn = 1;
  if (wide) {
    // The targets are strips 2 to 33, so `wide` needs at least 33 strips for each connection to
    // end at one that exists.
    for (std::uint32_t i = 2; i <= 33; ++i) s.connections.push_back(send(conn++, 1, proto::dest::Strip{StripId{i}}, -10.0f));
  } else {
    // These come first, so connection ids 1 to 64 sit at indexes 0 to 63. `level_delta` counts on
    // that order.
    for (std::uint16_t ch = 0; ch < 64; ++ch)
      s.connections.push_back(send(conn++, 1, proto::dest::Hw{proto::HwPort{"dev", ch}}, -10.0f));
    for (std::uint32_t k = 0; k < 8; ++k) {
      proto::Strip b;
      // The send strips take the ids straight after the plain ones, 17 to 24 when `strips` is 16.
      // They are marked as belonging to strip 1 and are not entered in `channel_list`.
      b.id = StripId{strips + 1 + k};
      b.send_of = StripId{1};
      s.strips.push_back(b);
      s.connections.push_back(send(conn++, 1, proto::dest::Strip{b.id}, 0.0f));
      // Send strip k goes to output k, which strip 1 also feeds directly, so the first eight
      // outputs have two connections each. With the pair made here for each k, the state holds 64
      // + 16 = 80 connections.
      s.connections.push_back(send(conn++, b.id.value, proto::dest::Hw{proto::HwPort{"dev", static_cast<std::uint16_t>(k)}}, -6.0f));
    }
  }
  // Leaves the next strip id above the highest one used: 26 against 24 for 16 plain strips.
  s.next_id = strips + 10;
  s.next_conn = conn;
  return s;
}

proto::Delta level_delta(const proto::MixerState& s, float db) {
  // Index 10 is connection 11, strip 1's direct send to channel 10 in the state that is not
  // `wide`. The command carries a whole connection, so a copy is taken and only its level changed.
  // `std::get` would throw if the source were not a strip with a Post send.
  auto c = s.connections[10];
  std::get<proto::send::Post>(std::get<proto::source::Strip>(c.from).send).level_db = db;
  return proto::delta_for(s, proto::cmd::SetConnection{c}).delta();
}

// Set by the benchmark before it mounts `page_app`, which takes no arguments and reads them while
// rendering.
connection::Engine* g_engine = nullptr;
settings::SettingsStore* g_settings = nullptr;

vdom::VNode page_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_settings; });
  vdom::use_context_provider<ui::app::console::Modes>([] { return ui::app::console::Modes{}; });
  vdom::use_context_provider<ui::app::console::Gestures>(
      [] { return ui::app::console::Gestures{}; });
  vdom::use_context_provider<ui::app::strip::Popups>([] { return ui::app::strip::Popups{}; });
  vdom::use_context_provider<ui::app::strip::SendFromHome>(
      [] { return ui::app::strip::SendFromHome{}; });
  return vdom::component(output_page::output_page, output_page::output_pageProps{StripId{1}, true});
}

void OutputPageLevelDelta(::benchmark::State& state) {
  // The desk starts from a copy of `model`, and each delta is then applied to `model` as well. The
  // two stay in step, so the next delta is worked out from the state the engine has reached.
  auto model = console(16, false);
  bench::EditDesk desk(model);
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  g_engine = &*desk.engine;
  g_settings = &settings;
  // Declared last of the three, so it is destroyed first, while the desk and settings it uses
  // still exist.
  bench::FakePage fake;
  fake.mount(vdom::component(page_app), desk.loop);
  std::size_t ops = 0;
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    // Steps down by 0.5 dB to -20 and then jumps back to -10. The sends start at -10, so the first
    // value is -10.5, and no delta repeats the level already set.
    db = db > -20.0f ? db - 0.5f : -10.0f;
    auto d = level_delta(model, db);
    proto::apply(model, d);
    fake.page->reset_stats();
    state.ResumeTiming();
    desk.conn->delta(std::move(d));
    desk.loop.run_ready();
    // The flush comes before the count is read, so patches still waiting are included in both the
    // time and `ops`.
    fake.page->flush();
    ops = fake.page->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// Follows the same levels as the page benchmark and times `apply` alone, the base for its ratio.
void OutputPageDeltaApply(::benchmark::State& state) {
  auto model = console(16, false);
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    db = db > -20.0f ? db - 0.5f : -10.0f;
    const auto d = level_delta(model, db);
    state.ResumeTiming();
    proto::apply(model, d);
  }
}

void AllFadersMoveCheck(::benchmark::State& state) {
  const auto s = console(128, true);
  proto::cmd::SetSendLevels levels;
  // Takes every connection of the wide state, 32 in all, from -10 to -4 dB in one command.
  for (const auto& c : s.connections) levels.levels.emplace_back(c.id, -4.0f);
  // The result is not applied, so each iteration checks the same request against the same state.
  for (auto _ : state) ::benchmark::DoNotOptimize(proto::delta_for(s, levels).has_delta());
}

void OneConnectionCheck(::benchmark::State& state) {
  const auto s = console(128, true);
  // The first of the 32 sends, moved to the same -4 dB on the same 128 strips, so the two checks
  // differ in the command and the number of sends it moves.
  auto c = s.connections[0];
  std::get<proto::send::Post>(std::get<proto::source::Strip>(c.from).send).level_db = -4.0f;
  const proto::cmd::SetConnection one{c};
  for (auto _ : state) ::benchmark::DoNotOptimize(proto::delta_for(s, one).has_delta());
}

}  // namespace

BENCHMARK(OutputPageLevelDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(OutputPageDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(AllFadersMoveCheck)->Unit(::benchmark::kMicrosecond);
BENCHMARK(OneConnectionCheck)->Unit(::benchmark::kMicrosecond);
