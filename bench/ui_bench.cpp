// The UI framework at console size: 256 strip columns rendered from scratch, and one fader
// moved (one column renders again), with the patch operations each produces. The naive
// reference renders every column again for the same change (what a UI without
// per-value subscriptions does); the ratio is printed at the end. Beside them, the same fader
// move applied as a delta to a 256-strip mirror of the console state, which is what the engine
// link does before any of it renders. The strip fader widget alone: one drag move on the fake
// page (the event in, the patch out) beside rendering it from scratch; and the strip icon
// suggestions for 256 strip names. And the bell's open list at its cap of 200 notices: one more
// arriving (the oldest goes) beside rendering the whole list from scratch. The device inputs
// popup on a 128-input device: its first render, and its re-render after one PreampValues
// delta beside that delta's apply on the mirror; and the run question of 64 sends over a
// 128-strip synthetic console (its trial on copies of the mirror) beside 64 plain checks. One
// console-size meter frame through the meter feed's writer beside Boost.JSON (ui_bench_meters.cpp).
// The console topology memo and the outputs page's view of one strip, each worked out again
// for one fader delta on a routed 256-strip console, beside applying that delta; the Recorder
// screen's shown record the same way at 64 and 256 strips, with its growth between them.
// The Settings screen's General view per fader delta on a console of 256 strips (and 64) and
// 200 plug-in bundles, beside applying that delta, with the patch operations a page reading
// the view makes.
// The Delay Groups tab's grids of 16 groups over 8 devices of 64 outputs with the owner map
// beside a search of the groups per cell; the Devices and Groups pages' selector memo per
// fader delta beside applying that delta.
// The strip-file browser over 1,000 and 10,000 nested entries: its first render, entering a
// folder, and an equal list arriving again from the poll (no patch ops), the last two beside
// the first.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "bench/ui_bench_desk.hpp"
#include "src/engine/benchmark/console.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/sessions/state.hpp"
#include "src/ui/app/console/edit_strip.hpp"
#include "src/ui/app/console/outputs.hpp"
#include "src/ui/app/console/topology.hpp"
#include "src/ui/app/stores/top_menus.hpp"
#include "src/ui/bottom_bar/bottom_bar.hpp"
#include "src/ui/connection/fake_transport.hpp"
#include "src/ui/connection/keyed.hpp"
#include "src/ui/connection/link.hpp"
#include "src/ui/connection/notices.hpp"
#include "src/ui/fader/fader.hpp"
#include "src/ui/file_browser/file_browser.hpp"
#include "src/ui/input_page/linked_testing.hpp"
#include "src/ui/inputs_popup/inputs_popup.hpp"
#include "src/ui/notices/notifications.hpp"
#include "src/ui/patch/run.hpp"
#include "src/ui/recorder/parts/parts.hpp"
#include "src/ui/settings_screen/devices_model.hpp"
#include "src/ui/settings_screen/general_view.hpp"
#include "src/ui/settings_screen/groups_model.hpp"
#include "src/ui/strip_icons/strip_icons.hpp"
#include "src/uikit/rx/rx.hpp"
#include "src/uikit/shell/fake/fake_shell.hpp"
#include "src/uikit/task/loop.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace {

using namespace ui;
using namespace ui::vdom;

constexpr int kStrips = 256;

struct StripView {
  std::string name;
  float fader_db = 0;
  bool mute = false;
};
BOOST_DESCRIBE_STRUCT(StripView, (), (name, fader_db, mute))

struct Console {
  std::vector<rx::Store<StripView>> strips;
  rx::Signal<int> everything{0};  // read by every column: the naive reference bumps it
};
Console* g_console = nullptr;

struct columnProps {
  int index = 0;
  rx::Store<StripView> strip;
  Callback<void(int)> onselect;
};
BOOST_DESCRIBE_STRUCT(columnProps, (), (index, strip, onselect))

std::string fixed(double v, int digits) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}
std::string db_text(float db) {
  return fixed(static_cast<double>(db), 1);
}

VNode column(const columnProps& p) {
  g_console->everything.get();
  const auto& name = p.strip.field<&StripView::name>().get();
  const float db = p.strip.field<&StripView::fader_db>().get();
  const bool mute = p.strip.field<&StripView::mute>().get();
  auto on = p.onselect;
  const int index = p.index;
  return el("div")
      .cls("cv-strip")
      .attr("data-cv-strip", std::to_string(p.index))
      .on("click", [on, index](const Event&) { on(index); })
      .child(el("div").cls("cv-name").child(text(name)))
      .child(el("div")
                 .cls("cv-fader")
                 .style("--cv-fill", fixed((static_cast<double>(db) + 90.0) / 100.0, 4))
                 .child(el("div").cls("cv-fader-cap")))
      .child(el("span").cls("cv-readout").child(text(db_text(db))))
      .child(el("button").cls(mute ? "cv-mute toggled" : "cv-mute").child(text("M")))
      .child(
          el("div").cls("cv-meters").child(el("i").cls("cv-meter")).child(el("i").cls("cv-meter")));
}

VNode console_view() {
  auto selected = use_signal<int>(-1);
  VNode row = el("div").cls("cv-console");
  for (int i = 0; i < kStrips; ++i)
    row.child(component(column, columnProps{.index = i,
                                            .strip = g_console->strips[static_cast<std::size_t>(i)],
                                            .onselect = [selected](int s) { selected.set(s); }})
                  .with_key(std::to_string(i)));
  return row;
}

struct Fixture {
  Console console;
  std::size_t bytes = 0;
  std::unique_ptr<Root> root;
  Fixture() {
    for (int i = 0; i < kStrips; ++i)
      console.strips.emplace_back(StripView{"Channel " + std::to_string(i + 1), -10.0f, false});
    g_console = &console;
  }
  void mount() {
    root = std::make_unique<Root>(component(console_view),
                                  [this](std::string line) { bytes += line.size(); });
    root->mount();
  }
};

// Mounting the fixture's tree from nothing, with the patch operations that takes.
template <class F>
void from_scratch(::benchmark::State& state, F& f) {
  std::size_t ops = 0;
  for (auto _ : state) {
    f.mount();
    ops = f.root->stats().ops;
    state.PauseTiming();
    f.root.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void ConsoleFromScratch(::benchmark::State& state) {
  Fixture f;
  from_scratch(state, f);
}

void FaderMove(::benchmark::State& state) {
  Fixture f;
  f.mount();
  float db = -10.0f;
  std::size_t ops = 0, renders = 0;
  for (auto _ : state) {
    db = db > 5.0f ? -10.0f : db + 0.5f;
    f.root->reset_stats();
    f.console.strips[17].field<&StripView::fader_db>().set(db);
    f.root->flush();
    ops = f.root->stats().ops;
    renders = f.root->stats().renders;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
  state.counters["renders"] = static_cast<double>(renders);
}

void NaiveEveryColumnRenders(::benchmark::State& state) {
  Fixture f;
  f.mount();
  float db = -10.0f;
  std::size_t ops = 0, renders = 0;
  for (auto _ : state) {
    db = db > 5.0f ? -10.0f : db + 0.5f;
    f.root->reset_stats();
    rx::batch([&] {
      f.console.strips[17].field<&StripView::fader_db>().set(db);
      f.console.everything.set(0);
    });
    f.root->flush();
    ops = f.root->stats().ops;
    renders = f.root->stats().renders;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
  state.counters["renders"] = static_cast<double>(renders);
}

// 256 strips (or `n`), unrouted.
proto::MixerState console_strips(std::uint32_t n = kStrips) {
  proto::MixerState s;
  for (std::uint32_t i = 0; i < n; ++i) {
    proto::Strip strip;
    strip.id = {i};
    strip.name = "Channel " + std::to_string(i + 1);
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i});
  }
  s.next_id = n;
  return s;
}

// The same strips, each with two sends and two outputs: 1024 connections (4 per strip).
proto::MixerState routed_console(std::uint32_t n = kStrips) {
  auto s = console_strips(n);
  std::uint32_t conn = 0;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = 0; k < 4; ++k) {
      proto::Connection c;
      c.id = {conn++};
      c.from = proto::source::Strip{{i}, proto::send::Post{-10.0f}};
      if (k < 2)
        c.to = proto::dest::Strip{{(i + 1 + k) % n}};
      else
        c.to = proto::dest::Hw{proto::HwPort{"out", static_cast<std::uint16_t>(i * 2 + k - 2)}};
      s.connections.push_back(std::move(c));
    }
  s.next_conn = conn;
  return s;
}

// The engine's delta for one fader move per iteration, made untimed; applying it is timed
// when `time_apply` holds, then `work` runs timed on the state after it.
template <class F>
void per_fader_delta(::benchmark::State& state, proto::MixerState mirror, F work, bool time_apply) {
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    db = db > 5.0f ? -10.0f : db + 0.5f;
    auto outcome = proto::delta_for(mirror, proto::cmd::SetLevels{{17}, db, {}, {}});
    if (!outcome.has_delta()) {
      state.SkipWithError("the fader move was refused");
      break;
    }
    proto::Delta delta = outcome.delta();
    if (time_apply) state.ResumeTiming();
    proto::apply(mirror, delta);
    if (!time_apply) state.ResumeTiming();
    work(mirror);
  }
}

// The mirror's half of a fader move: the engine's delta for it, applied to the state.
void MirrorApplyFaderDelta(::benchmark::State& state) {
  per_fader_delta(state, console_strips(), [](const proto::MixerState&) {}, true);
}

void RoutedApplyFaderDelta(::benchmark::State& state) {
  per_fader_delta(state, routed_console(), [](const proto::MixerState&) {}, true);
}

// The memo's work for a delta: the topology afresh and the equality gate.
void TopologyMemoPerDelta(::benchmark::State& state) {
  auto last = ui::app::console::topology_of(routed_console());
  per_fader_delta(
      state, routed_console(),
      [&](const proto::MixerState& s) {
        auto next = ui::app::console::topology_of(s);
        ::benchmark::DoNotOptimize(next == last);
        last = std::move(next);
      },
      false);
}

// The outputs page memo's work for a delta.
void ViewOfPerDelta(::benchmark::State& state) {
  auto last = ui::app::console::view_of(routed_console(), {17});
  per_fader_delta(
      state, routed_console(),
      [&](const proto::MixerState& s) {
        auto next = ui::app::console::view_of(s, {17});
        ::benchmark::DoNotOptimize(next == last);
        last = std::move(next);
      },
      false);
}

// The Recorder screen's Shown memo for a delta: the record afresh and its equality gate.
void ShownMemoPerDelta(::benchmark::State& state) {
  auto last = ui::recorder::shown_of(nullptr);
  per_fader_delta(state, routed_console(), [&](const proto::MixerState& s) {
    auto next = ui::recorder::shown_of(&s);
    ::benchmark::DoNotOptimize(next == last);
    last = std::move(next);
  }, false);
}

// The same at 64 and 256 strips (4 connections each), beside the delta's apply at that size.
void ShownMemoAt(::benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  auto last = ui::recorder::shown_of(nullptr);
  per_fader_delta(state, routed_console(n), [&](const proto::MixerState& s) {
    auto next = ui::recorder::shown_of(&s);
    ::benchmark::DoNotOptimize(next == last);
    last = std::move(next);
  }, false);
}
void RoutedApplyAt(::benchmark::State& state) {
  per_fader_delta(state, routed_console(static_cast<std::uint32_t>(state.range(0))),
                  [](const proto::MixerState&) {}, true);
}

// The bottom bar's memos for a delta: the latency rows afresh (the latency report with
// them), the health and mute values, and their equality gates.
void BottomBarMemosPerDelta(::benchmark::State& state) {
  const auto rows = [](const proto::MixerState& s) {
    return ui::bottom_bar::latency_rows(s, proto::latency(s));
  };
  auto last = rows(routed_console());
  per_fader_delta(state, routed_console(), [&](const proto::MixerState& s) {
    auto next = rows(s);
    ::benchmark::DoNotOptimize(next == last);
    ::benchmark::DoNotOptimize(std::pair{s.headroom, s.thermal});
    ::benchmark::DoNotOptimize(s.mute_all);
    last = std::move(next);
  }, false);
}

VNode one_fader() {
  return el("div").child(component(fader::strip_fader, fader::strip_faderProps{.value = 0}));
}

// One strip fader on the fake page, its rectangles answered from a table.
struct FaderPage {
  task::ManualLoop loop;
  shell::FakeShell shell;
  std::unique_ptr<Root> root;
  FaderPage() {
    task::set_loop(&loop);
    shell.set_rect(".cv-fader", {0, 0, 40, 240});
    shell.set_rect(".cv-fader-cap", {0, 0, 40, 40});
  }
  ~FaderPage() {
    root.reset();
    task::set_loop(nullptr);
  }
  void mount() {
    root = std::make_unique<Root>(component(one_fader), shell.sink(), &loop);
    shell.connect(*root);
    root->mount();
    loop.run_ready();
  }
};

void StripFaderFromScratch(::benchmark::State& state) {
  std::size_t ops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto page = std::make_unique<FaderPage>();
    state.ResumeTiming();
    page->mount();
    ops = page->root->stats().ops;
    state.PauseTiming();
    page.reset();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void StripFaderDragMove(::benchmark::State& state) {
  FaderPage page;
  page.mount();
  vdom::wire::EventData press;
  press.client_y = 100;
  press.buttons = 1;
  page.shell.dispatch(*page.shell.query(".cv-fader"), "mousedown", press);
  page.loop.run_ready();
  const auto overlay = page.shell.query(".cv-drag-overlay");
  if (!overlay) {
    state.SkipWithError("the drag did not start");
    return;
  }
  vdom::wire::EventData move = press;
  std::size_t ops = 0;
  for (auto _ : state) {
    move.client_y = move.client_y > 150 ? 50 : move.client_y + 1;
    page.root->reset_stats();
    page.shell.dispatch(*overlay, "mousemove", move);
    ops = page.root->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void SuggestFor256Names(::benchmark::State& state) {
  const char* stems[] = {"Kick In", "Snare Top", "Hi Hat", "OH L", "Gtr 2", "Bass DI", "Lead Vox",
                         "SM58", "Keys L", "Click", "Tom 1", "Choir"};
  std::vector<std::string> names;
  for (int i = 0; i < kStrips; ++i)
    names.push_back(std::string(stems[i % 12]) + " " + std::to_string(i / 12 + 1));
  std::size_t found = 0;
  for (auto _ : state) {
    found = 0;
    for (const auto& n : names) found += strip_icons::suggest(n).size();
    ::benchmark::DoNotOptimize(found);
  }
  state.counters["suggestions"] = static_cast<double>(found);
}

struct bell_hostProps {
  notices::Notices list;
  ui::app::stores::TopMenus menus;
  bool operator==(const bell_hostProps& o) const { return list == o.list; }
};
VNode bell_host(const bell_hostProps& p) {
  use_context_provider<notices::Notices>([&] { return p.list; });
  use_context_provider<ui::app::stores::TopMenus>([&] { return p.menus; });
  return component(notices::notifications);
}

// The bell with its list open and full.
struct Bell {
  task::ManualLoop loop;
  bell_hostProps props;
  std::unique_ptr<Root> root;
  Bell() {
    task::set_loop(&loop);
    props.menus.notices.set(true);
    for (std::size_t i = 0; i < notices::kMaxNotices; ++i)
      props.list.offer(notices::kWarning, "Notice number " + std::to_string(i));
  }
  ~Bell() {
    root.reset();
    task::set_loop(nullptr);
  }
  void mount() {
    root = std::make_unique<Root>(component(bell_host, props), [](std::string) {}, &loop);
    root->mount();
    loop.run_ready();
    root->flush();
  }
};

void NoticesFromScratch(::benchmark::State& state) {
  Bell b;
  from_scratch(state, b);
}

void NoticeArrives(::benchmark::State& state) {
  Bell b;
  b.mount();
  std::size_t ops = 0, n = 0;
  for (auto _ : state) {
    b.root->reset_stats();
    b.props.list.offer(notices::kWarning, "Another notice " + std::to_string(n++));
    b.loop.run_ready();
    b.root->flush();
    ops = b.root->stats().ops;
    state.PauseTiming();
    b.loop.advance(notices::kToastFor);  // the toast's timer, outside the measure
    b.root->flush();
    state.ResumeTiming();
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// The inputs popup of a 128-input device on the manual loop, its engine handle fed over a
// fake link.
proto::MixerState big_device() {
  proto::MixerState s;
  s.device = proto::DeviceInfo{"dev:big", "Big Rack"};
  s.device_state = proto::device_state::Open{.rate = 48000, .inputs = 128, .outputs = 2};
  for (std::uint16_t c = 0; c < 128; c += 2)
    s.preamp_values.push_back({proto::HwPort{"dev:big", c}, {.gain_db = 10.0f}});
  return s;
}

struct InputsPopup : input_page::testing::LinkedEngine {
  std::unique_ptr<Root> root;
  proto::MixerState state = big_device();
  InputsPopup() : LinkedEngine(big_device()) {}
  ~InputsPopup() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    root = std::make_unique<Root>(
        component(inputs_popup::inputs_popup, inputs_popup::inputs_popupProps{.device = "dev:big"}),
        [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->scope().provide(inputs_popup::InputsOf{});
    root->mount();
    loop.run_ready();
  }
};

proto::Delta one_more_stored(const proto::MixerState& s, std::uint16_t channel) {
  auto values = s.preamp_values;
  values.push_back({proto::HwPort{"dev:big", channel}, {.gain_db = 3.0f}});
  return proto::Delta{proto::delta::PreampValues{std::move(values)}};
}

void InputsPopupFromScratch(::benchmark::State& state) {
  InputsPopup p;
  from_scratch(state, p);
}

void InputsPopupPreampDelta(::benchmark::State& state) {
  InputsPopup p;
  p.mount();
  std::size_t ops = 0;
  std::uint16_t n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    p.root->reset_stats();
    auto d = one_more_stored(p.state, n);
    n = static_cast<std::uint16_t>(n + 2 < 128 ? n + 2 : 1);
    state.ResumeTiming();
    p.conn->delta(std::move(d));
    p.loop.run_ready();
    p.root->flush();
    ops = p.root->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

void InputsPopupDeltaApply(::benchmark::State& state) {
  InputsPopup p;
  std::uint16_t n = 1;
  for (auto _ : state) {
    state.PauseTiming();
    proto::MixerState s = p.state;
    auto d = one_more_stored(s, n);
    n = static_cast<std::uint16_t>(n + 2 < 128 ? n + 2 : 1);
    state.ResumeTiming();
    proto::apply(s, d);
    ::benchmark::DoNotOptimize(s.preamp_values.size());
  }
}

// A synthetic console of about 128 strips and 64 sends of its inputs into one aux.
struct RunOf64 {
  proto::MixerState state;
  std::vector<proto::Command> sends;
  RunOf64() {
    proto::MixerState base;
    base.device = proto::DeviceInfo{"virtual:desk", "Desk"};
    engine::stress::Layout l;
    l.inputs = 96;
    l.groups = 8;
    l.auxes = 16;
    l.fx = 4;
    l.matrices = 3;
    auto built = engine::stress::build_io(l, base, {0, 2, 62, true}, {});
    if (!built) throw std::runtime_error(built.error());
    state = std::move(*built);
    proto::StripId aux{};
    for (const auto& s : state.strips)
      if (s.name == "Aux 1") aux = s.id;
    for (const auto& s : state.strips) {
      if (sends.size() == 64) break;
      if (s.name.rfind("In ", 0) != 0) continue;
      sends.push_back(proto::cmd::Connect{proto::source::Strip{s.id, proto::send::Post{-90.0f}},
                                          proto::dest::Strip{aux}});
    }
  }
};

void AskRun64(::benchmark::State& state) {
  RunOf64 r;
  for (auto _ : state) {
    auto q = input_page::run_question(r.state, "Send", "64 sends", "Send", r.sends, {});
    ::benchmark::DoNotOptimize(q.first);
  }
  state.counters["strips"] = static_cast<double>(r.state.strips.size());
  state.counters["commands"] = static_cast<double>(r.sends.size());
}

void DeltaFor64(::benchmark::State& state) {
  RunOf64 r;
  for (auto _ : state)
    for (const auto& c : r.sends) {
      auto out = proto::delta_for(r.state, c);
      ::benchmark::DoNotOptimize(out.has_delta());
    }
  state.counters["commands"] = static_cast<double>(r.sends.size());
}

// GCC 12's false -Wmaybe-uninitialized: the variants moved here are whole; it follows the
// move of an alternative they do not hold.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// 256 strips (or `n`) with two plug-ins each from 200 bundles (some for Intel only, some
// failed).
proto::MixerState settings_console(std::uint32_t n = kStrips) {
  proto::MixerState s;
  for (int b = 0; b < 200; ++b) {
    const std::string path = "/usr/lib/vst3/P" + std::to_string(b) + ".vst3";
    proto::ScannedBundle bundle{path, proto::scan_result::Ok{{{"Plugin " + std::to_string(b), "Fx"}}}, b % 10 == 0};
    if (b % 25 == 0) bundle.result = proto::scan_result::Err{"no factory"};
    s.plugin_list.bundles.push_back(std::move(bundle));
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    proto::Strip strip;
    strip.id = {i};
    strip.name = "Channel " + std::to_string(i + 1);
    for (int k = 0; k < 2; ++k)
      strip.inserts.push_back(proto::InsertKind{proto::insert::Vst3{
          .path = "/usr/lib/vst3/P" + std::to_string((i * 2 + k) % 200) + ".vst3",
          .name = "Plugin " + std::to_string((i * 2 + k) % 200)}});
    s.strips.push_back(std::move(strip));
    s.channel_list.push_back({i});
  }
  s.next_id = n;
  return s;
}
#pragma GCC diagnostic pop

proto::Delta fader_delta(const proto::MixerState& mirror, float& db) {
  db = db > 5.0f ? -10.0f : db + 0.5f;
  return proto::delta_for(mirror, proto::cmd::SetLevels{{17}, db, {}, {}}).delta();
}

// Applying one fader delta per iteration, the delta made untimed.
void apply_fader_deltas(::benchmark::State& state, proto::MixerState mirror) {
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto delta = fader_delta(mirror, db);
    state.ResumeTiming();
    proto::apply(mirror, delta);
  }
}

// What a memo does per fader delta: `make` afresh, compared with the last value; the count
// of changed values goes to `counter`.
template <class Make>
void memo_per_fader_delta(::benchmark::State& state, proto::MixerState mirror, Make make,
                          const char* counter) {
  auto last = make(mirror);
  float db = -10.0f;
  std::size_t changed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    proto::apply(mirror, fader_delta(mirror, db));
    state.ResumeTiming();
    auto value = make(mirror);
    changed += !(value == last);
    ::benchmark::DoNotOptimize(value);
  }
  state.counters[counter] = static_cast<double>(changed);
}

void SettingsFaderDeltaApply(::benchmark::State& state) {
  apply_fader_deltas(state, settings_console());
}

// What the page's memo does per delta: the view afresh, compared with the last one.
void SettingsGeneralViewPerFaderDelta(::benchmark::State& state) {
  memo_per_fader_delta(state, settings_console(), settings_screen::general_view, "view_changes");
}

// The same at 64 and 256 strips, beside applying the delta at that size.
void SettingsApplyAt(::benchmark::State& state) {
  apply_fader_deltas(state, settings_console(static_cast<std::uint32_t>(state.range(0))));
}
// What a fader delta costs with the page's memo over the keyed mirror: the delta written
// through the mirror's index, and the view again only when the routes, the device or the
// rest moved (a fader move wakes none of them). Beside SettingsApplyAt, which writes it alone.
void SettingsGeneralAt(::benchmark::State& state) {
  auto first = settings_console(static_cast<std::uint32_t>(state.range(0)));
  float db = -10.0f;
  // The first delta's repair settles the synthetic state and marks it dirty.
  proto::apply(first, fader_delta(first, db));
  rx::Scope scope;
  rx::Signal<std::optional<proto::MixerState>> mirror{std::nullopt};
  connection::Keyed keyed(mirror);
  keyed.snapshot(std::move(first));
  std::size_t worked = 0;
  auto view = rx::memo(&scope, [&] {
    (void)keyed.routes();
    (void)keyed.device();
    ++worked;
    return settings_screen::general_view(*keyed.rest());
  });
  worked = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto d = fader_delta(*mirror.peek(), db);
    state.ResumeTiming();
    keyed.apply(d);
    ::benchmark::DoNotOptimize(view.peek());
  }
  state.counters["view_changes"] = static_cast<double>(worked);
}

rx::Signal<std::optional<proto::MixerState>>* g_mirror = nullptr;

VNode settings_probe() {
  auto mirror = *g_mirror;
  auto view = use_memo([mirror]() -> std::optional<settings_screen::GeneralView> {
    if (!mirror.get()) return std::nullopt;
    return settings_screen::general_view(*mirror.get());
  });
  auto list = el("ul");
  if (const auto& v = view.get())
    for (const auto& row : v->plugins) list.child(el("li").child(text(row.name + " " + row.detail)));
  return list;
}

// A page reading the view: a fader delta renders nothing and sends no patch.
void SettingsPageFaderDelta(::benchmark::State& state) {
  task::ManualLoop loop;
  task::set_loop(&loop);
  rx::Signal<std::optional<proto::MixerState>> mirror{settings_console()};
  g_mirror = &mirror;
  shell::FakeShell shell;
  auto root = std::make_unique<Root>(component(settings_probe), shell.sink(), &loop);
  shell.connect(*root);
  root->mount();
  loop.run_ready();
  root->reset_stats();
  float db = -10.0f;
  for (auto _ : state) {
    state.PauseTiming();
    auto delta = fader_delta(*mirror.peek(), db);
    state.ResumeTiming();
    mirror.update([&](std::optional<proto::MixerState>& m) { proto::apply(*m, delta); });
    root->flush();
  }
  state.counters["patch_ops"] = static_cast<double>(root->stats().ops);
  root.reset();
  task::set_loop(nullptr);
}

// Delay groups: 16 groups over 8 devices of 64 outputs, about 500 outputs in groups.
proto::MixerState groups_console() {
  auto s = settings_console();
  s.device = proto::DeviceInfo{"dev0", "Device 0"};
  s.device_state = proto::device_state::Open{48000, 64, 64, 64};
  for (int d = 1; d < 8; ++d) {
    const std::string id = "dev" + std::to_string(d);
    s.secondaries.push_back(proto::Secondary{{id, "Device " + std::to_string(d)}, proto::Clock::DriftCorrected});
    s.secondary_states.push_back(proto::SecondaryState{id, proto::device_state::Open{48000, 64, 64, 64}, 0, 0});
  }
  for (int g = 0; g < 16; ++g) {
    proto::DelayGroup group;
    group.name = "Group " + std::to_string(g);
    for (int k = 0; k < 32; ++k)
      group.outputs.emplace_back("dev" + std::to_string((g + k) % 8), static_cast<std::uint16_t>((g * 4 + k) % 64));
    s.groups.push_back(std::move(group));
  }
  return s;
}

void GroupViewsOwnerMap(::benchmark::State& state) {
  const auto s = groups_console();
  for (auto _ : state) ::benchmark::DoNotOptimize(settings_screen::group_views(s));
}

// The literal reading: every cell of every group's view searches the groups in order.
void GroupViewsLiteralSearch(::benchmark::State& state) {
  const auto s = groups_console();
  const auto shape = settings_screen::group_views(s);
  for (auto _ : state) {
    std::size_t lit = 0;
    for (std::size_t g = 0; g < s.groups.size(); ++g)
      for (const auto& [label, cells] : shape[g].blocks)
        for (const auto& c : cells) {
          std::optional<std::size_t> owner;
          for (std::size_t k = 0; k < s.groups.size() && !owner; ++k)
            for (const auto& o : s.groups[k].outputs)
              if (o.first == c.device && o.second == c.channel) {
                owner = k;
                break;
              }
          lit += owner == g;
        }
    ::benchmark::DoNotOptimize(lit);
  }
}

// What the Devices and Delay Groups pages' selector memo does per fader delta: the slice
// afresh, compared with the last one; nothing downstream runs.
void DevicesSlicePerFaderDelta(::benchmark::State& state) {
  memo_per_fader_delta(state, groups_console(), settings_screen::device_slice, "slice_changes");
}

void GroupsFaderDeltaApply(::benchmark::State& state) {
  apply_fader_deltas(state, groups_console());
}

// The strip-file browser over a nested list: 10 top folders, each holding files and a
// sub-folder of more files, `n` entries in all.
std::vector<file_browser::Entry> nested_entries(std::size_t n) {
  std::vector<file_browser::Entry> out;
  for (std::size_t d = 0; d < 10; ++d) {
    const std::string top = "folder " + std::to_string(d);
    out.push_back({.path = top, .folder = true});
    out.push_back({.path = top + "/deeper", .folder = true});
  }
  for (std::size_t i = 0; out.size() < n; ++i) {
    const std::string top = "folder " + std::to_string(i % 10);
    out.push_back({.path = (i % 2 ? top : top + "/deeper") + "/strip " + std::to_string(i),
                   .sub = "Mono \u00b7 2 plugins"});
  }
  return out;
}

struct browser_appProps {
  rx::Signal<std::vector<file_browser::Entry>> entries;
  rx::Signal<std::string> folder;
  rx::Signal<std::optional<std::string>> pick;
};
BOOST_DESCRIBE_STRUCT(browser_appProps, (), (entries, folder, pick))

VNode browser_app(const browser_appProps& p) {
  return component(file_browser::file_browser,
                   file_browser::file_browserProps{.inline_ = true,
                                                   .list = proto::FileList::Strips,
                                                   .entries = p.entries.get(),
                                                   .folder = p.folder,
                                                   .pick = p.pick,
                                                   .noun = "strip file",
                                                   .icon = shared_ui::icons::EQ});
}

struct Browser : input_page::testing::LinkedEngine {
  std::unique_ptr<Root> root;
  browser_appProps props;
  explicit Browser(std::size_t n)
      : LinkedEngine(proto::MixerState{}),
        props{rx::Signal<std::vector<file_browser::Entry>>(nested_entries(n)), rx::Signal<std::string>(""),
              rx::Signal<std::optional<std::string>>(std::nullopt)} {}
  ~Browser() {
    root.reset();
    loop.run_ready();
  }
  void mount() {
    props.folder.set("");
    root = std::make_unique<Root>(component(browser_app, props), [](std::string) {}, &loop);
    root->scope().provide(*engine);
    root->mount();
    loop.run_ready();
  }
};

void BrowserFirstRender(::benchmark::State& state) {
  Browser b(static_cast<std::size_t>(state.range(0)));
  from_scratch(state, b);
}

void BrowserEnterFolder(::benchmark::State& state) {
  Browser b(static_cast<std::size_t>(state.range(0)));
  b.mount();
  std::size_t ops = 0;
  bool in = false;
  for (auto _ : state) {
    b.root->reset_stats();
    in = !in;
    b.props.folder.set(in ? "folder 3" : "");
    b.loop.run_ready();
    b.root->flush();
    ops = b.root->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

// The poll's answer: an equal list arrives again.
void BrowserRefreshUnchanged(::benchmark::State& state) {
  Browser b(static_cast<std::size_t>(state.range(0)));
  b.mount();
  std::size_t ops = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto same = b.props.entries.peek();
    b.root->reset_stats();
    state.ResumeTiming();
    b.props.entries.set(std::move(same));
    b.loop.run_ready();
    b.root->flush();
    ops = b.root->stats().ops;
  }
  state.counters["patch_ops"] = static_cast<double>(ops);
}

BENCHMARK(ConsoleFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(StripFaderFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(StripFaderDragMove)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SuggestFor256Names)->Unit(::benchmark::kMicrosecond);
BENCHMARK(MirrorApplyFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(FaderMove)->Unit(::benchmark::kMicrosecond);
BENCHMARK(NaiveEveryColumnRenders)->Unit(::benchmark::kMicrosecond);
BENCHMARK(NoticesFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(NoticeArrives)->Unit(::benchmark::kMicrosecond);
BENCHMARK(InputsPopupFromScratch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(InputsPopupPreampDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(InputsPopupDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(AskRun64)->Unit(::benchmark::kMillisecond);
BENCHMARK(DeltaFor64)->Unit(::benchmark::kMillisecond);
BENCHMARK(RoutedApplyFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BottomBarMemosPerDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(TopologyMemoPerDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ShownMemoPerDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ShownMemoAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(RoutedApplyAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(ViewOfPerDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SettingsFaderDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SettingsGeneralViewPerFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SettingsPageFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SettingsApplyAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(SettingsGeneralAt)->Arg(64)->Arg(256)->Unit(::benchmark::kMicrosecond);
BENCHMARK(GroupViewsOwnerMap)->Unit(::benchmark::kMicrosecond);
BENCHMARK(GroupViewsLiteralSearch)->Unit(::benchmark::kMicrosecond);
BENCHMARK(GroupsFaderDeltaApply)->Unit(::benchmark::kMicrosecond);
BENCHMARK(DevicesSlicePerFaderDelta)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BrowserFirstRender)->Arg(1000)->Arg(10000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BrowserEnterFolder)->Arg(1000)->Arg(10000)->Unit(::benchmark::kMicrosecond);
BENCHMARK(BrowserRefreshUnchanged)->Arg(1000)->Arg(10000)->Unit(::benchmark::kMicrosecond);

// The strip-edit helper on the 256-strip console: 10,000 level edits (SetLevels) and 10,000
// EQ edits (whole strips) per iteration through `edit_strip`, beside `delta_for` of the same
// commands; the ratio is the helper's own cost.
constexpr int kEdits = 10000;

using bench::EditDesk;

float edit_level(int i) { return static_cast<float>(i % 40) * -0.5f - 1.0f; }
proto::StripId edit_target(int i) { return {static_cast<std::uint32_t>(i % kStrips)}; }
void level_edit(proto::Strip& s, int i) { s.fader_db = edit_level(i); }
void eq_edit(proto::Strip& s, int i) { s.section.eq.bands[0].gain_db = edit_level(i); }

template <void (*Edit)(proto::Strip&, int)>
void EditStrip(::benchmark::State& state) {
  EditDesk d(console_strips());
  for (auto _ : state) {
    for (int i = 0; i < kEdits; ++i)
      ::benchmark::DoNotOptimize(ui::app::console::edit_strip(
          *d.engine, edit_target(i), [i](proto::Strip& s) { Edit(s, i); }));
    // What was queued goes out untimed.
    state.PauseTiming();
    d.loop.run_ready();
    d.conn->sent.clear();
    state.ResumeTiming();
  }
  state.counters["us_per_call"] = ::benchmark::Counter(
      kEdits * 1e-6, ::benchmark::Counter::kIsIterationInvariantRate | ::benchmark::Counter::kInvert);
}

template <void (*Edit)(proto::Strip&, int)>
void DeltaFor(::benchmark::State& state) {
  const auto mirror = console_strips();
  for (auto _ : state)
    for (int i = 0; i < kEdits; ++i) {
      const auto& before = mirror.strips[edit_target(i).value];
      auto after = before;
      Edit(after, i);
      const proto::Command c = Edit == level_edit
                                   ? proto::Command{proto::cmd::SetLevels{before.id, after.fader_db, {}, {}}}
                                   : proto::Command{proto::cmd::SetStrip{std::move(after)}};
      ::benchmark::DoNotOptimize(proto::delta_for(mirror, c).has_delta());
    }
}

void EditStripLevels(::benchmark::State& state) { EditStrip<level_edit>(state); }
void DeltaForLevels(::benchmark::State& state) { DeltaFor<level_edit>(state); }
void EditStripEq(::benchmark::State& state) { EditStrip<eq_edit>(state); }
void DeltaForEq(::benchmark::State& state) { DeltaFor<eq_edit>(state); }
BENCHMARK(EditStripLevels)->Unit(::benchmark::kMillisecond);
BENCHMARK(DeltaForLevels)->Unit(::benchmark::kMillisecond);
BENCHMARK(EditStripEq)->Unit(::benchmark::kMillisecond);
BENCHMARK(DeltaForEq)->Unit(::benchmark::kMillisecond);

// The machine's one-minute load average, said beside the goals.
double load1() {
  double load = 0;
  if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}
double g_load_from = 0;

// The per-delta goals, said as pass or short beside their rows (never a failing test): a
// layer switch at 256 strips within 4 ms, Settings › General within 20 µs of one unrelated
// fader delta at 256 strips, and one value change in a 2,000-parameter list one render.
void say_goals(ratios::Figures& f) {
  const auto say = [&](const std::string& what, bool pass) {
    std::printf("goal %s: %s, load %.2f-%.2f\n", what.c_str(), pass ? "pass" : "short", g_load_from,
                load1());
  };
  const auto ratio = [&](const std::string& a, const std::string& b) {
    return f.has(a) && f.has(b) && f.real.at(b) > 0 ? f.real.at(a) / f.real.at(b) : 0.0;
  };
  char buf[200];
  if (f.has("ConsoleLayerSwitchAt/256")) {
    const double ms = f.real["ConsoleLayerSwitchAt/256"] / 1000;
    std::snprintf(buf, sizeof buf, "layer switch at 256 strips %.2f ms, %.0f x the apply (<= 4 ms)",
                  ms, ratio("ConsoleLayerSwitchAt/256", "ConsoleApplyAt/256"));
    say(buf, ms <= 4);
  }
  if (f.has("SettingsGeneralAt/256")) {
    const double us = f.real["SettingsGeneralAt/256"];
    std::snprintf(buf, sizeof buf,
                  "Settings › General at 256 strips %.2f us per fader delta, %.2f x the apply "
                  "(<= 20 us)",
                  us, ratio("SettingsGeneralAt/256", "SettingsApplyAt/256"));
    say(buf, us <= 20);
  }
  if (f.has("ParamList2000ValueDelta")) {
    const double renders = f.counters["ParamList2000ValueDelta"]["renders"];
    std::snprintf(buf, sizeof buf,
                  "one value in a 2000-parameter list %.2f renders, %.2f x the apply (<= 1 render)",
                  renders, ratio("ParamList2000ValueDelta", "ParamList2000MirrorApply"));
    say(buf, renders <= 1);
  }
}

// Each figure against its reference.
void lines(ratios::Figures& f) {
  ratios::as_fast(f, "FaderMove", "NaiveEveryColumnRenders");
  ratios::as_fast(f, "StripFaderDragMove", "StripFaderFromScratch");
  ratios::as_fast(f, "AutomixWeightMove", "AutomixBankFromScratch");
  ratios::as_fast(f, "KeyboardTypeOne", "KeyboardFromScratch");
  ratios::as_fast(f, "NoticeArrives", "NoticesFromScratch");
  ratios::as_fast(f, "InputsPopupPreampDelta", "InputsPopupFromScratch");
  if (f.has("AskRun64") && f.has("DeltaFor64") && f.real["DeltaFor64"] > 0)
    std::printf("AskRun64 takes %.2f x as long as DeltaFor64\n",
                f.real["AskRun64"] / f.real["DeltaFor64"]);
  ratios::as_fast(f, "MeterFrameWriter", "MeterFrameBoostJson");
  for (const char* n : {"1000", "10000"}) {
    const std::string first = std::string("BrowserFirstRender/") + n;
    for (const char* row : {"BrowserEnterFolder/", "BrowserRefreshUnchanged/"})
      ratios::takes(f, row + std::string(n), first);
  }
  for (const char* row : {"TopologyMemoPerDelta", "ViewOfPerDelta", "ShownMemoPerDelta"})
    ratios::takes(f, row, "RoutedApplyFaderDelta");
  for (const char* n : {"64", "256"})
    ratios::takes(f, std::string("ShownMemoAt/") + n, std::string("RoutedApplyAt/") + n);
  ratios::takes(f, "ShownMemoAt/256", "ShownMemoAt/64");
  ratios::as_fast(f, "RecorderMetersFrame", "RecorderFromScratch");
  ratios::takes(f, "TakesListOneAdded", "TakesListFromScratch");
  for (const char* px : {"300", "1200", "4000"})
    ratios::takes(f, std::string("WaveOutline/") + px, "PeakMinScan");
  for (const auto& [row, base] : {std::pair{"EditStripLevels", "DeltaForLevels"},
                                  std::pair{"EditStripEq", "DeltaForEq"},
                                  std::pair{"CopyTemplatePreview", "CopyOfState/256"},
                                  std::pair{"CopyTemplatePerFaderDelta/64", "CopyOfState/64"},
                                  std::pair{"CopyTemplatePerFaderDelta/256", "CopyOfState/256"},
                                  std::pair{"StripPageKeystroke", "StripPageFromScratch"},
                                  std::pair{"AutomixGainPass", "AutomixFrameDecode"},
                                  std::pair{"ParamList2000ValueDelta", "ParamList2000FromScratch"},
                                  std::pair{"ParamList2000ValueDelta", "ParamList2000MirrorApply"},
                                  std::pair{"PartialTileClick", "PartialFirstRender"},
                                  std::pair{"PeekSession/5", "PeekSnapshot/5"},
                                  std::pair{"PeekSession/50", "PeekSnapshot/50"}})
    ratios::takes(f, row, base);
  for (const auto& [row, base] : {std::pair{"StockShelfPath", "StockShelfBareLoop"},
                                  std::pair{"StockEqPoints", "StockEqBareResponse"}})
    ratios::takes(f, row, base);
  ratios::takes(f, "SettingsGeneralViewPerFaderDelta", "SettingsFaderDeltaApply");
  for (const char* n : {"64", "256"})
    ratios::takes(f, std::string("SettingsGeneralAt/") + n, std::string("SettingsApplyAt/") + n);
  ratios::takes(f, "SettingsGeneralAt/256", "SettingsGeneralAt/64");
  ratios::as_fast(f, "GroupViewsOwnerMap", "GroupViewsLiteralSearch");
  for (const char* n : {"256", "1024", "2048"})
    ratios::takes(f, std::string("LayoutStripsFaderDelta/") + n,
                  std::string("LayoutStripsMirrorApply/") + n);
  for (const char* row : {"ConsolePageFirstRender", "ConsolePageFaderDelta", "ConsolePageLayerSwitch"})
    ratios::takes(f, row, "ConsolePageApplyFaderDelta");
  for (const char* n : {"64", "256"})
    ratios::takes(f, std::string("ConsoleLayerSwitchAt/") + n, std::string("ConsoleApplyAt/") + n);
  ratios::takes(f, "ConsoleLayerSwitchAt/256", "ConsoleLayerSwitchAt/64");
  for (const char* row : {"OrderRowsMoveSameTarget", "OrderRowsMoveNewTarget"})
    ratios::takes(f, row, "OrderRowsFromScratch");
  ratios::takes(f, "PickerPerKeystroke5000", "PickerCachedLabels5000");
  ratios::takes(f, "SoftLooksAndKnobsPerFaderDelta", "SoftApplyFaderDelta");
  for (const char* row : {"ControlsOfPerFaderDelta", "MembersPopupPerFaderDelta"})
    ratios::takes(f, row, "ControlStripsApplyFaderDelta");
  ratios::takes(f, "DevicesSlicePerFaderDelta", "GroupsFaderDeltaApply");
  say_goals(f);
}

}  // namespace

int main(int argc, char** argv) {
  ::benchmark::Initialize(&argc, argv);
  if (::benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  g_load_from = load1();
  ratios::Reporter reporter(lines);
  ::benchmark::RunSpecifiedBenchmarks(&reporter);
  ::benchmark::Shutdown();
  return 0;
}
