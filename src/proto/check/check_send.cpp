// Sends and send strips: putting a strip on one output of a channel, splitting, moving and
// removing send strips, send and fader levels singly and in bulk, and the sends and stages
// that follow a change of input gain.

#include <algorithm>
#include <utility>

#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/check/check_routing.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/send_repair.hpp"
#include "src/proto/rules/signal_flow.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

std::string console_full() {
  return "The console is full: " + std::to_string(kMaxStrips) + " strips";
}

// Empty for hardware, solo and oscillator sources. Once it has given an id, the arms below may
// call `std::get<source::Strip>` on the same route without a throw.
std::optional<StripId> source_strip(const Connection& c) {
  if (const auto* s = std::get_if<source::Strip>(&c.from)) return s->id;
  return std::nullopt;
}

// The send a channel's route takes in place of a send strip fed by `feed`: the feed's own
// Pre send, else post-fader, at `level_db`.
Send like_feed(const Send& feed, float level_db) {
  // Keeps the feed's tap and mute setting but not its level. A Pre feed with `level_db` -6 gives a
  // Pre send at -6 dB; Post and Group feeds both give Post.
  if (const auto* pre = std::get_if<send::Pre>(&feed))
    return send::Pre{pre->tap, level_db, pre->follows_mute, pre->tap_follows};
  return send::Post{level_db};
}

// A group send stays centred on its route, so an arm that turns one into a send with a level must
// take the pan from the strip instead.
bool group_send(const Connection& c) {
  const auto* s = std::get_if<source::Strip>(&c.from);
  return s && std::holds_alternative<send::Group>(s->send);
}

// Whether one of the strip's outputs goes where `to` does.
bool sends_there(const MixerState& state, StripId strip, const Dest& to) {
  const auto outs = sends_via(state, strip);
  return std::any_of(outs.begin(), outs.end(),
                     [&](const Connection* o) { return same_dest(o->to, to); });
}

// Adds a delta to a bulk result; a later change of the same record replaces the earlier.
template <class D, class Key>
void gather(std::vector<Delta>& list, Delta delta, Key key) {
  // A batch is opened up and its parts added one by one, so the list stays flat and a record
  // inside a batch is also compared with earlier ones.
  if (auto* batch = std::get_if<delta::Batch>(&delta)) {
    for (auto& d : batch->list) gather<D>(list, std::move(d), key);
    return;
  }
  if (const auto* d = std::get_if<D>(&delta)) {
    const auto k = key(*d);
    // The older delta is erased and the newer one goes to the end. Two levels for one route, -6
    // and then -3, leave a single delta with -3.
    std::erase_if(list, [&](const Delta& e) {
      const auto* old = std::get_if<D>(&e);
      return old && key(*old) == k;
    });
  }
  list.push_back(std::move(delta));
}

std::string signed_db(double db) {
  std::string text = fixed_number(db, 0);
  if (text.front() != '-') text.insert(text.begin(), '+');
  return text;
}

}  // namespace

// Turns one route, channel to X, into two: channel to a new send strip, and that strip to X. The
// destination, slot, width and on state of the old route pass to the second one.
Outcome arm(const MixerState& state, const cmd::AddSendStrip& c) {
  if (state.strips.size() >= kMaxStrips) return refuse(console_full());
  const auto found = conn(state.connections, c.conn);
  if (!found) return refuse(found.error());
  const Connection& out = **found;
  const auto channel_id = source_strip(out);
  if (!channel_id) return refuse("put a strip on an output out of a strip");
  const Strip* channel = find_strip(state.strips, *channel_id);
  if (channel && channel->is_send())
    return refuse("a send strip's outputs take no strip of their own: add stages or plugins to it");
  const auto* into = std::get_if<dest::Strip>(&out.to);
  // A route into a send strip is that strip's feed, so putting a strip on it would chain one send
  // strip behind another.
  if (const Strip* d = into ? find_strip(state.strips, into->id) : nullptr; d && d->is_send())
    return refuse("that already feeds a send strip");
  if (state.next_id >= kReservedStripIdBase) return refuse("no more strip ids in this session");
  // Both ids are reserved together: the feed takes the first and the moved output the next.
  const auto ids = conn_ids(state.next_conn, 2);
  if (!ids) return refuse(ids.error());

  // The channel can be missing from the list while its route still names it; the new strip is then
  // mono.
  Strip strip = new_strip(state, channel ? channel->width : Width::Mono);
  strip.id = StripId{state.next_id};
  strip.name.clear();
  strip.send_of = *channel_id;
  const Send& send = std::get<source::Strip>(out.from).send;

  // The tap stays at the channel and the level moves behind the strip. A Pre send at -6 dB becomes
  // a Pre feed at 0 dB and a Post output at -6 dB, so the total level is unchanged.
  Connection feed{*ids, source::Strip{*channel_id, like_feed(send, 0.0f)}, dest::Strip{strip.id}};
  Connection moved = out;
  moved.id = ConnId{ids->value + 1};
  moved.from = source::Strip{strip.id, send::Post{send_level(send)}};
  if (std::holds_alternative<send::Group>(send) && channel) moved.pan = channel->pan;

  delta::Batch batch;
  // The strip comes before the routes that name its id, and the old route leaves before its
  // replacement arrives.
  batch.list.emplace_back(delta::Strip{std::move(strip)});
  batch.list.emplace_back(delta::Connected{std::move(feed)});
  batch.list.emplace_back(delta::Disconnected{out.id});
  batch.list.emplace_back(delta::Connected{std::move(moved)});
  return batch;
}

// Gives one output of a send strip a strip of its own: a copy of the send strip with a copy of its
// feed, to which the chosen output moves.
Outcome arm(const MixerState& state, const cmd::SplitSend& c) {
  if (state.strips.size() >= kMaxStrips) return refuse(console_full());
  const auto found = conn(state.connections, c.conn);
  if (!found) return refuse(found.error());
  const Connection& out = **found;
  const auto id = source_strip(out);
  const Strip* send_strip = id ? find_strip(state.strips, *id) : nullptr;
  if (!send_strip || !send_strip->is_send())
    return refuse("that is a plain output: put a strip on it instead");
  // At least two outputs are needed, because the original strip must keep one after the move.
  if (sends_via(state, *id).size() < 2) return refuse("that is the strip's only output");
  const Connection* feed = feed_of(state.connections, *id);
  if (!feed) return refuse("this send strip has no feed");
  if (state.next_id >= kReservedStripIdBase) return refuse("no more strip ids in this session");
  const auto ids = conn_ids(state.next_conn, 2);
  if (!ids) return refuse(ids.error());

  // What is not reset below is copied, `send_of` included, so the copy belongs to the same
  // channel.
  Strip copy = *send_strip;
  copy.id = StripId{state.next_id};
  copy.name.clear();
  copy.color.reset();
  copy.icon.reset();
  copy.fader_db = 0.0f;
  copy.mute = false;
  copy.key.reset();
  copy.comp_key.reset();
  clear_listen(copy);

  // Copying the whole feed keeps its tap, level and on state; it differs in id and destination.
  Connection new_feed = *feed;
  new_feed.id = *ids;
  new_feed.to = dest::Strip{copy.id};
  Connection moved = out;
  moved.id = ConnId{ids->value + 1};
  // Just the strip id inside the source changes, so the output keeps its send type and level.
  std::get<source::Strip>(moved.from).id = copy.id;

  delta::Batch batch;
  batch.list.emplace_back(delta::Strip{std::move(copy)});
  batch.list.emplace_back(delta::Connected{std::move(new_feed)});
  batch.list.emplace_back(delta::Disconnected{out.id});
  batch.list.emplace_back(delta::Connected{std::move(moved)});
  return batch;
}

// Moves an output between a channel and its send strips. With `to` set it goes to that send strip;
// without it, from a send strip back to the channel.
Outcome arm(const MixerState& state, const cmd::MoveSend& c) {
  const auto found = conn(state.connections, c.conn);
  if (!found) return refuse(found.error());
  const Connection& out = **found;
  const auto s_id = source_strip(out);
  if (!s_id) return refuse("move an output out of a strip");
  const auto* into = std::get_if<dest::Strip>(&out.to);
  if (const Strip* d = into ? find_strip(state.strips, into->id) : nullptr; d && d->is_send())
    return refuse("that is a send strip's feed: move its outputs instead");
  const Strip* s = find_strip(state.strips, *s_id);
  const bool from_send = s && s->is_send();
  // The owning channel: a send strip's `send_of`, or the strip itself when the output leaves the
  // channel directly.
  const StripId channel = from_send ? *s->send_of : *s_id;
  const float level = send_level(std::get<source::Strip>(out.from).send);
  const Connection* feed = from_send ? feed_of(state.connections, *s_id) : nullptr;

  Source from;
  if (c.to) {
    if (*c.to == *s_id) return {};
    const Strip* target = find_strip(state.strips, *c.to);
    // `send_of` is optional, so an ordinary strip never equals `channel` and is refused along with
    // send strips of other channels.
    if (!target || target->send_of != channel)
      return refuse("that strip isn't a send strip of this channel");
    if (sends_there(state, *c.to, out.to)) return refuse("that send strip already sends there");
    // If the output's destination already reaches the target strip, the moved route would close a
    // loop.
    if (into && reaches(state, into->id, *c.to))
      return refuse(loop_why(state.strips, *c.to, into->id));
    from = source::Strip{*c.to, send::Post{level}};
  } else {
    if (!from_send) return {};
    if (!feed || !source_strip(*feed)) return refuse("this send strip has no feed");
    if (sends_there(state, channel, out.to)) return refuse("the channel already sends there");
    from = source::Strip{channel, like_feed(std::get<source::Strip>(feed->from).send, level)};
  }
  if (auto bad = late_output(state, from, out.to)) return refuse(std::move(*bad));
  bool on = out.on;
  // A switched-off feed silenced the output while it hung on the send strip. Away from that feed
  // it would start to sound, so it is switched off as well.
  if (from_send && on) on = feed && feed->on;
  const auto id = conn_ids(state.next_conn, 1);
  if (!id) return refuse(id.error());

  Connection moved{*id, std::move(from), out.to, out.slot, on, out.pan, out.width};
  if (group_send(out) && s) moved.pan = s->pan;
  delta::Batch batch;
  batch.list.emplace_back(delta::Disconnected{out.id});
  batch.list.emplace_back(delta::Connected{std::move(moved)});
  // `sends_via` still sees the state before the move, so a size of 1 means this was the last
  // output. The emptied strip is then removed too.
  if (from_send && sends_via(state, *s_id).size() == 1)
    batch.list.emplace_back(delta::StripRemoved{*s_id});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::RemoveSendStrip& c) {
  const Strip* s = find_strip(state.strips, c.strip);
  if (!s || !s->is_send()) return refuse("that isn't a send strip");
  const StripId channel = *s->send_of;
  const Connection* feed = feed_of(state.connections, c.strip);
  // The feed must come from a strip, since its send supplies the tap for the outputs that return
  // to the channel.
  if (!feed || !source_strip(*feed)) return refuse("this send strip has no feed");
  const auto outs = sends_via(state, c.strip);
  const auto ids = conn_ids(state.next_conn, outs.size());
  if (!ids) return refuse(ids.error());
  const Send& feed_send = std::get<source::Strip>(feed->from).send;

  delta::Batch batch;
  std::uint32_t next = ids->value;
  for (const Connection* o : outs) {
    // One destination that the channel already feeds refuses the whole removal. The batch built so
    // far is dropped, so no output moves on its own.
    if (sends_there(state, channel, o->to))
      return refuse("the channel already sends to one of its destinations");
    Source from = source::Strip{
        channel, like_feed(feed_send, send_level(std::get<source::Strip>(o->from).send))};
    if (auto bad = late_output(state, from, o->to)) return refuse(std::move(*bad));
    // An output comes back on only if both it and the feed were on. Its level is kept and combined
    // with the feed's tap.
    Connection back{ConnId{next++},    std::move(from), o->to,   o->slot,
                    o->on && feed->on, o->pan,          o->width};
    if (group_send(*o)) back.pan = s->pan;
    batch.list.emplace_back(delta::Connected{std::move(back)});
  }
  batch.list.emplace_back(delta::StripRemoved{c.strip});
  return batch;
}

Outcome arm(const MixerState& state, const cmd::SetSendLevel& c) {
  const auto found = conn(state.connections, c.conn);
  // A route that is gone gives no change rather than a refusal, unlike in the arms above.
  if (!found) return {};
  Connection next = **found;
  auto* from = std::get_if<source::Strip>(&next.from);
  if (!from || std::holds_alternative<send::Group>(from->send))
    return refuse("that output has no level to set");
  // At most one of these two lines finds its send type. The raw value goes on to
  // `set_connection_outcome`, which judges it like other new settings of a route.
  if (auto* pre = std::get_if<send::Pre>(&from->send)) pre->level_db = c.db;
  if (auto* post = std::get_if<send::Post>(&from->send)) post->level_db = c.db;
  return set_connection_outcome(state, next);
}

Outcome arm(const MixerState& state, const cmd::SetSendLevels& c) {
  std::vector<Delta> list;
  // Entries past the limit are ignored.
  const std::size_t n = std::min(c.levels.size(), kMaxSendLevels);
  for (std::size_t i = 0; i < n; ++i) {
    // Each level is worked out from the original `state`, not from the entries before it, so the
    // last entry for a route wins.
    Outcome one = delta_for(state, cmd::SetSendLevel{c.levels[i].first, c.levels[i].second});
    // A refused or unchanged entry is skipped and the others still go through, so the caller is
    // not told of a refusal.
    if (!one.has_delta()) continue;
    gather<delta::Connected>(list, std::move(one.delta()),
                             [](const delta::Connected& d) { return d.connection.id; });
  }
  if (list.empty()) return {};
  return delta::Batch{std::move(list)};
}

Outcome arm(const MixerState& state, const cmd::SetFaderLevels& c) {
  std::vector<Delta> list;
  const std::size_t n = std::min(c.levels.size(), kMaxFaderLevels);
  for (std::size_t i = 0; i < n; ++i) {
    cmd::SetLevels levels;
    levels.strip = c.levels[i].first;
    levels.fader_db = c.levels[i].second;
    Outcome one = delta_for(state, levels);
    if (!one.has_delta()) continue;
    // Setting one strip's fader may answer with a batch; `gather` unpacks it and keeps the latest
    // delta for each strip id.
    gather<delta::Strip>(list, std::move(one.delta()),
                         [](const delta::Strip& d) { return d.strip.id; });
  }
  if (list.empty()) return {};
  return delta::Batch{std::move(list)};
}

std::vector<Delta> follow_sends(const MixerState& state, const Strip& strip,
                                std::vector<std::string>& notes, double gain_db) {
  std::vector<Delta> out;
  for (const Connection* c : sends_via(state, strip.id)) {
    const auto* into = std::get_if<dest::Strip>(&c->to);
    if (into) {
      const Strip* d = find_strip(state.strips, into->id);
      // Feeds of the strip's own send strips are skipped: they stay at unity.
      if (d && d->send_of == strip.id) continue;
    }
    Connection next = *c;
    Send& send = std::get<source::Strip>(next.from).send;
    if (std::holds_alternative<send::Group>(send)) continue;
    const double old = send_level(send);
    // The send moves against the gain: with 6 dB more gain, a send at 0 dB goes to -6 dB. A send
    // already at the floor stays there even when gain drops, so a closed send does not open.
    const double moved = old - gain_db;
    const float level =
        old <= kSendFloorDb
            ? kSendFloorDb
            : static_cast<float>(std::clamp<double>(moved, kSendFloorDb, kSendCeilingDb));
    if (level == static_cast<float>(old)) continue;
    // Only a cut at the ceiling is noted, since that send can no longer make up for the lost gain.
    // Reaching the floor passes without a note.
    if (old > kSendFloorDb && moved > kSendCeilingDb) {
      std::string where;
      if (into) {
        const Strip* d = find_strip(state.strips, into->id);
        where = d ? d->name : std::string("That strip");
      } else {
        where = out_label(state, std::get<dest::Hw>(c->to).port);
      }
      std::string note = strip.name + ": the send to " + where + " at " + signed_db(level) + " dB";
      // `notes` may hold text from earlier calls, so the same line is not added twice.
      if (std::find(notes.begin(), notes.end(), note) == notes.end())
        notes.push_back(std::move(note));
    }
    if (auto* pre = std::get_if<send::Pre>(&send)) pre->level_db = level;
    if (auto* post = std::get_if<send::Post>(&send)) post->level_db = level;
    out.emplace_back(delta::Connected{std::move(next)});
  }
  return out;
}

void follow_stages(std::span<const Strip> strips, const Strip& strip,
                   strip_dsp::params::Section& section, std::vector<std::string>& notes,
                   double gain_db) {
  // The stage numbers used below are 0 for the gate, 1 for the EQ, 2 for the compressor and 4 for
  // saturation. A stage that is shared is left alone, because moving it here would affect a
  // setting this strip does not own.
  const auto shared = [&](std::size_t stage) {
    return sharing(strips, strip.groups, stage) != nullptr;
  };
  // A gate with `key` set is left where it is, as is a compressor with `comp_key` below.
  if (!strip.key && !shared(0))
    nudge(section.gate.threshold_db, strip.name, "gate threshold", "dB", notes, gain_db, -80.0,
          0.0);
  if (!strip.comp_key && !shared(2))
    nudge(section.comp.threshold_db, strip.name, "compressor threshold", "dB", notes, gain_db,
          -60.0, 0.0);
  if (!shared(1))
    for (auto& band : section.eq.bands)
      nudge(band.dynamic.threshold_db, strip.name, "EQ dynamic threshold", "dB", notes, gain_db,
            -60.0, 0.0);
  // Saturation moves the other way from the gain, one percentage point for each 0.18 dB: 1.8 dB
  // more gain asks for 10 points less. The result has to stay between 0 and 100.
  if (!shared(4))
    nudge(section.sat.amount_pct, strip.name, "saturation", "%", notes, gain_db / -0.18, 0.0,
          100.0);
}

}  // namespace proto
