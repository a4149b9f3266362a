#include "src/engine/owner/session_desk.hpp"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/notices.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/slot_copies.hpp"
#include "src/serde/overloaded.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/proto/rules/validate.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

// The hands write the pool's loads out to keep the recall path out of the header.
static_assert(std::is_same_v<proto::PluginLoads,
                             std::vector<std::pair<proto::StripId, proto::SlotState>>>);

namespace {

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, "; "));
}

constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kWatchLapse = std::chrono::seconds(3);
constexpr std::uint32_t kLastStripIds = 4294967288u;  // 2^32 - 8: no editing strip past it
constexpr std::size_t kMarkerChars = 64;

bool mentions_latency(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.find("latency") != std::string::npos; });
}

// The first `n` characters of a UTF-8 text: a label is never cut inside a character.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars++ == n) break;
  }
  return text.substr(0, i);
}

const proto::Template* find_template(const proto::MixerState& state, std::uint32_t id) {
  for (const auto& t : state.templates)
    if (t.id == id) return &t;
  return nullptr;
}

const proto::Strip* editor_of(const proto::MixerState& state, std::uint32_t id) {
  for (const auto& s : state.strips)
    if (s.edits == id) return &s;
  return nullptr;
}

// A template as the state keeps it: the plug-in settings stay with the pool.
proto::Template without_states(proto::Template t) {
  t.file.states.clear();
  for (auto& send : t.file.send_strips) send.states.clear();
  return t;
}

}  // namespace

void SessionDesk::notice(std::string text) {
  h_.emit(proto::delta::Notice{std::move(text)});
}

void SessionDesk::session_info(proto::SessionInfo info) {
  h_.emit(proto::delta::Session{std::move(info)});
}

void SessionDesk::command(const proto::Command& command) {
  // Client names reach the disk only as valid paths; a refused one drops the command quietly.
  auto path = [](const std::string& name) { return proto::session_path(name); };
  session::Files* files = h_.files;
  std::visit(
      serde::Overloaded{
          [&](const proto::cmd::OpenSession& c) {
            if (auto p = path(c.path); p && files) files->open(*p);
          },
          [&](const proto::cmd::PeekSession& c) {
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
            for (const auto& [strip, parts] : c.scope.strips) capture(strip);
            h_.defer(req::PartialSaveDue{h_.generation(), *p, c.scope}, kSettle);
          },
          [&](const proto::cmd::SaveStripFile& c) {
            auto p = path(c.path);
            if (!p) return;
            capture(c.strip);
            strip_saves_.push_back({*p, c.strip, h_.generation()});
            h_.defer(req::StripSaveDue{c.strip, h_.generation(), *p},
                     std::chrono::milliseconds(500));
          },
          [&](const proto::cmd::LoadStripFile& c) {
            if (auto p = path(c.path); p && files)
              files->read_strip(*p, session::StripLoad{c.parts, false, c.onto, h_.generation()});
          },
          [&](const proto::cmd::ResetStrip& c) {
            auto file = proto::reset_file(state(), c.strip, c.clear);
            session::Result<proto::StripFile> result =
                file ? session::Result<proto::StripFile>(std::move(*file))
                     : tl::unexpected(std::string("that strip is gone"));
            h_.post(req::Disk{session::reply::StripFileReady{
                session::StripLoad{c.parts, false, c.strip, h_.generation()}, "Defaults",
                std::move(result)}});
          },
          [&](const proto::cmd::CopyStrip& c) {
            capture(c.from);
            h_.defer(req::StripCopyDue{c.parts, false, c.from, c.onto, h_.generation()},
                     std::chrono::milliseconds(500));
          },
          [&](const proto::cmd::DeleteStripFile& c) {
            auto p = path(c.path);
            if (!p) return;
            drop_saves(*p, "deleted");
            if (files) files->delete_strip(*p);
          },
          [&](const proto::cmd::RenameStripFile& c) {
            auto a = path(c.from);
            auto b = path(c.to);
            if (!a || !b) return;
            drop_saves(*a, "renamed");
            if (files) files->rename_strip(*a, *b);
          },
          [&](const proto::cmd::NewStripFolder& c) {
            if (auto p = path(c.path); p && files) files->new_strip_folder(*p);
          },
          [&](const proto::cmd::AddFromTemplate& c) { add_from_template(c); },
          [&](const proto::cmd::WatchTemplate& c) { watch_template(c.id); },
          [&](const proto::cmd::ApplyRoutes& c) {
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
  if (!a || !b || !h_.files) return;
  // The open session's name follows only once the disk thread reports the move done.
  h_.files->rename(*a, *b);
}

void SessionDesk::peek(const std::string& path, std::uint64_t asker) {
  auto& waits = peeks_[path];
  // A client's ask joins a read already waiting: its answer is as fresh as a new one.
  if (!waits.empty() && asker != 0) {
    auto& last = waits.back();
    if (!last.everyone &&
        std::find(last.askers.begin(), last.askers.end(), asker) == last.askers.end())
      last.askers.push_back(asker);
    return;
  }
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
  session_info(std::move(info));
  if (files) files->save(path, state());
  last_save_ = content(state());
  if (!as || !files) return;
  // Saving over an existing session: its preview is read again.
  const std::string key = proto::text::lower(path);
  for (const auto& e : state().sessions)
    if (!e.folder && proto::text::lower(e.path) == key) {
      peek(path, 0);
      break;
    }
}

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
            proto::delta::SessionPeek peek{r.file_name, std::nullopt, std::nullopt};
            if (r.result)
              peek.peek = std::make_shared<const proto::MixerState>(std::move(*r.result));
            else
              peek.error = r.result.error();
            // A whole state for one client's dialog goes to the clients that asked; the
            // engine's own re-read (after a save over the file) goes to every client.
            std::optional<PeekWait> wait;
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
  const auto differ = proto::same_setup(state(), next);
  if (!differ.empty()) {
    pending_.reset();
    h_.replaced();
    open_muted(std::move(file), std::move(next));
    return;
  }
  // The plug-ins of strips that stay report their settings, so that only those that differ
  // load at the switch.
  for (const auto& m : proto::match_strips(state().strips, next.strips))
    if (m.target && !m.by_name) capture(*m.target);
  pending_ = ++switch_counter_;
  h_.defer(req::SwitchDue{h_.generation(), switch_counter_,
                          std::make_unique<proto::MixerState>(std::move(next)), std::move(file)},
           std::chrono::milliseconds(500));
}

void SessionDesk::switch_due(req::SwitchDue due) {
  if (due.generation != h_.generation() || !pending_ || *pending_ != due.counter) {
    if (pending_ == due.counter) pending_.reset();
    notice(fmt::format("{} not loaded: another session was opened meanwhile", due.file_name));
    return;
  }
  pending_.reset();
  if (!due.state) return;
  proto::MixerState& next = *due.state;
  std::string reason;
  if (const auto differ = proto::same_setup(state(), next); !differ.empty()) {
    reason = fmt::format("the device setup changed: {}", joined(differ));
  } else if (auto sw = proto::session_switch(state(), next); !sw) {
    reason = sw.error();
  } else {
    h_.replaced();
    // The pool takes the new templates and the settings that differ, without a glide.
    if (h_.pool.set_templates) h_.pool.set_templates(next.templates);
    load_plugins(sw->plugin_states, true, std::nullopt, sw->notices);
    if (h_.pool.took_switch) h_.pool.took_switch();
    const std::uint32_t fade = next.recall_fade ? *next.recall_fade : state().scene_fade;
    log().info("session switched seamlessly session={} strips={} skipped={} fade_ms={}",
               due.file_name, next.strips.size(), sw->notices.size(), fade);
    // The changed gains glide over a fifth of the fade, taken by the sync of this very delta.
    if (fade != 0 && h_.glide) h_.glide(static_cast<float>(fade));
    h_.emit(std::move(sw->delta));
    if (const auto* rec = std::get_if<proto::recorder::Recording>(&state().recorder)) {
      const bool lost = std::any_of(rec->tracks.begin(), rec->tracks.end(), [&](const auto& t) {
        const auto* k = std::get_if<proto::track_kind::Strip>(&t.kind);
        return k && !proto::find_strip(state().strips, k->id);
      });
      if (lost)
        notice(
            "The take keeps recording, but a strip it records isn't in this session: its track "
            "is silent from here");
    }
    proto::SessionInfo info = state().session;
    info.name = due.file_name;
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
  if (const auto differ = proto::same_setup(state(), next); !differ.empty())
    log().info("muted for the open session={} why={}", file, joined(differ));
  // Mute All survives the open; the file's value is not used.
  next.mute_all = state().mute_all;
  h_.emit(proto::delta::Loaded{std::make_shared<const proto::MixerState>(std::move(next))});
  switched();
}

void SessionDesk::switched() {
  load_mute_since_ = h_.now();
  h_.load_mute(true);
  take_across_switch();
  // What was measured belongs to the console that is gone.
  if (h_.end_matches) h_.end_matches("another session was opened");
  proto::SessionInfo info = state().session;
  info.loading = true;
  session_info(std::move(info));
}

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
  for (const auto& [strip, parts] : r.context.scope.strips)
    for (const bool slot : parts.slots) wait = wait || slot;
  req::PartialDue due{r.context.generation,
                      std::make_unique<proto::MixerState>(std::move(*r.result)),
                      std::move(r.file_name), std::move(r.context.scope)};
  if (wait)
    h_.defer(std::move(due), std::chrono::milliseconds(500));
  else
    h_.post(std::move(due));
}

void SessionDesk::partial_due(req::PartialDue due) {
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not loaded: another session was opened meanwhile", due.file_name));
    return;
  }
  if (!due.state) return;
  const proto::MixerState& file = *due.state;
  auto recall = proto::scene_load_table(state(), file, due.scope);
  if (!recall) {
    log().warn("partial load refused: {} session={}", recall.error(), due.file_name);
    proto::BatchFit fit;
    if (recall.error().find("latency") != std::string::npos)
      fit = proto::scene_load_fit(state(), file, due.scope);
    offer_or_notice(fmt::format("{} not loaded: {}", due.file_name, recall.error()), fit, false);
    return;
  }
  std::vector<std::string> skipped = std::move(recall->notices);
  proto::BatchFit fit;
  if (mentions_latency(skipped)) fit = proto::scene_load_fit(state(), file, due.scope);
  const std::uint32_t fade = file.recall_fade ? *file.recall_fade : state().scene_fade;
  // Settings that differ glide over the fade unless plug-ins reload.
  load_plugins(recall->plugin_states, true,
               state().plugin_reload || fade == 0 ? std::nullopt : std::optional(fade), skipped);
  log().info("partial load session={} skipped={} fade_ms={}", due.file_name, skipped.size(), fade);
  // The changed gains glide over a fifth of the fade, taken by the sync of this very delta.
  if (fade != 0 && h_.glide) h_.glide(static_cast<float>(fade));
  h_.emit(std::move(recall->delta));
  // A take running through the recall gets a marker named after the session.
  if (h_.marker && std::holds_alternative<proto::recorder::Recording>(state().recorder)) {
    const auto slash = due.file_name.rfind('/');
    const std::string last =
        slash == std::string::npos ? due.file_name : due.file_name.substr(slash + 1);
    h_.marker(first_chars(fmt::format("GO {}", last), kMarkerChars));
  }
  if (due.scope.console.templates) {
    auto [templates, more] = proto::loaded_templates(state(), file);
    skipped.insert(skipped.end(), more.begin(), more.end());
    for (auto& t : templates) {
      // With a pool the full file goes there and the state keeps it without settings;
      // without one the state's copy is the only one.
      if (h_.pool.store_template) {
        h_.pool.store_template(t.id, t.file);
        t = without_states(std::move(t));
      }
      h_.emit(proto::delta::Template{std::move(t)});
    }
  }
  if (!skipped.empty())
    offer_or_notice(fmt::format("{} loaded, without: {}", due.file_name, left_out(skipped)), fit,
                    false);
}

void SessionDesk::partial_save_due(req::PartialSaveDue due) {
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.file_name));
    return;
  }
  if (!h_.files) return;
  // A name that differs only in letter case merges into the session that exists.
  const std::string key = proto::text::lower(due.file_name);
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
  if (!r.target) {
    // A new file takes the whole console, whatever the scope says, without its scene.
    proto::MixerState whole = state();
    whole.scene.reset();
    log().info("partial save: a new file session={}", r.file_name);
    h_.files->write_partial(r.file_name, whole);
    return;
  }
  if (!*r.target) {
    log().warn("partial save: target not read: {} session={}", r.target->error(), r.file_name);
    notice(fmt::format("{} not saved: it could not be read: {}", r.file_name, r.target->error()));
    return;
  }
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
    const bool inside = p.path == path || (p.path.size() > path.size() &&
                                           p.path.starts_with(path) && p.path[path.size()] == '/');
    if (inside) dropped.push_back(p.path);
    return inside;
  });
  if (dropped.empty()) return;
  notice(fmt::format("{} not saved: {} before its plugins' settings came in, save it again",
                     left_out(dropped), verb));
}

void SessionDesk::strip_save_due(req::StripSaveDue due) {
  const auto it = std::find_if(strip_saves_.begin(), strip_saves_.end(), [&](const auto& p) {
    return p.strip == due.strip && p.path == due.path && p.generation == due.generation;
  });
  // Forgotten meanwhile by a delete or rename, which said so.
  if (it == strip_saves_.end()) return;
  strip_saves_.erase(it);
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.path));
    return;
  }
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
    if (due.gang)
      log().info("a shared slot's copy dropped: another session was opened");
    else
      notice("Copy not done: another session was opened meanwhile");
    return;
  }
  if (due.gang) {
    // Membership or sharing may have changed during the wait.
    due.parts = still_shared(state(), due.from, due.onto, due.parts);
    if (std::none_of(due.parts.slots.begin(), due.parts.slots.end(), [](bool b) { return b; })) {
      log().info("a shared slot's copy dropped: no longer shared from={} onto={}", due.from.value,
                 due.onto.value);
      return;
    }
  }
  const proto::Strip* from = proto::find_strip(state().strips, due.from);
  std::string label = from ? from->name : "?";
  session::Result<proto::StripFile> result =
      tl::unexpected(std::string("the strip copied is gone"));
  if (auto file = proto::strip_file(state(), due.from, proto::no_states))
    result = proto::copy_file(state().connections, std::move(*file), due.onto);
  h_.post(req::Disk{session::reply::StripFileReady{
      session::StripLoad{due.parts, due.gang, due.onto, due.generation}, std::move(label),
      std::move(result)}});
}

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
  const std::string name = strip ? strip->name : "?";
  const std::string shown = gang ? fmt::format("The shared plugins of {}", r.label) : r.label;
  const proto::StripParts& parts = r.context.parts;
  serde::Result<proto::StripLoad> load = r.result
                                             ? proto::strip_load(state(), target, *r.result, parts)
                                             : tl::unexpected(r.result.error());
  if (!load) {
    log().warn("strip file not loaded: {} name={} gang={}", load.error(), r.label, gang);
    proto::BatchFit fit;
    if (r.result && load.error().find("latency") != std::string::npos)
      fit = proto::strip_load_fit(state(), target, *r.result, parts);
    offer_or_notice(fmt::format("{} not loaded onto {}: {}", shown, name, load.error()), fit,
                    !gang);
    return;
  }
  log().info("strip file loaded strip={} name={} skipped={} gang={}", target.value, r.label,
             load->notices.size(), gang);
  std::optional<proto::Strip> before;
  if (strip) before = *strip;
  proto::BatchFit fit;
  if (mentions_latency(load->notices))
    fit = proto::strip_load_fit(state(), target, *r.result, parts);
  // Plug-in settings go to the pool, a gang copy's gliding over the scene fade unless plug-ins
  // reload; without a pool they are kept in no slot.
  const bool glides = gang && !state().plugin_reload && state().scene_fade != 0;
  load_plugins(load->plugin_states, false,
               glides ? std::optional(state().scene_fade) : std::nullopt, load->notices);
  h_.emit(gang ? std::move(load->delta) : proto::with_fan(state(), target, load->delta));
  // A copy's load starts no further copies: a change spreads one level only.
  if (!gang && before) copy_slots(load_copies(state(), *before, parts));
  if (!load->notices.empty())
    offer_or_notice(
        fmt::format("{} loaded onto {}, without: {}", shown, name, left_out(load->notices)), fit,
        !gang);
}

void SessionDesk::add_from_template(const proto::cmd::AddFromTemplate& c) {
  const proto::Template* t = nullptr;
  for (const auto& x : state().templates)
    if (x.id == c.template_) t = &x;
  const std::string label = fmt::format("{} × {}", c.count, t ? t->name : "");
  const std::optional<proto::StripFile> file = template_file(c.template_);
  if (!file) {
    log().warn("a template without its file in the pool template={}", c.template_);
    notice(fmt::format("{} not added: its plugin settings are missing", label));
    return;
  }
  std::set<proto::StripId> existed;
  for (const auto& s : state().strips) existed.insert(s.id);
  auto added = proto::add_from_template(state(), c.template_, *file, c.count, c.at);
  if (!added) {
    notice(fmt::format("{} not added: {}", label, added.error()));
    return;
  }
  log().info("strips added from a template template={} count={} skipped={}",
             t ? t->name : std::string(), c.count, added->notices.size());
  load_plugins(added->plugin_states, false, std::nullopt, added->notices);
  h_.emit(std::move(added->delta));
  copy_slots(joined_copies(state(), existed));
  if (!added->notices.empty())
    notice(fmt::format("{} added, without: {}", label, left_out(added->notices)));
}

void SessionDesk::capture(proto::StripId strip) {
  if (!h_.pool.capture) return;
  h_.pool.capture(strip);
  for (const auto& s : state().strips)
    if (s.send_of == strip) h_.pool.capture(s.id);
}

void SessionDesk::load_plugins(const proto::PluginLoads& loads, bool only_changed,
                               std::optional<std::uint32_t> glide_ms,
                               std::vector<std::string>& skipped) {
  if (!h_.pool.load_states || loads.empty()) return;
  if (const std::size_t n = h_.pool.load_states(loads, only_changed, glide_ms); n > 0)
    skipped.push_back(fmt::format("the settings of {} plugin(s): too large for a file", n));
}

void SessionDesk::offer_or_notice(std::string text, const proto::BatchFit& fit, bool load_again) {
  if (fit.raises.empty()) {
    notice(std::move(text));
    return;
  }
  proto::delta::Offer offer{offer_text(text, load_again), {}, std::nullopt};
  for (const auto& [group, ms] : fit.raises) offer.raise.emplace_back(group, ms);
  h_.emit(std::move(offer));
}

void SessionDesk::take_across_switch() {
  const auto* rec = std::get_if<proto::recorder::Recording>(&state().recorder);
  if (!rec || take_told_ == rec->take) return;
  take_told_ = rec->take;
  notice(
      "The take keeps recording, but its strip tracks are silent from here: another session was "
      "opened");
}

void SessionDesk::applied(const proto::Command& command,
                          const std::optional<proto::Strip>& before) {
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command)) {
    const proto::Strip* after = proto::find_strip(state().strips, set->strip.id);
    if (before && after) copy_slots(proto::slot_copies(state(), *before, *after));
  } else if (const auto* gang = std::get_if<proto::cmd::SetGang>(&command)) {
    const auto* slot = std::get_if<proto::gang::Slot>(&gang->part);
    if (slot && gang->on && gang->from)
      copy_slots(proto::slot_copies_for_tick(state(), gang->group, slot->slot, *gang->from));
  } else if (std::holds_alternative<proto::cmd::NewTemplate>(command) && h_.pool.store_template) {
    // The pool holds every template's full file: without it a new template could never be
    // opened in its editor.
    if (const proto::Template* t = find_template(state(), state().next_template - 1))
      h_.pool.store_template(t->id, t->file);
  }
}

void SessionDesk::copy_slots(const std::vector<proto::SlotCopy>& copies) {
  const std::vector<SlotCopyEntry> entries = fold_copies(copies);
  if (entries.empty()) return;
  std::vector<proto::StripId> sources;
  for (const auto& e : entries)
    if (std::find(sources.begin(), sources.end(), e.from) == sources.end())
      sources.push_back(e.from);
  // The sources' hosts hand their current settings to the pool during the wait.
  if (h_.pool.capture)
    for (const auto source : sources) h_.pool.capture(source);
  for (const auto& e : entries)
    h_.defer(req::StripCopyDue{e.parts, true, e.from, e.onto, h_.generation()}, kSettle);
}

std::optional<proto::StripFile> SessionDesk::template_file(std::uint32_t id) const {
  const proto::Template* t = find_template(state(), id);
  if (!t) return std::nullopt;
  if (editor_of(state(), id)) return proto::fold_template(state(), *t, proto::no_states);
  if (!h_.pool.template_file) return t->file;
  auto file = h_.pool.template_file(id);
  if (file) file->strip = t->file.strip;
  return file;
}

void SessionDesk::watch_template(std::uint32_t id) {
  const bool watched = watches_.contains(id);
  watches_[id] = h_.now();
  const bool dirty = state().session.dirty;
  if (editor_of(state(), id) ||
      std::find(expiring_.begin(), expiring_.end(), id) != expiring_.end())
    return;
  auto fail = [&](std::string why) {
    // A renewed watch stays silent: only the first one tells.
    if (!watched) notice(fmt::format("The template didn't open: {}", why));
  };
  const std::optional<proto::StripFile> file = template_file(id);
  if (!file) return fail("its plugin settings are missing");
  const proto::Template* t = find_template(state(), id);
  if (!t) return fail("no such template");
  if (state().next_id >= kLastStripIds) return fail("no more strip ids in this session");
  proto::Strip editor = proto::new_strip(state(), file->strip.width);
  editor.name = t->name;
  editor.edits = id;
  editor.fader_db = -90.0f;
  proto::MixerState copy = state();
  const proto::Delta made{proto::delta::Strip{editor}};
  proto::apply(copy, made);
  auto load = proto::template_load(copy, editor.id, *file);
  if (!load) return fail(load.error());
  proto::delta::Batch batch;
  batch.list.push_back(made);
  if (auto* items = std::get_if<proto::delta::Batch>(&load->delta))
    for (auto& d : items->list) batch.list.push_back(std::move(d));
  else
    batch.list.push_back(std::move(load->delta));
  log().info("template opened template={}", id);
  load_plugins(load->plugin_states, false, std::nullopt, load->notices);
  h_.emit(std::move(batch));
  // Opening an editor leaves the session as clean or dirty as it was.
  if (state().session.dirty != dirty) {
    proto::SessionInfo info = state().session;
    info.dirty = dirty;
    session_info(std::move(info));
  }
  if (!load->notices.empty())
    notice(fmt::format("The template opened, without: {}", left_out(load->notices)));
}

void SessionDesk::template_tick() {
  const auto now = h_.now();
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (now - it->second <= kWatchLapse) {
      ++it;
      continue;
    }
    const std::uint32_t id = it->first;
    it = watches_.erase(it);
    const proto::Strip* editor = editor_of(state(), id);
    if (!state().strips.empty() && !editor) continue;
    // The editing strip's host hands over its settings before the strip is folded.
    if (editor && h_.pool.capture) h_.pool.capture(editor->id);
    expiring_.push_back(id);
    h_.defer(req::TemplateClosed{id, h_.generation()}, kSettle);
  }
}

void SessionDesk::template_closed(req::TemplateClosed closed) {
  std::erase(expiring_, closed.id);
  // The editing strip belonged to the session before.
  if (closed.generation != h_.generation()) return;
  std::optional<proto::StripFile> file = template_file(closed.id);
  if (!file) return;
  const proto::Template* t = find_template(state(), closed.id);
  const proto::Strip* editor = editor_of(state(), closed.id);
  if (!t || !editor) return;
  const bool dirty = state().session.dirty;
  log().info("template closed template={}", closed.id);
  proto::Template record = *t;
  record.file = std::move(*file);
  if (h_.pool.store_template) {
    h_.pool.store_template(closed.id, record.file);
    record = without_states(std::move(record));
  }
  proto::delta::Batch batch;
  batch.list.push_back(proto::delta::Template{std::move(record)});
  batch.list.push_back(proto::delta::StripRemoved{editor->id});
  h_.emit(std::move(batch));
  // Closing an editor does not make the session dirty.
  if (state().session.dirty != dirty) {
    proto::SessionInfo info = state().session;
    info.dirty = dirty;
    session_info(std::move(info));
  }
}

}  // namespace engine
