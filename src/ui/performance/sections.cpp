// The page's sections: network and link timing, the engine, CPU, plug-in and memory figures.
#include <cmath>

#include <fmt/format.h>

#include "shared-ui/src/count_text.hpp"
#include "shared-ui/src/number_text.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/performance/performance_page.hpp"
#include "src/ui/widgets/perf.hpp"
#include "src/uikit/platform/platform.hpp"

namespace ui::performance {

using namespace ui::vdom;

namespace {

std::string pct0(float v) {
  return fmt::format("{:.0f} %", v);
}

// The arrival line: a bar against a budget above 0, else the margin alone.
VNode arrival(std::int64_t margin, std::optional<double> budget_us) {
  const std::string name = "Tightest arrival";
  if (!budget_us || *budget_us <= 0) return row(name, fmt::format("{} µs", margin), "");
  const double b = *budget_us;
  // The margin is the time left over, so the bar shows the part of the budget already used and a
  // smaller margin makes a fuller bar. A margin of 2500 µs in a budget of 10000 gives (10000 -
  // 2500) * 100 / 10000 = 75 %. The division relies on the early return above having sent off a
  // budget of zero or less.
  const float pct = static_cast<float>((b - static_cast<double>(margin)) * 100.0 / b);
  // From 20000 µs up the text switches to milliseconds: a margin of 12500 in a budget of 40000
  // reads "12.5 ms of 40 ms", while a budget of 10000 stays in µs.
  if (b >= 20000)
    return bar(
        name, fmt::format("{:.1f} ms of {:.0f} ms", static_cast<double>(margin) / 1000.0, b / 1000),
        pct);
  return bar(name, fmt::format("{} µs of {:.0f} µs", margin, b), pct);
}

}  // namespace

// Takes from the mixer state only what the sections below read, so they can be built without the
// state itself. Strip titles are worked out here because strip_title needs the whole state, which
// the mirror does not hold.
PageMirror PageMirror::of(const proto::MixerState& s) {
  PageMirror m;
  m.strips.reserve(s.strips.size());
  for (const auto& st : s.strips)
    m.strips.push_back({st.id, app::console::strip_title(s, st), st.plugin_block});
  m.block_size = s.block_size;
  // open stays empty in every device state but Open; link_sections then falls back to a fixed
  // rate.
  if (const auto* o = std::get_if<proto::device_state::Open>(&s.device_state)) m.open = *o;
  m.device = s.device;
  for (const auto& f : s.secondaries) m.secondaries.push_back(f.device);
  m.endpoints = s.endpoints;
  m.links = s.links;
  m.link_status = s.link_status;
  m.measured = s.measured;
  return m;
}

// The pointer leads into strips, so it holds only as long as the mirror lives and that vector is
// unchanged. An unknown id gives null, which plugins_section turns into an empty title.
const PageMirror::StripInfo* PageMirror::strip(proto::StripId id) const {
  for (const auto& s : strips)
    if (s.id == id) return &s;
  return nullptr;
}

// The main device is asked before the secondaries, so it wins if both carry the same id. With no
// match the caller picks the fallback; network_sections shows the raw id.
std::optional<std::string> PageMirror::device_name(const std::string& uid) const {
  if (device && device->id == uid) return device->name;
  for (const auto& d : secondaries)
    if (d.id == uid) return d.name;
  return std::nullopt;
}

std::vector<VNode> network_sections(const proto::PerfMeter& perf, const PageMirror* m) {
  std::vector<VNode> out;
  for (const auto& r : perf.net) {
    // Without a mirror there are neither names nor endpoints: the heading is the raw id and the
    // arrival line has no budget to draw a bar against.
    std::optional<std::string> shown = m ? m->device_name(r.id) : std::nullopt;
    std::optional<double> budget;
    if (m)
      if (const auto* e = proto::endpoint(m->endpoints, r.id))
        // A repaired session may carry rate 0: no packet time, so no budget.
        if (e->receive_ms || e->format == proto::AoipFormat::Native || e->rate > 0)
          budget = static_cast<double>(e->effective_receive_ms()) * 1000.0;
    std::vector<VNode> rows;
    rows.push_back(row("Received", fmt::format("{:.1f} Mbit/s", r.rx_mbps), ""));
    rows.push_back(row("Sent", fmt::format("{:.1f} Mbit/s", r.tx_mbps), ""));
    if (!r.margin_min_us)
      rows.push_back(row("Tightest arrival", "No packets", ""));
    else
      rows.push_back(arrival(*r.margin_min_us, budget));
    rows.push_back(row("Longest packet gap", fmt::format("{} µs", r.gap_max_us), ""));
    rows.push_back(row("Pacer woke late by", fmt::format("{} µs", r.pace_late_us), ""));
    rows.push_back(row("Longest pacer pass", fmt::format("{} µs", r.pace_busy_us), ""));
    // Only 1 and 2 have a wording of their own; any other value reads as "None" and carries no
    // warning.
    if (r.ptp == 1)
      rows.push_back(row("PTP", fmt::format("Locked, {:.1f} ppm", r.ppm), ""));
    else if (r.ptp == 2)
      rows.push_back(row("PTP", "Holdover", "warn"));
    else
      rows.push_back(row("PTP", "None", ""));
    out.push_back(section("Network: " + shown.value_or(r.id), std::move(rows)));
  }
  return out;
}

std::vector<VNode> link_sections(const PageMirror* m) {
  std::vector<VNode> out;
  if (!m) return out;
  // The rate turns frames into microseconds further down; 48000 stands in while no device is open.
  const std::uint32_t rate = m->open ? proto::rate_or_one(m->open->rate) : 48000;
  for (const auto& l : m->link_status) {
    // Stays null when a link has a status but no configuration. The section is still shown then,
    // headed by its number, such as "Link 3", and its arrival line is a plain row because no
    // budget is set.
    const proto::LinkConfig* cfg = nullptr;
    for (const auto& c : m->links)
      if (c.id == l.id) {
        cfg = &c;
        break;
      }
    std::string name = fmt::format("Link {}", l.id);
    std::optional<double> budget;
    if (cfg) {
      name = cfg->device().name;
      // The leeway in the link's status goes before the configured one, and 0 there means it has
      // none to offer. 480 frames at 48000 Hz make 480 * 1000000 / 48000 = 10000 µs of budget.
      const std::uint64_t frames = l.leeway != 0 ? l.leeway : cfg->leeway;
      // 64 bits: a leeway times 1 000 000 overflows 32.
      budget = static_cast<double>(frames * 1'000'000ull) / rate;
    }
    std::vector<VNode> rows;
    rows.push_back(row("Used by", l.peer.empty() ? std::string("Nobody") : l.peer, ""));
    if (!l.margin_us)
      rows.push_back(row("Tightest arrival", "No audio yet", ""));
    else
      rows.push_back(arrival(*l.margin_us, budget));
    // A count is marked only when it is above zero and its kind is a problem. Frames saved by a
    // repeat pass false, so that row stays plain however high it climbs.
    const auto count = [&](const char* label, std::uint64_t n, bool warns) {
      rows.push_back(row(label, std::to_string(n), warns && n > 0 ? "warn" : ""));
    };
    count("Late frames", l.late, true);
    count("Lost frames", l.holes, true);
    count("Missing frames", l.empty, true);
    count("Saved by a repeat", l.saved, false);
    out.push_back(section("Tessarine: " + name, std::move(rows)));
  }
  return out;
}

VNode engine_section(const proto::PerfMeter& perf) {
  std::vector<VNode> rows;
  // Without engine figures the section keeps its heading and holds one sentence, so the page does
  // not lose a section when the device goes away.
  if (!perf.engine) {
    rows.push_back(row("No audio device", "", ""));
    return section("Engine", std::move(rows));
  }
  const auto& e = *perf.engine;
  rows.push_back(bar("Typical", pct0(e.p50_pct), e.p50_pct));
  rows.push_back(bar("p99", pct0(e.p99_pct), e.p99_pct));
  rows.push_back(bar("Worst", pct0(e.max_pct), e.max_pct));
  rows.push_back(
      row("Block",
          fmt::format("{} at {} kHz, {:.0f} µs", e.block,
                      shared_ui::shortest(static_cast<float>(e.rate) / 1000.0f), e.period_us),
          ""));
  std::string workers = "None";
  // Workers that exist but are not forking read as "Parked"; "None" is kept for a count of zero.
  if (e.workers != 0) workers = e.forking ? fmt::format("{} running", e.workers) : "Parked";
  rows.push_back(row("Worker threads", workers, ""));
  return section("Engine", std::move(rows));
}

VNode cpu_section(const proto::PerfMeter& perf, proto::Thermal thermal) {
  std::vector<VNode> rows;
  const std::size_t n = perf.cores.size();
  const std::size_t p = perf.p_cores;
  // Both groups must have at least one core. This also guards mean(), which divides by the size of
  // its range, and keeps n - p from wrapping below zero.
  const bool split = p > 0 && n > p;
  const auto mean = [&](std::size_t from, std::size_t to) {
    float sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<float>(perf.cores[i]);
    return sum / static_cast<float>(to - from);
  };
  if (split) {
    // Efficiency cores come first in perf.cores and performance cores last. With n = 10 and p = 4,
    // the performance mean covers indexes 6 to 9 and the efficiency mean 0 to 5.
    const float pm = mean(n - p, n), em = mean(0, n - p);
    rows.push_back(bar("Performance", pct0(pm), pm));
    rows.push_back(bar("Efficiency", pct0(em), em));
  }
  for (std::size_t i = 0; i < n; ++i) {
    std::string label = fmt::format("Core {}", i + 1);
    // Each group counts from 1. With n = 10 and p = 4, index 5 is E6 and index 6 is 6 - 6 + 1, so
    // P1.
    if (split) label = i < n - p ? fmt::format("E{}", i + 1) : fmt::format("P{}", i - (n - p) + 1);
    rows.push_back(bar(label, fmt::format("{} %", perf.cores[i]), perf.cores[i]));
  }
  switch (thermal) {
    case proto::Thermal::Nominal:
      rows.push_back(row("Temperature", "Nominal", ""));
      break;
    case proto::Thermal::Fair:
      rows.push_back(row("Temperature", "Fair", ""));
      break;
    case proto::Thermal::Serious:
      rows.push_back(row("Temperature", "Serious: throttling", "warn"));
      break;
    case proto::Thermal::Critical:
      rows.push_back(row("Temperature", "Critical: overheating", "hot"));
      break;
    case proto::Thermal::Unknown:
      break;
  }
  // Reached with nothing to show only when there are no cores and the thermal state is Unknown,
  // the one state that adds no row.
  if (rows.empty()) rows.push_back(row("Not available on this computer", "", ""));
  return section("CPU", std::move(rows));
}

VNode plugins_section(const proto::PerfMeter& perf, const PageMirror* m) {
  std::vector<VNode> rows;
  if (!perf.lanes) {
    rows.push_back(row("No plugins running", "", ""));
    return section("Plugins", std::move(rows));
  }
  // A missing mirror or an id that matches no strip gives an empty title rather than an error, so
  // the figures beside it still appear.
  const auto title = [&](proto::StripId id) {
    const auto* s = m ? m->strip(id) : nullptr;
    return s ? s->title : std::string();
  };
  const auto& l = *perf.lanes;
  rows.push_back(bar("Worst strip", pct0(l.window_worst_pct), l.window_worst_pct));
  rows.push_back(row("It is", title(l.worst_strip), ""));
  rows.push_back(row("Strips with plugins", std::to_string(l.sandboxed), ""));
  rows.push_back(
      row("Late chunks, last 10 s", std::to_string(l.late_window), l.late_window ? "warn" : ""));
  for (const auto& pr : perf.processes) {
    std::string name = title(pr.strip);
    // The strip's title stands for one member and the suffix counts the others: three members on
    // "Vocal" read "Vocal +2".
    if (pr.members >= 2) name = fmt::format("{} +{}", name, pr.members - 1);
    rows.push_back(bar(name, fmt::format("{:.0f} %, {}", pr.worst_pct, memory_text(pr.footprint)),
                       pr.worst_pct));
  }
  return section("Plugins", std::move(rows));
}

VNode memory_section(const proto::PerfMeter& perf, std::optional<std::uint64_t> own) {
  std::vector<VNode> rows;
  if (const auto& mem = perf.memory) {
    // The total is raised to at least 1 so that a reported total of 0 cannot divide by zero.
    const float used = static_cast<float>(mem->used) * 100.0f /
                       static_cast<float>(std::max<std::uint64_t>(mem->total, 1));
    rows.push_back(bar("Used", memory_text(mem->used) + " of " + memory_text(mem->total), used));
    // A missing reading becomes 0, which none of the branches names, so it ends up as "Unknown"
    // like any other value besides 1, 2 and 4.
    const auto p = mem->pressure.value_or(0);
    if (p == 1)
      rows.push_back(row("Pressure", "Normal", ""));
    else if (p == 2)
      rows.push_back(row("Pressure", "Warning", "warn"));
    else if (p == 4)
      rows.push_back(row("Pressure", "Critical", "hot"));
    else
      rows.push_back(row("Pressure", "Unknown", ""));
    rows.push_back(row("Swap in use", memory_text(mem->swap_used), ""));
    rows.push_back(row("Engine", memory_text(mem->engine), ""));
    rows.push_back(
        row("Plugins, " + shared_ui::count_text(mem->plugin_count, "process", "processes"),
            memory_text(mem->plugins), ""));
  } else {
    rows.push_back(row("Not available on this computer", "", ""));
  }
  // Kept outside the branch above, as the window's own use can be known even when the computer's
  // memory figures are not.
  if (own) rows.push_back(row("This window", memory_text(*own), ""));
  return section("Memory", std::move(rows));
}

}  // namespace ui::performance
