/*
 * Turns session, strip file and route commands into jobs for the disk thread or delayed requests
 * to the owner, and turns the disk's answers back into state changes, log lines and notices. The
 * state is never written here directly: a changed copy goes out through the emit hand, and later
 * steps read the live state again. Work that needs fresh plug-in settings first asks the hosts for
 * them, then defers the real job, stamped with the session generation. Two fields tie questions to
 * answers: the content remembered at a save decides whether its report clears the dirty mark, and
 * a queue per path decides who receives a preview.
 */
#include "src/engine/owner/session_desk.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/notices.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/slot_copies.hpp"
#include "src/serde/overloaded.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

#include "src/engine/owner/session_desk_helpers.hpp"

namespace engine {

// The hands write the pool's loads out to keep the recall path out of the header.
static_assert(std::is_same_v<proto::PluginLoads,
                             std::vector<std::pair<proto::StripId, proto::SlotState>>>);

using desk::kSettle;

void SessionDesk::notice(std::string text) {
  h_.emit(proto::delta::Notice{std::move(text)});
}

// The delta carries the whole record, so callers copy the state's current info and change one
// field; building a fresh one would lose the other fields.
void SessionDesk::session_info(proto::SessionInfo info) {
  h_.emit(proto::delta::Session{std::move(info)});
}

void SessionDesk::command(const proto::Command& command) {
  // Client names reach the disk only as valid paths; a refused one drops the command quietly.
  auto path = [](const std::string& name) { return proto::session_path(name); };
  // Null when the engine runs without a disk side, so the branches that use it test it first and
  // then do nothing.
  session::Files* files = h_.files;
  serde::visit_some(
      command,
      [&](const proto::cmd::OpenSession& c) {
        if (auto p = path(c.path); p && files) files->open(*p);
      },
      [&](const proto::cmd::PeekSession& c) {
        // Without an asker hand the asker counts as 0, which makes the preview go to every client.
        if (auto p = path(c.path); p && files) peek(*p, h_.asker ? h_.asker() : 0);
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
        if (!p || !files || state().session.name == *p) return;
        files->set_recall(*p, session::RecallFade{c.fade});
      },
      [&](const proto::cmd::SetSceneScope& c) {
        auto p = path(c.path);
        if (!p || !files || state().session.name == *p) return;
        files->set_recall(*p, session::RecallScope{c.scope});
      },
      [&](const proto::cmd::SaveSession&) {
        // A session that has no name yet is not written; the command then has no effect.
        if (state().session.name) save(*state().session.name, false);
      },
      [&](const proto::cmd::SaveSessionAs& c) {
        if (auto p = path(c.path)) save(*p, true);
      },
      [&](const proto::cmd::LoadPartial& c) {
        if (auto p = path(c.path); p && files)
          files->read_partial(*p, session::PartialLoad{h_.generation(), c.scope});
      },
      [&](const proto::cmd::SavePartial& c) {
        // The plug-in hosts get the wait to report their settings before the save.
        auto p = path(c.path);
        if (!p) return;
        // Hosts answer a capture later, not in this call, so the state to write is gathered only
        // when the deferred request comes due. The scope travels with that request.
        for (const auto& [strip, parts] : c.scope.strips) capture(strip);
        h_.defer(req::PartialSaveDue{h_.generation(), *p, c.scope}, kSettle);
      },
      [&](const proto::cmd::SaveStripFile& c) {
        auto p = path(c.path);
        if (!p) return;
        capture(c.strip);
        // The entry outlives this call beside the timer: a shut-down writes what still waits here,
        // and a delete or rename of the same path takes it out again.
        strip_saves_.push_back({*p, c.strip, h_.generation()});
        h_.defer(req::StripSaveDue{c.strip, h_.generation(), *p}, std::chrono::milliseconds(500));
      },
      [&](const proto::cmd::LoadStripFile& c) {
        if (auto p = path(c.path); p && files)
          files->read_strip(*p, session::StripLoad{c.parts, false, c.onto, h_.generation()});
      },
      [&](const proto::cmd::ResetStrip& c) {
        // A reset is a strip load whose file is built from the live state instead of read from
        // disk. Posting it as a disk answer sends it down the same path as a loaded file, in a
        // later turn, and a strip that no longer exists travels as a failed read.
        auto file = proto::reset_file(state(), c.strip, c.clear);
        session::Result<proto::StripFile> result =
            file ? session::Result<proto::StripFile>(std::move(*file))
                 : tl::unexpected(std::string("that strip is gone"));
        h_.post(req::Disk{session::reply::StripFileReady{
            session::StripLoad{c.parts, false, c.strip, h_.generation()}, "Defaults",
            std::move(result)}});
      },
      [&](const proto::cmd::CopyStrip& c) {
        // The source's host gets 500 ms to report its settings, so that the copy carries what the
        // plug-ins hold now.
        capture(c.from);
        h_.defer(req::StripCopyDue{c.parts, false, c.from, c.onto, h_.generation()},
                 std::chrono::milliseconds(500));
      },
      [&](const proto::cmd::DeleteStripFile& c) {
        auto p = path(c.path);
        if (!p) return;
        // Forgotten before the delete is asked: a save still waiting on its timer would otherwise
        // write the file again after it was removed.
        drop_saves(*p, "deleted");
        if (files) files->delete_strip(*p);
      },
      [&](const proto::cmd::RenameStripFile& c) {
        auto a = path(c.from);
        auto b = path(c.to);
        if (!a || !b) return;
        // Only waits on the old path are dropped; a save waiting under the new name stays.
        drop_saves(*a, "renamed");
        if (files) files->rename_strip(*a, *b);
      },
      [&](const proto::cmd::NewStripFolder& c) {
        if (auto p = path(c.path); p && files) files->new_strip_folder(*p);
      },
      [&](const proto::cmd::AddFromTemplate& c) { add_from_template(c); },
      [&](const proto::cmd::WatchTemplate& c) { watch_template(c.id); },
      [&](const proto::cmd::ApplyRoutes& c) {
        // The ids of all strips made from this template are gathered first, so their routes go out
        // as one batch.
        std::vector<proto::StripId> strips;
        for (const auto& strip : state().strips)
          if (strip.template_ == c.template_id) strips.push_back(strip.id);
        h_.routes(proto::apply_routes(state(), strips));
      },
      [&](const proto::cmd::ApplyStripRoutes& c) {
        h_.routes(proto::auto_routes_out(state(), c.strip));
      });
}

void SessionDesk::rename(const std::string& from, const std::string& to) {
  auto a = proto::session_path(from);
  auto b = proto::session_path(to);
  if (!a || !b || !h_.files) return;
  // The open session's name follows only once the disk thread reports the move done.
  h_.files->rename(*a, *b);
}

void SessionDesk::peek(const std::string& path, std::uint64_t asker) {
  // Creates an empty queue for a new path, which is always filled below, so no path stays in the
  // map with an empty queue. Callers have checked that the disk side exists.
  auto& waits = peeks_[path];
  // A client's ask joins a read already waiting: its answer is as fresh as a new one.
  if (!waits.empty() && asker != 0) {
    // Connection 7 asks and then 9 for the same path: one read, askers 7 and 9. If the newest wait
    // already goes to everyone, the client is covered and nothing is added.
    auto& last = waits.back();
    if (!last.everyone &&
        std::find(last.askers.begin(), last.askers.end(), asker) == last.askers.end())
      last.askers.push_back(asker);
    return;
  }
  // Asker 0 always queues a read of its own, since one already waiting may have been asked before
  // the save it is meant to show.
  PeekWait wait;
  wait.everyone = asker == 0;
  if (asker != 0) wait.askers.push_back(asker);
  waits.push_back(std::move(wait));
  h_.files->peek(path);
}

void SessionDesk::save(std::string path, bool as) {
  session::Files* files = h_.files;
  log().info("saving session session={}", path);
  proto::SessionInfo info = state().session;
  info.name = path;
  // The name must change before the copy below is taken, so that the written file carries its new
  // name.
  session_info(std::move(info));
  if (files) files->save(path, with_states());
  // Compared with the state again when the saved report arrives; a difference means edits made in
  // between.
  last_save_ = content(state());
  if (!as || !files) return;
  // Saving over an existing session: its preview is read again.
  const std::string key = proto::text::lower(path);
  // Case is ignored, so saving as "show" refreshes the preview of a listed "Show". Folders do not
  // count, and a path not in the list gets no read.
  for (const auto& e : state().sessions)
    if (!e.folder && proto::text::lower(e.path) == key) {
      peek(path, 0);
      break;
    }
}

// The two list answers are left untouched for the owner; every other answer is used up here, its
// contents moved out.
bool SessionDesk::disk(session::Reply& reply) {
  return std::visit(
      serde::Overloaded{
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
            // The file name is copied, not moved, because the queue lookup below still needs it.
            proto::delta::SessionPeek peek{r.file_name, std::nullopt, std::nullopt};
            if (r.result)
              peek.peek = std::make_shared<const proto::MixerState>(std::move(*r.result));
            else
              peek.error = r.result.error();
            // A whole state for one client's dialog goes to the clients that asked; the
            // engine's own re-read (after a save over the file) goes to every client.
            std::optional<PeekWait> wait;
            // The oldest wait takes the answer. With waits for connection 7 and then for everyone,
            // the first answer goes to 7 and the second to all. An answer nobody is queued for
            // goes to everyone.
            if (auto it = peeks_.find(r.file_name); it != peeks_.end()) {
              wait = std::move(it->second.front());
              it->second.pop_front();
              if (it->second.empty()) peeks_.erase(it);
            }
            if (wait && !wait->everyone && h_.emit_to)
              h_.emit_to(std::move(peek), std::make_shared<const std::vector<std::uint64_t>>(
                                              std::move(wait->askers)));
            else
              h_.emit(std::move(peek));
            return true;
          },
          [&](session::reply::SessionSaved&) {
            // Taken out at once, so a further report without a new save cannot clear the dirty
            // mark.
            auto saved = std::exchange(last_save_, std::nullopt);
            if (!saved) return true;
            // The console changed after the save was asked: what is on disk is older.
            if (!(*saved == content(state()))) return true;
            if (!state().session.dirty) return true;
            log().info("session saved session={}", state().session.name.value_or(""));
            proto::SessionInfo info = state().session;
            info.dirty = false;
            session_info(std::move(info));
            return true;
          },
          [&](session::reply::SessionSaveFailed& r) {
            log().warn("{}", r.text);
            // A failed save marks the session dirty again, as its content is not on disk; the
            // delta is skipped when it already is.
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
            // Asked before the notice limit below, so the retry happens even when the failure is
            // not shown.
            h_.autosave_again();
            const auto now = h_.now();
            // The minute counts from the last notice shown, not the last failure: failures at 0,
            // 30, 60 and 61 s give notices at 0 and 61 s.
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
            // Covers a renamed folder as well: with "Shows" renamed to "Gigs", an open
            // "Shows/Sunday" becomes "Gigs/Sunday". If the session itself was renamed, the
            // remainder is empty.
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

void SessionDesk::capture(proto::StripId strip) {
  if (!h_.pool.capture) return;
  h_.pool.capture(strip);
  // Send strips have inserts of their own, so their settings are asked for along with the
  // parent's.
  for (const auto& s : state().strips)
    if (s.send_of == strip) h_.pool.capture(s.id);
}

std::function<proto::SlotStates(proto::StripId)> SessionDesk::pool_states() const {
  if (h_.pool.states_of) return h_.pool.states_of;
  return proto::no_states;
}

proto::MixerState SessionDesk::with_states() const {
  return filled(proto::saved(state()));
}

proto::MixerState SessionDesk::live_with_states() const {
  return filled(state());
}

proto::MixerState SessionDesk::filled(proto::MixerState copy) const {
  // The full files from the live state: an open editor folds from its strip and the pool's
  // settings.
  std::vector<std::pair<std::uint32_t, proto::StripFile>> full;
  // A template for which no full file is found gets no entry and keeps what the copy already
  // holds.
  for (const auto& t : state().templates)
    if (auto file = template_file(t.id)) full.emplace_back(t.id, std::move(*file));
  if (h_.pool.settings)
    if (auto held = h_.pool.settings()) copy.plugin_states = std::move(*held);
  // An editing strip's settings are its template's, and the strip is not saved.
  std::erase_if(copy.plugin_states, [&](const proto::PluginState& p) {
    // Looked up in the live state, because the copy may have lost its editing strips and would
    // then match none. Settings whose strip is not found are kept.
    const proto::Strip* s = proto::find_strip(state().strips, p.strip);
    return s && s->edits;
  });
  for (auto& t : copy.templates)
    for (auto& [id, file] : full)
      if (id == t.id) t.file = std::move(file);
  return copy;
}

void SessionDesk::load_plugins(const proto::PluginLoads& loads, bool only_changed,
                               std::optional<std::uint32_t> glide_ms,
                               std::vector<std::string>& skipped) {
  // Without a pool the settings are passed over silently; nothing joins the skipped list.
  if (!h_.pool.load_states || loads.empty()) return;
  if (const std::size_t n = h_.pool.load_states(loads, only_changed, glide_ms); n > 0)
    skipped.push_back(fmt::format("the settings of {} plugin(s): too large for a file", n));
}

void SessionDesk::offer_or_notice(std::string text, const proto::BatchFit& fit, bool load_again) {
  // With no raise to propose, an offer would have no fix to click, so the text goes out as a plain
  // notice.
  if (fit.raises.empty()) {
    notice(std::move(text));
    return;
  }
  proto::delta::Offer offer{offer_text(text, load_again), {}, std::nullopt};
  for (const auto& [group, ms] : fit.raises) offer.raise.emplace_back(group, ms);
  h_.emit(std::move(offer));
}

}  // namespace engine
