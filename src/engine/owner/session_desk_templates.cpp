// The session desk's templates (adding from one, their editors' watches) and shared-slot copies.
#include "src/engine/owner/session_desk.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/notices.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/slot_copies.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check_strip.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/rules/slot_peers.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

#include "src/engine/owner/session_desk_helpers.hpp"

namespace engine {

using desk::kSettle;
using desk::without_states;

namespace {

// Adds strips from templates, keeps a template's editing strip open while it is watched, and
// starts the copies of shared slots. A watch opens the editor and each further one renews it; once
// none has come for more than three seconds, the tick captures the strip's settings and defers the
// close, which folds the strip back into its template and removes it. With a pool, the full
// template files live there and the state keeps them without plug-in settings. Slot copies follow
// the same pattern of capture, settle wait and due request.
constexpr auto kWatchLapse = std::chrono::seconds(3);
// Compared with the next free id: 4294967287 still opens an editor, 4294967288 is refused.
constexpr std::uint32_t kLastStripIds = 4294967288u;  // 2^32 - 8: no editing strip past it

const proto::Template* find_template(const proto::MixerState& state, std::uint32_t id) {
  for (const auto& t : state.templates)
    if (t.id == id) return &t;
  return nullptr;
}

// An editor is an ordinary strip whose `edits` holds the template's id. Null means that the
// template is not open.
const proto::Strip* editor_of(const proto::MixerState& state, std::uint32_t id) {
  for (const auto& s : state.strips)
    if (s.edits == id) return &s;
  return nullptr;
}

}  // namespace

void SessionDesk::add_from_template(const proto::cmd::AddFromTemplate& c) {
  const proto::Template* t = nullptr;
  for (const auto& x : state().templates)
    if (x.id == c.template_) t = &x;
  const std::string label = fmt::format("{} × {}", c.count, t ? t->name : "");
  // The file comes with its plug-in settings, and from the open editor if there is one, so strips
  // added meanwhile get the edits made so far.
  const std::optional<proto::StripFile> file = template_file(c.template_);
  if (!file) {
    log().warn("a template without its file in the pool template={}", c.template_);
    notice(fmt::format("{} not added: its plugin settings are missing", label));
    return;
  }
  // Noted before the delta goes out; afterwards the ids not in this set are the strips just added,
  // and those are the ones that may have joined a shared slot.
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

// Runs after the command took effect: `state()` already shows the result, and `before` is the only
// trace of the strip as it was.
void SessionDesk::applied(const proto::Command& command,
                          const std::optional<proto::Strip>& before) {
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command)) {
    const proto::Strip* after = proto::find_strip(state().strips, set->strip.id);
    if (before && after) copy_slots(proto::slot_copies(state(), *before, *after));
  } else if (const auto* gang = std::get_if<proto::cmd::SetGang>(&command)) {
    const auto* slot = std::get_if<proto::gang::Slot>(&gang->part);
    // Only switching a shared slot on, with a strip named as the source, starts copies; switching
    // it off leaves each strip's plug-ins as they are.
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
  // Each source is listed once however many strips it is copied onto: one source and three targets
  // make one capture and three deferred copies.
  std::vector<proto::StripId> sources;
  for (const auto& e : entries)
    if (std::find(sources.begin(), sources.end(), e.from) == sources.end())
      sources.push_back(e.from);
  // The sources' hosts hand their current settings to the pool during the wait.
  if (h_.pool.capture)
    for (const auto source : sources) h_.pool.capture(source);
  // The `true` marks a shared slot's copy. It makes `strip_ready` start no further copies, without
  // which strips sharing a slot could keep copying to each other.
  for (const auto& e : entries)
    h_.defer(req::StripCopyDue{e.parts, true, e.from, e.onto, h_.generation()}, kSettle);
}

std::optional<proto::StripFile> SessionDesk::template_file(std::uint32_t id) const {
  const proto::Template* t = find_template(state(), id);
  if (!t) return std::nullopt;
  // An open editor comes before the stored file, which does not have its changes yet.
  if (editor_of(state(), id)) return proto::fold_template(state(), *t, pool_states());
  if (!h_.pool.template_file) return t->file;
  auto file = h_.pool.template_file(id);
  // The strip record is taken from the state and replaces the pool's; the rest of the file, its
  // settings included, stays the pool's. No file in the pool gives an empty result, which callers
  // must handle.
  if (file) file->strip = t->file.strip;
  return file;
}

void SessionDesk::watch_template(std::uint32_t id) {
  // Read before the next line, which creates the entry. The time is stamped even if opening then
  // fails, so repeated attempts don't repeat the notice.
  const bool watched = watches_.contains(id);
  watches_[id] = h_.now();
  const bool dirty = state().session.dirty;
  // While a close is pending the editor is not opened a second time; the watch is only renewed.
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
  auto load = proto::template_editor(state(), *t, *file);
  if (!load) return fail(load.error());
  log().info("template opened template={}", id);
  // The pool gets the settings before the delta brings in the strip that uses them.
  load_plugins(load->plugin_states, false, std::nullopt, load->notices);
  h_.emit(std::move(load->delta));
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
    // A watch exactly three seconds old still holds.
    if (now - it->second <= kWatchLapse) {
      ++it;
      continue;
    }
    const std::uint32_t id = it->first;
    // The id is copied out first, because erasing ends the entry that `it` points to.
    it = watches_.erase(it);
    const proto::Strip* editor = editor_of(state(), id);
    if (!state().strips.empty() && !editor) continue;
    // The editing strip's host hands over its settings before the strip is folded.
    if (editor && h_.pool.capture) h_.pool.capture(editor->id);
    // Blocks a reopening during the settle wait; `template_closed` takes the id out again.
    expiring_.push_back(id);
    h_.defer(req::TemplateClosed{id, h_.generation()}, kSettle);
  }
}

// False only when another session was opened since the close was deferred; a template or editor
// that is gone still gives true.
bool SessionDesk::template_closed(req::TemplateClosed closed) {
  // Done before any return, since an id left behind would keep the template from being opened
  // again.
  std::erase(expiring_, closed.id);
  // The editing strip belonged to the session before.
  if (closed.generation != h_.generation()) return false;
  // Must be read while the editing strip is still there, as this is what folds its changes into
  // the file.
  std::optional<proto::StripFile> file = template_file(closed.id);
  if (!file) return true;
  const proto::Template* t = find_template(state(), closed.id);
  const proto::Strip* editor = editor_of(state(), closed.id);
  if (!t || !editor) return true;
  const bool dirty = state().session.dirty;
  log().info("template closed template={}", closed.id);
  proto::Template record = *t;
  record.file = std::move(*file);
  if (h_.pool.store_template) {
    // Stored with its settings before the next line strips them from the record meant for the
    // state.
    h_.pool.store_template(closed.id, record.file);
    record = without_states(std::move(record));
  }
  // One batch, so the updated template and the removal of its editor go out together and neither
  // is emitted without the other.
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
  return true;
}

}  // namespace engine
