/*
 * Answers the console's questions about a mixer state without changing it: which sends a strip has
 * and their levels, how far its chain exceeds the latency budget, what titles and captions to
 * show, and where to go next on the layers. Sends pass through level_sends or shown_sends, which
 * keep the display order, and a base level comes back together with the other sends' levels. Layer
 * functions turn a layer and slot into one running position through position_of. SendRank gives
 * route ends sortable keys.
 */
#include "src/ui/app/console/console_helpers.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

#include "src/proto/records/chars.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/proto/rules/latency.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/ui/app/console/outputs.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::console {

namespace {

// Linear search; the pointer leads into `state.connections` and is null when no connection has the
// id.
const proto::Connection* find_conn(const proto::MixerState& state, proto::ConnId id) {
  for (const auto& c : state.connections)
    if (c.id == id) return &c;
  return nullptr;
}

std::vector<Labelled> level_sends(const proto::MixerState& state, proto::StripId strip) {
  auto order = console::fader_order(state, strip);
  // Drops the routes without a level, which lets output_base dereference send_level without a
  // check.
  std::erase_if(order, [](const Labelled& l) { return !send_level(l.second); });
  return order;
}

// Milliseconds at `rate` as whole samples, halves away from zero; NaN and negative times give
// 0, times beyond 32 bits of samples the largest count.
std::uint32_t samples(double ms, std::uint32_t rate) {
  // For example, 2.5 ms at 48000 gives 120 samples.
  return text::saturating_cast<std::uint32_t>(text::round_half_away(ms * rate / 1000.0));
}

}  // namespace

std::vector<Labelled> send_knobs(const proto::MixerState& state, proto::StripId strip) {
  auto sends = level_sends(state, strip);
  // Cut to one page, after the routes without a level are gone, so these take up no knob.
  if (sends.size() > PAGE_SLOTS) sends.resize(PAGE_SLOTS);
  for (auto& [label, conn] : sends) label = fmt::format("\u2192 {}", label);
  return sends;
}

// The level of `conn` and those of the other levelled sends in the same column, in fader order.
// Empty when the connection or its strip is not found, when it does not start at a strip, or when
// it has no level.
std::optional<std::pair<float, std::vector<SendLevel>>> output_base(const proto::MixerState& state,
                                                                    proto::ConnId conn) {
  const auto* c = find_conn(state, conn);
  if (!c) return std::nullopt;
  const auto* from = std::get_if<proto::source::Strip>(&c->from);
  if (!from) return std::nullopt;
  const auto* strip = proto::find_strip(state.strips, from->id);
  if (!strip) return std::nullopt;
  // A strip with send_of belongs to its owner's column, so the sends are looked up at the owner.
  // Any other strip is its own column.
  const auto column = strip->send_of.value_or(strip->id);
  std::optional<float> base;
  std::vector<SendLevel> others;
  for (const auto& [label, route] : level_sends(state, column)) {
    const float level = *send_level(route);
    if (route.id == conn)
      base = level;
    else
      others.emplace_back(route.id, level);
  }
  // `conn` was found but level_sends did not list it, so there is no level to start from.
  if (!base) return std::nullopt;
  return std::pair{*base, std::move(others)};
}

// How many samples the strip's planned chain exceeds its budget by, 0 when it fits or the question
// does not apply. With a chain of 300 samples at 48000, a lateness of 5 ms takes off 240 and
// leaves 60; a budget of 1 ms allows 48, so the result is 12.
std::uint32_t over_budget(const proto::MixerState& state, const proto::Strip& strip) {
  if (std::none_of(strip.inserts.begin(), strip.inserts.end(),
                   [](const auto& i) { return i.has_value(); }))
    return 0;
  const auto* open = std::get_if<proto::device_state::Open>(&state.device_state);
  // The rate comes from the open device, so without one there is nothing to compute; block sizes
  // outside 1 to 1024 also give 0.
  if (!open || open->block < 1 || open->block > 1024) return 0;
  if (std::holds_alternative<proto::late::Auto>(strip.late)) return 0;
  // A strip is exempt when it has at least one route out and all of them lead to strips with Auto
  // lateness. One route to hardware, to an unknown strip or to a strip with another lateness
  // settles it, so the loop stops there. A strip with no route out is still checked.
  bool leaves = false;
  bool all_auto = true;
  for (const auto& c : state.connections) {
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!from || from->id != strip.id) continue;
    leaves = true;
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const auto* target = to ? proto::find_strip(state.strips, to->id) : nullptr;
    if (!target || !std::holds_alternative<proto::late::Auto>(target->late)) {
      all_auto = false;
      break;
    }
  }
  if (leaves && all_auto) return 0;
  const std::uint32_t rate = open->rate;
  std::uint32_t chain = proto::planned_chain(state, strip);
  if (const auto* ms = std::get_if<proto::late::Ms>(&strip.late)) {
    const auto allowance = samples(ms->ms, rate);
    // Compared before subtracting, since the counts are unsigned and would wrap below zero.
    chain = allowance > chain ? 0 : chain - allowance;
  }
  const auto group = proto::strip_group(state, strip.id);
  // Group numbers start at 1, so group 1 reads groups[0]. Group 0, or a number beyond the list,
  // uses the mixer's general budget.
  const float budget = group >= 1 && group - 1 < state.groups.size()
                           ? state.groups[group - 1].budget.ms
                           : state.budget.ms;
  const auto allowed = samples(budget, rate);
  return chain > allowed ? chain - allowed : 0;
}

// A strip's own name wins. An unnamed strip without send_of has an empty title; an unnamed send
// strip is described by its owner and first destination. An owner "Vox" with three routes out, the
// first to "Reverb", gives "Vox › Reverb +2".
std::string strip_title(const proto::MixerState& state, const proto::Strip& strip) {
  if (!strip.name.empty()) return strip.name;
  if (!strip.send_of) return {};
  const auto* owner = proto::find_strip(state.strips, *strip.send_of);
  const std::string owner_name = owner ? owner->name : "?";
  const auto leaving = proto::sends_via(state, strip.id);
  // The dash stays when nothing leaves the strip; a strip that cannot be found shows "?" instead.
  std::string dest = "\u2014";
  if (!leaving.empty()) {
    const auto& to = leaving.front()->to;
    if (const auto* s = std::get_if<proto::dest::Strip>(&to)) {
      const auto* d = proto::find_strip(state.strips, s->id);
      dest = d ? d->name : "?";
    } else {
      dest = proto::port_label(proto::naming_of(state), "Out", std::get<proto::dest::Hw>(to).port);
    }
  }
  const std::string more = leaving.size() > 1 ? fmt::format(" +{}", leaving.size() - 1) : "";
  return fmt::format("{} \u203a {}{}", owner_name, dest, more);
}

namespace {

// The level of the member's first route into `bus`, in the order of the connections.
std::optional<SendLevel> first_send_into(const proto::MixerState& state, proto::StripId member,
                                         proto::StripId bus) {
  for (const auto& c : state.connections) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const auto* from = std::get_if<proto::source::Strip>(&c.from);
    if (!to || to->id != bus || !from) continue;
    const auto* via = proto::find_strip(state.strips, from->id);
    // The route may start at the member itself or at a strip whose send_of names the member, so a
    // send with its own strip counts as the member's.
    if (from->id != member && !(via && via->send_of == member)) continue;
    if (const auto level = send_level(c)) return SendLevel{c.id, *level};
    // The first matching route decides: if it has no level, later ones are not tried.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::vector<SendLevel> routed_sends(const proto::MixerState& state, proto::StripId control,
                                    proto::StripId bus) {
  // Members without a levelled route into the bus are left out, so the result can be shorter than
  // the member list and positions in the two need not agree.
  std::vector<SendLevel> out;
  for (const auto member : proto::members_of(state, control))
    if (const auto send = first_send_into(state, member, bus)) out.push_back(*send);
  return out;
}

std::vector<std::string> member_titles(const proto::MixerState& state, proto::StripId control) {
  // Goes through strip_title, so an unnamed send strip still gets a readable title. The order is
  // that of members_of.
  std::vector<std::string> out;
  for (const auto member : proto::members_of(state, control))
    out.push_back(strip_title(state, *proto::find_strip(state.strips, member)));
  return out;
}

std::string template_caption(const proto::MixerState& state, std::optional<std::uint32_t> id) {
  // Without templates there is nothing to tell apart, so the caption is empty.
  if (state.templates.empty()) return {};
  std::string label = "No template";
  if (id)
    for (const auto& t : state.templates)
      if (t.id == *id) {
        label = t.name;
        break;
      }
  // With an empty `id` this counts the ordinary strips that have no template.
  const auto count =
      std::count_if(state.strips.begin(), state.strips.end(),
                    [&](const proto::Strip& s) { return s.is_ordinary() && s.template_ == id; });
  return fmt::format("{} \u00b7 {}", label, count);
}

// Makes `count` names that continue the number at the end of `base`, or start at 1 if there is
// none: "Tom 09" for three gives "Tom 09", "Tom 10", "Tom 11", and "Vox" for two gives "Vox 1",
// "Vox 2".
std::vector<std::string> numbered_names(std::string_view base, std::size_t count) {
  constexpr std::size_t kMaxChars = 64;
  const auto trimmed = proto::trim_white(base);
  // Cuts white space at the end only; leading space stays part of the name. Without this cut, a
  // trailing space would hide the digits from the scan below.
  const std::string_view kept =
      trimmed.empty()
          ? std::string_view{}
          : base.substr(0, static_cast<std::size_t>(trimmed.data() - base.data()) + trimmed.size());
  std::size_t digits = 0;
  while (digits < kept.size() && kept[kept.size() - 1 - digits] >= '0' &&
         kept[kept.size() - 1 - digits] <= '9')
    ++digits;
  std::string stem(kept);
  std::string separator = " ";
  std::uint64_t first = 1;
  std::size_t width = 1;
  if (digits > 0) {
    const auto run = kept.substr(kept.size() - digits);
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(run.data(), run.data() + run.size(), n);
    // A digit run too large for 64 bits fails here and stays in the stem, so the names get a
    // separate " 1", " 2" after it.
    if (ec == std::errc{} && end == run.data() + run.size()) {
      stem = std::string(kept.substr(0, kept.size() - digits));
      separator.clear();
      first = n;
      // The length of the run is kept as the minimum width, so leading zeros survive: "09" is
      // followed by "10", while "9" simply grows to "10".
      width = digits;
    }
  }
  std::vector<std::string> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Stops at the largest 64-bit number and does not wrap to 0; names past that point repeat it.
    const std::uint64_t number = first > std::numeric_limits<std::uint64_t>::max() - i
                                     ? std::numeric_limits<std::uint64_t>::max()
                                     : first + i;
    const std::string suffix = separator + fmt::format("{:0>{}}", number, width);
    std::string name = stem;
    const auto suffix_chars = proto::count_chars(suffix);
    // The stem gives way and the number stays whole: with a 64-character stem and the suffix " 1",
    // 62 characters of the stem remain. A suffix that fills the limit by itself leaves no stem.
    proto::cut_chars(name, suffix_chars >= kMaxChars ? 0 : kMaxChars - suffix_chars);
    out.push_back(name + suffix);
  }
  return out;
}

namespace {

// The strip's place as layer * PAGE_SLOTS + slot. A strip can sit in several slots, so the
// selected slot is preferred, then the given layer, then the first place on any layer; empty when
// it is on none.
std::optional<std::uint64_t> position_of(const proto::MixerState& state,
                                         const SelectedSlot& selected, std::uint16_t layer,
                                         proto::StripId strip) {
  // Checks the bounds and the content, so a selection left over from an earlier layout is passed
  // over when its slot is gone or holds another strip.
  const auto holds = [&](std::uint64_t l, std::uint64_t s) {
    return l < state.layers.size() && s < state.layers[l].slots.size() &&
           state.layers[l].slots[s] == strip;
  };
  if (selected && holds(selected->first, selected->second))
    return std::uint64_t{selected->first} * PAGE_SLOTS + selected->second;
  if (layer < state.layers.size())
    for (std::size_t s = 0; s < state.layers[layer].slots.size(); ++s)
      if (holds(layer, s)) return std::uint64_t{layer} * PAGE_SLOTS + s;
  for (std::size_t l = 0; l < state.layers.size(); ++l)
    for (std::size_t s = 0; s < state.layers[l].slots.size(); ++s)
      if (holds(l, s)) return l * PAGE_SLOTS + s;
  return std::nullopt;
}

}  // namespace

std::optional<std::tuple<proto::StripId, std::uint16_t, std::uint64_t>> next_on_layers(
    const proto::MixerState& state, const SelectedSlot& selected, std::uint16_t layer,
    proto::StripId strip, bool backwards) {
  const auto here = position_of(state, selected, layer, strip);
  if (!here) return std::nullopt;
  // Each layer takes PAGE_SLOTS positions even if its slot list is shorter; `at` reports the
  // absent slots as empty.
  const std::uint64_t end = state.layers.size() * PAGE_SLOTS;
  const auto at = [&](std::uint64_t p) -> std::optional<proto::StripId> {
    const auto& slots = state.layers[p / PAGE_SLOTS].slots;
    const auto s = p % PAGE_SLOTS;
    return s < slots.size() ? slots[s] : std::nullopt;
  };
  const auto first_place = [&](proto::StripId id) {
    for (std::uint64_t p = 0; p < end; ++p)
      if (at(p) == id) return p;
    return end;
  };
  for (std::uint64_t step = 1;; ++step) {
    // The search ends at the first and last position without wrapping around. The check comes
    // before the subtraction, so the unsigned position cannot go below zero.
    if (backwards ? step > *here : *here + step >= end) return std::nullopt;
    const std::uint64_t p = backwards ? *here - step : *here + step;
    const auto c = at(p);
    // Empty slots and further copies of the same strip are stepped over, or the selection would
    // seem not to move.
    if (!c || *c == strip) continue;
    const auto* s = proto::find_strip(state.strips, *c);
    if (!s || !s->is_ordinary()) continue;
    // On another layer a strip counts only at its earliest place. From layer 1 forwards, a strip
    // that sits on layers 0 and 2 is skipped on layer 2; on the current layer a copy is still
    // accepted.
    if (p / PAGE_SLOTS != *here / PAGE_SLOTS && first_place(*c) < p) continue;
    return std::tuple{*c, static_cast<std::uint16_t>(p / PAGE_SLOTS), p % PAGE_SLOTS};
  }
}

std::vector<proto::StripId> patch_run(const proto::MixerState& state, const SelectedSlot& selected,
                                      std::uint16_t layer, proto::StripId strip,
                                      std::size_t count) {
  const auto here = position_of(state, selected, layer, strip);
  // A strip on no layer has no neighbours to continue with, so the run is the strip alone,
  // whatever `count` says.
  if (!here) return {strip};
  return channel_run(state, *here, count);
}

// Like output_base, but for the sends into `bus` shown for slots `start` to `end`. Empty when
// `conn` is not among them.
std::optional<std::pair<float, std::vector<SendLevel>>> send_base(
    const proto::MixerState& state, const Slots& slots, std::size_t start, std::size_t end,
    proto::StripId bus, proto::ConnId conn) {
  std::optional<float> base;
  std::vector<SendLevel> others;
  for (const auto& [channel, id, level] : shown_sends(state, slots, start, end, bus)) {
    if (id == conn) {
      // If `conn` is listed more than once, its first level is kept, and the repeats do not land
      // in `others`.
      if (!base) base = level;
    } else {
      others.emplace_back(id, level);
    }
  }
  if (!base) return std::nullopt;
  return std::pair{*base, std::move(others)};
}

// Collects the channel order and the devices once, the main device first and then the secondaries.
// Strips or devices added to the state later need a new SendRank.
SendRank::SendRank(const proto::MixerState& state) : order_(proto::channel_order(state)) {
  if (state.device) devices_.push_back(state.device->id);
  for (const auto& s : state.secondaries) devices_.push_back(s.device.id);
}

std::size_t SendRank::device_rank(std::string_view device) const {
  const auto it = std::find(devices_.begin(), devices_.end(), device);
  // The rank is the index in the list; a device that is not listed gets RANK_LAST, so it still has
  // a key. strip_rank does the same for strips.
  return it == devices_.end() ? RANK_LAST : static_cast<std::size_t>(it - devices_.begin());
}

std::size_t SendRank::strip_rank(proto::StripId id) const {
  const auto it = std::find(order_.begin(), order_.end(), id);
  return it == order_.end() ? RANK_LAST : static_cast<std::size_t>(it - order_.begin());
}

// The first number separates the kinds of source, the second ranks within the kind, and the third
// is the channel for hardware. Channel 3 of the first secondary, with a main device present, gives
// {0, 1, 3}.
RankKey SendRank::of(const proto::Source& end) const {
  if (const auto* hw = std::get_if<proto::source::Hw>(&end))
    return {0, device_rank(hw->port.device), hw->port.channel};
  if (const auto* s = std::get_if<proto::source::Strip>(&end)) return {1, strip_rank(s->id), 0};
  if (const auto* solo = std::get_if<proto::source::Solo>(&end)) return {2, solo->bus, 0};
  return {3, std::get<proto::source::Osc>(end).number, 0};
}

// Uses the same numbers for hardware and strips as the source version, so a strip at index 4 of
// the order has the key {1, 4, 0} at either end of a route.
RankKey SendRank::of(const proto::Dest& end) const {
  if (const auto* hw = std::get_if<proto::dest::Hw>(&end))
    return {0, device_rank(hw->port.device), hw->port.channel};
  return {1, strip_rank(std::get<proto::dest::Strip>(end).id), 0};
}

SendRank send_rank(const proto::MixerState& state) {
  return SendRank(state);
}

}  // namespace ui::app::console
