/*
 * Turns benchmark and soak results, and the mixer's current state, into the labelled rows,
 * sentences and sections that the benchmark screens show. Small formatters at the bottom produce
 * the wording, row builders combine them into Plain rows or Marked rows (which also carry a "warn"
 * class), and result_sections and soak_sections arrange the rows under headings. The row and text
 * builders work from their arguments alone and keep no state between calls. One predicate,
 * counted, decides which soak events are marked as trouble, so totals, event list, timeline and
 * verdict text agree with each other.
 */
#include "src/ui/benchmark/presentation.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/ui/widgets/backdrop.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::benchmark {

using namespace ui::vdom;
using performance::row;
using performance::section;

namespace {

// Ceiling for the 32-bit event totals and for the elapsed seconds of a soak; both stop here
// instead of wrapping round.
constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// Relies on the enumerators rising with heat. Fair passes both this test and mild, so a Fair
// reading is worth showing in a result but doesn't count as a soak event.
bool fair_or_worse(proto::Thermal t) {
  return t >= proto::Thermal::Fair;
}
// Also true for the levels below Nominal, so an unknown reading is not held against a soak.
bool mild(proto::Thermal t) {
  return t <= proto::Thermal::Fair;
}

// A negative percentage shows as zero: -3 gives "0 % spare". The explicit int in std::max is
// needed because an int16_t and a literal 0 would deduce two different types.
std::string spare(std::int16_t pct) {
  return std::to_string(std::max<int>(pct, 0)) + " % spare";
}

// Divides as double to keep the fraction: 44100 becomes 44.1, where integer division would give
// 44.
std::string khz(std::uint32_t rate) {
  return shared_ui::shortest(static_cast<double>(rate) / 1000.0);
}

std::string workers(std::uint64_t n) {
  return fmt::format("{} worker{}", n, n == 1 ? "" : "s");
}

// Changes plain ASCII letters alone and copes with an empty string, so text that starts with a
// digit or a multi-byte character passes through untouched.
std::string upper_first(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// The phrases are written to follow "limited by" in a sentence as well as to stand alone in a row,
// hence the lower case and the articles.
std::string limit_name(const proto::BenchLimit& l) {
  namespace b = proto::bench_limit;
  if (std::holds_alternative<b::Engine>(l)) return "the mixer's block";
  if (std::holds_alternative<b::Plugins>(l)) return "a plugin running late";
  if (std::holds_alternative<b::Network>(l)) return "network audio";
  if (std::holds_alternative<b::Device>(l)) return "the audio device's dropouts";
  // A headroom limit names the resource that ran short, so it needs this second switch. A value
  // that matches no case leaves the switch and falls to the cap text at the end.
  if (const auto* h = std::get_if<b::Headroom>(&l)) {
    switch (h->limit) {
      case proto::Limit::Engine:
        return "the mixer's spare time";
      case proto::Limit::Plugins:
        return "the plugins' spare time";
      case proto::Limit::PerformanceCores:
        return "the performance cores";
      case proto::Limit::Memory:
        return "memory";
      case proto::Limit::Machine:
        return "the computer's own stalls";
    }
  }
  return "nothing (the cap)";
}

std::string bytes_text(std::uint64_t b) {
  return performance::memory_text(b);
}

// Compares against the room left before adding, because an unsigned sum would wrap to a small
// number. With b = 10, any a above the maximum less 10 returns the maximum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

// Builds the shared dialog frame: a title bar holding the title, a filler and the caller's button,
// with the body below. Both nodes are moved into the tree.
VNode card(const std::string& title, VNode button, VNode body) {
  const auto backdrop = widgets::use_backdrop();
  return backdrop.on(el("div").cls("cv-strip-modal"))
      .child(
          backdrop.card(el("div")
                            .cls("cv-strip-browser")
                            .on("pointerdown", [](const Event&) {}, {.stop = true})
                            .on("click", [](const Event&) {}, {.stop = true})
                            .child(el("div")
                                       .cls("cv-strip-path")
                                       .child(el("span").cls("cv-strip-title").child(text(title)))
                                       .child(el("div").cls("fill"))
                                       .child(std::move(button)))
                            .child(std::move(body))));
}

// Hours are not padded or capped, minutes and seconds take two digits: 3725 gives "1:02:05".
std::string hms(std::uint64_t s) {
  return fmt::format("{}:{:02}:{:02}", s / 3600, s / 60 % 60, s % 60);
}
// Minutes run past 59 here, so 3725 gives "62:05"; rig_rows switches to hms from one hour up.
std::string ms(std::uint64_t s) {
  return fmt::format("{}:{:02}", s / 60, s % 60);
}
std::string events_text(std::uint64_t n) {
  return fmt::format("{} event{}", n, n == 1 ? "" : "s");
}

// The enumerator's value is the index, so this list must keep the same order and length as the
// enum.
std::string thermal_name(proto::Thermal t) {
  constexpr const char* NAMES[] = {"Unknown", "Nominal", "Fair", "Serious", "Critical"};
  return NAMES[static_cast<int>(t)];
}

// Everything except a thermal reading counts as trouble; a thermal reading counts once it is
// hotter than Fair. Serious therefore gets a warning mark, while Nominal or Fair is listed without
// one.
bool counted(const proto::SoakWhat& what) {
  const auto* t = std::get_if<proto::soak_what::Thermal>(&what);
  return !t || !mild(t->level);
}

// Wording is lower case so that it can follow a time in event_rows; total_rows capitalises it for
// use as a label.
std::string what_text(const proto::SoakWhat& what) {
  namespace w = proto::soak_what;
  // The lambda is compiled once per alternative, which is why the tests are if constexpr: v.level
  // exists in just some of the types. The last branch takes whatever wasn't named above it, so a
  // new alternative needs its own branch or it will read as memory pressure or fail to compile.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, w::OverPeriod>)
          return "over its period";
        else if constexpr (std::is_same_v<T, w::PoolStall>)
          return "pool stall";
        else if constexpr (std::is_same_v<T, w::Overload>)
          return "device overload";
        else if constexpr (std::is_same_v<T, w::Slip>)
          return "follower slip";
        else if constexpr (std::is_same_v<T, w::NetMissed>)
          return "network missed";
        else if constexpr (std::is_same_v<T, w::NetStall>)
          return "network stall";
        else if constexpr (std::is_same_v<T, w::Concealed>)
          return "concealed packet";
        else if constexpr (std::is_same_v<T, w::PluginLate>)
          return "plugin late";
        else if constexpr (std::is_same_v<T, w::PluginCrashed>)
          return "plugin crashed";
        else if constexpr (std::is_same_v<T, w::PluginHung>)
          return "plugin hung";
        else if constexpr (std::is_same_v<T, w::StreamStopped>)
          return "stream stopped";
        else if constexpr (std::is_same_v<T, w::Thermal>)
          return platform::this_computer("Mac " + thermal_name(v.level));
        else
          return v.level <= 3 ? "memory pressure" : "memory pressure critical";
      },
      static_cast<const proto::SoakWhat::variant&>(what));
}

// Gives one reason, the first that applies, so the order of the tests is the order of priority.
// With no period overruns, 2 device dropouts and 5 late plugins, the text is "device dropouts".
// When no counter explains the failure, the spare percentage is shown instead.
std::string failed_text(const proto::BenchStats& s) {
  if (proto::machine_held(s)) return "the computer stalled the mixer's block";
  if (s.over_period > 0) return "the mixer's block over its period";
  if (s.device > 0) return "device dropouts";
  if (s.late > 0) return "a plugin late";
  if (s.concealed > 0) return "network packets concealed";
  return spare(s.spare_pct);
}

// Merges events of the same kind into one row each, in order of first appearance. Kinds are
// compared whole, so two thermal events of different levels can stay apart. The linear search
// keeps that order without needing a hash or a sort key.
std::vector<Marked> total_rows(const proto::BenchSoak& soak) {
  std::vector<std::pair<proto::SoakWhat, std::uint32_t>> totals;
  for (const auto& e : soak.events) {
    auto it = std::find_if(totals.begin(), totals.end(),
                           [&](const auto& t) { return t.first == e.what; });
    // Uses the iterator that insert returns, since growing the vector invalidates the old one.
    if (it == totals.end()) it = totals.insert(totals.end(), {e.what, 0u});
    // Tests the remaining room first so the total stops at the maximum: at 4294967290, adding 10
    // exceeds the 5 left and gives 4294967295.
    it->second = e.n > kU32Max - it->second ? kU32Max : it->second + e.n;
  }
  std::vector<Marked> out;
  for (const auto& [what, n] : totals)
    out.push_back({upper_first(what_text(what)), std::to_string(n), counted(what) ? "warn" : ""});
  // Events beyond the stored list have no kind to sort by, so they get one row of their own,
  // marked as a warning.
  if (soak.more_events > 0) out.push_back({"Past the list", events_text(soak.more_events), "warn"});
  if (out.empty()) out.push_back({"Events", "None", ""});
  return out;
}

// Keeps every stored event separate, unlike total_rows. A source name goes in a second row with an
// empty label and the same class, so the pair reads as one entry.
std::vector<Marked> event_rows(const std::vector<proto::SoakEvent>& events) {
  std::vector<Marked> out;
  for (const auto& e : events) {
    const std::string cls = counted(e.what) ? "warn" : "";
    out.push_back({hms(e.secs), fmt::format("{} \u00d7 {}", what_text(e.what), e.n), cls});
    if (!e.who.empty()) out.push_back({"", e.who, cls});
  }
  return out;
}

// Gives each snapshot a row with its spare percentage and the counted events since the snapshot
// before. Snapshots need to be in rising time order, because each one's time becomes the lower
// bound for the next.
std::vector<Marked> timeline_rows(const proto::BenchSoak& soak) {
  std::vector<Marked> out;
  std::uint32_t prev = 0;
  for (const auto& snap : soak.snaps) {
    std::uint64_t sum = 0;
    // The range excludes its start and includes its end, so an event on a boundary lands in one
    // row: with snapshots at 60 and 120, one at 60 belongs to the first. The 64-bit sum leaves
    // room for many 32-bit counts.
    for (const auto& e : soak.events)
      if (counted(e.what) && e.secs > prev && e.secs <= snap.secs) sum += e.n;
    const auto pct = snap.stats.spare_pct;
    out.push_back({hms(snap.secs),
                   spare(pct) + " \u00b7 " + (sum ? events_text(sum) : std::string("no events")),
                   sum > 0 || pct < 20 ? "warn" : ""});
    prev = snap.secs;
  }
  return out;
}

// A plugin without a block size of its own is described as running at the project's block. An
// empty list still yields a row, so the section isn't blank.
std::vector<Plain> plugin_rows(const std::vector<proto::BenchPlugin>& plugins) {
  std::vector<Plain> out;
  for (const auto& p : plugins)
    out.push_back(
        {p.kind.label(), fmt::format("{} \u00d7 {}, {}", p.count,
                                     p.width == proto::Width::Stereo ? "stereo" : "mono",
                                     p.plugin_block ? fmt::format("block {}", *p.plugin_block)
                                                    : std::string("the project's block"))});
  if (out.empty()) out.push_back({"Plugins", "None: the channels alone"});
  return out;
}

std::vector<Plain> beside_rows(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<Plain> out;
  for (const auto& [a, b] : pairs) out.push_back({a, b});
  if (out.empty()) out.push_back({"Followers and links", "None"});
  return out;
}

// A session soak shows one fixed row in place of the benchmark's plugin list.
std::vector<Plain> beside_of(const std::vector<proto::BenchPlugin>& plugins, bool session) {
  if (session) return {{"Plugins", "This session's own"}};
  return plugin_rows(plugins);
}

std::vector<VNode> rows3(const std::vector<Marked>& rows) {
  std::vector<VNode> out;
  for (const auto& r : rows) out.push_back(row(r.label, r.value, r.cls));
  return out;
}

std::vector<VNode> plain_rows(const std::vector<Plain>& rows) {
  std::vector<VNode> out;
  for (const auto& r : rows) out.push_back(row(r.label, r.value, ""));
  return out;
}

// Describes the present setup before a run, using much the same labels as rig_rows does for a
// finished one, so the two can be compared.
std::vector<Plain> runs_on(const proto::MixerState& s) {
  std::vector<Plain> out;
  // The acting master takes precedence over the main device; with neither, the id is empty.
  const std::string id = s.acting_master ? *s.acting_master
                         : s.device      ? s.device->id
                                         : std::string();
  std::string clock = "None";
  // Holds pointers into s rather than copies, which is fine because they are used within this
  // call. The main device goes first, so it wins if an id appears twice.
  std::vector<const proto::DeviceInfo*> candidates;
  if (s.device) candidates.push_back(&*s.device);
  for (const auto& f : s.secondaries) candidates.push_back(&f.device);
  for (const auto* c : candidates)
    if (c->id == id) {
      clock = c->name;
      break;
    }
  // A match among the network endpoints marks the clock as a network one, and also affects the
  // latency row and the worker count below.
  const auto* net = proto::endpoint(s.endpoints, id);
  out.push_back({"Clock device", net ? clock + " (network)" : clock});
  if (const auto* o = std::get_if<proto::device_state::Open>(&s.device_state))
    out.push_back({"Block", fmt::format("{} at {} kHz", o->block, khz(o->rate))});
  if (net) {
    // A repaired session may carry rate 0: no packet time, so no row.
    if (net->receive_ms || net->format == proto::AoipFormat::Native || net->rate > 0)
      out.push_back({"Receive latency", shared_ui::shortest(net->effective_receive_ms()) + " ms"});
  }
  for (auto& r : beside_rows(proto::beside_clock(s))) out.push_back(std::move(r));
  if (s.engine_threads)
    out.push_back({"Worker threads", workers(*s.engine_threads)});
  else {
    // In automatic mode a network clock takes one worker off the figure, and the clamp stops it
    // going below zero: 6 gives "up to 5 workers", while 0 stays 0. A count set by hand is shown
    // as it is.
    const int n = std::max(0, static_cast<int>(s.engine_threads_auto) - (net ? 1 : 0));
    out.push_back({"Worker threads", "Auto, up to " + workers(static_cast<std::uint64_t>(n))});
  }
  return out;
}

// Rows about the machine and setup of a finished run, shared by the result and soak views.
// Temperature comes first, and just when the run ended at Fair or hotter.
std::vector<Plain> rig_rows(const proto::BenchResult& r) {
  std::vector<Plain> out;
  if (fair_or_worse(r.thermal.second))
    out.push_back({"Temperature",
                   thermal_name(r.thermal.first) + " \u2192 " + thermal_name(r.thermal.second)});
  out.push_back({"Clock device", r.network_clock ? r.clock + " (network)" : r.clock});
  out.push_back({"Block", fmt::format("{} at {} kHz", r.block, khz(r.rate))});
  if (r.receive_ms) out.push_back({"Receive latency", shared_ui::shortest(*r.receive_ms) + " ms"});
  for (auto& b : beside_rows(r.followers)) out.push_back(std::move(b));
  out.push_back({"Worker threads", workers(r.workers)});
  out.push_back({"Computer", r.machine});
  // Short runs use minutes, longer ones hours: 754 seconds gives "12:34" and 3700 gives "1:01:40".
  out.push_back({"When", performance::clock(r.at, "%H:%M") + " \u00b7 took " +
                             (r.secs < 3600 ? ms(r.secs) : hms(r.secs))});
  return out;
}

// Steps of 16 up to 128, then of 32 from 160 to 512, so the list stays short at the high end. Zero
// is offered for testing plugins without channels.
std::vector<std::pair<std::uint16_t, std::string>> channel_choices() {
  std::vector<std::pair<std::uint16_t, std::string>> out{{0, "0 (plugins alone)"}};
  for (std::uint16_t k = 16; k <= 128; k += 16) out.emplace_back(k, std::to_string(k));
  for (std::uint16_t k = 160; k <= 512; k += 32) out.emplace_back(k, std::to_string(k));
  return out;
}

bool running(const connection::Engine& engine) {
  const auto& s = engine.state.peek();
  if (!s) return false;
  // A run recorded in the state isn't enough: without a connected link the answer is false,
  // whatever the last state says.
  if (!std::holds_alternative<connection::link::Connected>(engine.link.peek())) return false;
  return s->benchmark.run.has_value();
}

// max_k decides the shape of the whole text. Empty means no count held; a value, even 0, means
// that count did.
std::vector<VNode> result_sections(const proto::BenchResult& r) {
  std::vector<VNode> out;
  // Points at a failed step with zero channels, looked for just when plugins were part of the
  // test. It lets the text blame the plugins rather than the channel count.
  const proto::BenchStep* plugins_alone = nullptr;
  if (!r.spec.plugins.empty())
    for (const auto& st : r.ladder)
      if (st.count == 0 && !st.held) {
        plugins_alone = &st;
        break;
      }
  std::vector<Plain> latest;
  if (r.max_k && r.capped)
    latest.push_back({"Held", fmt::format("{} or more (the test's cap)", *r.max_k)});
  else if (r.max_k)
    latest.push_back({"Held", fmt::format("{} full channels", *r.max_k)});
  else if (plugins_alone)
    latest.push_back({"Held", "None: the plugins alone don't fit"});
  else
    latest.push_back({"Held", "None through its confirm"});
  // Zero channels can be a held result, but it leaves nothing to plan with, so the row is left
  // out.
  if (r.max_k && *r.max_k != 0)
    latest.push_back({"Plan with", fmt::format("about {}", r.recommended)});
  latest.push_back({"Limited by", limit_name(r.limit)});
  for (auto& x : rig_rows(r)) latest.push_back(std::move(x));
  out.push_back(section("Latest result", plain_rows(latest)));

  std::vector<std::string> sentences;
  if (r.max_k) {
    const auto k = *r.max_k;
    const std::string a =
        fmt::format("{} held with {} % to spare", shared_ui::count_text(k, "channel"),
                    std::max<int>(r.at_k.spare_pct, 0));
    const proto::BenchStep* failed = nullptr;
    // Picks the lowest failed count above the held one, whatever the ladder's order. With 64 held
    // and 128 then 96 failed, it picks 96, the tightest bound on the answer.
    for (const auto& st : r.ladder)
      if (!st.held && st.count > k && (!failed || st.count < failed->count)) failed = &st;
    if (failed)
      sentences.push_back(
          fmt::format("{}; {} didn't ({}).", a, failed->count, failed_text(failed->stats)));
    else if (r.capped)
      sentences.push_back(a + ": the test's cap, it may hold more.");
    else
      sentences.push_back(a + ".");
    // The 20 here is text alone; the warning thresholds in timeline_rows and soak_sections are
    // separate literals, so a change to one must be carried to the others.
    sentences.push_back(fmt::format(
        "A count holds when the mixer, the plugins, the processor cores and memory each keep at "
        "least {} % of their capacity free, with no dropouts and no late plugins.",
        20));
    // The recommended count arrives ready in the result; the 80 % in this sentence describes it
    // and doesn't compute it.
    if (r.recommended != 0)
      sentences.push_back(
          fmt::format("Plan a show with about {}: 80 % of {}, room for more routing, "
                      "scenes or a plugin opened mid-show.",
                      r.recommended, k));
    // Skipped for the cap, whose name would read as "limited by nothing".
    if (!std::holds_alternative<proto::bench_limit::Cap>(r.limit))
      sentences.push_back(fmt::format(
          "It was limited by {}{}.", limit_name(r.limit),
          std::holds_alternative<proto::bench_limit::Network>(r.limit) ? ", not the plugins" : ""));
  } else if (plugins_alone) {
    sentences.push_back(fmt::format(
        "The plugins alone don't run safely here{}, with no channels beside them: fewer plugins "
        "or a larger plugin block may fit.",
        " (" + failed_text(plugins_alone->stats) + ")"));
  } else {
    sentences.push_back("No channel count held through its confirm: it was limited by " +
                        limit_name(r.limit) + ".");
  }
  if (fair_or_worse(r.thermal.second))
    sentences.push_back(platform::this_computer("The Mac got warm during the run (" +
                                                thermal_name(r.thermal.second) +
                                                "): a cooler run may hold more."));
  std::vector<VNode> spans;
  for (auto& s : sentences)
    spans.push_back(el("span").cls("cv-notice-text").child(text(std::move(s))));
  out.push_back(section("What this means", std::move(spans)));
  out.push_back(section("Beside the channels", plain_rows(plugin_rows(r.spec.plugins))));
  if (!r.ladder.empty()) {
    std::vector<Marked> tried;
    // Each step yields two rows: the count with its outcome, then the spare percentage or the
    // reason for failure under an empty label.
    for (const auto& st : r.ladder) {
      const std::string cls = st.held ? "" : "warn";
      std::string v = st.held ? "Held" : "Failed";
      if (fair_or_worse(st.stats.thermal))
        v = platform::this_computer(v + " \u00b7 Mac " + thermal_name(st.stats.thermal));
      tried.push_back({shared_ui::count_text(st.count, "channel"), v, cls});
      tried.push_back({"", st.held ? spare(st.stats.spare_pct) : failed_text(st.stats), cls});
    }
    out.push_back(section("Counts tried", rows3(tried)));
  }
  return out;
}

// r supplies the setup and the at_k figures, k the soak itself. The result row comes first,
// followed by totals, lowest spare, memory and setup.
std::vector<VNode> soak_sections(const proto::BenchResult& r, const proto::BenchSoak& k) {
  std::vector<VNode> out;
  // Each take stands for ten seconds in the elapsed time. Widening before the multiplication
  // avoids 32-bit overflow, and the cap is applied afterwards: 360 takes show as "1:00:00".
  const std::uint64_t takes10 = static_cast<std::uint64_t>(k.takes) * 10;
  const std::string e = hms(std::min<std::uint64_t>(takes10, kU32Max));
  const std::string subject =
      k.session ? std::string("This session") : shared_ui::count_text(k.k, "channel");
  // counted_n adds up occurrences while lone counts list entries, so one entry with n = 3 adds 3
  // to the first and 1 to the second. The failure text uses the first, the warning text the
  // second.
  std::uint64_t counted_n = 0, lone = 0;
  for (const auto& ev : k.events)
    if (counted(ev.what)) {
      counted_n += ev.n;
      ++lone;
    }
  const std::uint64_t f = counted_n + k.more_events;
  std::vector<Marked> rows;
  namespace se = proto::soak_end;
  if (std::holds_alternative<se::Running>(k.end)) {
    rows.push_back({"Result", "Interrupted after " + e, "warn"});
  } else if (std::holds_alternative<se::Cancelled>(k.end)) {
    rows.push_back({"Result", "Cancelled after " + e, ""});
  } else if (const auto* st = std::get_if<se::Stopped>(&k.end)) {
    // Matched by exact wording, so this string must stay the same as the one the reason is set to.
    // That case reads as an interruption and gets no separate reason row.
    if (st->why == "the engine restarted") {
      rows.push_back({"Result", "Interrupted after " + e, "warn"});
    } else {
      rows.push_back({"Result", "Stopped after " + e, "warn"});
      rows.push_back({"", st->why, "warn"});
    }
  } else {
    // A soak without a verdict is treated as failed.
    const auto v = k.verdict().value_or(proto::SoakGrade::Failed);
    if (v == proto::SoakGrade::Clean)
      rows.push_back({"Result", subject + " held " + e, ""});
    else if (v == proto::SoakGrade::Warning)
      rows.push_back({"Result",
                      fmt::format("Held with {} {}", lone, lone == 1 ? "lone miss" : "lone misses"),
                      ""});
    else if (f > 0)
      rows.push_back({"Result", "Failed: " + events_text(f) + " in " + e, "warn"});
    else
      rows.push_back({"Result", "Failed: measured " + e + " of " + hms(k.secs_asked), "warn"});
  }
  if (k.session)
    rows.push_back(
        {"Session", fmt::format("{}, {}", *k.session, shared_ui::count_text(k.k, "channel")), ""});
  for (auto& t : total_rows(k)) rows.push_back(std::move(t));
  // Stays empty until a reading arrives, so that a soak without data shows no row instead of a
  // false 0 %. The lowest value is kept unclamped and clamped for display.
  std::optional<std::int16_t> lowest;
  for (const auto& s : k.snaps)
    lowest = std::min(lowest.value_or(s.stats.spare_pct), s.stats.spare_pct);
  // Once at least one take was measured, the at_k reading joins the comparison, so a dip that no
  // snapshot caught can still show.
  if (k.takes > 0) lowest = std::min(lowest.value_or(r.at_k.spare_pct), r.at_k.spare_pct);
  if (lowest && (k.takes > 0 || !k.snaps.empty()))
    rows.push_back({"Lowest spare", fmt::format("{} %", std::max<int>(*lowest, 0)),
                    *lowest < 20 ? "warn" : ""});
  // Compares the first and last snapshots that carry memory figures; those without are passed
  // over.
  std::optional<std::uint64_t> first, last;
  for (const auto& s : k.snaps)
    if (s.memory) {
      const auto sum = sat_add(s.memory->engine, s.memory->plugins);
      if (!first) first = sum;
      last = sum;
    }
  // Growth above a tenth is marked: from 1000, 1100 is not and 1101 is. Checking that last exceeds
  // first before subtracting matters, because the unsigned difference would wrap when memory
  // shrank.
  if (first)
    // The growth test is safe on a saturated sum.
    rows.push_back({"Memory, engine and plugins",
                    bytes_text(*first) + " \u2192 " + bytes_text(*last),
                    *last > *first && *last - *first > *first / 10 ? "warn" : ""});
  for (auto& p : rig_rows(r)) rows.push_back({p.label, p.value, ""});
  out.push_back(section("Latest soak", rows3(rows)));
  out.push_back(
      section("Beside the channels", plain_rows(beside_of(r.spec.plugins, k.session.has_value()))));
  // Events and Timeline are left out when empty; total_rows has already put a "None" row in the
  // section above if nothing happened.
  if (!k.events.empty()) out.push_back(section("Events", rows3(event_rows(k.events))));
  if (!k.snaps.empty()) out.push_back(section("Timeline", rows3(timeline_rows(k))));
  return out;
}

}  // namespace ui::benchmark
