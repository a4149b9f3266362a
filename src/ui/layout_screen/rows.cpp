// The strip list's data side: rows by filter, the strips on no layer, the pick and the
// re-read of named strips.
#include <algorithm>

#include <fmt/format.h>

#include "src/proto/rules/console_order.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/layout_screen/layout_screen.hpp"

namespace ui::layout_screen {

namespace {

// Only the first 16 entries count, so a strip held only in the seventeenth is on no layer. An
// empty entry matches no id.
bool on_layer(const proto::Layer& layer, proto::StripId id) {
  const auto n = std::min<std::size_t>(layer.slots.size(), 16);
  return std::any_of(layer.slots.begin(), layer.slots.begin() + static_cast<std::ptrdiff_t>(n),
                     [&](const auto& e) { return e == id; });
}

}  // namespace

// Clamps to the last layer: 5 with three layers gives 2. With no layers it gives 0, which cannot
// be used as an index, so callers must check for layers first.
std::uint16_t current_layer(const proto::MixerState& state, std::uint16_t layer) {
  if (state.layers.empty()) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(layer, state.layers.size() - 1));
}

bool on_any_layer(const std::vector<proto::Layer>& layers, proto::StripId id) {
  return std::any_of(layers.begin(), layers.end(), [&](const auto& l) { return on_layer(l, id); });
}

// Works in two passes: channel strips in console order, then the strips with a group under a
// heading of their own. Without a state the result stays default-built, whatever filter was asked
// for.
RowList list_rows(const std::optional<proto::MixerState>& state, app::stores::Show asked,
                  std::uint16_t layer) {
  RowList out;
  if (!state) return out;
  const auto& s = *state;
  out.show = asked;
  // A filter on a template that is gone falls back to the default one; out.show tells the caller
  // which filter was really used.
  if (asked.kind == app::stores::Show::Template &&
      std::none_of(s.templates.begin(), s.templates.end(),
                   [&](const auto& t) { return t.id == asked.template_; }))
    out.show = app::stores::Show{};
  const auto show = out.show;
  const auto current = current_layer(s, layer);
  const auto listed_by_layer = [&](proto::StripId id) {
    switch (show.kind) {
      case app::stores::Show::All:
      case app::stores::Show::Control:
        return true;
      case app::stores::Show::ThisLayer:
        // The emptiness test must come first, since current is 0 even when there are no layers.
        return !s.layers.empty() && on_layer(s.layers[current], id);
      case app::stores::Show::NoLayer:
        return !on_any_layer(s.layers, id);
      default:
        return false;
    }
  };
  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  for (const auto& strip : s.strips) by_id.emplace(strip.id, &strip);
  const bool headings = !s.templates.empty() && (show.kind == app::stores::Show::All ||
                                                 show.kind == app::stores::Show::ThisLayer ||
                                                 show.kind == app::stores::Show::NoLayer);
  bool first = true;
  std::optional<std::uint32_t> last_key;
  std::size_t position = 0;
  for (const auto id : proto::channel_order(s)) {
    // Counted before filtering, so a strip keeps its console number when others are hidden: if
    // only the first strip is on a layer, the no-layer list starts at 2.
    ++position;
    const auto f = by_id.find(id);
    const auto key = f == by_id.end() ? std::nullopt : f->second->template_;
    bool listed = false;
    switch (show.kind) {
      case app::stores::Show::All:
      case app::stores::Show::ThisLayer:
      case app::stores::Show::NoLayer:
        listed = listed_by_layer(id);
        break;
      case app::stores::Show::Template:
        listed = key == show.template_;
        break;
      case app::stores::Show::NoTemplate:
        listed = !key;
        break;
      case app::stores::Show::Control:
        listed = false;
    }
    if (!listed) continue;
    // The key is compared with that of the previous listed row, not of a hidden one. The first
    // flag is needed because last_key starts empty and would equal the key of a leading strip
    // without a template, which would then get no heading.
    if (headings && (first || key != last_key))
      out.rows.push_back(Row{Row::Head{app::console::template_caption(s, key), key}});
    first = false;
    last_key = key;
    out.rows.push_back(Row{Row::Strip{position, id}});
  }
  // The two template filters leave control strips out. Under the others they follow the order of
  // s.strips and carry 0 in place of a console number.
  if (show.kind != app::stores::Show::Template && show.kind != app::stores::Show::NoTemplate) {
    std::vector<Row> controls;
    for (const auto& strip : s.strips)
      if (strip.group && listed_by_layer(strip.id))
        controls.push_back(Row{Row::Strip{0, strip.id}});
    if (!controls.empty()) {
      out.rows.push_back(Row{Row::Head{"Control Strips", std::nullopt}});
      out.rows.insert(out.rows.end(), controls.begin(), controls.end());
    }
  }
  for (const auto& t : s.templates) out.templates.emplace_back(t.id, t.name);
  return out;
}

NoLayer no_layer(const std::optional<proto::MixerState>& state) {
  NoLayer out;
  if (!state) return out;
  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  for (const auto& strip : state->strips) by_id.emplace(strip.id, &strip);
  for (const auto id : proto::channel_order(*state)) {
    if (on_any_layer(state->layers, id)) continue;
    const auto* strip = by_id.at(id);
    out.emplace_back(id, strip->name, strip->mute);
  }
  return out;
}

// Returns the run between the selected strip and the range's other end, both included, in list
// order: with ids 1 to 4, selected 3 and range (3, 1) give 1, 2, 3. A range that starts at another
// strip, or ends at an unlisted one, is ignored and leaves just the selected strip.
std::vector<proto::StripId> selected_rows(
    const std::vector<proto::StripId>& ids, std::optional<proto::StripId> selected,
    std::optional<std::pair<proto::StripId, proto::StripId>> range) {
  if (!selected) return {};
  const auto at = [&](proto::StripId id) { return std::find(ids.begin(), ids.end(), id); };
  const auto i = at(*selected);
  if (i == ids.end()) return {};
  auto c = i;
  if (range && range->first == *selected) {
    const auto other = at(range->second);
    if (other != ids.end()) c = other;
  }
  return {std::min(i, c), std::max(i, c) + 1};
}

// A pair passes only if its id still has a strip of exactly that name, so strips deleted or
// renamed since the pairs were taken drop out.
std::vector<proto::StripId> still_named(
    const rx::Signal<std::optional<proto::MixerState>>& state,
    const std::vector<std::pair<proto::StripId, std::string>>& pairs) {
  std::vector<proto::StripId> out;
  const auto& s = state.peek();
  if (!s) return out;
  for (const auto& [id, name] : pairs) {
    const auto* strip = proto::find_strip(s->strips, id);
    if (strip && strip->name == name) out.push_back(id);
  }
  return out;
}

// The index goes to layer_title along with the layer because a blank name is shown by position, as
// in "Layer 3" for index 2.
std::string layers_text(const proto::MixerState& state, proto::StripId id) {
  std::string out;
  for (std::size_t i = 0; i < state.layers.size(); ++i)
    if (on_layer(state.layers[i], id))
      out += (out.empty() ? "" : ", ") + layer_title(state.layers[i], i);
  return out.empty() ? "\u2014" : out;
}

// Ten names give the first eight followed by "and 2 more"; exactly eight are joined whole.
std::string name_list(const std::vector<std::string>& names) {
  std::string joined;
  for (std::size_t i = 0; i < names.size() && i < 8; ++i) joined += (i ? ", " : "") + names[i];
  if (names.size() <= 8) return joined;
  return fmt::format("{} and {} more", joined, names.size() - 8);
}

}  // namespace ui::layout_screen
