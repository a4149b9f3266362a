// The session desk's switch: another session opened seamlessly after the settle wait, or muted,
// and the end of the load mute.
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
#include "src/engine/owner/slot_copies.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/scene_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/switch_session.hpp"
#include "src/proto/recall/switch_verdict.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/records/sessions/session_files.hpp"
#include "src/proto/rules/match_strips.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/wire/delta.hpp"

namespace engine {

namespace {

std::string joined(const std::vector<std::string>& items) {
  return fmt::format("{}", fmt::join(items, "; "));
}

}  // namespace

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
  // The pool holds every template's full file: the new session's replace the old ones, which
  // would otherwise open, add and save in their place.
  if (h_.pool.set_templates) h_.pool.set_templates(next.templates);
  // Before the new strips are laid out, so that every chain placed for them carries their
  // settings.
  if (h_.pool.opened) h_.pool.opened(next);
  // Mute All survives the open; the file's value is not used.
  next.mute_all = state().mute_all;
  h_.emit(proto::delta::Loaded{std::make_shared<const proto::MixerState>(std::move(next))});
  switched();
}

void SessionDesk::switched() {
  load_mute_since_ = h_.now();
  h_.load_mute(true);
  take_across_switch();
  // A strip of the same id in the new session is another strip: nothing of the old one's
  // running state or history carries over.
  if (h_.reset_plan) h_.reset_plan();
  // What was measured belongs to the console that is gone.
  if (h_.end_matches) h_.end_matches("another session was opened");
  proto::SessionInfo info = state().session;
  info.loading = true;
  session_info(std::move(info));
}

void SessionDesk::mute_for_load() {
  load_mute_since_ = h_.now();
  h_.load_mute(true);
  proto::SessionInfo info = state().session;
  info.loading = true;
  session_info(std::move(info));
}

void SessionDesk::loaded() {
  // An optimise drops every host once the outputs are silent, however long that takes; the
  // mute does not end in the same call.
  if (h_.pool.relaying_out && h_.pool.relaying_out()) {
    if (h_.output_silent() && h_.pool.relay_out) h_.pool.relay_out();
    return;
  }
  if (!load_mute_since_) return;
  const auto waited = h_.now() - *load_mute_since_;
  // Ready once every chain runs and the outputs have gone silent.
  const bool running = !h_.pool.chains_running || h_.pool.chains_running();
  const bool ready = running && h_.output_silent();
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

void SessionDesk::take_across_switch() {
  const auto* rec = std::get_if<proto::recorder::Recording>(&state().recorder);
  if (!rec || take_told_ == rec->take) return;
  take_told_ = rec->take;
  notice(
      "The take keeps recording, but its strip tracks are silent from here: another session was "
      "opened");
}

}  // namespace engine
