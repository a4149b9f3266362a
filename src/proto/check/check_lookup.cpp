// Small read-only look-ups shared by several command arms.

#include "src/proto/check/check_lookup.hpp"

#include <algorithm>

#include "src/proto/records/devices/device_blocks.hpp"
#include "src/proto/records/naming_text.hpp"

namespace proto {

namespace {

// Walks the ids in their given order and passes over those that name no strip or a strip without a
// group. The flag picks which of the group's two tables is read, stages or insert slots.
const Strip* control_sharing(std::span<const Strip> strips, std::span<const StripId> ids,
                             std::size_t k, bool stage) {
  // Guards the indexing below: both tables are read only at 0 to 4.
  if (k > 4) return nullptr;
  for (const StripId id : ids) {
    const Strip* s = find_strip(strips, id);
    if (!s || !s->group) continue;
    if (stage ? s->group->stages[k] : s->group->slots[k]) return s;
  }
  return nullptr;
}

}  // namespace

// The layer count is passed in rather than the state, so this serves both SetSlot and LockSlot
// before they read a slot.
std::optional<std::string> check_slot(std::size_t layers, std::uint16_t layer, std::uint8_t slot) {
  if (slot < kLayerSlots && layer < layers) return std::nullopt;
  return "no such layer slot";
}

const Strip* sharing(std::span<const Strip> strips, std::span<const StripId> ids, std::size_t k) {
  return control_sharing(strips, ids, k, true);
}

const Strip* sharing_slot(std::span<const Strip> strips, std::span<const StripId> ids,
                          std::size_t k) {
  return control_sharing(strips, ids, k, false);
}

const Connection* first_output(const MixerState& state, StripId strip) {
  // A route counts if it starts at the strip itself or at a strip whose send_of names it. The
  // order of state.connections decides, so a send's route listed earlier wins over the strip's
  // own.
  const auto from_strip = [&](StripId id) {
    if (id == strip) return true;
    return std::any_of(state.strips.begin(), state.strips.end(),
                       [&](const Strip& s) { return s.id == id && s.send_of == strip; });
  };
  for (const auto& c : state.connections) {
    // Routes to other kinds of destination are skipped, as are those that do not start at a strip.
    if (!std::holds_alternative<dest::Hw>(c.to)) continue;
    const auto* from = std::get_if<source::Strip>(&c.from);
    if (from && from_strip(from->id)) return &c;
  }
  return nullptr;
}

const SessionEntry* listed(std::span<const SessionEntry> sessions, std::string_view path) {
  for (const auto& e : sessions)
    if (e.path == path) return &e;
  return nullptr;
}

const TakeInfo* take_row(std::span<const TakeInfo> takes, std::string_view name) {
  // The wanted name is folded once, outside the loop. The first match wins if two takes differ
  // only in case.
  const std::string want = lower_text(name);
  for (const auto& t : takes)
    if (lower_text(t.name) == want) return &t;
  return nullptr;
}

std::optional<std::string> take_free(const MixerState& state, std::string_view path) {
  // The path is used as the folder here, so a parent folder is held too: while "Show/Take 1" is
  // recording, "show" is refused as well. Recording is tested before playback, so its reason is
  // the one given when both apply.
  if (const auto* rec = std::get_if<recorder::Recording>(&state.recorder);
      rec && at_or_inside(rec->take, path))
    return "that take is recording: stop it first";
  if (state.playback.take && at_or_inside(*state.playback.take, path))
    return "that take is playing: stop it first";
  return std::nullopt;
}

std::string lower_text(std::string_view text) {
  // The full Unicode mapping, as the disk listings fold names: ASCII only would let
  // "Été" and "été" stand side by side.
  return text::lower(text);
}

bool at_or_inside(std::string_view path, std::string_view folder) {
  const std::string p = lower_text(path);
  const std::string q = lower_text(folder);
  // The added slash keeps siblings apart: "takes/a" lies inside "takes", but "takes2" does not.
  return p == q || p.starts_with(q + "/");
}

bool names_differ(std::string_view a, std::string_view b) {
  return lower_text(a) != lower_text(b);
}

// The answer depends on the format being native or not, on the endpoint's rate and on the block
// size.
bool network_block_ok(const AoipConfig& endpoint, std::uint32_t frames) {
  return endpoint_block_allowed(endpoint.format == AoipFormat::Native, endpoint.rate, frames);
}

}  // namespace proto
