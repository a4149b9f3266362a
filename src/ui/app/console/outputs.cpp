/*
 * Builds the page values for one strip without changing the state. view_of turns the strip's own
 * send strips into blocks and its remaining routes into outputs, and out_of fills in both kinds of
 * output from the labelled connections that console::slots returns. columns_of then merges outputs
 * and blocks by comparing sort_key values, which is why a block can land between two direct
 * outputs. fader_order runs both steps and flattens the columns back into labelled connections, so
 * its order follows the columns.
 */
#include "src/ui/app/console/outputs.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "src/proto/records/strip/strip.hpp"
#include "src/ui/app/console/console_helpers.hpp"
#include "src/ui/app/console/ports.hpp"

namespace ui::app::console {

namespace {

// `owner` is the strip the connection leaves: the viewed strip for a direct output, the send strip
// for an output inside a block, where `via` carries its id. Pan and source width come from the
// owner.
Out out_of(const proto::MixerState& state, const console::SendRank& rank, std::string label,
           const proto::Connection& conn, const proto::Strip& owner,
           std::optional<proto::StripId> via) {
  Out o;
  o.label = std::move(label);
  o.conn = conn;
  o.via = via;
  o.pan = owner.pan;
  o.from_width = owner.width;
  if (const auto* to = std::get_if<proto::dest::Strip>(&conn.to)) {
    const auto* d = proto::find_strip(state.strips, to->id);
    // A destination strip that cannot be found still gives an entry, as mono and without a colour.
    o.to_width = d ? d->width : proto::Width::Mono;
    o.color = d ? d->color : std::nullopt;
    o.place = o.label;
    o.kind = 1;
    o.rank = rank.strip_rank(to->id);
    o.channel = 0;
  } else {
    const auto& port = std::get<proto::dest::Hw>(conn.to).port;
    o.to_width = port.width;
    o.place = console::row_port(state, true, port);
    o.kind = 0;
    o.rank = rank.device_rank(port.device);
    o.channel = port.channel;
    // With no groups at all `group` stays empty. Otherwise a port that no group lists reads
    // "Main", and the first group listing its device and channel wins. An unnamed group takes its
    // position: index 1 gives "Group 2".
    if (!state.groups.empty()) {
      o.group = "Main";
      for (std::size_t i = 0; i < state.groups.size(); ++i) {
        const auto& g = state.groups[i];
        const bool holds = std::any_of(g.outputs.begin(), g.outputs.end(), [&](const auto& p) {
          return p.first == port.device && p.second == port.channel;
        });
        if (!holds) continue;
        o.group = g.name.empty() ? fmt::format("Group {}", i + 1) : g.name;
        break;
      }
    }
  }
  const bool stereo_from = owner.width == proto::Width::Stereo;
  const bool stereo_to = o.to_width == proto::Width::Stereo;
  o.channels = stereo_from && stereo_to ? 2 : 1;
  // A stereo strip into a mono destination gets the prefix "m", the other width pairs get "c":
  // connection 12 from a stereo strip to a mono port is "m12" with one channel.
  o.meter = fmt::format("{}{}", stereo_from && !stereo_to ? "m" : "c", conn.id.value);
  if (const auto* from = std::get_if<proto::source::Strip>(&conn.from)) o.send = from->send;
  o.dead = console::dead_port(state, conn);
  return o;
}

void sort_outs(std::vector<Out>& outs) {
  std::stable_sort(outs.begin(), outs.end(),
                   [](const Out& a, const Out& b) { return sort_key(a) < sort_key(b); });
}

settings::Section first_section(const proto::Strip& strip) {
  const auto first = strip.order[0];
  if (first == strip_dsp::params::Stage::Inserts) return settings::section::Insert{0};
  return settings::section::Stage{first};
}

bool has_plugins(const proto::Strip& strip) {
  return std::any_of(strip.inserts.begin(), strip.inserts.end(), [](const auto& i) {
    // An insert slot can be empty, so it is tested before it is dereferenced.
    return i && std::holds_alternative<proto::insert::Vst3>(*i);
  });
}

}  // namespace

SortKey sort_key(const Out& out) {
  // Ports have kind 0 and strips kind 1, so ports sort first whatever their rank.
  return {out.kind, out.rank, out.channel};
}

std::optional<View> view_of(const proto::MixerState& state, proto::StripId id) {
  const auto* strip = proto::find_strip(state.strips, id);
  if (!strip) return std::nullopt;
  const auto rank = console::send_rank(state);
  View view;
  for (const auto& t : state.strips) {
    if (t.send_of != id) continue;
    const proto::Connection* feed = nullptr;
    // The first connection into the send strip, in state order, is its feed.
    for (const auto& c : state.connections)
      if (const auto* to = std::get_if<proto::dest::Strip>(&c.to); to && to->id == t.id) {
        feed = &c;
        break;
      }
    // A send strip whose feed starts at a port, solo bus or oscillator gives no block. The
    // std::get for the block's send below relies on this check.
    if (!feed || !std::holds_alternative<proto::source::Strip>(feed->from)) continue;
    Block b;
    b.title = console::strip_title(state, t);
    for (auto& [label, c] : console::slots(state, t.id, false))
      b.outs.push_back(out_of(state, rank, std::move(label), c, t, t.id));
    sort_outs(b.outs);
    b.conn = *feed;
    b.send = std::get<proto::source::Strip>(feed->from).send;
    b.strip = t.id;
    b.section = first_section(t);
    b.has_plugins = has_plugins(t);
    view.blocks.push_back(std::move(b));
  }
  for (auto& [label, c] : console::slots(state, id, false)) {
    // A route into a strip that already has a block is left out here, or it would show twice. This
    // needs the blocks to be complete first.
    const auto* to = std::get_if<proto::dest::Strip>(&c.to);
    if (to && std::any_of(view.blocks.begin(), view.blocks.end(),
                          [&](const Block& b) { return b.strip == to->id; }))
      continue;
    view.outs.push_back(out_of(state, rank, std::move(label), c, *strip, std::nullopt));
  }
  sort_outs(view.outs);
  view.send_tap = strip->send_tap;
  view.is_top = !strip->send_of;
  view.order = strip->order;
  return view;
}

std::vector<Column> columns_of(const std::vector<Out>& outs, const std::vector<Block>& blocks) {
  std::vector<std::pair<SortKey, Column>> keyed;
  // Group routes stay in the view's outputs but get no column.
  for (const auto& o : outs)
    if (!o.send || !std::holds_alternative<proto::send::Group>(*o.send))
      keyed.emplace_back(sort_key(o), o);
  for (const auto& b : blocks) {
    // 255 is above both kinds, so a block without outputs keeps this key and sorts last.
    SortKey key{255, 0, 0};
    for (const auto& o : b.outs) key = std::min(key, sort_key(o));
    keyed.emplace_back(key, b);
  }
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Column> out;
  out.reserve(keyed.size());
  for (auto& [key, column] : keyed) out.push_back(std::move(column));
  return out;
}

std::vector<std::pair<std::string, proto::Connection>> fader_order(const proto::MixerState& state,
                                                                   proto::StripId strip) {
  std::vector<std::pair<std::string, proto::Connection>> out;
  const auto view = view_of(state, strip);
  if (!view) return out;
  for (const auto& column : columns_of(view->outs, view->blocks)) {
    if (const auto* o = std::get_if<Out>(&column)) {
      out.emplace_back(o->label, o->conn);
    } else {
      // A block adds its outputs' connections, not its feed, and a block without outputs adds
      // nothing.
      for (const auto& b : std::get<Block>(column).outs) out.emplace_back(b.label, b.conn);
    }
  }
  return out;
}

}  // namespace ui::app::console
