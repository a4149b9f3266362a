// The session desk's partial loads and saves and its strip files.
#include "src/engine/owner/session_desk.hpp"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/notices.hpp"
#include "src/engine/owner/owner.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/slot_copies.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/naming_text.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/proto/wire/delta.hpp"

#include "src/engine/owner/session_desk_helpers.hpp"

namespace engine {

using desk::without_states;

namespace {

// Carries partial loads, partial saves, strip saves and strip loads from a request to an emitted
// delta or a written file. Plug-in settings have to come from their hosts first, so the work is
// split: one step asks for them, and a later one runs when its request falls due. Each later step
// compares the generation it was given with the current one and gives up if another session was
// opened in between. Loads hand settings to the pool before they emit their delta, then tell what
// was left out. A shared slot's copy is posted as if it were a strip file read from disk, so both
// end in the same step.
constexpr std::size_t kMarkerChars = 64;

// Works on the wording of the messages: only a text containing "latency" leads to a fit being
// worked out. Rewording those messages would quietly turn the offer of a raise into one without
// it.
bool mentions_latency(const std::vector<std::string>& texts) {
  return std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.find("latency") != std::string::npos; });
}

// The first `n` characters of a UTF-8 text: a label is never cut inside a character.
std::string first_chars(const std::string& text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so `i` can stop only at
    // the start of one. For "éab" and n = 1, byte 0 counts as the first character, byte 1 is
    // passed over and the loop stops at byte 2, which returns "é".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Stops at the first byte of character n + 1. A shorter text runs to its end and is returned
    // whole; n = 0 gives an empty one.
    if (chars++ == n) break;
  }
  return text.substr(0, i);
}

}  // namespace

// A read that another session overtook is dropped when its load falls due.
void SessionDesk::partial_read(session::reply::PartialRead& r) {
  if (!r.result) {
    log().warn("partial load: not read: {} session={}", r.result.error(), r.file_name);
    notice(fmt::format("{} could not be read: {}", r.file_name, r.result.error()));
    return;
  }
  // Plug-in settings are asked of their hosts first, so that only those that differ from the
  // live ones load; a pending switch goes first too.
  bool wait = pending_.has_value();
  // The scope names strips by their ids in the file; the matches lead from those to the live
  // strips whose hosts are asked.
  const proto::Matches matches = proto::match_strips(state().strips, r.result->strips);
  for (const auto& [strip, parts] : r.context.scope.strips) {
    // A strip recalled without any plug-in slot, its fader alone for instance, has no settings to
    // compare and causes no wait.
    if (std::none_of(parts.slots.begin(), parts.slots.end(), [](bool b) { return b; })) continue;
    wait = true;
    if (const auto target = proto::mapped(matches, strip)) capture(*target);
  }
  // Carries the generation from when the read was asked for, not the current one; otherwise a
  // session opened during the read would go unnoticed.
  req::PartialDue due{r.context.generation,
                      std::make_unique<proto::MixerState>(std::move(*r.result)),
                      std::move(r.file_name), std::move(r.context.scope)};
  // A pending switch was deferred earlier by the same 500 ms, so it falls due first. If it goes
  // through, the generation moves on and this load is dropped with a notice.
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
  // Works out the whole recall without touching the state; a refusal returns before anything is
  // loaded or emitted.
  auto recall = proto::scene_load_table(state(), file, due.scope);
  if (!recall) {
    log().warn("partial load refused: {} session={}", recall.error(), due.file_name);
    proto::BatchFit fit;
    if (recall.error().find("latency") != std::string::npos)
      fit = proto::scene_load_fit(state(), file, due.scope);
    offer_or_notice(fmt::format("{} not loaded: {}", due.file_name, recall.error()), fit, false);
    return;
  }
  // Taken out here because the plug-in load below may add to the list, and the templates after it.
  std::vector<std::string> skipped = std::move(recall->notices);
  proto::BatchFit fit;
  // A load can succeed and still leave parts out for their latency; the fit then goes with the
  // closing message.
  if (mentions_latency(skipped)) fit = proto::scene_load_fit(state(), file, due.scope);
  // The file's own fade wins whenever it is present, even at 0: a file with 0 and a console with
  // 300 gives no fade. Only a file without one falls back to the console's.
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
    // Only the part after the last slash names the marker: "shows/Friday/Late" gives "GO Late". A
    // name without a slash is used whole.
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
        // Must come before the next line, which empties the settings from `t`; the other way round
        // the pool would keep a file without them.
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

// First half of a partial save: settles the file's name and asks for its present content. The
// merge and the write follow in `partial_target` once the read comes back.
void SessionDesk::partial_save_due(req::PartialSaveDue due) {
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.file_name));
    return;
  }
  if (!h_.files) return;
  // A name that differs only in letter case merges into the session that exists.
  const std::string key = proto::text::lower(due.file_name);
  // Saving to "late" where "Late" exists goes into "Late" and keeps that spelling. Folders are
  // passed over, so one of the same name does not catch the save.
  for (const auto& e : state().sessions)
    if (!e.folder && proto::text::lower(e.path) == key) {
      due.file_name = e.path;
      break;
    }
  // The generation goes along with the read, since another session may be opened before the answer
  // arrives.
  h_.files->send(session::Io{session::job::ReadTarget{
      due.file_name, session::PartialLoad{due.generation, std::move(due.scope)}}});
}

void SessionDesk::partial_target(session::reply::PartialTargetRead& r) {
  if (r.context.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", r.file_name));
    return;
  }
  if (!h_.files) return;
  // The target has three outcomes: absent means a new file, an error means a file that exists but
  // could not be read, and a value is merged into. An error must not pass for a new file, or the
  // write would replace content that was never read.
  if (!r.target) {
    // A new file takes the whole console, whatever the scope says, without its scene.
    proto::MixerState whole = with_states();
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
  // The live side is taken with its plug-in settings, which the state by itself does not hold.
  // Parts that could not go in come back as the second half of the pair.
  auto merged = proto::scene_save(with_states(), **r.target, r.context.scope);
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
    // Matches the path itself and whatever lies below it. The slash keeps neighbours apart:
    // "shows" drops "shows/Late" but not "shows2/Late". The size comparison comes first so that
    // the index stays inside the text.
    const bool inside = p.path == path || (p.path.size() > path.size() &&
                                           p.path.starts_with(path) && p.path[path.size()] == '/');
    if (inside) dropped.push_back(p.path);
    return inside;
  });
  if (dropped.empty()) return;
  notice(fmt::format("{} not saved: {} before its plugins' settings came in, save it again",
                     fmt::join(dropped, ", "), verb));
}

void SessionDesk::strip_save_due(req::StripSaveDue due) {
  const auto it = std::find_if(strip_saves_.begin(), strip_saves_.end(), [&](const auto& p) {
    return p.strip == due.strip && p.path == due.path && p.generation == due.generation;
  });
  // Forgotten meanwhile by a delete or rename, which said so.
  if (it == strip_saves_.end()) return;
  // Removed before the checks below, so the entry is gone whether the save succeeds or is refused.
  strip_saves_.erase(it);
  if (due.generation != h_.generation()) {
    notice(fmt::format("{} not saved: another session was opened meanwhile", due.path));
    return;
  }
  auto file = proto::strip_file(state(), due.strip, pool_states());
  if (!file) {
    notice(fmt::format("{} not saved: the strip is gone", due.path));
    return;
  }
  log().info("saving strip file strip={} path={}", due.strip.value, due.path);
  if (h_.files) h_.files->save_strip(due.path, std::move(*file));
}

void SessionDesk::save_waiting() {
  // The list is emptied before the first write, so a `strip_save_due` that arrives later finds no
  // entry and does not save the strip twice. Entries of another session or of a removed strip are
  // skipped without a notice.
  for (const PendingStripSave& p : std::exchange(strip_saves_, {})) {
    if (p.generation != h_.generation()) continue;
    auto file = proto::strip_file(state(), p.strip, pool_states());
    if (!file) continue;
    log().info("saving strip file strip={} path={}", p.strip.value, p.path);
    if (h_.files) h_.files->save_strip(p.path, std::move(*file));
  }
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
    // The parts have just been narrowed to what is still shared; with no slot left there is
    // nothing to copy.
    if (std::none_of(due.parts.slots.begin(), due.parts.slots.end(), [](bool b) { return b; })) {
      log().info("a shared slot's copy dropped: no longer shared from={} onto={}", due.from.value,
                 due.onto.value);
      return;
    }
  }
  const proto::Strip* from = proto::find_strip(state().strips, due.from);
  std::string label = from ? from->name : "?";
  // Starts as a failure and is replaced only if the source strip still exists. The error travels
  // on with the reply, and `strip_ready` reports it like a file that could not be read.
  session::Result<proto::StripFile> result =
      tl::unexpected(std::string("the strip copied is gone"));
  if (auto file = proto::strip_file(state(), due.from, pool_states()))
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
  // A failed read becomes a failed load here, so both are told in one place below.
  serde::Result<proto::StripLoad> load = r.result
                                             ? proto::strip_load(state(), target, *r.result, parts)
                                             : tl::unexpected(r.result.error());
  if (!load) {
    log().warn("strip file not loaded: {} name={} gang={}", load.error(), r.label, gang);
    // The fit needs the file, so `r.result` is tested before the wording: a read error that
    // happened to mention latency would have none to offer.
    proto::BatchFit fit;
    if (r.result && load.error().find("latency") != std::string::npos)
      fit = proto::strip_load_fit(state(), target, *r.result, parts);
    offer_or_notice(fmt::format("{} not loaded onto {}: {}", shown, name, load.error()), fit,
                    !gang);
    return;
  }
  log().info("strip file loaded strip={} name={} skipped={} gang={}", target.value, r.label,
             load->notices.size(), gang);
  // A copy, not the pointer: emitting changes the state, and the slot copies afterwards need the
  // strip as it was before the load to see what changed.
  std::optional<proto::Strip> before;
  if (strip) before = *strip;
  proto::BatchFit fit;
  if (mentions_latency(load->notices))
    fit = proto::strip_load_fit(state(), target, *r.result, parts);
  // Plug-in settings go to the pool, a gang copy's gliding over the scene fade unless plug-ins
  // reload; without a pool they are kept in no slot.
  const bool glides = gang && !state().plugin_reload && state().scene_fade != 0;
  // Unlike a partial load, this passes false and so does not limit the load to settings that
  // differ. It may add to the notices, which is why they are looked at only after it.
  load_plugins(load->plugin_states, false,
               glides ? std::optional(state().scene_fade) : std::nullopt, load->notices);
  // A load somebody asked for goes out with its fan; a shared slot's copy changes its own target
  // alone.
  h_.emit(gang ? std::move(load->delta) : proto::with_fan(state(), target, load->delta));
  // A copy's load starts no further copies: a change spreads one level only.
  if (!gang && before) copy_slots(load_copies(state(), *before, parts));
  if (!load->notices.empty())
    offer_or_notice(
        fmt::format("{} loaded onto {}, without: {}", shown, name, left_out(load->notices)), fit,
        !gang);
}

}  // namespace engine
