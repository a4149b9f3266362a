// The page's frame: the perf watch, the empty states, the headline and its advice, the
// counters section and the two header buttons.
#include "src/ui/performance/performance_page.hpp"

#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "src/ui/benchmark/open.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::performance {

using namespace ui::vdom;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

namespace {

// Indexed by the numeric value of the limiting resource, so the entries follow that enum's order,
// and a new enumerator needs an entry both here and in SUB_NAMES. These names stand alone after
// the "·" of the headline; the others complete "limited by …" and so carry articles.
constexpr const char* HEAD_NAMES[] = {"engine", "plugins", "performance cores", "memory",
                                      "the computer"};
constexpr const char* SUB_NAMES[] = {"the engine", "plugins", "the performance cores", "memory",
                                     "the computer"};

// The plug-in advice for the worst strip.
std::string advice(const proto::PerfMeter& perf, const PageMirror* m, proto::StripId id) {
  // Sharing a process with other members takes precedence: such a strip is told to get its own
  // process before any block size is considered.
  for (const auto& p : perf.processes)
    if (p.strip == id && p.members >= 2) return "its own process in Edit \u203a Inserts";
  const std::string bigger = "a bigger plugin block in Edit \u203a Inserts";
  if (!m) return bigger;
  const auto* s = m->strip(id);
  if (!s) return bigger;
  // Without an open device `b` is 0. The range test below keeps that from being a divisor, and
  // keeps 1024 / b from reaching 0 for blocks above 1024.
  const std::uint32_t b = m->open ? m->open->block : 0;
  std::uint32_t e = b;
  if (b >= 1 && b <= 1024) {
    // The strip's own plugin block wins over the mixer's, with 32 as the last resort. It is
    // rounded up to whole device blocks and capped at 1024: 100 at a device block of 64 gives k =
    // 2 and e = 128, while 2048 at 512 gives k = 4, cut to 2, and e = 1024.
    const std::uint32_t p = s->plugin_block.value_or(m->block_size.value_or(32));
    const std::uint32_t k = (p + b - 1) / b;
    e = b * (k == 0 ? 1 : std::min(k, 1024 / b));
  }
  for (const auto& [sid, meas] : m->measured)
    if (sid == id) {
      // A number is named only when the measurement has settled and its suggestion exceeds the
      // block already in effect. With e = 128, a suggestion of 256 is shown, while 128 falls back
      // to the general advice.
      if (meas.suggested && meas.settled && *meas.suggested > e)
        return fmt::format("plugin block {} in Edit \u203a Inserts", *meas.suggested);
      break;
    }
  return bigger;
}

// `engine` is taken by value so that the coroutine frame holds its own copy across the
// suspensions. The loop has no exit, so it lasts as long as the task that runs it.
task::Task<void> watch_perf(connection::Engine engine) {
  // A freshly opened page starts from "Measuring…", whatever was held before.
  engine.perf.set(std::nullopt);
  // The command is repeated every two seconds whatever became of the last one; its result is
  // dropped because the next round sends it again anyway.
  for (;;) {
    (void)engine.send_with(proto::cmd::WatchPerf{}, true);
    co_await task::sleep(std::chrono::seconds(2));
  }
}

}  // namespace

// Builds two lines, each with its own tone: `line` is the state right now, `sub` is the lowest
// point since the counters started plus a hint. A missing device is tested before measuring, and
// neither state sets a tone for the first line.
Header header(const proto::PerfMeter& perf, const PageMirror* m, proto::Thermal thermal) {
  Header h;
  const auto& hr = perf.headroom;
  if (hr.no_device) {
    h.line = "No audio device";
  } else if (hr.measuring) {
    h.line = "Measuring\u2026";
  } else {
    const int fives = in_fives(hr.spare_pct);
    std::string heat;
    if (thermal == proto::Thermal::Serious) heat = " (Mac throttling)";
    if (thermal == proto::Thermal::Critical) heat = " (Mac overheating)";
    h.line = platform::this_computer(fmt::format("{}\u2248 {} % spare \u00b7 {}{}",
                                                 hr.dropouts_recent ? "Dropouts \u00b7 " : "",
                                                 fives, HEAD_NAMES[static_cast<int>(hr.by)], heat));
    // Hot is judged on the figure the line displays and is tested first, so recent dropouts stay
    // hot even with plenty to spare. Warn compares the unrounded percentage with 20, or follows a
    // Serious thermal state.
    if (hr.dropouts_recent || thermal == proto::Thermal::Critical || fives < 6)
      h.line_tone = "hot";
    else if (thermal == proto::Thermal::Serious || hr.spare_pct < 20)
      h.line_tone = "warn";
  }
  // Stands in until the record carries a lowest point. Neither version ends in a full stop,
  // because both branches below add their own.
  std::string lowest = "The worst resource over the last 30 s";
  if (perf.lowest) {
    const auto& [pct, by, at] = *perf.lowest;
    lowest = fmt::format("Lowest since {}: \u2248 {} % at {}, limited by {}",
                         clock(perf.counters.since, "%H:%M"), in_fives(pct), clock(at, "%H:%M"),
                         SUB_NAMES[static_cast<int>(by)]);
  }
  // From 70 % of its plugin time upwards the worst strip is named together with advice; below
  // that, or without lane figures, the line ends in a general caution.
  if (perf.lanes && perf.lanes->window_worst_pct >= 70.0f) {
    const auto id = perf.lanes->worst_strip;
    const auto* s = m ? m->strip(id) : nullptr;
    // The mirror may be absent, lack this strip or hold it without a title; all three cases read
    // "A strip".
    const std::string name = s && !s->title.empty() ? s->title : std::string("A strip");
    h.sub = fmt::format("{}. {} uses {:.0f} % of its plugin time: {}", lowest, name,
                        perf.lanes->window_worst_pct, advice(perf, m, id));
    h.sub_tone = "warn";
  } else {
    h.sub = lowest + ". Plugins that follow the signal, and a hotter evening, can change this";
  }
  return h;
}

void counter_rows(CounterList& list, const std::string& label, const proto::Count& count) {
  // Zero counts are left out here, so an empty list at the end means that no error was counted at
  // all.
  if (count.n == 0) return;
  list.emplace_back(label, fmt::format("{} \u00b7 {}", count.n, clock(count.at, "%H:%M:%S")));
}

// Collects the errors into `list` first and turns them into warning rows afterwards, so that one
// test of the list can tell whether anything went wrong. Order of insertion is order on the page.
VNode counters_section(const proto::PerfMeter& perf, const PageMirror* m) {
  const auto& c = perf.counters;
  CounterList list;
  const auto& e = c.engine;
  counter_rows(list, "Callbacks over the period", e.over_period);
  counter_rows(list, "Late wake-ups", e.late_wakes);
  counter_rows(list, "Engine threads panicked", e.unit_panics);
  counter_rows(list, "Worker stalls", e.pool_stalls);
  counter_rows(list, "Slow engine ticks", e.slow_ticks);
  for (const auto& d : c.devices) {
    // The mirror's name for the device is preferred; the one carried by the record covers a device
    // the mirror can't name.
    const std::string t = (m ? m->device_name(d.id) : std::nullopt).value_or(d.name);
    const auto add = [&](const char* word, const proto::Count& n) {
      counter_rows(list, t + ": " + word, n);
    };
    add("dropped cycles", d.overloads);
    add("underruns", d.underruns);
    add("slips", d.slips);
    add("lost", d.lost);
    add("back", d.back);
    // Only devices that report network counters get these rows.
    if (const auto& n = d.net) {
      add("concealed packets", n->concealed);
      add("late packets", n->late);
      add("duplicate packets", n->dup);
      add("restarts", n->restarts);
      add("rejoins", n->rejoins);
      add("PTP steps", n->ptp_steps);
      add("PTP outliers", n->ptp_outliers);
      add("PTP leader changes", n->leader_changes);
      add("PTP holdovers", n->holdovers);
      add("re-stamps", n->restamps);
      add("late sends", n->tx_late);
      add("send errors", n->tx_errs);
      add("stalls", n->stalls);
      add("missed mixer pieces", n->missed);
    }
  }
  counter_rows(list, "Late chunks", c.strips.late);
  counter_rows(list, "Plugin crashes", c.strips.crashed);
  counter_rows(list, "Plugin hangs", c.strips.hung);
  counter_rows(list, "Plugin restarts", c.strips.restarts);
  for (const auto& r : c.strips.worst) {
    const auto* s = m ? m->strip(r.id) : nullptr;
    // A strip that isn't found keeps its rows under the name in the record, marked "(removed)", or
    // under that mark alone when the record has no name.
    std::string t = s ? s->title : (r.name.empty() ? "(removed)" : r.name + " (removed)");
    counter_rows(list, t + ": crashes", r.crashed);
    counter_rows(list, t + ": hangs", r.hung);
    counter_rows(list, t + ": late", r.late);
  }
  counter_rows(list, "UI connections lost", c.ui_drops);

  std::vector<VNode> rows;
  for (const auto& [label, value] : list) rows.push_back(row(label, value, "warn"));
  // Tested on `list`, not `rows`: glitched loads and the worst callback, added below without a
  // warning tone, don't count as errors and can appear beneath "Nothing went wrong".
  if (list.empty()) rows.push_back(row("Nothing went wrong", "", ""));
  if (c.loading.glitched.n != 0)
    rows.push_back(
        row("Loads",
            fmt::format("{} of {} glitched \u00b7 {} {}", c.loading.glitched.n, c.loading.loads,
                        c.loading.last, clock(c.loading.glitched.at, "%H:%M:%S")),
            ""));
  if (e.worst_callback_us != 0)
    rows.push_back(row(
        "Worst callback",
        fmt::format("{} µs \u00b7 {}", e.worst_callback_us, clock(e.worst_at, "%H:%M:%S")), ""));
  const std::string since = clock(c.since, "%H:%M");
  return section(c.respawned ? "Errors since " + since + ", after the engine restarted"
                             : "Errors since " + since,
                 std::move(rows));
}

VNode performance_page(const performance_pageProps& props) {
  const auto& engine = use_context<connection::Engine>();
  const auto& alerts = use_context<alert::AlertStore>();
  const auto& setup = use_context<benchmark::SetupPopup>();
  platform::Platform* const* platform_ptr = try_use_context<platform::Platform*>();
  platform::Platform* platform = platform_ptr ? *platform_ptr : nullptr;
  // The task and both memos are set up ahead of the early return further down, so renders with and
  // without a record call the same hooks in the same order.
  use_task([&] { return watch_perf(engine); });
  auto thermal = use_memo([engine] {
    const auto* s = engine.keyed->rest();
    return s ? s->thermal : proto::Thermal::Unknown;
  });
  // Empty until the engine's shape is there. The page is drawn all the same, with a null mirror
  // passed on to the sections, which then fall back to other names.
  auto mirror = use_memo([engine]() -> std::optional<PageMirror> {
    const auto* s = engine.keyed->shape();
    if (!s) return std::nullopt;
    return PageMirror::of(*s);
  });

  const auto held = engine.perf.get();
  // `watch_perf` clears the record when it starts, so a page that has just opened comes through
  // here until the first new record arrives.
  if (!held)
    return el("span")
        .cls("cv-strip-empty")
        .child(text(props.connected ? "Measuring\u2026" : "Not connected to the engine"));
  const proto::PerfMeter& perf = *held;
  // `m` points into the memo's value and serves this render only; the click handlers below capture
  // the engine and the stores instead.
  const auto& mo = mirror.get();
  const PageMirror* m = mo ? &*mo : nullptr;
  const auto heat = thermal.get();
  const auto h = header(perf, m, heat);

  auto bench = component(
      default_button,
      default_buttonProps{
          .text = "Benchmark",
          .hint = "How many full processing channels this computer runs safely beside your plugins",
          .fill = true,
          .onclick = [open = setup.open](const Event&) { open.set(true); }});
  auto reset = component(
      default_button,
      default_buttonProps{
          .text = "Reset Counters",
          .fill = true,
          .disabled = !props.connected,
          .onclick = [engine, alerts](const Event&) {
            alerts.show(
                alert::Alert{.title = "Reset the counters?",
                             .content = "The error counts and the lowest headroom start again "
                                        "from now.",
                             .yes = "Reset",
                             .cancel = true},
                [engine](alert::AlertResult r) {
                  if (r == alert::AlertResult::Yes)
                    (void)engine.send_with(proto::cmd::ResetCounters{}, true);
                });
          }});

  const auto pane = [](std::vector<VNode> children) {
    auto scroll = el("div").cls("cv-pane-scroll cv-bar-in-margin");
    for (auto& c : children) scroll.child(std::move(c));
    return el("div").cls("cv-device-pane").child(std::move(scroll));
  };
  // The three columns, left to right: engine and cores, then plugins and memory, then network,
  // links and counters. Each is wrapped by `pane` in a scroll container of its own.
  std::vector<VNode> first, second, third;
  first.push_back(engine_section(perf));
  first.push_back(cpu_section(perf, heat));
  second.push_back(plugins_section(perf, m));
  // The platform may be missing from the context or be null; the memory section then gets no
  // footprint for this process.
  second.push_back(memory_section(perf, platform ? platform->own_footprint() : std::nullopt));
  third.push_back(fragment(network_sections(perf, m)));
  third.push_back(fragment(link_sections(m)));
  third.push_back(counters_section(perf, m));

  return el("div")
      .cls("cv-perf cv-device-pane cv-flat-pane")
      .child(
          el("div")
              .cls("cv-device-grid cv-cols-6 cv-perf-head")
              .child(
                  el("div")
                      .cls("cv-perf-title cv-span-4")
                      .child(
                          el("span").cls("label cv-perf-line " + h.line_tone).child(text(h.line)))
                      .child(el("span").cls("label cv-perf-sub " + h.sub_tone).child(text(h.sub))))
              .child(std::move(bench))
              .child(std::move(reset)))
      .child(el("div")
                 .cls("cv-perf-columns")
                 .child(pane(std::move(first)))
                 .child(pane(std::move(second)))
                 .child(pane(std::move(third))));
}

}  // namespace ui::performance
