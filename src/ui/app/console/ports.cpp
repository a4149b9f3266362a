/*
 * Finds a strip's connections and turns them into labelled, sorted lists and display rows. slots
 * picks the routes into or out of a strip, labels their far ends and orders them by rank; rows
 * builds on it, dropping inputs of the slot not in use and replacing a route into the strip's own
 * send strip with that send strip's outputs. port_row fills in one row, taking port text from
 * row_port and the dead mark from dead_port. The state is read and never changed, and the sorts
 * are stable, so equal keys keep their earlier order.
 */
#include "src/ui/app/console/ports.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "src/proto/records/devices/aoip_port.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/records/strip/strip.hpp"
#include "src/proto/rules/port_query.hpp"
#include "src/uikit/text/text.hpp"

namespace ui::app::console {

namespace {

// The playing take's track that plays into `port`, if one that is on does.
bool plays_into(const proto::MixerState& state, const proto::HwPort& port) {
  // Tracks count only while a take is set; a track left on without one marks nothing.
  if (!state.playback.take) return false;
  return std::any_of(
      state.playback.tracks.begin(), state.playback.tracks.end(), [&](const proto::PlayTrack& t) {
        return t.on && t.origin.device == port.device && port.covers(t.origin.channel);
      });
}

std::string strip_label(const proto::MixerState& state, proto::StripId id) {
  const auto* s = proto::find_strip(state.strips, id);
  return s ? strip_title(state, *s) : "?";
}

// Sorts by a key worked out once per entry. The key is read before the entry is moved beside it,
// and `list` keeps its size while its entries are moved out, so they can be written back by index.
// The decltype does not evaluate front(), so an empty list is fine.
template <class Key>
void sort_by(std::vector<Labelled>& list, Key key) {
  std::vector<std::pair<decltype(key(list.front().second)), Labelled>> keyed;
  keyed.reserve(list.size());
  for (auto& l : list) keyed.emplace_back(key(l.second), std::move(l));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = std::move(keyed[i].second);
}

bool is_group(const proto::Connection& c) {
  const auto* from = std::get_if<proto::source::Strip>(&c.from);
  return from && std::holds_alternative<proto::send::Group>(from->send);
}

// The phantom power at one input channel: the remote preamp's when it answers, else the
// saved setting's.
bool phantom_at(const proto::MixerState& state, const std::string& device, std::uint32_t channel) {
  for (const auto& p : state.preamps)
    if (p.port.device == device && p.port.channel == channel) {
      // A preamp that answers has the last word, even when it says off and the saved setting says
      // on. One that is offline or has no values leaves the loop for the saved settings.
      if (p.online && p.amp) return p.amp->phantom;
      break;
    }
  for (const auto& [port, saved] : state.preamp_values)
    if (port.device == device && port.channel == channel) return saved.phantom.value_or(false);
  return false;
}

// Every channel of the port within its device's open count.
bool live(const proto::MixerState& state, const proto::HwPort& port, bool source) {
  const auto* ds = proto::device_state_of(state, port.device);
  const auto* open = ds ? std::get_if<proto::device_state::Open>(ds) : nullptr;
  if (!open) return false;
  // Channels count from zero, so channel plus span is the number of channels needed. With 8 inputs
  // a stereo port at 6 needs 8 and is live, while one at 7 needs 9 and is not. The sum is made in
  // 32 bits so that it cannot wrap at 16.
  return std::uint32_t{port.channel} + port.span() <= (source ? open->inputs : open->outputs);
}

}  // namespace

std::string input_label(const proto::MixerState& state, const proto::Source& from) {
  if (const auto* hw = std::get_if<proto::source::Hw>(&from)) {
    auto label = proto::port_label(proto::naming_of(state), "In", hw->port);
    return plays_into(state, hw->port) ? "\u25b6 " + label : label;
  }
  if (const auto* s = std::get_if<proto::source::Strip>(&from)) return strip_label(state, s->id);
  if (const auto* solo = std::get_if<proto::source::Solo>(&from)) {
    // Bus 0 is kept apart from the others, so bus n above 0 sits at index n - 1. A number past the
    // list gives null and falls back to the numbered name, as an empty name does: bus 2 reads
    // "Solo 3".
    const proto::SoloBus* bus = solo->bus == 0 ? &state.solo
                                : solo->bus <= state.solo_buses.size()
                                    ? &state.solo_buses[solo->bus - 1]
                                    : nullptr;
    if (bus && !bus->name.empty()) return bus->name;
    return fmt::format("Solo {}", solo->bus + 1);
  }
  return fmt::format("Osc {}", std::get<proto::source::Osc>(from).number + 1);
}

std::string output_label(const proto::MixerState& state, const proto::Dest& to) {
  if (const auto* s = std::get_if<proto::dest::Strip>(&to)) return strip_label(state, s->id);
  return proto::port_label(proto::naming_of(state), "Out", std::get<proto::dest::Hw>(to).port);
}

std::vector<Labelled> slots(const proto::MixerState& state, proto::StripId strip, bool inputs) {
  std::vector<Labelled> out;
  for (const auto& c : state.connections) {
    if (inputs) {
      const auto* to = std::get_if<proto::dest::Strip>(&c.to);
      if (to && to->id == strip) out.emplace_back(input_label(state, c.from), c);
    } else {
      const auto* from = std::get_if<proto::source::Strip>(&c.from);
      if (from && from->id == strip) out.emplace_back(output_label(state, c.to), c);
    }
  }
  // With fewer than two entries there is nothing to order, so the rank is not built.
  if (out.size() < 2) return out;
  const auto rank = send_rank(state);
  if (inputs)
    sort_by(out, [&](const proto::Connection& c) { return rank.of(c.from); });
  else
    sort_by(out, [&](const proto::Connection& c) { return rank.of(c.to); });
  return out;
}

PortRow port_row(const proto::MixerState& state, bool inputs, std::string text,
                 const proto::Connection& connection, std::optional<std::string> caption) {
  PortRow row;
  const auto* from_hw = std::get_if<proto::source::Hw>(&connection.from);
  // A hardware destination decides the label before a hardware source does. `text` is used only
  // when neither end is a port.
  if (const auto* to_hw = std::get_if<proto::dest::Hw>(&connection.to)) {
    row.label = row_port(state, true, to_hw->port);
  } else if (!from_hw) {
    row.label = std::move(text);
  } else {
    row.label = row_port(state, false, from_hw->port);
    if (plays_into(state, from_hw->port)) row.label = "\u25b6 " + row.label;
  }
  // The channel count is the source's, whatever the destination's width. A source strip that
  // cannot be found counts as one channel.
  if (from_hw) {
    row.channels = from_hw->port.span();
  } else if (const auto* s = std::get_if<proto::source::Strip>(&connection.from)) {
    const auto* strip = proto::find_strip(state.strips, s->id);
    row.channels = strip && strip->width == proto::Width::Stereo ? 2 : 1;
  } else {
    row.channels = std::holds_alternative<proto::source::Solo>(connection.from) ? 2 : 1;
  }
  row.connection = connection;
  row.dead = dead_port(state, connection);
  row.caption = std::move(caption);
  if (inputs && from_hw) {
    const auto& p = from_hw->port;
    // A stereo port shows phantom power if either of its channels has it: a port at channel 4
    // looks at 4 and 5.
    row.phantom = phantom_at(state, p.device, p.channel) ||
                  (p.width == proto::Width::Stereo && phantom_at(state, p.device, p.channel + 1u));
  }
  return row;
}

bool unslotted(const PortRow& row) {
  return !row.connection.slot.has_value();
}

std::vector<PortRow> rows(const proto::MixerState& state, proto::StripId strip, bool inputs) {
  std::vector<PortRow> out;
  if (inputs) {
    for (auto& [label, c] : slots(state, strip, true)) {
      // An input with a slot is kept only if that slot is in use. The strip's own mode decides
      // first, and any mode other than Primary or Secondary follows the console's setting. Inputs
      // without a slot are kept in both cases.
      if (c.slot) {
        const auto* s = proto::find_strip(state.strips, strip);
        if (!s) continue;
        const auto in_use = s->slot_mode == proto::SlotMode::Primary ? proto::InputSlot::Primary
                            : s->slot_mode == proto::SlotMode::Secondary
                                ? proto::InputSlot::Secondary
                                : state.input_slot;
        if (*c.slot != in_use) continue;
      }
      out.push_back(port_row(state, true, std::move(label), c, std::nullopt));
    }
    std::stable_sort(out.begin(), out.end(), [](const PortRow& a, const PortRow& b) {
      // False sorts before true, so slotted rows come first, and rank order holds within both
      // halves.
      return unslotted(a) < unslotted(b);
    });
    return out;
  }
  for (auto& [label, c] : slots(state, strip, false)) {
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    const auto* send_strip = to ? proto::find_strip(state.strips, to->id) : nullptr;
    // Only a send strip that belongs to this strip is opened up. A port, a missing strip or
    // another strip's send strip stays a single row.
    if (!send_strip || send_strip->send_of != strip) {
      out.push_back(port_row(state, false, std::move(label), c, std::nullopt));
      continue;
    }
    const auto title = strip_title(state, *send_strip);
    const auto outs = slots(state, send_strip->id, false);
    // The feed itself becomes the row, so a send strip without outputs does not vanish from the
    // column.
    if (outs.empty()) {
      out.push_back(port_row(state, false, title + ": no outputs", c, title));
      continue;
    }
    // slots with inputs off returns connections whose source is a strip, so this get cannot fail.
    const auto& feed = std::get<proto::source::Strip>(c.from);
    for (const auto& [out_label, o] : outs) {
      // The row keeps the id of the send strip's output, not the feed's, but is on only if both
      // routes are.
      auto merged = o;
      merged.on = c.on && o.on;
      if (auto* src = std::get_if<proto::source::Strip>(&merged.from)) {
        // The level is the output's and the send kind is the feed's. A pre feed with an output at
        // -7 dB gives a pre send at -7 dB that keeps the feed's other pre settings; any other feed
        // gives a post send. An output without a level counts as 0 dB.
        const float level = send_level(o).value_or(0.0f);
        if (const auto* pre = std::get_if<proto::send::Pre>(&feed.send)) {
          auto kept = *pre;
          kept.level_db = level;
          src->send = kept;
        } else {
          src->send = proto::send::Post{level};
        }
      }
      out.push_back(port_row(state, false, out_label, merged, title));
    }
  }
  if (out.size() < 2) return out;
  const auto rank = send_rank(state);
  // Opening up send strips put their outputs where the feed stood, so the whole list is sorted
  // again. The flag is false for group routes, which puts them first, and rank orders the rest.
  std::vector<std::pair<std::tuple<bool, RankKey>, PortRow>> keyed;
  for (auto& r : out)
    keyed.emplace_back(std::tuple{!is_group(r.connection), rank.of(r.connection.to)}, std::move(r));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = std::move(keyed[i].second);
  return out;
}

std::string row_port(const proto::MixerState& state, bool output, const proto::HwPort& port) {
  const std::uint32_t c = port.channel;
  const bool stereo = port.width == proto::Width::Stereo;
  std::optional<std::pair<std::uint32_t, std::string>> numbered;
  for (const auto& a : state.aliases) {
    const auto& range = output ? a.outputs : a.inputs;
    // The alias range is inclusive and counts from one, while the port's channel counts from zero,
    // hence the c + 1.
    if (a.device != port.device || !range || c + 1 < range->first || c + 1 > range->second)
      continue;
    // Numbers start again at the alias's first channel: with a range from 1 to 8, channel 6 gives
    // 8 - 1 = 7. A stereo port whose second channel is past the range gets no alias number. The
    // first alias that covers the port settles it, so later ones are not tried.
    if (!stereo || c + 2 <= range->second) numbered.emplace(c + 2 - range->first, a.name);
    break;
  }
  // Without an alias a network stream's name is tried, then the device's short name, both with the
  // plain channel number plus one.
  if (!numbered)
    if (const auto stream = proto::aoip_port(state.endpoints, port, !output))
      numbered.emplace(c + 1, stream->first);
  if (!numbered) numbered.emplace(c + 1, proto::device_short(proto::naming_of(state), port.device));
  const auto& [n, name] = *numbered;
  return stereo ? fmt::format("{}\u2013{} {}", n, n + 1, name) : fmt::format("{} {}", n, name);
}

bool dead_port(const proto::MixerState& state, const proto::Connection& connection) {
  // A live source does not settle the matter, since the destination may still be dead. Strips,
  // solo buses and oscillators are never dead.
  if (const auto* hw = std::get_if<proto::source::Hw>(&connection.from))
    if (!live(state, hw->port, true)) return true;
  if (const auto* hw = std::get_if<proto::dest::Hw>(&connection.to))
    return !live(state, hw->port, false);
  return false;
}

std::string db_text(float db) {
  // The floor is compared before rounding, so a level just above it still shows a number: -89.96
  // reads as minus 90.0 dB.
  if (db <= proto::kFaderFloorDb) return "\u2212\u221e";
  // Halves round away from zero here, as the formatter alone would turn -12.25 into -12.2 and not
  // -12.3.
  const double r = text::round_half_away(static_cast<double>(db) * 10.0) / 10.0;
  // Small negative levels round to negative zero, which equals zero, so -0.04 shows no sign.
  if (r == 0.0) return "0.0 dB";
  return text::with_minus_sign(fmt::format("{:+.1f} dB", r));
}

}  // namespace ui::app::console
