/*
 * Applies an edit to one strip and sends the smallest fitting command: SetLevels when only fader,
 * pan or mute changed, otherwise the whole strip. Whole strips that were queued are kept in SENT,
 * so that a second edit made before the mirror catches up builds on the first instead of undoing
 * it.
 */
#include "src/ui/app/edit_strip.hpp"

#include <optional>
#include <utility>

namespace ui::section {

// One map per thread, so it needs no lock but must be used from the same thread throughout.
std::unordered_map<proto::StripId, Pending>& SENT() {
  thread_local std::unordered_map<proto::StripId, Pending> sent;
  return sent;
}

namespace {

void copy_levels(proto::Strip& to, const proto::Strip& from) {
  to.fader_db = from.fader_db;
  to.pan = from.pan;
  to.mute = from.mute;
}

// Fresh: younger than the window, or stamped after now (no age yet).
bool fresh(const Pending& p, task::TimePoint now) {
  return p.at > now || now - p.at < kPendingWindow;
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
    const proto::Strip* mirror = nullptr;
    for (const auto& s : state->strips)
      if (s.id == id) {
        mirror = &s;
        break;
      }
    if (!mirror) return false;
    auto& sent = SENT();
    std::erase_if(sent, [now](const auto& kv) { return !fresh(kv.second, now); });
    std::optional<Pending> entry;
    if (auto it = sent.find(id); it != sent.end()) {
      entry = std::move(it->second);
      sent.erase(it);
    }
    if (entry) {
      // Levels come from the mirror, so a level that moved since neither counts as unconfirmed nor
      // gets overwritten by the old one.
      copy_levels(entry->strip, *mirror);
      const bool unconfirmed = entry->groups_changed ? entry->strip.groups != mirror->groups
                                                     : !(entry->strip == *mirror);
      if (unconfirmed && fresh(*entry, now)) from_entry = std::move(entry);
    }
    base = from_entry ? from_entry->strip : *mirror;
    mirror_groups = mirror->groups;
  }
  proto::Strip edited = base;
  edit(edited);
  // With the base's levels put back, any difference left is one that SetLevels can't carry. A
  // fader moved from 0 to -6 dB leaves none, so only fader_db is sent.
  proto::Strip levels_back = edited;
  copy_levels(levels_back, base);
  if (levels_back == base) {
    proto::cmd::SetLevels cmd{edited.id, std::nullopt, std::nullopt, std::nullopt};
    if (edited.fader_db != base.fader_db) cmd.fader_db = edited.fader_db;
    if (edited.mute != base.mute) cmd.mute = edited.mute;
    if (edited.pan != base.pan) cmd.pan = edited.pan;
    // The entry was taken out of the map above and still waits for its confirmation.
    if (from_entry) SENT().insert_or_assign(id, std::move(*from_entry));
    if (edited == base) return true;
    return engine.send_with(std::move(cmd), true);
  }
  // Copies the edited strip before the send below moves it away.
  Pending entry{edited, from_entry ? from_entry->at : now, edited.groups != mirror_groups};
  // Only a queued strip becomes the base of later edits: a refused one would make them fail
  // too. The entry it would have replaced still stands for what is on its way.
  if (engine.send_with(proto::cmd::SetStrip{std::move(edited)}, true)) {
    SENT().insert_or_assign(id, std::move(entry));
    return true;
  }
  if (from_entry) SENT().insert_or_assign(id, std::move(*from_entry));
  return false;
}

}  // namespace ui::section
