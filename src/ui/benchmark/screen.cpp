// The run screen over the console while a benchmark or soak runs, and the soak clock.
#include <chrono>

#include <fmt/format.h>

#include "shared-ui/src/components/button/button.hpp"
#include "shared-ui/src/count_text.hpp"
#include "src/ui/benchmark/benchmark.hpp"
#include "src/ui/benchmark/presentation.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/platform/platform.hpp"
#include "src/uikit/task/task.hpp"
#include "src/uikit/vdom/hooks.hpp"

namespace ui::benchmark {

using namespace ui::vdom;
using performance::row;
using performance::section;
using shared_ui::components::button::default_button;
using shared_ui::components::button::default_buttonProps;

// A negative time would turn into a huge number in the cast (-1 becomes 2^64 - 1), so it counts as
// zero.
std::uint64_t unix_now() {
  const auto s = performance::wall_seconds();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

namespace {

// Never returns by itself; the hook that starts it ends it. The signal is taken by value so the
// coroutine keeps its own handle across the sleeps. Each tick reads the wall clock anew and does
// not add one, so a late wake-up leaves no lasting error.
task::Task<void> tick(rx::Signal<std::uint64_t> clock) {
  for (;;) {
    co_await task::sleep(std::chrono::seconds(1));
    clock.set(unix_now());
  }
}

// The clock signal and the task that moves it on once a second while mounted.
rx::Signal<std::uint64_t> use_clock() {
  // Starts at the present time, so the first render is right without waiting for the first tick.
  auto clock = use_signal(unix_now());
  use_task([&] { return tick(clock); });
  return clock;
}

// Guards the unsigned subtraction. With now at 100 and since at 130 the plain difference would
// wrap to a huge value; this gives 0, as after a wall clock set back.
std::uint64_t since_or_zero(std::uint64_t now, std::uint64_t since) {
  return now > since ? now - since : 0;
}

// Each pane gets a scroller of its own, so a long list of events on the right moves without the
// left column.
VNode columns(std::vector<VNode> left, std::vector<VNode> right) {
  const auto pane = [](const char* cls, std::vector<VNode> items) {
    auto scroll = el("div").cls("cv-pane-scroll cv-bar-in-margin");
    for (auto& n : items) scroll.child(std::move(n));
    return el("div").cls(cls).child(std::move(scroll));
  };
  return el("div")
      .cls("cv-perf-columns")
      .child(pane("cv-device-pane cv-span-2", std::move(left)))
      .child(pane("cv-device-pane", std::move(right)));
}

}  // namespace

// A component with its own clock. In a soak benchmark_screen never reads its clock signal, so the
// tick redraws this section and not the event lists and timeline.
VNode soak_clock(const soak_clockProps& p) {
  const auto clock = use_clock();
  std::vector<VNode> rows;
  if (p.session) rows.push_back(row("Session", *p.session, ""));
  // Zero stands for a soak that has not begun: it shows the full length asked and no running time.
  if (p.since != 0) {
    const auto elapsed = since_or_zero(clock.get(), p.since);
    rows.push_back(row("Elapsed", hms(elapsed), ""));
    // The strict comparison keeps the subtraction from wrapping. Of 3600 seconds, 3599 elapsed
    // leaves "0:00:01"; at 3600 and beyond the text changes.
    rows.push_back(row(
        "Remaining",
        elapsed < p.secs_asked ? hms(p.secs_asked - elapsed) : "Finishing (the last takes)", ""));
  } else {
    rows.push_back(row("Elapsed", "Not started", ""));
    rows.push_back(row("Remaining", hms(p.secs_asked), ""));
  }
  rows.push_back(row("Outputs", "Silent until it ends", ""));
  return section("Soak", std::move(rows));
}

VNode benchmark_screen() {
  const auto& engine = use_context<connection::Engine>();
  // Empty without a state or a connected link, so a lost connection takes the screen down even if
  // the last known record still has a run.
  auto run = use_memo([engine]() -> std::optional<proto::BenchRun> {
    const auto* s = engine.keyed->rest();
    if (!s || !std::holds_alternative<connection::link::Connected>(engine.link.get()))
      return std::nullopt;
    return s->benchmark.run;
  });
  auto rig = use_memo([engine] {
    const auto* s = engine.keyed->shape();
    return s ? runs_on(*s) : std::vector<Plain>{};
  });
  const auto clock = use_clock();
  const auto& alerts = use_context<alert::AlertStore>();

  const auto& r = run.get();
  // Past this line r is set, and the references into it below hold for this render only. The stop
  // handler therefore captures the memo and not r.
  if (!r) return placeholder();
  const auto& spec = r->spec;
  const bool soak = spec.mode == proto::BenchMode::Soak;
  // A soak record's count goes before the run's own: with 24 in the run and 16 in the record the
  // title says 16 channels.
  const std::string subject = soak && spec.soak_session
                                  ? std::string("this session")
                                  : shared_ui::count_text(r->soak ? r->soak->k : r->k, "channel");
  std::string title;
  // No default case: a phase added to the enum without a case here would show an empty title.
  switch (r->phase) {
    case proto::BenchPhase::Preparing:
      title = "Keeping your session, silencing the outputs";
      break;
    case proto::BenchPhase::Loading:
      title = "Loading " + subject;
      break;
    case proto::BenchPhase::Settling:
      title = "Settling " + subject;
      break;
    case proto::BenchPhase::Measuring:
      title = "Measuring " + subject;
      break;
    case proto::BenchPhase::Confirming:
      title = "Confirming " + subject + " for " +
              (spec.mode == proto::BenchMode::Long ? "10:00" : "1:00");
      break;
    case proto::BenchPhase::Soaking:
      title = "Soaking " + subject;
      break;
    case proto::BenchPhase::Restoring:
      title = "Bringing your session back";
      break;
  }
  const bool finishing = r->phase == proto::BenchPhase::Restoring;
  // Looks at the run when clicked, not as it was drawn, and peeks because a handler has nothing to
  // subscribe.
  auto stop = [engine, alerts, run](const Event&) {
    const auto& now = run.peek();
    // Only a soak that has begun has a record worth asking about. A benchmark, or a soak still
    // loading, is cancelled at once.
    if (now && now->soak && now->soak->since != 0) {
      const auto& k = *now->soak;
      // Capped because the last takes can run past the length asked: 7290 seconds of 7200 reads
      // "2:00:00 of 2:00:00".
      const auto elapsed =
          std::min<std::uint64_t>(since_or_zero(unix_now(), k.since), k.secs_asked);
      alerts.show(alert::Alert{.title = "Stop the soak?",
                               .content = "About " + hms(elapsed) + " of " + hms(k.secs_asked) +
                                          " done. Its record so far is kept.",
                               .yes = "Stop",
                               .no = "Keep going"},
                  [engine](alert::AlertResult a) {
                    // The run can end while the question is up, so it is checked again before
                    // anything is sent.
                    if (a == alert::AlertResult::Yes && running(engine))
                      (void)engine.send_with(proto::cmd::CancelBenchmark{}, true);
                  });
      return;
    }
    (void)engine.send_with(proto::cmd::CancelBenchmark{}, true);
  };

  std::vector<VNode> left, right;
  if (!soak) {
    const auto elapsed = since_or_zero(clock.get(), r->started);
    left.push_back(section(
        "Benchmark",
        plain_rows(
            {{"Step", std::to_string(r->step)},
             {"Held so far", r->best ? shared_ui::count_text(*r->best, "channel") : "None yet"},
             {"Elapsed", ms(elapsed)},
             {"Outputs", "Silent until it ends"}})));
    left.push_back(section("Beside the channels", plain_rows(plugin_rows(spec.plugins))));
    left.push_back(section("Runs on", plain_rows(rig.get())));
    std::vector<Marked> tried;
    for (const auto& t : r->tried) {
      std::string v = t.held ? "Held" : "Failed";
      // Depends on the order of the Thermal values: Fair and hotter are added to the text. The
      // heat does not mark the row; only a failed count does.
      if (t.thermal >= proto::Thermal::Fair)
        v = platform::this_computer(v + " \u00b7 Mac " + thermal_name(t.thermal));
      tried.push_back({shared_ui::count_text(t.count, "channel"), v, t.held ? "" : "warn"});
    }
    if (tried.empty()) tried.push_back({"None yet", "", ""});
    right.push_back(section("Counts tried", rows3(tried)));
  } else {
    // Points into the memo's value, and is null until the engine has made a soak record. Each
    // section below has a text for that case.
    const proto::BenchSoak* k = r->soak ? &*r->soak : nullptr;
    left.push_back(component(soak_clock, k ? soak_clockProps{k->session, k->since, k->secs_asked}
                                           : soak_clockProps{std::nullopt, 0, spec.soak_secs}));
    left.push_back(
        section("Events so far", k ? rows3(total_rows(*k)) : rows3({{"Events", "None", ""}})));
    if (k && !k->snaps.empty()) {
      const auto& s = k->snaps.back();
      std::vector<Marked> snap;
      // The text stops at zero but the mark tests the raw value: -3 shows "0 %" with a warning, 19
      // warns, 20 does not.
      snap.push_back({"Spare", fmt::format("{} %", std::max<int>(s.stats.spare_pct, 0)),
                      s.stats.spare_pct < 20 ? "warn" : ""});
      snap.push_back(
          {"Mixer p99", fmt::format("{:.0f} % of its period", s.stats.engine_p99_pct), ""});
      if (s.memory) {
        const auto e = s.memory->engine, pl = s.memory->plugins;
        // Compares before adding, so the check itself cannot overflow. A sum too large for 64 bits
        // stays at the maximum and does not wrap to a small figure.
        const std::uint64_t sum = e > UINT64_MAX - pl ? UINT64_MAX : e + pl;
        snap.push_back({"Memory, engine and plugins", performance::memory_text(sum), ""});
      }
      snap.push_back({"Temperature", thermal_name(s.stats.thermal),
                      s.stats.thermal >= proto::Thermal::Serious ? "warn" : ""});
      left.push_back(section("Last snapshot, at " + hms(s.secs), rows3(snap)));
    } else {
      left.push_back(section("Last snapshot", rows3({{"None yet", "", ""}})));
    }
    left.push_back(
        section("Beside the channels", plain_rows(beside_of(spec.plugins, spec.soak_session))));
    left.push_back(section("Runs on", plain_rows(rig.get())));
    // Copied back to front, so the newest event comes first on the screen while the record keeps
    // its order.
    if (k && !k->events.empty())
      right.push_back(section("Events", rows3(event_rows({k->events.rbegin(), k->events.rend()}))));
    else
      right.push_back(section("Events", rows3({{"None yet", "", ""}})));
    right.push_back(section("Timeline", k && !k->snaps.empty() ? rows3(timeline_rows(*k))
                                                               : rows3({{"None yet", "", ""}})));
  }

  return card(title,
              component(default_button,
                        default_buttonProps{.text = finishing ? "Finishing\u2026" : "Cancel",
                                            .disabled = finishing,
                                            .onclick = stop}),
              columns(std::move(left), std::move(right)));
}

}  // namespace ui::benchmark
