/*
 * Works out what a strip inherits on joining control strips and where a send level lands when
 * moved by an amount. joined_in narrows the strip's groups with sane_groups, checks each newly
 * joined one for parts already ganged elsewhere, then copies stock stages from a member found
 * through the console order. It edits a copy and leaves the state alone. relative_target is pure
 * arithmetic and independent of the rest.
 */
#include "src/proto/rules/gang.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"

namespace proto {

namespace {

// The ten gangable parts in the order they are examined: the five stock stages, then
// insert slots 0 to 4.
constexpr std::size_t kParts = 10;
constexpr std::array<std::string_view, 5> kStageLabels{"Gate", "EQ", "Compressor", "De-esser",
                                                       "Saturation"};

bool gangs(const Group& g, std::size_t part) {
  return part < 5 ? g.stages[part] : g.slots[part - 5];
}

std::string part_text(std::size_t part) {
  if (part < 5) return "the " + std::string(kStageLabels[part]);
  return "slot " + std::to_string(part - 5 + 1);
}

bool holds(std::span<const StripId> ids, StripId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

std::vector<StripId> sane_groups(std::span<const Strip> strips, std::span<const StripId> ids) {
  std::vector<StripId> out;
  for (const StripId id : ids)
    if (const Strip* s = find_strip(strips, id); s && s->is_control()) out.push_back(id);
  // unique only drops neighbouring duplicates, so the sort must come first; it also fixes which
  // conflict joined_in reports.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

serde::Result<std::optional<Strip>> joined_in(const MixerState& state, const Strip& strip,
                                              std::span<const StripId> before) {
  Strip w = strip;
  bool changed = false;
  std::optional<std::vector<StripId>> order;

  for (const StripId gid : sane_groups(state.strips, strip.groups)) {
    // Groups held before are not copied from again, but the inner loop over strip.groups still
    // tests new ones against them.
    if (holds(before, gid)) continue;
    const Group& g = *find_strip(state.strips, gid)->group;
    for (std::size_t part = 0; part < kParts; ++part) {
      if (!gangs(g, part)) continue;
      for (const StripId hid : strip.groups) {
        if (hid == gid) continue;
        const Strip* h = find_strip(state.strips, hid);
        if (h && h->group && gangs(*h->group, part))
          return tl::unexpected(strip.name + " shares " + part_text(part) + " through " + h->name +
                                " already");
      }
      if (part >= 5) continue;  // plug-in state is the engine's to copy
      // Computed at most once, and only when a newly joined group gangs a stock stage.
      if (!order) order = channel_order(state);
      for (const StripId m : members_of(state, *order, gid)) {
        if (m == strip.id) continue;
        copy_stage(w, *find_strip(state.strips, m), static_cast<strip_dsp::params::Stage>(part));
        changed = true;
        break;
      }
    }
  }
  if (!changed) return std::optional<Strip>{};
  return std::optional<Strip>{std::move(w)};
}

float relative_target(float e, bool snap, float x) {
  constexpr float kOff = kFaderFloorDb;
  constexpr float kSnap = -60.0f;
  constexpr float kTop = kFaderCeilingDb;
  // A move by no number moves nothing.
  if (std::isnan(x)) x = 0.0f;
  const auto clamped = [&](float t) { return std::isnan(t) ? kOff : std::clamp(t, kOff, kTop); };
  if (!snap || x <= 0.0f) {
    // Without snap an off send stays off even on a raise: -90 moved by +30 gives -90.
    if (e <= kOff) return kOff;
    // Only a send starting at or above -60 can cross: -58 moved by -5 would be -63 and goes off,
    // while -70 moved by -5 just becomes -75.
    if (snap && e >= kSnap && x + e < kSnap) return kOff;
    return clamped(x + e);
  }
  // An off send is raised from -60, so +3 gives -57 and not -87.
  const float from = e <= kOff ? kSnap : e;
  if (from >= kSnap && x + from < kSnap) return kOff;
  return clamped(x + from);
}

}  // namespace proto
