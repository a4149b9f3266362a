/*
 * Brings the send strips of one console strip in line with those of a strip file, inside the Load
 * that the rest of the strip is worked in. The work starts in run, which notes the input slots in
 * use and then, if the outputs were chosen, pairs, removes, updates and makes send strips in that
 * order. Later calls rest on what it leaves behind: `remembered` reads the noted slots, also for
 * the caller's own outputs, and plugin_states goes through the pairs recorded by update and make.
 * A plain load pairs nothing, so the old send strips are asked to go and the file's are made
 * afresh.
 */
#include "src/proto/recall/strip_load_sends.hpp"

#include <algorithm>
#include <variant>

#include "src/proto/recall/strip_build.hpp"

namespace proto {

namespace {

std::optional<StripId> source_strip(const Connection& c) {
  if (const auto* f = std::get_if<source::Strip>(&c.from)) return f->id;
  return std::nullopt;
}

std::string label_of(const SendStripFile& f) {
  return "the send strip " + f.strip.name;
}

// The deltas of an answer, nested batches opened.
void flatten(const Delta& d, std::vector<const Delta*>& out) {
  // A batch is opened in its place, so the order holds: A, {B, C}, D comes out as A, B, C, D. The
  // pointers lead into `d`, which has to outlive them.
  if (const auto* b = std::get_if<delta::Batch>(&d)) {
    for (const auto& e : b->list) flatten(e, out);
    return;
  }
  out.push_back(&d);
}

}  // namespace

// Asks the index on each call and so shows strips made or removed since, whereas list_ stays as
// run found it.
std::vector<StripId> SendStrips::own_send_strips() const {
  return load_.index.send_strips(load_.state, target_);
}

// Needs both the source strip and the destination to agree with a route noted at the start of run;
// a route that had no slot isn't among them.
std::optional<InputSlot> SendStrips::remembered(StripId source, const Dest& to) const {
  for (const auto& [s, d, slot] : slots_)
    if (s == source && d == to) return slot;
  return std::nullopt;
}

// A send strip just made has no noted routes of its own, so it may take the slot that an old send
// strip held at the same destination. If old strip 9 went into bus 4 at slot 2, new strip 12 gets
// slot 2 there as well. The target's own routes don't count, as those slots go with its direct
// outputs.
std::optional<InputSlot> SendStrips::remembered_new(StripId source, const Dest& to) const {
  if (auto own = remembered(source, to)) return own;
  for (const auto& [s, d, slot] : slots_)
    if (s != target_ && d == to) return slot;
  return std::nullopt;
}

// Only a strip has to be found through the map; other destinations pass unchanged. An empty answer
// therefore means that `to` is a strip, which is why the callers can read a dest::Strip from it
// for their notices.
std::optional<Dest> SendStrips::mapped_dest(const Dest& to) const {
  if (const auto* t = std::get_if<dest::Strip>(&to)) {
    const auto m = map_(t->id);
    if (!m) return std::nullopt;
    return dest::Strip{*m};
  }
  return to;
}

// Adds no notice of its own; make wraps it in key_of to do so.
std::optional<Key> SendStrips::mapped_key(const std::optional<Key>& key) const {
  if (!key) return std::nullopt;
  const auto m = map_(key->strip);
  if (!m) return std::nullopt;
  return Key{*m, key->post_fader};
}

void SendStrips::run() {
  list_ = own_send_strips();
  for (const StripId id : list_) {
    const Strip* s = load_.strip(id);
    if (s && any_listen(*s))
      load_.keep(load_.ask(cmd::SetStrip{listen_off(*s)}), "a send strip's Listen");
  }
  // The routes from the strip and its send strips, in list order.
  std::vector<std::size_t> fed = load_.index.routes_from(load_.state, target_);
  for (const StripId id : list_) {
    const auto more = load_.index.routes_from(load_.state, id);
    fed.insert(fed.end(), more.begin(), more.end());
  }
  std::sort(fed.begin(), fed.end());
  // Each route counts once, and as `remembered` takes the first match, the sorting above also
  // decides which slot is found.
  fed.erase(std::unique(fed.begin(), fed.end()), fed.end());
  for (const std::size_t i : fed) {
    const Connection& c = load_.state.connections[i];
    // Noted before any route is dropped, because a route's slot would be lost with it. These
    // routes all come from a strip, so source_strip has a value here.
    if (c.slot) slots_.emplace_back(*source_strip(c), c.to, *c.slot);
  }
  // Without the outputs chosen, the send strips are left alone apart from their Listen.
  if (!parts_.outputs) return;

  match();
  // Send strips that match found no partner for. They go before any update or new strip, so their
  // routes are out of the way by then.
  std::vector<StripId> candidates;
  for (const StripId id : list_)
    if (std::none_of(matched_.begin(), matched_.end(),
                     [&](const auto& m) { return m.first == id; }))
      candidates.push_back(id);
  if (!candidates.empty()) remove(candidates);

  for (const auto& [e, i] : matched_) update(e, file_.send_strips[i]);
  for (std::size_t i = 0; i < file_.send_strips.size(); ++i)
    if (std::none_of(matched_.begin(), matched_.end(),
                     [&](const auto& m) { return m.second == i; }))
      make(file_.send_strips[i]);
}

void SendStrips::match() {
  // A plain load leaves matched_ empty and only drops the target's direct outputs. The routes into
  // its own send strips are left to the removal that follows in run.
  if (!seamless_) {
    std::vector<ConnId> outs;
    for (const Connection* route : load_.routes_from(target_)) {
      const Connection& c = *route;
      const auto* to = std::get_if<dest::Strip>(&c.to);
      if (to && std::find(list_.begin(), list_.end(), to->id) != list_.end()) continue;
      outs.push_back(c.id);
    }
    for (const ConnId id : outs) load_.keep(load_.ask(cmd::Disconnect{id}), "an output");
    return;
  }
  for (std::size_t i = 0; i < file_.send_strips.size(); ++i) {
    const auto& f = file_.send_strips[i];
    // Can't be paired without a destination; it goes on to make, which adds the notice.
    if (f.outputs.empty()) continue;
    const auto d = mapped_dest(f.outputs.front().to);
    if (!d) continue;
    // The first free send strip with a route to the file strip's first output is taken. With E1
    // going to A and E2 to B, a file that lists one for B and then one for A gives the pairs E2
    // with 0 and E1 with 1. Only the first output counts; update brings the others in line.
    for (const StripId e : list_) {
      if (std::any_of(matched_.begin(), matched_.end(),
                      [&](const auto& m) { return m.first == e; }))
        continue;
      const auto from_e = load_.routes_from(e);
      const bool sends = std::any_of(from_e.begin(), from_e.end(),
                                     [&](const Connection* c) { return c->to == *d; });
      if (sends) {
        matched_.emplace_back(e, i);
        break;
      }
    }
  }
  // Matched pairs are worked through in file order.
  std::sort(matched_.begin(), matched_.end(),
            [](const auto& a, const auto& b) { return a.second < b.second; });
}

void SendStrips::remove(const std::vector<StripId>& candidates) {
  // Removing a send strip can hand its output back to the target as a direct route. Comparing ids
  // from before and after finds these: with 3 and 5 before and 3 and 8 after, only 8 is
  // disconnected, so the target's other routes stay.
  std::vector<ConnId> noted;
  for (const Connection* c : load_.routes_from(target_)) noted.push_back(c->id);
  for (const StripId id : candidates)
    load_.keep(load_.ask(cmd::RemoveSendStrip{id}), "a send strip");
  std::vector<ConnId> handed_back;
  for (const Connection* c : load_.routes_from(target_))
    if (std::find(noted.begin(), noted.end(), c->id) == noted.end()) handed_back.push_back(c->id);
  for (const ConnId id : handed_back)
    load_.keep(load_.ask(cmd::Disconnect{id}), "a send strip's output");
}

void SendStrips::update(StripId e, const SendStripFile& f) {
  const std::string label = label_of(f);
  const auto* feed_send = std::get_if<source::Strip>(&f.feed.from);
  // The route that feeds this send strip from the target.
  const Connection* found = nullptr;
  for (const Connection* c : load_.routes_from(target_)) {
    const auto* t = std::get_if<dest::Strip>(&c->to);
    if (t && t->id == e) {
      found = c;
      break;
    }
  }
  if (feed_send && found) {
    const auto& now = std::get<source::Strip>(found->from);
    // Asked for only when the on state or the send differs, which spares a command that would
    // change nothing.
    if (found->on != f.feed.on || now.send != feed_send->send) {
      // A copy of the console's route, so that its id and slot stay and only the send and the on
      // state come from the file.
      Connection set = *found;
      set.from = source::Strip{target_, feed_send->send};
      set.on = f.feed.on;
      load_.keep(load_.ask(cmd::SetConnection{set}), label);
    }
  }

  Connections have;
  for (const Connection* c : load_.routes_from(e)) have.push_back(*c);
  std::vector<WantedRoute> want;
  for (const auto& o : f.outputs) {
    const auto* from = std::get_if<source::Strip>(&o.from);
    if (!from) continue;
    const auto d = mapped_dest(o.to);
    if (!d) {
      load_.notices.push_back(label + "'s output to " +
                              file_name_for(file_, std::get<dest::Strip>(o.to).id) +
                              ": not in this session");
      continue;
    }
    Connection conn = o;
    conn.slot = remembered(e, *d);
    want.push_back(WantedRoute{std::move(conn), source::Strip{e, from->send}, *d});
  }
  load_.sync(std::move(have), std::move(want), label);

  if (const Strip* now = load_.strip(e)) {
    // The file's strip replaces this one whole, except for id, send_of and width, which tie it to
    // its place in the console.
    Strip s = listen_off(f.strip);
    s.id = now->id;
    s.send_of = now->send_of;
    s.width = now->width;
    s.key = mapped_key(f.strip.key);
    s.comp_key = mapped_key(f.strip.comp_key);
    load_.keep(load_.ask(cmd::SetStrip{std::move(s)}), label);
  }
  // Points at the entry in the file's list, which has to stay in place until plugin_states has
  // read it.
  pairs_.emplace_back(e, &f);
}

void SendStrips::make(const SendStripFile& f) {
  const std::string label = label_of(f);
  if (f.outputs.empty()) {
    load_.notices.push_back(label + ": it has no outputs");
    return;
  }
  const auto d = mapped_dest(f.outputs.front().to);
  if (!d) {
    load_.notices.push_back(label + ": " +
                            file_name_for(file_, std::get<dest::Strip>(f.outputs.front().to).id) +
                            " is not in this session");
    return;
  }
  const auto* feed_send = std::get_if<source::Strip>(&f.feed.from);
  if (!feed_send) return;

  // AddSendStrip works on a route, so one from the target to the first output's destination is
  // needed: an existing one if there is one, else a new one.
  std::optional<Connection> route;
  const auto* d_strip = std::get_if<dest::Strip>(&*d);
  const Strip* d_is = d_strip ? load_.strip(d_strip->id) : nullptr;
  // If the destination is itself a send strip, the target's route to it may be its feed, and
  // turning that into another send strip would cut in on it. A new route is made instead.
  if (!(d_is && d_is->send_of)) {
    for (const Connection* c : load_.routes_from(target_))
      if (c->to == *d) {
        route = *c;
        break;
      }
  }
  if (!route) {
    const auto made =
        load_.keep(load_.ask(cmd::Connect{source::Strip{target_, feed_send->send}, *d}), label);
    if (!made) return;
    const auto* connected = std::get_if<delta::Connected>(&*made);
    if (!connected) return;
    route = connected->connection;
  }

  const auto added = load_.keep(load_.ask(cmd::AddSendStrip{route->id}), label);
  if (!added) return;
  std::vector<const Delta*> parts;
  flatten(*added, parts);
  std::optional<Strip> strip;
  std::optional<Connection> feed;
  std::optional<Connection> out;
  // Tells the new pieces apart by their source: the first Strip is the send strip, the first
  // connection out of the target is its feed, and the first one from elsewhere is its output. The
  // steps after this need all three.
  for (const Delta* p : parts) {
    if (const auto* s = std::get_if<delta::Strip>(p)) {
      if (!strip) strip = s->strip;
    } else if (const auto* c = std::get_if<delta::Connected>(p)) {
      if (source_strip(c->connection) == target_) {
        if (!feed) feed = c->connection;
      } else if (!out) {
        out = c->connection;
      }
    }
  }
  if (!strip || !feed || !out) return;
  const StripId s = strip->id;

  Connection set_feed = *feed;
  set_feed.from = source::Strip{target_, feed_send->send};
  set_feed.on = f.feed.on;
  load_.keep(load_.ask(cmd::SetConnection{set_feed}), label);

  const auto& first = f.outputs.front();
  const auto* first_from = std::get_if<source::Strip>(&first.from);
  // The output that came with the new strip keeps its id and destination and takes the rest from
  // the file's first output. Where that one names no strip as its source, the send is Post.
  Connection set_out =
      routed(out->id, out->to, source::Strip{s, first_from ? first_from->send : Send{send::Post{}}},
             first);
  set_out.slot = remembered_new(s, out->to);
  load_.keep(load_.ask(cmd::SetConnection{set_out}), label);

  // Starts at 1 because output 0 is the route set just above.
  for (std::size_t i = 1; i < f.outputs.size(); ++i) {
    const auto& o = f.outputs[i];
    const auto* from = std::get_if<source::Strip>(&o.from);
    if (!from) continue;
    const auto od = mapped_dest(o.to);
    if (!od) {
      load_.notices.push_back(label + "'s output to " +
                              file_name_for(file_, std::get<dest::Strip>(o.to).id) +
                              ": not in this session");
      continue;
    }
    Connection conn = o;
    conn.slot = remembered_new(s, *od);
    load_.patch(conn, *od, source::Strip{s, from->send}, label);
  }

  Strip set = listen_off(f.strip);
  const auto key_of = [&](const std::optional<Key>& key,
                          std::string_view stage) -> std::optional<Key> {
    if (!key) return std::nullopt;
    if (auto k = mapped_key(key)) return k;
    load_.notices.push_back(label + "'s " + std::string(stage) + " side chain (" +
                            file_name_for(file_, key->strip) + "): not in this session");
    return std::nullopt;
  };
  set.key = key_of(f.strip.key, "gate");
  set.comp_key = key_of(f.strip.comp_key, "compressor");
  // Prefers the strip as it stands now, after the route changes; the strip from AddSendStrip's
  // answer stands in if the lookup finds none.
  if (const Strip* now = load_.strip(s)) {
    set.id = now->id;
    set.send_of = now->send_of;
    set.width = now->width;
  } else {
    set.id = s;
    set.send_of = strip->send_of;
    set.width = strip->width;
  }
  load_.keep(load_.ask(cmd::SetStrip{std::move(set)}), label);
  pairs_.emplace_back(s, &f);
}

void SendStrips::plugin_states(PluginLoads& out) const {
  // A pair whose strip is no longer there is skipped. The chosen slots aren't asked about, unlike
  // for the target strip, because update and make take a send strip whole. What counts is that the
  // slot now holds a plug-in to take the settings.
  for (const auto& [id, f] : pairs_) {
    const Strip* s = load_.strip(id);
    if (!s) continue;
    for (const auto& [slot, kind, blob] : f->states) {
      if (slot >= s->inserts.size() || !s->inserts[slot] ||
          !std::holds_alternative<insert::Vst3>(*s->inserts[slot]))
        continue;
      out.emplace_back(id, SlotState{slot, *s->inserts[slot], blob});
    }
  }
}

}  // namespace proto
