// Load-time repair of the lists that name strips, the fades and tempo, the solo buses'
// settings, layers, locked slots, controls, and the counters that hand out new ids.

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "src/proto/apply/repair_step.hpp"
#include "src/proto/check/check_control.hpp"
#include "src/proto/records/chars.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/repair/repair_rules.hpp"
#include "src/proto/repair/repair_value.hpp"
#include "src/proto/rules/solo_rules.hpp"

namespace proto::repair {

namespace {

// Kinds of strip a list may name: every strip but send strips.
std::unordered_set<StripId> listable(const MixerState& state) {
  std::unordered_set<StripId> ids;
  for (const auto& s : state.strips)
    if (!s.is_send()) ids.insert(s.id);
  return ids;
}

std::size_t keep_listable(std::vector<StripId>& list, const std::unordered_set<StripId>& ok) {
  std::unordered_set<StripId> seen;
  return keep_if(
      list, [&](StripId id, const auto&) { return ok.contains(id) && seen.insert(id).second; });
}

bool cap_fade(std::uint32_t& ms) {
  if (ms <= kMaxFadeMs) return false;
  ms = kMaxFadeMs;
  return true;
}

}  // namespace

std::size_t strip_lists(MixerState& state, const LogSink&) {
  const auto ok = listable(state);
  return keep_listable(state.recall_safe, ok) + keep_listable(state.channel_list, ok);
}

std::size_t fades(MixerState& state, const LogSink&) {
  std::size_t repairs = cap_fade(state.scene_fade);
  if (state.recall_fade) repairs += cap_fade(*state.recall_fade);
  return repairs;
}

std::size_t tempo(MixerState& state, const LogSink&) {
  float& bpm = state.tempo_bpm;
  // No tempo at all is what older files hold: it gets the usual one, silently.
  if (!(bpm > 0.0f)) bpm = kDefaultTempoBpm;
  if (std::isinf(bpm)) {
    bpm = kDefaultTempoBpm;
    return 1;
  }
  return clamp_value(bpm, kMinTempoBpm, kMaxTempoBpm, kDefaultTempoBpm);
}

std::size_t solo_buses(MixerState& state, const LogSink&) {
  // Names are cut without counting; the shared repair counts taps, followed strips and
  // strips' targets.
  cut_chars(state.solo.name, kBusNameChars);
  for (auto& bus : state.solo_buses) cut_chars(bus.name, kBusNameChars);
  return repair_solo(state);
}

std::size_t layers(MixerState& state, const LogSink&) {
  const auto ok = listable(state);
  std::size_t repairs = 0;
  for (auto& layer : state.layers) {
    cut_chars(layer.name, kLayerNameChars);
    cut_list(layer.slots, kLayerSlots);
    for (auto& slot : layer.slots) {
      if (!slot || ok.contains(*slot)) continue;
      slot.reset();
      ++repairs;
    }
  }
  return repairs;
}

std::size_t locked_slots(MixerState& state, const LogSink&) {
  auto& slots = state.locked_slots;
  const std::size_t before = slots.size();
  std::erase_if(slots, [](std::uint8_t s) { return s >= kLayerSlots; });
  std::sort(slots.begin(), slots.end());
  slots.erase(std::unique(slots.begin(), slots.end()), slots.end());
  return before - slots.size() + copy_locked(state);
}

std::size_t controls(MixerState& state, const LogSink&) {
  std::unordered_set<Place> places;
  std::size_t repairs = keep_if(state.controls, [&](const Control& c, const auto&) {
    if (c.place.number() >= kPlacesPerKind) return false;
    if (control_refusal(state.strips, c)) return false;
    return places.insert(c.place).second;
  });
  for (auto& c : state.controls) repairs += c.tidy();
  std::stable_sort(state.controls.begin(), state.controls.end(),
                   [](const Control& a, const Control& b) { return a.place < b.place; });
  return repairs;
}

std::size_t id_counters(MixerState& state, const LogSink&) {
  std::uint32_t next_id = state.next_id;
  const auto raise = [&](StripId id) {
    if (id.value < kReservedStripIdBase) next_id = std::max(next_id, id.value + 1);
  };
  for (const auto& s : state.strips) raise(s.id);
  for (const auto& t : state.templates) raise(t.file.strip.id);
  std::uint32_t next_conn = state.next_conn;
  // The rebuild dropped the one id that has no successor.
  for (const auto& c : state.connections)
    if (c.id.value != kNoConnId) next_conn = std::max(next_conn, c.id.value + 1);
  const bool raised = next_id != state.next_id || next_conn != state.next_conn;
  state.next_id = next_id;
  state.next_conn = next_conn;
  return raised;
}

}  // namespace proto::repair
