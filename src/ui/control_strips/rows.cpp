// The control strip rows: each control strip with its members in console order and the
// level each member plays at.
#include <algorithm>

#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/control_strips/control_strips.hpp"

namespace ui::control_strips {

// Pairs the console order with a lookup from strip id to position, so the order [1, 2, 3] maps
// strip 3 to 2.
ConsoleIndex console_index(const proto::MixerState& state) {
  ConsoleIndex out{proto::channel_order(state), {}};
  out.at.reserve(out.order.size());
  for (std::size_t i = 0; i < out.order.size(); ++i) out.at.emplace(out.order[i], i);
  return out;
}

// Rows follow the strip list, members the console order. Strips are looked up by pointers into the
// state, which must stay unchanged during the call.
std::vector<Control> controls_of(const proto::MixerState& state, const ConsoleIndex& index) {
  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  by_id.reserve(state.strips.size());
  std::vector<const proto::Strip*> controls;
  for (const auto& s : state.strips) {
    by_id.emplace(s.id, &s);
    if (s.group) controls.push_back(&s);
  }
  std::vector<Control> out;
  out.reserve(controls.size());
  for (const auto* c : controls) out.push_back(Control{*c, {}, *c->group});
  // Without control strips there is nothing to fill, so the walk is skipped.
  if (controls.empty()) return out;
  std::unordered_map<proto::StripId, std::size_t> row_of;
  for (std::size_t i = 0; i < controls.size(); ++i) row_of.emplace(controls[i]->id, i);

  // One walk of the console order fills every row, so members stay in that order.
  for (std::size_t at = 0; at < index.order.size(); ++at) {
    // The order may name a strip the state lacks; it is passed over.
    const auto found = by_id.find(index.order[at]);
    if (found == by_id.end()) continue;
    const auto& m = *found->second;
    if (m.groups.empty()) continue;
    // A member at or below the floor stays there: a VCA's offset can't lift it back.
    float level = proto::kFaderFloorDb;
    if (m.fader_db > proto::kFaderFloorDb) {
      level = m.fader_db;
      // Only groups with the VCA switch on add their fader; unknown ids and plain Mute Groups add
      // nothing.
      for (const auto g : m.groups) {
        const auto c = by_id.find(g);
        if (c != by_id.end() && c->second->group && c->second->group->fader)
          level += c->second->fader_db;
      }
      // Clamped after the sum, so +6 with VCAs at +8 and −10 gives +4, not 0.
      level = std::clamp(level, proto::kFaderFloorDb, proto::kFaderCeilingDb);
    }
    // A control strip listed twice in a member's groups still gets that member once.
    std::vector<std::size_t> rows;
    for (const auto g : m.groups)
      if (const auto r = row_of.find(g);
          r != row_of.end() && std::find(rows.begin(), rows.end(), r->second) == rows.end())
        rows.push_back(r->second);
    for (const auto r : rows) out[r].members.push_back(Member{m, at, level});
  }
  return out;
}

std::vector<Control> controls_of(const proto::MixerState& state) {
  return controls_of(state, console_index(state));
}

std::string kind_word(const proto::Group& g) {
  if (g.fader && g.mute) return "VCA \u00b7 Mute";
  if (g.fader) return "VCA";
  if (g.mute) return "Mute";
  return "Off";
}

// Keeps the pairs whose strip still has both the id and the name, so an action confirmed late
// can't hit a strip renamed or removed meanwhile. No mirror gives an empty list.
std::vector<proto::StripId> still_named(
    const std::optional<proto::MixerState>& mirror,
    const std::vector<std::pair<proto::StripId, std::string>>& pairs) {
  std::vector<proto::StripId> out;
  if (!mirror) return out;
  for (const auto& pair : pairs)
    if (std::any_of(mirror->strips.begin(), mirror->strips.end(), [&](const proto::Strip& s) {
          return s.id == pair.first && s.name == pair.second;
        }))
      out.push_back(pair.first);
  return out;
}

}  // namespace ui::control_strips
