// Load-time repair of the console-wide settings: runtime fields, the recorder's selections,
// budgets, delay groups and limiters, air, block size, bus and group counts, oscillators,
// templates and saved plug-in states.

#include <algorithm>
#include <set>
#include <unordered_set>

#include "src/proto/apply/clear_runtime.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/sessions/template.hpp"
#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/repair/repair_value.hpp"
#include "src/proto/rules/group_rules.hpp"
#include "src/proto/rules/limiter_rules.hpp"
#include "src/proto/rules/osc_rules.hpp"
#include "src/proto/rules/solo_rules.hpp"

namespace proto::repair {

namespace {

// A saved stream's base64 text, and one more: a longer text holds more than a stream may.
constexpr std::size_t kMaxBlobText = 4 * ((kMaxStreamBytes + 2) / 3) + 1;
static_assert(kMaxBlobText == 22369625);

// The console budget rule, for the console and every delay group.
bool repair_budget(BudgetMs& budget) {
  if (!std::isfinite(budget.ms)) {
    budget.ms = kDefaultBudgetMs;
    return true;
  }
  return clamp_value(budget.ms, 0.0f, kMaxBudgetMs, kDefaultBudgetMs);
}

// The kind saved settings were captured from: its level and mix held in range like a slot's.
std::size_t cap_kind(InsertKind& kind) {
  InsertKind sane = kind.capped();
  if (sane == kind) return 0;
  kind = std::move(sane);
  return 1;
}

}  // namespace

std::size_t runtime_fields(MixerState& state, const LogSink&) {
  return clear_runtime(state);
}

std::size_t recorder_ports(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  const auto mono = [&](std::vector<HwPort>& ports) {
    auto sane = mono_ports(ports);
    if (sane == ports) return;
    ports = std::move(sane);
    ++repairs;
  };
  if (state.record.pick) mono(*state.record.pick);
  mono(state.record.outs);
  return repairs;
}

std::size_t recorder_strips(MixerState& state, const LogSink&) {
  std::unordered_set<StripId> channels;
  for (const auto& s : state.strips)
    if (s.is_ordinary()) channels.insert(s.id);
  std::vector<StripId> sane;
  std::unordered_set<StripId> seen;
  for (const StripId id : state.record.strips)
    if (sane.size() < kMaxRecordStrips && channels.contains(id) && seen.insert(id).second)
      sane.push_back(id);
  if (sane == state.record.strips) return 0;
  state.record.strips = std::move(sane);
  return 1;
}

std::size_t console_budget(MixerState& state, const LogSink&) {
  return repair_budget(state.budget);
}

std::size_t delay_groups(MixerState& state, const LogSink&) {
  std::size_t repairs = cut_list(state.groups, kMaxDelayGroups) > 0;
  std::set<std::pair<std::string, std::uint16_t>> used;
  for (auto& g : state.groups) {
    cut_chars(g.name, kBusNameChars);
    repairs += repair_budget(g.budget);
    repairs += cut_list(g.outputs, kMaxGroupOutputs);
    // An output belongs to the first group that lists it.
    repairs +=
        keep_if(g.outputs, [&](const std::pair<std::string, std::uint16_t>& out, const auto&) {
          return out.first.size() <= kDeviceIdBytes && used.insert(out).second;
        });
  }
  return repairs;
}

std::size_t limiters(MixerState& state, const LogSink&) {
  return repair_limiters(state);
}

std::size_t air(MixerState& state, const LogSink&) {
  // A value that is not a number takes the record's default.
  return clamp_value(state.air_temp.value, kMinAirTempC, kMaxAirTempC, AirTempC{}.value) +
         clamp_value(state.humidity.value, kMinHumidityPct, kMaxHumidityPct, HumidityPct{}.value);
}

std::size_t block_size(MixerState& state, const LogSink&) {
  if (!state.block_size || (*state.block_size >= kMinBlock && *state.block_size <= kMaxBlock))
    return 0;
  state.block_size = kDefaultBlock;
  return 1;
}

std::size_t bus_counts(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  if (state.solo_buses.size() > kMaxSoloBuses - 1) {
    state.solo_buses.resize(kMaxSoloBuses - 1);
    ++repairs;
  }
  // Names are cut without counting; the shared repair then cuts the list and takes every
  // strip's membership to the groups that are left.
  for (auto& g : state.automix) cut_chars(g.name, kBusNameChars);
  return repairs + repair_automix(state);
}

std::size_t oscillators(MixerState& state, const LogSink&) {
  return repair_oscs(state);
}

std::size_t templates(MixerState& state, const LogSink&) {
  std::size_t repairs = 0;
  for (auto& t : state.templates) {
    // Unicode white space, as the template commands trim a name.
    std::string name(trim_white(t.name));
    cut_chars(name, kTemplateNameChars);
    if (name == t.name) continue;
    t.name = std::move(name);
    ++repairs;
  }
  std::unordered_set<std::uint32_t> ids;
  std::unordered_set<std::string> names;
  repairs += keep_if(state.templates, [&](const Template& t, const auto&) {
    if (t.name.empty() || t.id == kNoTemplateId) return false;
    if (ids.contains(t.id) || names.contains(t.name)) return false;
    ids.insert(t.id);
    names.insert(t.name);
    return true;
  });
  repairs += cut_list(state.templates, kMaxTemplates);
  ids.clear();
  for (const auto& t : state.templates) ids.insert(t.id);

  std::vector<StripId> control_ids;
  for (const auto& s : state.strips)
    if (s.is_control()) control_ids.push_back(s.id);
  std::sort(control_ids.begin(), control_ids.end());
  const std::size_t automix_groups = state.automix.size();
  const std::uint8_t buses = solo_bus_count(state);
  for (auto& t : state.templates) {
    std::unordered_set<std::uint32_t> seen;
    repairs += keep_if(t.auto_to, [&](std::uint32_t id, const auto& kept) {
      return id != t.id && ids.contains(id) && kept.size() < kMaxAutoRoutes &&
             seen.insert(id).second;
    });
    repairs += keep_if(t.shared_to, [&](std::uint32_t id, const auto&) {
      return std::find(t.auto_to.begin(), t.auto_to.end(), id) != t.auto_to.end();
    });
    repairs += make_template(t.file);
    Strip& strip = t.file.strip;
    std::vector<StripId> groups;
    for (const StripId id : strip.groups)
      if (std::binary_search(control_ids.begin(), control_ids.end(), id)) groups.push_back(id);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    repairs += strip.groups.size() - groups.size();
    strip.groups = std::move(groups);
    if (strip.automix && strip.automix->group >= automix_groups) {
      strip.automix.reset();
      ++repairs;
    }
    repairs += template_strip_values(strip, buses);
    for (auto& state_of_slot : t.file.states) repairs += cap_kind(std::get<1>(state_of_slot));
  }
  if (!state.templates.empty()) {
    std::uint32_t top = 0;
    for (const auto& t : state.templates) top = std::max(top, t.id);
    state.next_template = std::max(state.next_template, top + 1);
  }
  return repairs;
}

std::size_t plugin_states(MixerState& state, const LogSink&) {
  std::set<std::pair<StripId, std::uint8_t>> seen;
  std::size_t capped = 0;
  const std::size_t dropped = keep_if(state.plugin_states, [&](PluginState& p, const auto&) {
    const Strip* strip = find_strip(state.strips, p.strip);
    if (!strip || p.slot >= strip->inserts.size()) return false;
    const auto& slot = strip->inserts[p.slot];
    if (!slot || !slot->same(p.kind)) return false;
    if (p.blob.component.text().size() >= kMaxBlobText ||
        p.blob.controller.text().size() >= kMaxBlobText)
      return false;
    if (!seen.insert({p.strip, p.slot}).second) return false;
    // The saved settings follow the instance number the slot's plug-in has now.
    auto* kind = p.kind.vst3();
    if (const auto* held = slot->vst3(); kind && held) kind->instance = held->instance;
    capped += cap_kind(p.kind);
    return true;
  });
  return dropped + capped;
}

}  // namespace proto::repair
