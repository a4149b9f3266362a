/*
 * Builds the record of one long run at a fixed load and decides when that run is over. soak_tick
 * compares the meter's running counts with those Soak remembers from the previous take, pushes
 * rises as events, takes a snapshot when one is due and then runs the end checks. It only proposes
 * an end; finish adds a last snapshot if needed and closes the record. push, snapshot and end copy
 * the record to its published form, so a direct write through record() shows there only after the
 * next of them.
 */
#include "src/engine/benchmark/soak.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

namespace engine::benchmark {

namespace {

constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
constexpr const char* kWhere = "(Settings › Performance › Benchmark)";

std::uint32_t sat32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, kTop));
}

// One take stands for 10 s of measured audio, so 360 takes give 3600.
std::uint32_t measured(const proto::BenchSoak& s) {
  return sat32(std::uint64_t{s.takes} * 10);
}

// Wall-clock seconds since the start, or 0 when the clock reads earlier than the start, where the
// unsigned subtraction would wrap.
std::uint32_t secs_into(const Soak& soak, std::uint64_t unix_now) {
  const std::uint64_t since = soak.record().since;
  return sat32(unix_now > since ? unix_now - since : 0);
}

void take_snapshot(Soak& soak, Meter& meter, std::uint32_t secs, const SoakView& view) {
  proto::BenchStats lap = meter.lap(view.device_open);
  lap.thermal = view.thermal;
  soak.snapshot(secs, lap, view.memory ? view.memory() : std::nullopt);
}

}  // namespace

Soak::Soak(std::uint16_t k, std::optional<std::string> session, std::uint32_t secs_asked,
           std::uint64_t since, proto::Thermal thermal)
    : last_thermal(thermal) {
  record_.k = k;
  record_.session = std::move(session);
  record_.secs_asked = secs_asked;
  record_.since = since;
  // interval() reads secs_asked, so this must come after it is set.
  next_snap = interval();
  publish();
}

void Soak::push(std::uint32_t secs, proto::SoakWhat what, std::uint32_t n, std::string who) {
  if (record_.events.size() >= proto::kMaxSoakEvents) {
    // A full list still counts what it turns away, one per push whatever n is, and the counter
    // stops at its top value.
    if (record_.more_events != kTop) ++record_.more_events;
  } else {
    record_.events.push_back({secs, std::move(what), n, std::move(who)});
  }
  publish();
}

void Soak::snapshot(std::uint32_t secs, proto::BenchStats stats,
                    std::optional<proto::MemoryLoad> memory) {
  if (record_.snaps.size() < proto::kMaxSoakSnaps)
    record_.snaps.push_back({secs, std::move(stats), std::move(memory)});
  // The next multiple of the interval after secs: at 130 with interval 60, 130 / 60 is 2, and 2 *
  // 60 + 60 gives 180. It moves on even when the list is full, or each later take would be due for
  // a snapshot.
  const std::uint64_t next = std::uint64_t{secs / interval()} * interval() + interval();
  next_snap = sat32(next);
  snap_takes = record_.takes;
  publish();
}

bool Soak::end(proto::SoakEnd end) {
  if (!std::holds_alternative<proto::soak_end::Running>(record_.end)) return false;
  record_.end = std::move(end);
  publish();
  return true;
}

std::optional<std::string> soak_stop(proto::Thermal thermal,
                                     std::optional<std::chrono::nanoseconds> stopped_for,
                                     std::chrono::nanoseconds since_report) {
  using namespace std::chrono_literals;
  // Heat goes first, so it is the reason given when several apply. The time limits are exclusive:
  // exactly 15 s stopped or 25 s without a report goes on.
  if (thermal == proto::Thermal::Serious || thermal == proto::Thermal::Critical)
    return "the computer got too hot";
  if (stopped_for && *stopped_for > 15s) return "the audio device stopped";
  if (since_report > 25s) return "the audio device stopped reporting";
  return std::nullopt;
}

SoakTick soak_tick(Soak& soak, Meter& meter, const SoakView& view) {
  using proto::SoakWhat;
  namespace w = proto::soak_what;
  SoakTick out;
  const std::uint32_t secs = secs_into(soak, view.unix_now);
  if (view.thermal != soak.last_thermal) {
    soak.last_thermal = view.thermal;
    soak.push(secs, w::Thermal{view.thermal}, 1, "the computer");
  }
  // A report handled in this same tick can set bad_run back to 0 further down, so the result for
  // device stops is kept apart.
  bool stopped_too_often = false;
  if (view.device_open && soak.stopped_since) {
    soak.stopped_since.reset();
    // Both report clocks restart here, or the time the device stood still would count again as a
    // gap in the reports.
    meter.set_last_report(view.now);
    soak.last_report_secs = secs;
  } else if (!view.device_open && !soak.stopped_since) {
    soak.stopped_since = view.now;
    soak.push(secs, w::StreamStopped{}, 1, view.device_name.value_or("the audio device"));
    ++soak.bad_run;
    stopped_too_often = soak.bad_run > 5;
  }
  if (meter.reports() > soak.record().takes) {
    const proto::Counters c = meter.tally().wire_upto(std::nullopt);
    const auto& mem = meter.sampler().memory();
    const bool has_pressure = mem && mem->pressure;
    const std::uint8_t level = has_pressure ? *mem->pressure : std::uint8_t{1};
    soak.record().takes = meter.reports();
    const std::uint32_t gap = secs > soak.last_report_secs ? secs - soak.last_report_secs : 0;
    soak.last_report_secs = secs;
    bool dropout = false;
    // gap is wall-clock time between takes, and the text leaves out 10 s of it for the report
    // itself: a gap of 40 reads as no audio for 30 s.
    if (gap > 25) {
      dropout = true;
      soak.push(secs, w::StreamStopped{}, 1,
                fmt::format("the computer (no audio for {} s)", gap - 10));
    }
    // The current counts per source, in the record's order.
    struct Current {
      std::string who;
      SoakWhat what;
      std::uint32_t n;
      bool audible;
    };
    // Blocks over their period a stall of the machine held up are the computer's.
    const std::uint32_t machine = std::min(meter.machine_overruns(), c.engine.over_period.n);
    std::vector<Current> now{{"the mixer", w::OverPeriod{}, c.engine.over_period.n - machine, true},
                             {"the computer", w::OverPeriod{}, machine, true},
                             {"the worker pool", w::PoolStall{}, c.engine.pool_stalls.n, true}};
    for (const auto& d : c.devices) {
      now.push_back({d.name, w::Overload{}, d.overloads.n, true});
      now.push_back({d.name, w::Slip{}, d.slips.n, true});
      if (d.net) {
        now.push_back({d.name, w::NetMissed{}, d.net->missed.n, true});
        // A network stall is listed as an event but does not make the take a dropout.
        now.push_back({d.name, w::NetStall{}, d.net->stalls.n, false});
        now.push_back({d.name, w::Concealed{}, d.net->concealed.n, true});
      }
    }
    // Built afresh for each take, so a source that has gone is forgotten and its whole count is
    // new if it returns. A count that fell gives no event and becomes the new base.
    decltype(soak.event_counts) next;
    for (auto& cur : now) {
      const auto key = std::make_tuple(cur.who, cur.what.index(), std::uint8_t{0});
      const auto it = soak.event_counts.find(key);
      const std::uint32_t before = it == soak.event_counts.end() ? 0 : it->second;
      if (cur.n > before) {
        soak.push(secs, cur.what, cur.n - before, cur.who);
        dropout = dropout || cur.audible;
      }
      next[key] = cur.n;
    }
    soak.event_counts = std::move(next);
    // Plug-in trouble per strip, one event per kind.
    struct Rise {
      std::uint64_t total = 0;
      std::uint32_t rows = 0, top = 0;
      std::string name;
    };
    Rise rises[3];
    std::vector<const proto::StripRow*> rows;
    for (const auto& row : c.strips.worst) rows.push_back(&row);
    // The comparison for the top rise is strict, so sorting by id gives a tie to the lowest id and
    // the name in the event doesn't depend on the order of worst.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->id < b->id; });
    for (const auto* rp : rows) {
      const proto::StripRow& row = *rp;
      // A strip seen for the first time starts from zeros, so its whole count is a rise. One that
      // leaves the list keeps its counts for when it comes back.
      Soak::Lane& lane = soak.lane_counts[row.id];
      const std::uint32_t was[3] = {lane.late, lane.crashed, lane.hung};
      const std::uint32_t is[3] = {row.late.n, row.crashed.n, row.hung.n};
      for (int i = 0; i < 3; ++i) {
        if (is[i] <= was[i]) continue;
        const std::uint32_t rise = is[i] - was[i];
        rises[i].total += rise;
        ++rises[i].rows;
        if (rise > rises[i].top) rises[i].top = rise, rises[i].name = row.name;
      }
      lane = {row.late.n, row.crashed.n, row.hung.n};
    }
    const SoakWhat kinds[3] = {w::PluginLate{}, w::PluginCrashed{}, w::PluginHung{}};
    for (int i = 0; i < 3; ++i) {
      if (rises[i].total == 0) continue;
      soak.push(secs, kinds[i], sat32(rises[i].total),
                rises[i].rows == 1
                    ? rises[i].name
                    : fmt::format("{} and {} more", rises[i].name, rises[i].rows - 1));
      // Only lateness makes the take a dropout here; crashes and hangs are recorded without adding
      // to bad_run.
      if (i == 0) dropout = true;
    }
    // Only a rise is an event. A fall just lowers the base, so levels 2, 1, 4 give events for 2
    // and 4.
    if (has_pressure && soak.last_pressure < level && level > 1)
      soak.push(secs, w::MemoryPressure{level}, 1, "memory");
    soak.last_pressure = level;
    soak.bad_run = dropout ? soak.bad_run + 1 : 0;
    if (secs >= soak.next_snap) {
      take_snapshot(soak, meter, secs, view);
      out.snapped = true;
    }
  }
  const auto& r = soak.record();
  if (soak.bad_run > 5 || stopped_too_often) {
    out.end = proto::soak_end::Stopped{"it doesn't hold: a minute of continuous dropouts"};
  } else if (r.takes > 429496729 || r.takes * 10u >= r.secs_asked) {
    // 429496729 is the largest number of takes whose tenfold fits in 32 bits, so the first test
    // keeps the product from wrapping.
    out.end = proto::soak_end::Completed{};
  } else if (secs >= sat32(std::uint64_t{r.secs_asked} + r.secs_asked / 10)) {
    // The wall clock ends the soak at the asked length plus a tenth, 3960 s for 3600, even when
    // takes are missing.
    out.end = proto::soak_end::Completed{};
  } else {
    std::optional<std::chrono::nanoseconds> stopped_for;
    if (soak.stopped_since)
      stopped_for = std::chrono::nanoseconds(
          view.now > *soak.stopped_since ? view.now - *soak.stopped_since : 0);
    const auto since_report = std::chrono::nanoseconds(
        view.now > meter.last_report() ? view.now - meter.last_report() : 0);
    if (auto why = soak_stop(view.thermal, stopped_for, since_report))
      out.end = proto::soak_end::Stopped{std::move(*why)};
  }
  return out;
}

bool finish(Soak& soak, Meter& meter, proto::SoakEnd end, const SoakView& view) {
  // Tested before the snapshot, so a record that has ended gets nothing added.
  if (!std::holds_alternative<proto::soak_end::Running>(soak.record().end)) return false;
  if (soak.snap_takes < soak.record().takes)
    take_snapshot(soak, meter, secs_into(soak, view.unix_now), view);
  return soak.end(std::move(end));
}

std::string soak_what(const proto::BenchSoak& soak) {
  const std::string load =
      soak.k == 1 ? std::string("1 channel") : fmt::format("{} channels", soak.k);
  return soak.session ? fmt::format("{} ({})", *soak.session, load) : load;
}

std::string hms(std::uint32_t secs) {
  return fmt::format("{}:{:02}:{:02}", secs / 3600, secs / 60 % 60, secs % 60);
}

std::string soak_notice(const proto::BenchSoak& soak) {
  const std::string held = hms(measured(soak));
  const char* back = soak.session ? "Your outputs are back." : "Your session is back.";
  if (std::holds_alternative<proto::soak_end::Running>(soak.end))
    return fmt::format("Soak stopped after {}. {}", held, back);
  if (std::holds_alternative<proto::soak_end::Cancelled>(soak.end))
    return fmt::format("Soak stopped after {}: {}. {}", held, "cancelled", back);
  if (const auto* s = std::get_if<proto::soak_end::Stopped>(&soak.end))
    return fmt::format("Soak stopped after {}: {}. {}", held, s->why, back);
  // Events the list had no room for count one each, while listed ones add their n.
  std::uint64_t events = soak.more_events;
  std::uint64_t concealed = 0;
  for (const auto& e : soak.events) {
    if (const auto* t = std::get_if<proto::soak_what::Thermal>(&e.what);
        t && t->level != proto::Thermal::Serious && t->level != proto::Thermal::Critical)
      continue;
    events += e.n;
    if (std::holds_alternative<proto::soak_what::Concealed>(e.what)) concealed += e.n;
  }
  switch (soak.verdict().value_or(proto::SoakGrade::Failed)) {
    case proto::SoakGrade::Failed:
      // With no events to blame, a failed soak is explained by how little of the asked time was
      // measured.
      if (events > 0)
        return fmt::format("Soak done: {} in {} {}",
                           events == 1 ? std::string("1 event") : fmt::format("{} events", events),
                           held, kWhere);
      return fmt::format("Soak done: only {} of {} measured: the computer may have slept {}", held,
                         hms(soak.secs_asked), kWhere);
    case proto::SoakGrade::Warning:
      return fmt::format("Soak done: {} held {}, {} {}", soak_what(soak), held,
                         concealed == 1 ? std::string("1 lone concealed packet")
                                        : fmt::format("{} lone concealed packets", concealed),
                         kWhere);
    case proto::SoakGrade::Clean:
      break;
  }
  return fmt::format("Soak done: {} held {}, no events", soak_what(soak), held);
}

}  // namespace engine::benchmark
