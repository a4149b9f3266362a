/*
 * Checks whether a plug-in's saved settings reproduce its live parameter values. `PeekProbe::pass`
 * walks the members' slots and, at most once in two seconds per plug-in, captures the settings and
 * compares them with the last capture it kept. When they are new, it scans the live values, has
 * the same plug-in peeked at once with those settings and once without, and sends the text of
 * `peek_report` as a log line. The table entry carries the time and the last capture from one pass
 * to the next.
 */
#include "src/plugin_host/peek.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "src/plugin_host/link.hpp"

namespace plugin_host {

namespace {

// Values closer than the fourth decimal can print alike: 0.00001 and 0 both give "0.0000", though
// they still count as different.
std::string fixed4(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.4f", v);
  return b;
}

// The result points into `list`, so it is valid only while that list is unchanged; null when the
// id is absent.
const vst3::Param* find(const std::vector<vst3::Param>& list, std::uint32_t id) {
  for (const auto& p : list)
    if (p.id == id) return &p;
  return nullptr;
}

// Compares place by place and counts extra length as changed. It isn't an edit distance: "abc"
// against "xabc" shares no place, so 4 changed.
std::size_t changed_chars(const std::string& a, const std::string& b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < common; ++i) same += a[i] == b[i];
  return std::max(a.size(), b.size()) - same;
}

}  // namespace

bool peek_probe_wanted() { return std::getenv("CV_PEEK_PROBE") != nullptr; }

std::string peek_report(const std::vector<vst3::Param>& live,
                        const std::vector<vst3::Param>& scratch,
                        const std::vector<vst3::Param>& defaults) {
  std::size_t off_defaults = 0;
  struct Diff {
    double by;
    std::string text;
  };
  std::vector<Diff> diffs;
  for (const auto& p : live) {
    const auto* d = find(defaults, p.id);
    // Exact comparison; a parameter missing from the defaults counts as off them.
    if (!d || d->value != p.value) ++off_defaults;
    const auto* s = find(scratch, p.id);
    if (s && s->value == p.value) continue;
    // Room enough for "0x", eight hex digits and the terminator.
    char flags[16];
    std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(p.flags));
    // Infinity puts a parameter missing from the fresh instance ahead of the rest and counts it as
    // over 0.001.
    diffs.push_back({s ? std::fabs(s->value - p.value) : std::numeric_limits<double>::infinity(),
                     std::to_string(p.id) + ":" + fixed4(p.value) + "->" +
                         (s ? fixed4(s->value) : std::string("none")) + " f" + flags + " s" +
                         std::to_string(p.steps)});
  }
  const auto over = static_cast<std::size_t>(
      std::count_if(diffs.begin(), diffs.end(), [](const Diff& d) { return d.by > 0.001; }));
  // Stable, so equal differences keep the order of the live list.
  std::stable_sort(diffs.begin(), diffs.end(),
                   [](const Diff& a, const Diff& b) { return a.by > b.by; });
  std::string list;
  // Only the text is cut at 12 entries; the counts below cover them all.
  for (std::size_t i = 0; i < diffs.size() && i < 12; ++i) {
    if (i) list += ' ';
    list += diffs[i].text;
  }
  return std::to_string(live.size()) + " live (" + std::to_string(off_defaults) +
         " off defaults), " + std::to_string(scratch.size()) + " scratch, " +
         std::to_string(diffs.size()) + " differ, " + std::to_string(over) +
         " by over 0.001: " + list;
}

std::string blob_moved(const proto::StateBlob& before, const proto::StateBlob& now) {
  const auto bc = before.component.text(), nc = now.component.text();
  const auto bt = before.controller.text(), nt = now.controller.text();
  return " (blob moved: component " + std::to_string(changed_chars(bc, nc)) + " of " +
         std::to_string(nc.size()) + " chars, controller " + std::to_string(changed_chars(bt, nt)) +
         " of " + std::to_string(nt.size()) + " chars)";
}

void PeekProbe::pass(Host& host) {
  for (auto& [id, member] : host.members) {
    for (std::size_t i = 0; i < member->slots.size(); ++i) {
      const auto& slot = member->slots[i];
      if (!slot.plugin) continue;
      auto& p = *slot.plugin;
      const std::uint64_t now = clock_.now_ns();
      // The first sight of an instance only starts its two-second wait. A re-created plug-in is a
      // new key, so it waits afresh.
      auto [it, made] = table_.try_emplace(slot.plugin, Entry{now, std::nullopt});
      Entry& e = it->second;
      // The middle test catches a clock reading before the entry, where the unsigned subtraction
      // would wrap and look overdue.
      if (made || now < e.at || now - e.at < 2'000'000'000ull) continue;
      // Set before the capture, so a failed or unchanged one also waits two seconds before the
      // next try.
      e.at = now;
      auto got = vst3::Plugin::state(p.instance.component.get(), p.instance.controller.get());
      if (!got) continue;
      if (e.last && e.last->component.text() == got->component.text() &&
          e.last->controller.text() == got->controller.text())
        continue;
      // Has to be built before `e.last` is overwritten on the next line.
      const std::string suffix = e.last ? blob_moved(*e.last, *got) : std::string();
      // Kept even if the peeks below fail, so a failure isn't repeated until the settings change.
      e.last = *got;
      // Real elapsed time for the live scan and both peeks, independent of the injected `clock_`.
      const auto start = std::chrono::steady_clock::now();
      std::string result;
      const auto* v = slot.kind ? slot.kind->vst3() : nullptr;
      if (!v) continue;
      const auto live = vst3::scan(p.instance);
      auto scratch = vst3::peek_state(*host.vst3, v->path, v->name, *got);
      auto defaults = vst3::peek_state(*host.vst3, v->path, v->name, std::nullopt);
      if (!scratch)
        result = "failed: " + scratch.error();
      else if (!defaults)
        result = "failed: " + defaults.error();
      else
        result = peek_report(live, *scratch, *defaults);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
      (void)send_line(shm::FromProcess{shm::from_process::Log{
          "peek probe: slot " + std::to_string(i) + " " + p.name + ": " + result + " in " +
          std::to_string(ms) + " ms" + suffix}});
    }
  }
}

}  // namespace plugin_host
