/*
 * Carries out the commands on session files, strip files, templates and routes, and takes in the
 * disk thread's answers. A command acts at once through the hooks in h_, hands work to files, or
 * is deferred for 500 ms and comes back through a _due method. Answers enter through disk(), which
 * finishes them or passes them on. Work that waits carries the generation it was asked under and
 * is refused once h_.generation() differs. State changes go out as deltas, and later steps read
 * the result back from state(). A muted open begins in switched() and ends in loaded().
 */
#include "src/engine/mod/session_desk.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/mod/log.hpp"
#include "src/engine/mod/notices.hpp"
#include "src/engine/mod/owner.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/validate.hpp"

namespace engine {

namespace {

// Joins several lambdas into one visitor. The visit in command() ends in a catch-all and ignores
// what it does not list; the one in disk() has none, so a new kind of reply does not compile until
// it is handled.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, "; "));
}

}  // namespace

void SessionDesk::notice(std::string text) {
  h_.emit(proto::delta::Notice{std::move(text)});
}

// The delta replaces the whole session info, so callers copy state().session, change their field
// and send the copy; building one from scratch would lose the other fields.
void SessionDesk::session_info(proto::SessionInfo info) {
  h_.emit(proto::delta::Session{std::move(info)});
}

void SessionDesk::command(const proto::Command& command) {
  // Client names reach the disk only as valid paths; a refused one drops the command quietly.
  auto path = [](const std::string& name) { return proto::session_path(name); };
  // May be null when the engine runs without a session disk; the branches that need it check it
  // and then do nothing.
  session::Files* files = h_.files;
  std::visit(
      Overloaded{
          [&](const proto::cmd::OpenSession& c) {
            if (auto p = path(c.path); p && files) files->open(*p);
          },
          [&](const proto::cmd::PeekSession& c) {
            if (auto p = path(c.path); p && files) files->peek(*p);
          },
          [&](const proto::cmd::NewFolder& c) {
            if (auto p = path(c.path); p && files) files->new_folder(*p);
          },
          [&](const proto::cmd::DeleteSession& c) {
            if (auto p = path(c.path); p && files) files->delete_(*p);
          },
          [&](const proto::cmd::RenameSession& c) { rename(c.from, c.to); },
          [&](const proto::cmd::SetRecallFade& c) {
            // The open session keeps its fade in the state; only other files are written.
            auto p = path(c.path);
            // The name is optional and an empty one equals no path, so with no session open the
            // file is written.
            if (!p || !files || state().session.name == *p) return;
            files->set_recall(*p, session::RecallFade{c.fade});
          },
          [&](const proto::cmd::SetSceneScope& c) {
            auto p = path(c.path);
            if (!p || !files || state().session.name == *p) return;
            files->set_recall(*p, session::RecallScope{c.scope});
          },
          [&](const proto::cmd::SaveSession&) {
            // A session that has no name yet has no file to go to, and the command does nothing.
            if (state().session.name) save(*state().session.name, false);
          },
          [&](const proto::cmd::SaveSessionAs& c) {
            if (auto p = path(c.path)) save(*p, true);
          },
          [&](const proto::cmd::LoadPartial& c) {
            // The generation travels with the read, so partial_read() can tell whether the answer
            // still belongs to the console that asked.
            if (auto p = path(c.path); p && files)
              files->read_partial(*p, session::PartialLoad{h_.generation(), c.scope});
          },
          [&](const proto::cmd::SavePartial& c) {
            // The plug-in hosts get the wait to report their settings before the save.
            if (auto p = path(c.path))
              h_.defer(req::PartialSaveDue{h_.generation(), *p, c.scope},
                       std::chrono::milliseconds(500));
          },
          [&](const proto::cmd::SaveStripFile& c) {
            auto p = path(c.path);
            if (!p) return;
            // Plug-in hosts would report their settings during the wait; none run yet.
            strip_saves_.push_back({*p, c.strip, h_.generation()});
            // The save is noted twice: in strip_saves_, where a delete or rename can cancel it,
            // and in this deferred request, which strip_save_due() carries out only while the
            // matching entry is still there.
            h_.defer(req::StripSaveDue{c.strip, h_.generation(), *p},
                     std::chrono::milliseconds(500));
          },
          [&](const proto::cmd::LoadStripFile& c) {
            if (auto p = path(c.path); p && files)
              files->read_strip(*p, session::StripLoad{c.parts, false, c.onto, h_.generation()});
          },
          [&](const proto::cmd::ResetStrip& c) {
            // No disk is needed: the reset file is built from the state and posted as if the disk
            // thread had read it, so strip_ready() checks and applies it like a loaded one. A
            // strip that is gone travels the same way, as an error.
            auto file = proto::reset_file(state(), c.strip, c.clear);
            session::Result<proto::StripFile> result =
                file ? session::Result<proto::StripFile>(std::move(*file))
                     : tl::unexpected(std::string("that strip is gone"));
            h_.post(req::Disk{session::reply::StripFileReady{
                session::StripLoad{c.parts, false, c.strip, h_.generation()}, "Defaults",
                std::move(result)}});
          },
          [&](const proto::cmd::CopyStrip& c) {
            // Only the ids are kept during the wait; the source strip is read when the copy comes
            // due, with the changes made to it until then.
            h_.defer(req::StripCopyDue{c.parts, false, c.from, c.onto, h_.generation()},
                     std::chrono::milliseconds(500));
          },
          [&](const proto::cmd::DeleteStripFile& c) {
            auto p = path(c.path);
            if (!p) return;
            // Waiting saves go first, or one coming due after the delete would bring the file
            // back.
            drop_saves(*p, "deleted");
            if (files) files->delete_strip(*p);
          },
          [&](const proto::cmd::RenameStripFile& c) {
            auto a = path(c.from);
            auto b = path(c.to);
            if (!a || !b) return;
            // Saves waiting under the old name are dropped, since they would create it again after
            // the move.
            drop_saves(*a, "renamed");
            if (files) files->rename_strip(*a, *b);
          },
          [&](const proto::cmd::NewStripFolder& c) {
            if (auto p = path(c.path); p && files) files->new_strip_folder(*p);
          },
          [&](const proto::cmd::AddFromTemplate& c) { add_from_template(c); },
          [&](const proto::cmd::ApplyRoutes& c) {
            // Collects every strip made from this template, in console order; when there is none,
            // the empty list is still passed on.
            std::vector<proto::StripId> strips;
            for (const auto& strip : state().strips)
              if (strip.template_ == c.template_id) strips.push_back(strip.id);
            h_.routes(proto::apply_routes(state(), strips));
          },
          [&](const proto::cmd::ApplyStripRoutes& c) {
            h_.routes(proto::auto_routes_out(state(), c.strip));
          },
          [](const auto&) {},
      },
      command);
}

void SessionDesk::rename(const std::string& from, const std::string& to) {
  auto a = proto::session_path(from);
  auto b = proto::session_path(to);
  // Both names must be valid, so a bad target never leads to half a rename.
  if (!a || !b || !h_.files) return;
  // The open session's name follows only once the disk thread reports the move done.
  h_.files->rename(*a, *b);
}

// The order matters: the new name is put into the state first, so the copy given to the disk
// thread and the content remembered in last_save_ both carry it.
void SessionDesk::save(std::string path, bool as) {
  session::Files* files = h_.files;
  log().info("saving session session={}", path);
  proto::SessionInfo info = state().session;
  info.name = path;
  session_info(std::move(info));
  if (files) files->save(path, state());
  // Remembered as it was when the save was asked, so that the answer can be compared with what the
  // console has become by then.
  last_save_ = content(state());
  if (!as || !files) return;
  // Saving over an existing session: its preview is read again.
  const std::string key = proto::text::lower(path);
  // Letter case is ignored and folders are skipped: saving as "live" refreshes the preview when
  // "Live" is listed.
  for (const auto& e : state().sessions)
    if (!e.folder && proto::text::lower(e.path) == key) {
      files->peek(path);
      break;
    }
}

// Returns false for the two listings, which are left to the caller, and true for all else. Replies
// are taken by reference and partly moved from, so a reply that was handled must not be read
// again.
bool SessionDesk::disk(session::Reply& reply) {
  return std::visit(
      Overloaded{
          [](session::reply::SessionsListed&) { return false; },
          [](session::reply::StripFilesListed&) { return false; },
          [&](session::reply::SessionLoaded& r) {
            if (!r.result) {
              log().warn("session not opened: {} session={}", r.result.error(), r.file_name);
              notice(fmt::format("{} could not be opened: {}", r.file_name, r.result.error()));
            } else {
              opened(std::move(r.file_name), std::move(*r.result));
            }
            return true;
          },
          [&](session::reply::SessionPeeked& r) {
            // Exactly one of the two optional fields gets filled, the previewed state or the
            // error.
            proto::delta::SessionPeek peek{r.file_name, std::nullopt, std::nullopt};
            if (r.result)
              peek.peek = std::make_shared<const proto::MixerState>(std::move(*r.result));
            else
              peek.error = r.result.error();
            h_.emit(std::move(peek));
            return true;
          },
          [&](session::reply::SessionSaved&) {
            // Taking the content out makes it count for one answer; an answer with nothing
            // remembered leaves the dirty mark alone.
            auto saved = std::exchange(last_save_, std::nullopt);
            if (!saved) return true;
            // The console changed after the save was asked: what is on disk is older.
            if (!(*saved == content(state()))) return true;
            // A session already marked clean needs no further delta.
            if (!state().session.dirty) return true;
            log().info("session saved session={}", state().session.name.value_or(""));
            proto::SessionInfo info = state().session;
            info.dirty = false;
            session_info(std::move(info));
            return true;
          },
          [&](session::reply::SessionSaveFailed& r) {
            log().warn("{}", r.text);
            // The file does not hold the console's state after a failed save, so the session is
            // marked dirty again, unless it is already.
            if (!state().session.dirty) {
              proto::SessionInfo info = state().session;
              info.dirty = true;
              session_info(std::move(info));
            }
            notice(std::move(r.text));
            return true;
          },
          [&](session::reply::AutosaveFailed& r) {
            log().warn("{}", r.text);
            h_.autosave_again();
            const auto now = h_.now();
            // Every failure is logged and asks for another autosave, but a notice goes out for the
            // first one and then only when more than kAutosaveNoticeEvery has passed since the
            // last notice.
            if (autosave_noticed_ && now - *autosave_noticed_ <= kAutosaveNoticeEvery) return true;
            autosave_noticed_ = now;
            notice(std::move(r.text));
            return true;
          },
          [&](session::reply::Warning& r) {
            log().warn("{}", r.text);
            notice(std::move(r.text));
            return true;
          },
          [&](session::reply::SessionRenamed& r) {
            const auto& name = state().session.name;
            if (!name || !proto::within(*name, r.old_name)) return true;
            proto::SessionInfo info = state().session;
            // Swaps the renamed front part and keeps the rest: with "tour" renamed to "gigs", the
            // open "tour/set1" becomes "gigs/set1". When the session itself was renamed, the rest
            // is empty.
            info.name = r.new_name + name->substr(r.old_name.size());
            session_info(std::move(info));
            return true;
          },
          [&](session::reply::PartialRead& r) {
            partial_read(r);
            return true;
          },
          [&](session::reply::PartialTargetRead& r) {
            partial_target(r);
            return true;
          },
          [&](session::reply::StripFileReady& r) {
            strip_ready(r);
            return true;
          },
      },
      reply);
}

void SessionDesk::opened(std::string file, proto::MixerState next) {
  // An empty list of differences means that the device setup fits and a seamless switch can be
  // tried; any difference leads to a muted open at once.
  const auto differ = proto::same_setup(state(), next);
  if (!differ.empty()) {
    // Clearing this makes a switch that is still waiting fail its check when it comes due, so it
    // cannot replace the session opened here.
    pending_.reset();
    h_.replaced();
    open_muted(std::move(file), std::move(next));
    return;
  }
  // Plug-in hosts would be asked for their settings here; none run yet.
  pending_ = ++switch_counter_;
  // The counter lets the newest switch win. If A is opened as 1 and B as 2 within the wait,
  // pending_ holds 2: A's request is refused with a notice and B's goes ahead.
  h_.defer(req::SwitchDue{h_.generation(), switch_counter_,
                          std::make_unique<proto::MixerState>(std::move(next)), std::move(file)},
           std::chrono::milliseconds(500));
}

void SessionDesk::switch_due(req::SwitchDue due) {
  if (due.generation != h_.generation() || !pending_ || *pending_ != due.counter) {
    // Clears the mark only when it is this request's own; a newer switch still waiting must keep
    // its number.
    if (pending_ == due.counter) pending_.reset();
    notice(fmt::format("{} not loaded: another session was opened meanwhile", due.file_name));
    return;
  }
  pending_.reset();
  if (!due.state) return;
  proto::MixerState& next = *due.state;
  std::string reason;
  // The console went on working during the wait, so the setup is compared again. A difference now,
  // or a refusal by session_switch(), does not drop the session but falls through to the muted
  // open below.
  if (const auto differ = proto::same_setup(state(), next); !differ.empty()) {
    reason = fmt::format("the device setup changed: {}", joined(differ));
  } else if (auto sw = proto::session_switch(state(), next); !sw) {
    reason = sw.error();
  } else {
    // Called only once the switch is known to work; the fallback makes its own call, so each route
    // announces the replacement once.
    h_.replaced();
    // The session's own fade comes before the console's; here the value goes into the log line
    // alone.
    const std::uint32_t fade = next.recall_fade ? *next.recall_fade : state().scene_fade;
    log().info("session switched seamlessly session={} strips={} skipped={} fade_ms={}",
               due.file_name, next.strips.size(), sw->notices.size(), fade);
    h_.emit(std::move(sw->delta));
    proto::SessionInfo info = state().session;
    info.name = due.file_name;
    // If parts were left out, the console no longer matches the file, so the session starts out
    // dirty.
    info.dirty = !sw->notices.empty();
    session_info(std::move(info));
    if (!sw->notices.empty())
      notice(fmt::format("{} loaded without a gap, without: {}", due.file_name,
                         left_out(sw->notices)));
    return;
  }
  log().warn("seamless switch refused, opening muted: {} session={}", reason, due.file_name);
  notice(fmt::format("{} opened with a brief silence, not seamlessly: {}", due.file_name, reason));
  h_.replaced();
  open_muted(std::move(due.file_name), std::move(next));
}

void SessionDesk::open_muted(std::string file, proto::MixerState next) {
  log().info("session opened session={} strips={}", file, next.strips.size());
  // After a refused seamless switch the setups may well be equal, so the reason is logged only
  // when there is a difference to name.
  if (const auto differ = proto::same_setup(state(), next); !differ.empty())
    log().info("muted for the open session={} why={}", file, joined(differ));
  // Mute All survives the open; the file's value is not used.
  next.mute_all = state().mute_all;
  h_.emit(proto::delta::Loaded{std::make_shared<const proto::MixerState>(std::move(next))});
  // Comes after the Loaded delta, because it edits the session info of the state that has just
  // been put in place.
  switched();
}

// Starts the load's mute and its clock and shows the session as loading; loaded() undoes all
// three.
void SessionDesk::switched() {
  load_mute_since_ = h_.now();
  h_.load_mute(true);
  proto::SessionInfo info = state().session;
  info.loading = true;
  session_info(std::move(info));
}

// Does nothing while no load is under way, so it can be called again and again. The mute ends when
// the output is silent, or after kLoadMuteAtMost, so that an output that never reports silence
// cannot hold it for good.
void SessionDesk::loaded() {
  if (!load_mute_since_) return;
  const auto waited = h_.now() - *load_mute_since_;
  const bool ready = h_.output_silent();
  if (!ready && waited < kLoadMuteAtMost) return;
  log().info("session loaded: the load's mute ends ms={} ready={} mute_all={}",
             std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), ready,
             state().mute_all);
  load_mute_since_.reset();
  h_.load_mute(false);
  proto::SessionInfo info = state().session;
  info.loading = false;
  session_info(std::move(info));
}

void SessionDesk::partial_read(session::reply::PartialRead& r) {
  // A read that outlasted a change of session would apply to the wrong console, so it is refused
  // before its result is even looked at.
  if (r.context.generation != h_.generation()) {
    notice(fmt::format("{} not loaded: another session was opened meanwhile", r.file_name));
    return;
  }
  if (!r.result) {
    log().warn("partial load: not read: {} session={}", r.result.error(), r.file_name);
    notice(fmt::format("{} could not be read: {}", r.file_name, r.result.error()));
    return;
  }
  // Plug-in settings are asked of their hosts first; a pending switch goes first too.
  bool wait = pending_.has_value();
  // One plug-in slot asked for in any strip is enough to wait. This must be settled before the
  // scope is moved into the request below.
  for (const auto& [strip, parts] : r.context.scope.strips)
    for (const bool slot : parts.slots) wait = wait || slot;
  req::PartialDue due{r.context.generation,
                      std::make_unique<proto::MixerState>(std::move(*r.result)),
                      std::move(r.file_name), std::move(r.context.scope)};
  // Both ways end in partial_due(); the posted one just skips the 500 ms.
  if (wait)
    h_.defer(std::move(due), std::chrono::milliseconds(500));
  else
    h_.post(std::move(due));
}

void SessionDesk::partial_due(req::PartialDue due) {
  // Checked once more, since a session may have been opened between the read and this turn.
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not loaded: another session was opened meanwhile", due.file_name));
    return;
  }
  if (!due.state) return;
  // The change is worked out against the console as it is now and comes back as a delta, so a
  // refusal leaves the console as it was.
  auto recall = proto::scene_load_table(state(), *due.state, due.scope);
  if (!recall) {
    log().warn("partial load refused: {} session={}", recall.error(), due.file_name);
    notice(fmt::format("{} not loaded: {}", due.file_name, recall.error()));
    return;
  }
  const std::uint32_t fade =
      due.state->recall_fade ? *due.state->recall_fade : state().scene_fade;
  log().info("partial load session={} skipped={} fade_ms={}", due.file_name,
             recall->notices.size(), fade);
  h_.emit(std::move(recall->delta));
  if (!recall->notices.empty())
    notice(fmt::format("{} loaded, without: {}", due.file_name, left_out(recall->notices)));
}

// Writes nothing yet: it asks for the target to be read, and partial_target() merges into what was
// found.
void SessionDesk::partial_save_due(req::PartialSaveDue due) {
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.file_name));
    return;
  }
  if (!h_.files) return;
  // A name that differs only in letter case merges into the session that exists.
  const std::string key = proto::text::lower(due.file_name);
  // The listed spelling replaces the typed one, so a save to "live" goes into an existing "Live"
  // instead of beside it.
  for (const auto& e : state().sessions)
    if (!e.folder && proto::text::lower(e.path) == key) {
      due.file_name = e.path;
      break;
    }
  h_.files->send(session::Io{session::job::ReadTarget{
      due.file_name, session::PartialLoad{due.generation, std::move(due.scope)}}});
}

void SessionDesk::partial_target(session::reply::PartialTargetRead& r) {
  if (r.context.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", r.file_name));
    return;
  }
  if (!h_.files) return;
  // The target has three outcomes: no value when there is no such file, an error when it could not
  // be read, and otherwise the state to merge into.
  if (!r.target) {
    // A new file takes the whole console, whatever the scope says, without its scene.
    proto::MixerState whole = state();
    // The scene is taken off the copy; the console keeps its own.
    whole.scene.reset();
    log().info("partial save: a new file session={}", r.file_name);
    h_.files->write_partial(r.file_name, whole);
    return;
  }
  // A file that exists but cannot be read is left alone, since writing now would replace contents
  // nobody has seen.
  if (!*r.target) {
    log().warn("partial save: target not read: {} session={}", r.target->error(), r.file_name);
    notice(fmt::format("{} not saved: it could not be read: {}", r.file_name,
                       r.target->error()));
    return;
  }
  // The first star opens the optional and the second the result, both checked above. The merge
  // yields the state to write and the list of parts that were left out.
  auto merged = proto::scene_save(state(), **r.target, r.context.scope);
  if (!merged) {
    log().warn("partial save refused: {} session={}", merged.error(), r.file_name);
    notice(fmt::format("{} not saved: {}", r.file_name, merged.error()));
    return;
  }
  log().info("partial save: merged session={} skipped={}", r.file_name, merged->second.size());
  h_.files->write_partial(r.file_name, merged->first);
  if (!merged->second.empty())
    notice(fmt::format("Saved into {}, without: {}", r.file_name, left_out(merged->second)));
}

void SessionDesk::drop_saves(const std::string& path, std::string_view verb) {
  std::vector<std::string> dropped;
  std::erase_if(strip_saves_, [&](const PendingStripSave& p) {
    // Matches the path itself and what lies below it. The check for '/' keeps similar names apart:
    // "drums" covers "drums/kick" but not "drums2".
    const bool inside = p.path == path || (p.path.size() > path.size() &&
                                           p.path.starts_with(path) && p.path[path.size()] == '/');
    if (inside) dropped.push_back(p.path);
    return inside;
  });
  if (dropped.empty()) return;
  // One notice names all the dropped saves, and strip_save_due() then stays silent about them.
  notice(fmt::format("{} not saved: {} before its plugins' settings came in, save it again",
                     left_out(dropped), verb));
}

void SessionDesk::strip_save_due(req::StripSaveDue due) {
  // Strip, path and generation must all match. Two equal saves have an entry each, and each
  // request uses up one.
  const auto it = std::find_if(strip_saves_.begin(), strip_saves_.end(), [&](const auto& p) {
    return p.strip == due.strip && p.path == due.path && p.generation == due.generation;
  });
  // Forgotten meanwhile by a delete or rename, which said so.
  if (it == strip_saves_.end()) return;
  // Removed before the checks below, so the entry is gone whatever the outcome.
  strip_saves_.erase(it);
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.path));
    return;
  }
  // The file is made from the state after the wait, so edits made during it are included.
  auto file = proto::strip_file(state(), due.strip, proto::no_states);
  if (!file) {
    notice(fmt::format("{} not saved: the strip is gone", due.path));
    return;
  }
  log().info("saving strip file strip={} path={}", due.strip.value, due.path);
  if (h_.files) h_.files->save_strip(due.path, std::move(*file));
}

void SessionDesk::strip_copy_due(req::StripCopyDue due) {
  if (due.generation != h_.generation()) {
    // A shared slot's copy is dropped with a log line only, while a copy that was asked for gets a
    // notice.
    if (due.gang)
      log().info("a shared slot's copy dropped: another session was opened");
    else
      notice("Copy not done: another session was opened meanwhile");
    return;
  }
  const proto::Strip* from = proto::find_strip(state().strips, due.from);
  std::string label = from ? from->name : "?";
  // Starts out as the error and is replaced only if the source strip can still be made into a
  // file, so a strip that has gone is reported by strip_ready() like any failed load.
  session::Result<proto::StripFile> result = tl::unexpected(std::string("the strip copied is gone"));
  if (auto file = proto::strip_file(state(), due.from, proto::no_states))
    result = proto::copy_file(state().connections, std::move(*file), due.onto);
  h_.post(req::Disk{session::reply::StripFileReady{
      session::StripLoad{due.parts, due.gang, due.onto, due.generation}, std::move(label),
      std::move(result)}});
}

// Files from disk, resets and copies all end here, so the generation check, the merge and the
// notices are the same for them.
void SessionDesk::strip_ready(session::reply::StripFileReady& r) {
  const bool gang = r.context.gang;
  if (r.context.generation != h_.generation()) {
    if (gang)
      log().info("a shared slot's copy dropped: another session was opened");
    else
      notice(fmt::format("{} not loaded: another session was opened meanwhile", r.label));
    return;
  }
  const proto::StripId target = r.context.strip;
  const proto::Strip* strip = proto::find_strip(state().strips, target);
  // Used in messages only; a missing target strip shows as "?".
  const std::string name = strip ? strip->name : "?";
  const std::string shown = gang ? fmt::format("The shared plugins of {}", r.label) : r.label;
  // A failed read is turned into a failed load, so one branch below reports both.
  serde::Result<proto::StripLoad> load = r.result
      ? proto::strip_load(state(), target, *r.result, r.context.parts)
      : tl::unexpected(r.result.error());
  if (!load) {
    log().warn("strip file not loaded: {} name={} gang={}", load.error(), r.label, gang);
    notice(fmt::format("{} not loaded onto {}: {}", shown, name, load.error()));
    return;
  }
  log().info("strip file loaded strip={} name={} skipped={} gang={}", target.value, r.label,
             load->notices.size(), gang);
  // Plug-in settings would go to the pool here; without one they are kept in no slot.
  h_.emit(gang ? std::move(load->delta) : proto::with_fan(state(), target, load->delta));
  if (!load->notices.empty())
    notice(fmt::format("{} loaded onto {}, without: {}", shown, name, left_out(load->notices)));
}

void SessionDesk::add_from_template(const proto::cmd::AddFromTemplate& c) {
  // Points into state().templates, so it is not used after the emit below, which may change that
  // list; the label holds its own copy of the name for the last notice.
  const proto::Template* t = nullptr;
  for (const auto& x : state().templates)
    if (x.id == c.template_) t = &x;
  const std::string label = fmt::format("{} × {}", c.count, t ? t->name : "");
  // Without a plug-in pool the state's own copy of the template's file is the whole file.
  if (!t) {
    log().warn("a template without its file in the pool template={}", c.template_);
    notice(fmt::format("{} not added: its plugin settings are missing", label));
    return;
  }
  // The new strips are worked out as a delta first, so a refusal adds none of them.
  auto added = proto::add_from_template(state(), c.template_, t->file, c.count, c.at);
  if (!added) {
    notice(fmt::format("{} not added: {}", label, added.error()));
    return;
  }
  log().info("strips added from a template template={} count={} skipped={}", t->name, c.count,
             added->notices.size());
  h_.emit(std::move(added->delta));
  if (!added->notices.empty())
    notice(fmt::format("{} added, without: {}", label, left_out(added->notices)));
}

}  // namespace engine
