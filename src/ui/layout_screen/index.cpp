/*
 * Turns one mixer state into a lookup table of what is known of each strip: its console number,
 * layers, feeds and destinations. Connections are gone through once, leaving labels with sort keys
 * in maps by strip; a last pass over the strips sorts and joins them into one record each. The
 * result is a snapshot that isn't updated, so a changed state needs a new one. The small readers
 * at the end look things up in it and answer with an empty value for an unknown strip.
 */
#include "src/ui/layout_screen/index.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "src/proto/records/routing/layer.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/ports.hpp"

namespace ui::layout_screen {

namespace {

constexpr std::string_view kCut = " \u203a ";
// Place given to strips missing from the console order, so that they sort last.
constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();

// Drops repeated labels, keeping the first: A, B, A gives "A, B". Repeats do occur, since cutting
// labels can make two of them equal. No labels at all give a dash.
std::string joined(const std::vector<std::string>& labels) {
  if (labels.empty()) return "\u2014";
  std::string out;
  std::unordered_set<std::string> seen;
  for (const auto& l : labels) {
    if (!seen.insert(l).second) continue;
    if (!out.empty()) out += ", ";
    out += l;
  }
  return out;
}

// Both cuts work at the first separator and return a label without one whole: "A › B › C" gives
// "A" here and "B › C" from after_cut.
std::string before_cut(std::string label) {
  const auto at = label.find(kCut);
  if (at != std::string::npos) label.resize(at);
  return label;
}
std::string after_cut(std::string label) {
  const auto at = label.find(kCut);
  return at == std::string::npos ? label : label.substr(at + kCut.size());
}

}  // namespace

std::string layer_title(const proto::Layer& layer, std::size_t index) {
  return proto::layer_name(layer, index);
}

Index index_of(const std::optional<proto::MixerState>& state) {
  if (!state) return nullptr;
  const auto& s = *state;
  auto out = std::make_shared<StripIndex>();
  out->order = proto::channel_order(s);
  // Positions count from 1, as shown to the user; the place lambda below takes the 1 off again.
  for (std::size_t i = 0; i < out->order.size(); ++i) out->position.emplace(out->order[i], i + 1);

  std::unordered_map<proto::StripId, const proto::Strip*> by_id;
  // These point into the given state, so they hold only during this call.
  for (const auto& strip : s.strips) by_id.emplace(strip.id, &strip);
  // Titles are the names but for unnamed send strips; those are worked out once each.
  std::unordered_map<proto::StripId, std::string> titles;
  // The returned reference stays good while more titles are added, as an unordered_map doesn't
  // move its elements. An id without a strip reads "?".
  const auto title = [&](proto::StripId id) -> const std::string& {
    auto it = titles.find(id);
    if (it != titles.end()) return it->second;
    const auto f = by_id.find(id);
    return titles
        .emplace(id, f == by_id.end() ? std::string("?") : app::console::strip_title(s, *f->second))
        .first->second;
  };
  const auto place = [&](proto::StripId id) {
    const auto p = out->position.find(id);
    return p == out->position.end() ? kLast : p->second - 1;
  };
  // A send strip sorts by the strip it belongs to, then by its own place. With an owner at place 2
  // and its send at 5, the keys (1, 2, 2) and (1, 2, 5) both come before a strip at 3.
  const auto owner = [&](proto::StripId id) {
    auto f = by_id.find(id);
    return f != by_id.end() && f->second->send_of ? *f->second->send_of : id;
  };

  // Sources keyed by the feeding strip's (or its owner's) console place, non-strips first;
  // destinations in the console's rank order (ports by device, then strips).
  // (0 non-strip | 1 strip, then the list's own rank order among equals).
  using InKey = std::tuple<std::uint8_t, std::size_t, std::size_t, std::uint16_t>;
  using OutKey = std::tuple<std::uint8_t, std::size_t, std::uint16_t>;
  std::unordered_map<proto::StripId, std::vector<std::pair<InKey, std::string>>> ins;
  std::unordered_map<proto::StripId, std::vector<std::pair<OutKey, std::string>>> outs;
  const app::console::SendRank devices(s);
  for (const auto& c : s.connections) {
    // A connection between two strips is noted twice: as a feed of the receiver here, and as a
    // destination of the sender below.
    if (const auto* to = std::get_if<proto::dest::Strip>(&c.to)) {
      if (const auto* from = std::get_if<proto::source::Strip>(&c.from))
        ins[to->id].emplace_back(InKey{1, place(owner(from->id)), place(from->id), 0},
                                 before_cut(title(from->id)));
      else {
        const auto [kind, at, channel] = devices.of(c.from);
        ins[to->id].emplace_back(InKey{0, kind, at, channel},
                                 before_cut(app::console::input_label(s, c.from)));
      }
    }
    if (const auto* from = std::get_if<proto::source::Strip>(&c.from)) {
      OutKey key;
      std::string label;
      if (const auto* hw = std::get_if<proto::dest::Hw>(&c.to)) {
        key = {0, devices.device_rank(hw->port.device), hw->port.channel};
        label = app::console::output_label(s, c.to);
      } else {
        // std::get throws on any other kind, so a new sort of destination needs its own branch
        // before this.
        const auto to = std::get<proto::dest::Strip>(c.to).id;
        key = {1, place(to), 0};
        label = title(to);
      }
      outs[from->id].emplace_back(key, after_cut(std::move(label)));
    }
  }

  std::unordered_map<proto::StripId, std::vector<std::string>> layers;
  for (std::size_t i = 0; i < s.layers.size(); ++i) {
    const auto& slots = s.layers[i].slots;
    // Names a layer once for a strip that sits in several of its slots.
    std::unordered_set<proto::StripId> here;
    for (std::size_t k = 0; k < slots.size() && k < 16; ++k)
      if (slots[k] && here.insert(*slots[k]).second)
        layers[*slots[k]].push_back(layer_title(s.layers[i], i));
  }
  std::unordered_map<proto::StripId, std::vector<std::string>> members;
  // Going through the console order lists members in that order. The at() relies on each id in the
  // order having a strip, and throws otherwise.
  for (const auto id : out->order)
    for (const auto g : by_id.at(id)->groups) members[g].push_back(title(id));
  const std::unordered_set<proto::StripId> safe(s.recall_safe.begin(), s.recall_safe.end());

  for (const auto& strip : s.strips) {
    StripInfo info{.name = strip.name,
                   .color = strip.color,
                   .icon = strip.icon,
                   .muted = strip.mute,
                   .recall_safe = safe.contains(strip.id),
                   .control = strip.group.has_value(),
                   .template_ = strip.template_};
    if (auto l = layers.find(strip.id); l != layers.end()) {
      for (const auto& name : l->second) info.layers += (info.layers.empty() ? "" : ", ") + name;
    } else {
      info.layers = "\u2014";
    }
    // A control strip shows its members in place of feeds, and its destinations aren't filled in.
    if (info.control) {
      const auto m = members.find(strip.id);
      if (m == members.end()) {
        info.feeds = "No members";
      } else {
        for (const auto& name : m->second) info.feeds += (info.feeds.empty() ? "" : ", ") + name;
      }
    } else {
      std::vector<std::string> labels;
      if (auto i = ins.find(strip.id); i != ins.end()) {
        // Only keys are compared, so equal ones stay in the order of the connections.
        std::stable_sort(i->second.begin(), i->second.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& [k, l] : i->second) labels.push_back(std::move(l));
      }
      info.feeds = joined(labels);
      labels.clear();
      if (auto o = outs.find(strip.id); o != outs.end()) {
        std::stable_sort(o->second.begin(), o->second.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Labels are moved out, which is fine as each strip's list is used just once.
        for (auto& [k, l] : o->second) labels.push_back(std::move(l));
      }
      info.destinations = joined(labels);
    }
    out->strips.emplace(strip.id, std::move(info));
  }
  return out;
}

std::optional<std::size_t> console_number(const StripIndex& index, proto::StripId id) {
  const auto it = index.position.find(id);
  if (it == index.position.end()) return std::nullopt;
  return it->second;
}

// The pointer leads into the index, so the caller must keep that alive while using it.
const StripInfo* info_of(const StripIndex& index, proto::StripId id) {
  const auto it = index.strips.find(id);
  return it == index.strips.end() ? nullptr : &it->second;
}

}  // namespace ui::layout_screen
