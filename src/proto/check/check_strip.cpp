// Adding, moving and removing strips and channels, and the builders of new strips that the
// other families share.

#include "src/proto/check/check_strip.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

std::string channel_name(std::uint32_t n) {
  return "Ch " + std::to_string(n);
}

std::string control_name(std::uint32_t n) {
  return "Control " + std::to_string(n);
}

// The first N from `n` up whose name no strip bears (`skip`, when set, does not count).
std::uint32_t free_number(const MixerState& state, std::uint64_t n,
                          std::string (*name)(std::uint32_t), std::optional<StripId> skip) {
  std::set<std::string> taken;
  for (const Strip& s : state.strips)
    if (s.id != skip) taken.insert(s.name);
  // At most one number per strip is taken, so this ends within the strip count.
  while (n < UINT32_MAX && taken.contains(name(static_cast<std::uint32_t>(n)))) ++n;
  return static_cast<std::uint32_t>(n);
}

// The template group of each plain channel: the place of its template in `templates`, or
// none for channels of no (or a vanished) template. Ids missing here are no plain channel.
using TemplateGroup = std::optional<std::size_t>;

std::map<StripId, TemplateGroup> template_groups(const MixerState& state) {
  std::map<std::uint32_t, std::size_t> place;
  for (std::size_t i = 0; i < state.templates.size(); ++i)
    place.emplace(state.templates[i].id, i);  // the first of a repeated id, as a search finds
  std::map<StripId, TemplateGroup> out;
  for (const Strip& s : state.strips) {
    if (!s.is_ordinary()) continue;
    TemplateGroup g;
    if (s.template_)
      if (const auto it = place.find(*s.template_); it != place.end()) g = it->second;
    out.emplace(s.id, g);  // the first strip of a repeated id, as a search finds
  }
  return out;
}

std::vector<std::uint32_t> raw_ids(const std::vector<StripId>& ids) {
  std::vector<std::uint32_t> out;
  out.reserve(ids.size());
  for (const StripId id : ids) out.push_back(id.value);
  return out;
}

}  // namespace

Strip new_strip(const MixerState& state, Width width) {
  const auto channels = std::count_if(state.strips.begin(), state.strips.end(),
                                      [](const Strip& s) { return s.is_ordinary(); });
  // Every other field starts at the record's own defaults: all stock sections off, fader and
  // pan centred, soloing to the first bus, the default processing order.
  Strip s;
  s.id = StripId{state.next_id};
  s.name = channel_name(
      free_number(state, static_cast<std::uint64_t>(channels) + 1, channel_name, std::nullopt));
  s.width = width;
  return s;
}

Strip added_strip(const MixerState& state, Width width) {
  Strip s = new_strip(state, width);
  s.fader_db = kFaderFloorDb;
  return s;
}

Strip new_control(const MixerState& state, bool rename, StripId keep) {
  std::uint64_t controls = 0;
  for (const Strip& s : state.strips) {
    if (rename && s.id == keep) break;
    if (s.is_control()) ++controls;
  }
  Strip s = new_strip(state, Width::Mono);
  s.name = control_name(free_number(state, controls + 1, control_name,
                                    rename ? std::optional<StripId>{keep} : std::nullopt));
  s.solo_to.clear();
  s.group = Group{.fader = true, .mute = true, .stages = {}, .slots = {}};
  return s;
}

Outcome arm(const MixerState& state, const cmd::AddStrip& c) {
  if (auto bad = add_strip_refusal(state)) return refuse(*bad);
  return delta::Strip{new_strip(state, c.width)};
}

Outcome arm(const MixerState& state, const cmd::AddChannel& c) {
  if (auto bad = add_strip_refusal(state)) return refuse(*bad);
  return delta::Strip{added_strip(state, c.width)};
}

Outcome arm(const MixerState& state, const cmd::AddStripAt& c) {
  if (auto bad = add_strip_refusal(state)) return refuse(*bad);
  if (auto bad = check_slot(state.layers.size(), c.layer, c.slot)) return refuse(*bad);
  return delta::StripAt{added_strip(state, c.width), c.layer, c.slot};
}

Outcome arm(const MixerState& state, const cmd::AddControlStrip& c) {
  if (auto bad = add_strip_refusal(state)) return refuse(*bad);
  if (c.at) {
    const auto [layer, slot] = *c.at;
    if (auto bad = check_slot(state.layers.size(), layer, slot)) return refuse(*bad);
    return delta::StripAt{new_control(state, false, StripId{}), layer, slot};
  }
  return delta::Strip{new_control(state, false, StripId{})};
}

Outcome arm(const MixerState& state, const cmd::MoveChannels& c) {
  const std::map<StripId, TemplateGroup> groups = template_groups(state);
  const auto group = groups.find(c.to);
  if (group == groups.end()) return refuse("no such channel");
  if (c.strips.empty()) return refuse("nothing selected");
  for (const StripId id : c.strips) {
    const auto g = groups.find(id);
    if (g == groups.end()) return refuse("no such channel");
    if (g->second != group->second) return refuse("one template group at a time");
  }

  // Taken from the console order, so in its order and each once.
  const std::set<StripId> chosen(c.strips.begin(), c.strips.end());
  const std::vector<StripId> order = channel_order(state);
  std::vector<StripId> listed;
  std::vector<StripId> block;
  for (const StripId id : order) {
    if (chosen.contains(id)) listed.push_back(id);
    if (const auto g = groups.find(id); g != groups.end() && g->second == group->second)
      block.push_back(id);
  }
  const std::vector<std::uint32_t> moved = moved_block(raw_ids(block), raw_ids(listed), c.to.value);

  // The console order keeps each template group together, so the block is one run of it.
  std::vector<StripId> result = order;
  const auto first = std::find(result.begin(), result.end(), block.front());
  const std::size_t start =
      first == result.end() ? 0 : static_cast<std::size_t>(first - result.begin());
  for (std::size_t i = 0; i < moved.size() && start + i < result.size(); ++i)
    result[start + i] = StripId{moved[i]};
  if (result == order) return {};
  return delta::ChannelOrder{std::move(result)};
}

Outcome arm(const MixerState& state, const cmd::RemoveStrip& c) {
  if (!find_strip(state.strips, c.strip)) return {};
  return delta::StripRemoved{c.strip};
}

}  // namespace proto
