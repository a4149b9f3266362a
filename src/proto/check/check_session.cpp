// Sessions, strip files and scenes. Most of these act on files the state does not hold: the
// check only refuses what cannot succeed and the engine does the file work itself, publishing
// the results through deltas of its own. Every client path goes through the path cleaner
// first, so whatever passes stays below its folder.

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/check_lookup.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

std::string fade_too_long() {
  return "a scene fade is at most " + std::to_string(kMaxFadeMs / 1000) + " s";
}

std::string gone(std::string_view path) {
  return std::string(path) + " is no longer there";
}
std::string exists(std::string_view path) {
  return std::string(path) + " already exists";
}
std::string a_folder(std::string_view path) {
  return std::string(path) + " is a folder";
}
std::string not_empty(std::string_view path) {
  return std::string(path) + " isn't empty";
}

// Some path in the list, other than the folder itself, lies directly or deeper inside it.
template <class Entries>
bool holds_another(const Entries& entries, std::string_view folder) {
  // The slash ends the folder's name, so for Kits the prefix is Kits/ and matches Kits/Snare but
  // not a neighbour such as Kits Old. The match is exact in case: empty/x does not count as inside
  // Empty.
  const std::string prefix = std::string(folder) + "/";
  return std::any_of(entries.begin(), entries.end(),
                     [&](const auto& e) { return e.path != folder && e.path.starts_with(prefix); });
}

// The clash test of a rename ignores letter case but skips the entry being renamed, so a
// rename that only changes case goes through.
template <class Entries>
std::optional<std::string> rename_refusal(const Entries& entries, std::string_view from,
                                          std::string_view to) {
  // With Show and b listed, Show to show finds only the entry being renamed and passes, while Show
  // to B meets b and is refused. Both arms that call this have already found the old path in their
  // list.
  const bool clash = std::any_of(entries.begin(), entries.end(), [&](const auto& e) {
    return !names_differ(e.path, to) && names_differ(e.path, from);
  });
  if (clash) return exists(to);
  if (within(to, from)) return "a folder can't go inside itself";
  return std::nullopt;
}

// Compares the path exactly and returns null when nothing matches. The pointer aims into the
// caller's list, so it is good only while that list is unchanged.
const StripFileEntry* strip_file_at(std::span<const StripFileEntry> files, std::string_view path) {
  for (const auto& e : files)
    if (e.path == path) return &e;
  return nullptr;
}

// A strip listed with no parts still counts as a pick, since only the length of the list is looked
// at.
bool selects_nothing(const SceneScope& scope) {
  return scope.strips.empty() && scope.console == ConsoleParts{};
}

// The exact name is needed, so tour/day 1 is not the open session Tour/Day 1, and a session
// without a name matches no path.
bool is_open_session(const MixerState& state, std::string_view path) {
  return state.session.name && *state.session.name == path;
}

// A setting stored in a session that is not the open one: the owner writes it into that
// file, so the file has to be listed.
Outcome listed_session(const MixerState& state, std::string_view path) {
  const SessionEntry* e = listed(state.sessions, path);
  // A folder gets the same answer as a missing path, as it can't hold a setting. Passing returns
  // an empty outcome, because the values in the state belong to the open session.
  if (!e || e->folder) return refuse(gone(path));
  return {};
}

// Starts from a bare state and copies over what survives, so every field not named here, such as
// the strips, the connections and the session name, falls back to its default. A field added to
// MixerState is lost on New until it gets a line here.
Outcome new_session(const MixerState& state, bool keep_devices) {
  auto next = std::make_shared<MixerState>();
  if (keep_devices) {
    next->device = state.device;
    next->secondaries = state.secondaries;
    next->endpoints = state.endpoints;
    next->links = state.links;
    next->aliases = state.aliases;
    next->preamp_links = state.preamp_links;
    next->device_blocks = state.device_blocks;
    next->acting_master = state.acting_master;
    next->backup_clock = state.backup_clock;
  }
  next->scene_fade = state.scene_fade;
  next->plugin_reload = state.plugin_reload;
  next->mute_all = state.mute_all;
  ensure_defaults(*next);
  return delta::Loaded{std::move(next)};
}

}  // namespace

// A new session is always broadcast, even when the console already is one.
Outcome arm(const MixerState& state, const cmd::NewSession&) {
  return new_session(state, true);
}
Outcome arm(const MixerState& state, const cmd::NewSessionNoDevices&) {
  return new_session(state, false);
}

Outcome arm(const MixerState&, const cmd::OpenSession& c) {
  // Only the form of the path is judged, and the cleaned path is dropped. A session that is not
  // listed passes too, so whether the file exists is left to the engine.
  if (auto p = session_path(c.path); !p) return refuse(p.error());
  return {};
}

Outcome arm(const MixerState&, const cmd::PeekSession& c) {
  if (auto p = session_path(c.path); !p) return refuse(p.error());
  return {};
}

Outcome arm(const MixerState& state, const cmd::SaveSession&) {
  if (!state.session.name) return refuse("this session has no name yet: use Save As");
  return {};
}

Outcome arm(const MixerState& state, const cmd::SaveSessionAs& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  // An existing session passes, so saving over one is allowed; only a folder of that name stands
  // in the way. The lookup uses the cleaned path, so a trailing blank after Tour still finds Tour.
  if (const auto* e = listed(state.sessions, *p); e && e->folder) return refuse(a_folder(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::NewFolder& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  if (listed(state.sessions, *p)) return refuse(exists(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::RenameSession& c) {
  const auto from = session_path(c.from);
  if (!from) return refuse(from.error());
  const auto to = session_path(c.to);
  if (!to) return refuse(to.error());
  // Both paths have been cleaned by now, and the old one is looked up before the clash test: Gone
  // to Show says that Gone is missing, not that Show exists.
  if (!listed(state.sessions, *from)) return refuse(gone(*from));
  if (auto bad = rename_refusal(state.sessions, *from, *to)) return refuse(std::move(*bad));
  return {};
}

Outcome arm(const MixerState& state, const cmd::DeleteSession& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  const SessionEntry* e = listed(state.sessions, *p);
  // Deleting what is not listed passes, so a repeated delete is no error. This comes before the
  // open-session test, which ignores case: with only Tour listed, tour is let through here.
  if (!e) return {};
  // Covers the open session itself and each folder above it. It comes before the emptiness test,
  // so Tour with Tour/Day 1 open is refused for the open session and not for its contents.
  if (state.session.name && at_or_inside(*state.session.name, *p))
    return refuse("that's the open session: close it first with New or Open");
  if (!e->folder) return {};
  if (holds_another(state.sessions, *p)) return refuse(not_empty(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::SaveStripFile& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  // The target is judged before the strip, so a folder is reported even when the strip is gone
  // too. An existing file of that name passes.
  if (const auto* e = strip_file_at(state.strip_files, *p); e && e->is_folder())
    return refuse(a_folder(*p));
  const Strip* s = find_strip(state.strips, c.strip);
  if (!s) return refuse("that strip is gone");
  if (s->is_send()) return refuse("a send strip is saved with its channel: save the channel");
  return {};
}

// The path is matched as sent: only a file the engine listed can be loaded, and a listed
// file may carry a name the cleaner would refuse for a new one.
Outcome arm(const MixerState& state, const cmd::LoadStripFile& c) {
  const StripFileEntry* e = strip_file_at(state.strip_files, c.path);
  if (!e) return refuse(gone(c.path));
  // An entry without a file is either unreadable, with the reason in error, or a folder, with
  // neither. A folder can't be loaded and is answered as if it were missing.
  if (!e->file) {
    if (e->error) return refuse(c.path + " can't be read: " + *e->error);
    return refuse(gone(c.path));
  }
  const Strip* onto = find_strip(state.strips, c.onto);
  if (!onto) return refuse("that strip is gone");
  if (onto->is_send()) return refuse("a strip file loads onto a channel, not a send strip");
  return {};
}

Outcome arm(const MixerState& state, const cmd::DeleteStripFile& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  if (const auto* e = strip_file_at(state.strip_files, *p);
      e && e->is_folder() && holds_another(state.strip_files, *p))
    return refuse(not_empty(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::NewStripFolder& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  if (strip_file_at(state.strip_files, *p)) return refuse(exists(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::RenameStripFile& c) {
  const auto from = session_path(c.from);
  if (!from) return refuse(from.error());
  const auto to = session_path(c.to);
  if (!to) return refuse(to.error());
  if (!strip_file_at(state.strip_files, *from)) return refuse(gone(*from));
  if (auto bad = rename_refusal(state.strip_files, *from, *to)) return refuse(std::move(*bad));
  return {};
}

Outcome arm(const MixerState& state, const cmd::ResetStrip& c) {
  const Strip* s = find_strip(state.strips, c.strip);
  if (!s) return refuse("that strip is gone");
  if (s->is_send()) return refuse("a send strip doesn't reset: reset its stages in Edit");
  return {};
}

Outcome arm(const MixerState& state, const cmd::CopyStrip& c) {
  if (c.from == c.onto) return refuse("a strip copies onto another strip");
  // The source is judged fully before the target: a send strip copied onto a missing one is
  // refused as a send strip.
  for (const StripId id : {c.from, c.onto}) {
    const Strip* s = find_strip(state.strips, id);
    if (!s) return refuse("that strip is gone");
    if (s->is_send()) return refuse("a send strip copies with its channel");
  }
  return {};
}

Outcome arm(const MixerState&, const cmd::LoadPartial& c) {
  if (auto p = session_path(c.path); !p) return refuse(p.error());
  if (selects_nothing(c.scope)) return refuse("nothing picked to load");
  return {};
}

Outcome arm(const MixerState& state, const cmd::SavePartial& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  if (selects_nothing(c.scope)) return refuse("nothing picked to save");
  if (const auto* e = listed(state.sessions, *p); e && e->folder) return refuse(a_folder(*p));
  return {};
}

Outcome arm(const MixerState& state, const cmd::SetRecallSafe& c) {
  const Strip* s = find_strip(state.strips, c.strip);
  if (!s) return refuse("that strip is gone");
  if (s->is_send()) return refuse("a send strip goes with its channel");
  // The strip is taken out and, when it is to be safe, put back at the end, so it is in the list
  // at most once. From 3, 1 marking 3 gives 1, 3 and a delta, while marking 1 gives 3, 1 again and
  // no delta.
  std::vector<StripId> next;
  next.reserve(state.recall_safe.size() + 1);
  for (const StripId id : state.recall_safe)
    if (id != c.strip) next.push_back(id);
  if (c.safe) next.push_back(c.strip);
  if (next == state.recall_safe) return {};
  return delta::RecallSafe{std::move(next)};
}

Outcome arm(const MixerState& state, const cmd::SetSceneFade& c) {
  if (c.ms > kMaxFadeMs) return refuse(fade_too_long());
  if (c.ms == state.scene_fade) return {};
  return delta::SceneFade{c.ms};
}

Outcome arm(const MixerState& state, const cmd::SetPluginReload& c) {
  if (c.on == state.plugin_reload) return {};
  return delta::PluginReload{c.on};
}

Outcome arm(const MixerState& state, const cmd::SetRecallFade& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  // Tested before the session is looked up, so a fade that is too long is refused for any session.
  // An unset fade skips the test.
  if (c.fade && *c.fade > kMaxFadeMs) return refuse(fade_too_long());
  if (!is_open_session(state, *p)) return listed_session(state, *p);
  // Compares optionals, so no fade and a fade of 0 differ: going from none to 0 sends a delta.
  if (c.fade == state.recall_fade) return {};
  return delta::RecallFade{c.fade};
}

Outcome arm(const MixerState& state, const cmd::SetSceneScope& c) {
  const auto p = session_path(c.path);
  if (!p) return refuse(p.error());
  if (!is_open_session(state, *p)) return listed_session(state, *p);
  // An unset scope is a value like the others: it clears a stored one, and is no change when none
  // is stored.
  if (c.scope == state.scene) return {};
  return delta::Scene{c.scope};
}

}  // namespace proto
