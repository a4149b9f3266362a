// The Strip page: the Copy Template preview on a 256-strip console at a count of 16 beside one
// copy of the same state (the preview copies it once and applies two deltas per changing
// channel); one keystroke in the name field (the edit, its check and the page's re-render,
// with its patch operations) beside rendering the page from nothing. And the open popup's
// work per fader delta of another strip beside the same copy, at 64 and 256 strips.
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/ui_bench_desk.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/settings/store.hpp"
#include "src/ui/connection/keyed.hpp"
#include "src/ui/strip_page/copy_popup.hpp"
#include "src/ui/strip_page/strip_editor.hpp"
#include "src/ui/strip_page/strip_head.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"

namespace {

using namespace ui;
using proto::StripId;

constexpr std::uint32_t kStrips = 256;

// 16 layers of 16 channels; templates Drums → Vox; every fourth channel in Vox, the first in
// Drums, so the copy of Drums over the next 16 places makes 12 channels join and route.
proto::MixerState template_console(std::uint32_t n = kStrips) {
  proto::MixerState s;
  s.templates = {proto::Template{.id = 1, .name = "Drums", .auto_to = {2}},
                 proto::Template{.id = 2, .name = "Vox"}};
  for (std::uint32_t i = 0; i < n; ++i) {
    proto::Strip strip;
    strip.id = {i + 1};
    strip.name = "Channel " + std::to_string(i + 1);
    if (i % 4 == 3) strip.template_ = 2;
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i + 1});
    if (i % 16 == 0) s.layers.push_back(proto::Layer{});
    s.layers.back().slots.push_back(StripId{i + 1});
  }
  s.strips[0].template_ = 1;
  s.next_id = n + 1;
  return s;
}

void CopyTemplatePreview(::benchmark::State& state) {
  const auto s = template_console();
  std::size_t added = 0;
  for (auto _ : state) {
    const auto p = edit::template_preview(s, std::nullopt, 0, StripId{1}, 16);
    added = p->added;
    ::benchmark::DoNotOptimize(added);
  }
  state.counters["added"] = static_cast<double>(added);
}

// What the open popup's memo costs per fader delta of another strip over the keyed mirror:
// the delta written through the mirror's index, and the preview again only when something
// beyond a fader level or pan moved (a fader move leaves it).
void CopyTemplatePerFaderDelta(::benchmark::State& state) {
  auto start = template_console(static_cast<std::uint32_t>(state.range(0)));
  // The first delta's repair settles the synthetic state and marks it dirty.
  auto first = proto::delta_for(start, proto::cmd::SetLevels{StripId{40}, -20.0f, {}, {}});
  proto::apply(start, first.delta());
  rx::Scope scope;
  rx::Signal<std::optional<proto::MixerState>> mirror{std::nullopt};
  connection::Keyed keyed(mirror);
  keyed.snapshot(std::move(start));
  std::size_t worked = 0;
  auto preview = rx::memo(&scope, [&] {
    ++worked;
    return edit::template_preview(*keyed.shape(), std::nullopt, 0, StripId{1}, 16);
  });
  worked = 0;
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    db = db > 5.0f ? -10.0f : db + 0.5f;
    auto move = proto::delta_for(*mirror.peek(), proto::cmd::SetLevels{StripId{40}, db, {}, {}});
    state.ResumeTiming();
    keyed.apply(move.delta());
    ::benchmark::DoNotOptimize(preview.peek());
  }
  state.counters["previews"] = static_cast<double>(worked);
}

void CopyOfState(::benchmark::State& state) {
  const auto s = template_console(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    proto::MixerState copy = s;
    ::benchmark::DoNotOptimize(copy.strips.data());
  }
}

// The page of strip 1 on the fake page, against a mirrored engine on the manual loop.
connection::Engine* g_engine = nullptr;
settings::SettingsStore* g_settings = nullptr;
alert::AlertStore* g_alerts = nullptr;

vdom::VNode page_app() {
  vdom::use_context_provider<connection::Engine>([] { return *g_engine; });
  vdom::use_context_provider<settings::SettingsStore>([] { return *g_settings; });
  vdom::use_context_provider<alert::AlertStore>([] { return *g_alerts; });
  vdom::use_context_provider<edit::CopyPopups>([] { return edit::CopyPopups{}; });
  return vdom::component(edit::strip_editor, edit::strip_editorProps{StripId{1}});
}

// The desk with the page mounted on a fake page of its own.
struct PageRig : bench::EditDesk {
  settings::SettingsStore settings{settings::Settings{}, [](const settings::Settings&) {}};
  bench::FakePage fake;
  std::unique_ptr<shell::FakeShell>& shell = fake.shell;
  std::unique_ptr<vdom::Root>& page = fake.page;
  PageRig() : EditDesk(template_console()) {
    g_engine = &*engine;
    g_settings = &settings;
    g_alerts = &*alerts;
  }
  void mount() { fake.mount(vdom::component(page_app), loop); }
};

void StripPageFromScratch(::benchmark::State& state) {
  PageRig rig;
  std::size_t ops = 0;
  for (auto _ : state) {
    rig.mount();
    ops = rig.page->stats().ops;
    state.PauseTiming();
    rig.fake.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void StripPageKeystroke(::benchmark::State& state) {
  PageRig rig;
  rig.mount();
  std::size_t ops = 0, n = 0;
  for (auto _ : state) {
    rig.page->reset_stats();
    rig.shell->input(".cv-pick-field.cv-span-4 input", (n++ % 2) ? "Channel 1x" : "Channel 1");
    rig.loop.run_ready();
    ops = rig.page->stats().ops;
    state.PauseTiming();
    rig.conn->sent.clear();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

BENCHMARK(CopyTemplatePreview)->Unit(::benchmark::kMicrosecond);
BENCHMARK(CopyTemplatePerFaderDelta)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(CopyOfState)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(StripPageFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(StripPageKeystroke)->Unit(::benchmark::kMicrosecond);

}  // namespace
