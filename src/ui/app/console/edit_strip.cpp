#include "src/ui/app/console/edit_strip.hpp"

#include <memory>
#include <optional>
#include <utility>

namespace ui::app::console {

std::unordered_map<proto::StripId, Pending>& SENT() {
  thread_local std::unordered_map<proto::StripId, Pending> sent;
  return sent;
}

namespace {

// What the helper last sent of one strip's levels with SetLevels. For 300 ms after the last
// such send the strip's levels start from these rather than from the mirror's: a toggle such
// as Mute built on the mirror alone sent "on" again for a click that came before the engine's
// answer to the one before it.
struct SentLevels {
  float fader_db = 0;
  bool mute = false;
  float pan = 0;
  task::TimePoint at;  // that send: a run of quick edits keeps its levels until it pauses
  // Whose mirror they go on from: another engine handle on the same thread (a test's next
  // desk) starts from its own.
  std::weak_ptr<const void> engine;
};

// Per UI thread, as SENT().
std::unordered_map<proto::StripId, SentLevels>& SENT_LEVELS() {
  thread_local std::unordered_map<proto::StripId, SentLevels> sent;
  return sent;
}

void copy_levels(proto::Strip& to, const proto::Strip& from) {
  to.fader_db = from.fader_db;
  to.pan = from.pan;
  to.mute = from.mute;
}

// Fresh: younger than the window, or stamped after now (no age yet).
bool fresh(const Pending& p, task::TimePoint now) {
  return p.at > now || now - p.at < kPendingWindow;
}

void put_levels(proto::Strip& to, const SentLevels& from) {
  to.fader_db = from.fader_db;
  to.pan = from.pan;
  to.mute = from.mute;
}

bool same_engine(const SentLevels& l, const connection::Engine& engine) {
  const std::weak_ptr<const void> e = engine.keyed;
  return !l.engine.owner_before(e) && !e.owner_before(l.engine);
}

// The strip's levels as the engine will hold them once what was sent arrives: a toggle built
// on the mirror alone would repeat the last one while its answer is on the way.
proto::Strip with_sent_levels(const connection::Engine& engine, const proto::Strip& mirror,
                              task::TimePoint now) {
  proto::Strip s = mirror;
  auto& levels = SENT_LEVELS();
  std::erase_if(levels, [now](const auto& kv) {
    return kv.second.at > now || now - kv.second.at >= kPendingWindow;
  });
  if (auto it = levels.find(mirror.id); it != levels.end() && same_engine(it->second, engine))
    put_levels(s, it->second);
  return s;
}

SentLevels sent_levels(const connection::Engine& engine, const proto::Strip& s,
                       task::TimePoint now) {
  return SentLevels{s.fader_db, s.mute, s.pan, now, engine.keyed};
}

}  // namespace

bool edit_strip(const connection::Engine& engine, proto::StripId id, const Edit& edit) {
  const auto now = task::loop().now();
  proto::Strip base;
  std::optional<Pending> from_entry;
  std::vector<proto::StripId> mirror_groups;
  {
    const auto& state = engine.state.peek();
    if (!state) return false;
    const proto::Strip* mirror = engine.keyed->find(id);
    if (!mirror) return false;
    auto& sent = SENT();
    std::erase_if(sent, [now](const auto& kv) { return !fresh(kv.second, now); });
    std::optional<Pending> entry;
    if (auto it = sent.find(id); it != sent.end()) {
      entry = std::move(it->second);
      sent.erase(it);
    }
    if (entry) {
      copy_levels(entry->strip, *mirror);
      const bool unconfirmed = entry->groups_changed ? entry->strip.groups != mirror->groups
                                                     : !(entry->strip == *mirror);
      if (unconfirmed && fresh(*entry, now)) from_entry = std::move(entry);
    }
    base = from_entry ? from_entry->strip : *mirror;
    copy_levels(base, with_sent_levels(engine, *mirror, now));
    mirror_groups = mirror->groups;
  }
  proto::Strip edited = base;
  edit(edited);
  proto::Strip levels_back = edited;
  copy_levels(levels_back, base);
  if (levels_back == base) {
    proto::cmd::SetLevels cmd{edited.id, std::nullopt, std::nullopt, std::nullopt};
    if (edited.fader_db != base.fader_db) cmd.fader_db = edited.fader_db;
    if (edited.mute != base.mute) cmd.mute = edited.mute;
    if (edited.pan != base.pan) cmd.pan = edited.pan;
    if (from_entry) SENT().insert_or_assign(id, std::move(*from_entry));
    if (edited == base) return true;
    if (!engine.send_with(std::move(cmd), true)) return false;
    SENT_LEVELS().insert_or_assign(id, sent_levels(engine, edited, now));
    return true;
  }
  Pending entry{edited, from_entry ? from_entry->at : now, edited.groups != mirror_groups};
  // Only a queued strip becomes the base of later edits: a refused one would make them fail
  // too. The entry it would have replaced still stands for what is on its way.
  const SentLevels levels = sent_levels(engine, edited, now);
  if (engine.send_with(proto::cmd::SetStrip{std::move(edited)}, true)) {
    SENT().insert_or_assign(id, std::move(entry));
    // The whole strip carries its levels too: a run of level edits goes on from them.
    if (auto it = SENT_LEVELS().find(id); it != SENT_LEVELS().end()) it->second = levels;
    return true;
  }
  if (from_entry) SENT().insert_or_assign(id, std::move(*from_entry));
  return false;
}

}  // namespace ui::app::console
