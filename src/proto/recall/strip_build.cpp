/*
 * Builds strip files from a console state, adapts them for pasting and makes default ones. Both
 * `strip_file` overloads hand their own way of finding routes, send strips and strips to one
 * shared template, `file_of`, so the plain walk and the index can't drift apart in what they
 * gather. The index holds pointers into the state, while the finished files hold copies. Order
 * matters throughout: routes keep list order, and names are sorted by id.
 */
#include "src/proto/recall/strip_build.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "src/proto/check/check_strip.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"

namespace proto {

namespace {

bool from_strip(const Connection& c, StripId id) {
  const auto* f = std::get_if<source::Strip>(&c.from);
  return f && f->id == id;
}

bool into_strip(const Connection& c, StripId id) {
  const auto* t = std::get_if<dest::Strip>(&c.to);
  return t && t->id == id;
}

std::optional<StripId> dest_strip(const Connection& c) {
  if (const auto* t = std::get_if<dest::Strip>(&c.to)) return t->id;
  return std::nullopt;
}

// The settings given for a strip that still apply to its inserts, in the order given.
SlotStates applying(const StatesOf& states_of, const Strip& strip) {
  // An empty `StatesOf` is accepted and means no settings; calling it would throw.
  SlotStates out;
  if (!states_of) return out;
  for (auto& e : states_of(strip.id))
    if (state_applies(std::get<0>(e), std::get<1>(e), strip.inserts)) out.push_back(std::move(e));
  return out;
}

void add_keys(std::vector<StripId>& ids, const Strip& s) {
  if (s.key) ids.push_back(s.key->strip);
  if (s.comp_key) ids.push_back(s.comp_key->strip);
}

}  // namespace

SlotStates no_states(StripId) {
  return {};
}

namespace {

// The file of strip `id`, whatever finds the routes touching a strip (`touching(id, f)` calls
// f on each, in list order; others may come too), its send strips and a strip by id.
template <class Touching, class SendsOf, class Find>
std::optional<StripFile> file_of(StripId id, const StatesOf& states_of, const Touching& touching,
                                 const SendsOf& sends_of, const Find& find) {
  // An unknown id gives no file at all, rather than an empty one.
  const Strip* strip = find(id);
  if (!strip) return std::nullopt;
  StripFile file;
  file.strip = listen_off(*strip);

  const std::vector<const Strip*> sends = sends_of(id);
  // A route into one of the strip's own send strips is that send strip's feed, so it must not be
  // listed as an output too.
  const auto is_own_send = [&](const Connection& c) {
    const auto to = dest_strip(c);
    return to &&
           std::any_of(sends.begin(), sends.end(), [&](const Strip* s) { return s->id == *to; });
  };

  // Both ends are checked here because the plain walk hands over every route in the state. A route
  // from the strip to itself lands in both lists.
  touching(id, [&](const Connection& c) {
    if (into_strip(c, id)) file.inputs.push_back(c);
    if (from_strip(c, id) && !is_own_send(c)) file.outputs.push_back(c);
    return true;
  });

  // The first route in list order from the strip into the send strip becomes its feed, and
  // returning false ends the search. With routes 5 and 6 both running from strip 1 to send strip
  // 5, route 5 is kept and route 6 appears nowhere in the file. A send strip without a feed is
  // left out, outputs included.
  for (const Strip* send : sends) {
    const Connection* feed = nullptr;
    touching(id, [&](const Connection& c) {
      if (from_strip(c, id) && into_strip(c, send->id)) feed = &c;
      return !feed;
    });
    if (!feed) continue;
    SendStripFile entry{listen_off(*send), applying(states_of, *send), *feed, {}};
    touching(send->id, [&](const Connection& c) {
      if (from_strip(c, send->id)) entry.outputs.push_back(c);
      return true;
    });
    file.send_strips.push_back(std::move(entry));
  }

  // Collects every strip the file refers to: sources, destinations, keys and groups, for the send
  // strips too where they apply. Repeats are fine at this point, and ids that match no strip are
  // dropped when the names are looked up.
  std::vector<StripId> ids;
  for (const auto& c : file.inputs)
    if (const auto* f = std::get_if<source::Strip>(&c.from)) ids.push_back(f->id);
  for (const auto& c : file.outputs)
    if (const auto to = dest_strip(c)) ids.push_back(*to);
  for (const auto& e : file.send_strips)
    for (const auto& c : e.outputs)
      if (const auto to = dest_strip(c)) ids.push_back(*to);
  add_keys(ids, file.strip);
  for (const auto& e : file.send_strips) add_keys(ids, e.strip);
  ids.insert(ids.end(), file.strip.groups.begin(), file.strip.groups.end());
  for (const StripId i : ids)
    if (const Strip* named = find(i)) file.names.emplace_back(i, named->name);
  // `unique` removes only neighbours, so the sort has to come first. Ids 4, 2, 7, 2, 8 end up as
  // 2, 4, 7, 8; the two entries for 2 are equal because both took their name from the same strip.
  std::stable_sort(file.names.begin(), file.names.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  file.names.erase(std::unique(file.names.begin(), file.names.end()), file.names.end());

  file.states = applying(states_of, *strip);
  return file;
}

}  // namespace

std::optional<StripFile> strip_file(const MixerState& state, StripId id,
                                    const StatesOf& states_of) {
  // Ignores the id and offers every route, leaving the choice to `file_of`. This costs a full walk
  // for each lookup, which is fine for one file.
  const auto touching = [&](StripId, const auto& f) {
    for (const auto& c : state.connections)
      if (!f(c)) return;
  };
  const auto sends_of = [&](StripId of) {
    std::vector<const Strip*> out;
    for (const auto& s : state.strips)
      if (s.send_of == of) out.push_back(&s);
    return out;
  };
  const auto find = [&](StripId i) { return find_strip(state.strips, i); };
  return file_of(id, states_of, touching, sends_of, find);
}

StripIndex::StripIndex(const MixerState& state) : state_(state) {
  for (const auto& c : state.connections) {
    const auto* f = std::get_if<source::Strip>(&c.from);
    const auto* t = std::get_if<dest::Strip>(&c.to);
    if (f) touching_[f->id.value].push_back(&c);
    // A route from a strip to itself is entered once, under its source; a second entry would list
    // it twice in the file's inputs and outputs.
    if (t && !(f && f->id == t->id)) touching_[t->id.value].push_back(&c);
  }
  for (const auto& s : state.strips) {
    // `emplace` leaves an existing entry alone, so the first strip wins if an id is repeated.
    first_.emplace(s.id.value, &s);
    if (s.send_of) sends_[s.send_of->value].push_back(&s);
  }
}

const std::vector<const Connection*>& StripIndex::touching(StripId id) const {
  // Gives strips without routes something lasting to refer to, as the result is a reference.
  static const std::vector<const Connection*> none;
  const auto it = touching_.find(id.value);
  return it == touching_.end() ? none : it->second;
}

const std::vector<const Strip*>& StripIndex::sends_of(StripId id) const {
  static const std::vector<const Strip*> none;
  const auto it = sends_.find(id.value);
  return it == sends_.end() ? none : it->second;
}

const Strip* StripIndex::find(StripId id) const {
  const auto it = first_.find(id.value);
  return it == first_.end() ? nullptr : it->second;
}

std::optional<StripFile> strip_file(const StripIndex& index, StripId id,
                                    const StatesOf& states_of) {
  const auto touching = [&](StripId of, const auto& f) {
    for (const Connection* c : index.touching(of))
      if (!f(*c)) return;
  };
  const auto sends_of = [&](StripId of) { return index.sends_of(of); };
  const auto find = [&](StripId i) { return index.find(i); };
  return file_of(id, states_of, touching, sends_of, find);
}

// The source's ports are erased before the target's are added, or the new ones would go as well. A
// port here means any destination that isn't a strip. Send strips are checked for emptiness only
// after their ports are gone, so one that played to ports alone is dropped.
StripFile copy_file(const Connections& connections, StripFile file, StripId target) {
  const auto to_port = [](const Connection& c) { return !dest_strip(c).has_value(); };
  std::erase_if(file.outputs, to_port);
  for (auto& e : file.send_strips) std::erase_if(e.outputs, to_port);
  std::erase_if(file.send_strips, [](const SendStripFile& e) { return e.outputs.empty(); });
  for (const auto& c : connections)
    if (from_strip(c, target) && to_port(c)) file.outputs.push_back(c);
  return file;
}

std::optional<StripFile> reset_file(const MixerState& state, StripId id,
                                    const std::array<bool, 5>& clear) {
  const Strip* strip = find_strip(state.strips, id);
  if (!strip) return std::nullopt;
  StripFile file;
  // A control strip is rebuilt without inserts or settings from the old one, so `clear` has no
  // effect on it.
  if (strip->group) {
    file.strip = new_control(state, true, id);
    file.strip.id = id;
    return file;
  }

  Inserts inserts = strip->inserts;
  for (std::size_t i = 0; i < inserts.size(); ++i) {
    auto& slot = inserts[i];
    // The size check keeps slots past the fifth, for which there is no flag, from reading beyond
    // the array; their inserts stay.
    if (i < clear.size() && clear[i]) slot.reset();
    if (!slot) continue;
    if (auto* vst = std::get_if<insert::Vst3>(&*slot)) {
      vst->gain_db = 0.0f;
      vst->mix = 1.0f;
      vst->off = false;
      // Added after the gain, mix and off switch are reset, because the entry copies the insert as
      // it stands. The blank blob replaces the plug-in's former settings. Other kinds of insert,
      // such as a test delay, stay in their slot without an entry.
      file.states.emplace_back(static_cast<std::uint8_t>(i), *slot, StateBlob{});
    }
  }

  file.strip = new_strip(state, strip->width);
  file.strip.id = id;
  const auto order = channel_order(state);
  // Numbered from one by place in the channel order, not by id: the strip at index 2 becomes "Ch
  // 3". A strip outside that order keeps the name `new_strip` gave it.
  if (const auto at = std::find(order.begin(), order.end(), id); at != order.end())
    file.strip.name = "Ch " + std::to_string(at - order.begin() + 1);
  file.strip.fader_db = kFaderFloorDb;
  file.strip.inserts = std::move(inserts);
  return file;
}

}  // namespace proto
