// The owner's session part: the session desk's requests and commands, what follows an
// applied command for the session, and the autosave.
#include <utility>

#include "src/engine/owner/log.hpp"
#include "src/engine/owner/parts.hpp"
#include "src/engine/owner/req.hpp"
#include "src/engine/owner/sandbox_part.hpp"
#include "src/engine/owner/session_desk.hpp"
#include "src/engine/session/files.hpp"
#include "src/proto/apply/apply.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/serde/overloaded.hpp"

namespace engine {

using namespace std::chrono_literals;

// The hands are moved straight into the desk, which this part alone owns.
SessionsPart::SessionsPart(OwnerCore& h, SessionHands hands)
    : h_(h), desk_(std::make_unique<SessionDesk>(std::move(hands))) {}

// Defaulted here rather than in the class because destroying the owned desk needs the complete
// `SessionDesk` type, which this file includes.
SessionsPart::~SessionsPart() = default;

// True means the request was one of this part's kinds and has been dealt with. The generic last
// handler catches every other kind and returns false without touching it. Payloads such as the
// disk reply are moved out, so a request is spent once this returns true.
bool SessionsPart::request(Req& req) {
  return std::visit(serde::Overloaded{
                        [&](req::Disk& d) {
                          disk_reply(std::move(d.reply));
                          return true;
                        },
                        [&](req::SwitchDue& s) {
                          desk_->switch_due(std::move(s));
                          return true;
                        },
                        [&](req::PartialDue& p) {
                          desk_->partial_due(std::move(p));
                          return true;
                        },
                        [&](req::PartialSaveDue& p) {
                          desk_->partial_save_due(std::move(p));
                          return true;
                        },
                        [&](req::StripSaveDue& d) {
                          desk_->strip_save_due(std::move(d));
                          return true;
                        },
                        [&](req::StripCopyDue& d) {
                          desk_->strip_copy_due(std::move(d));
                          return true;
                        },
                        [&](req::TemplateClosed& t) {
                          // The request counts as handled whichever way the desk answers; a false
                          // from the desk travels on only through `skip_finish`.
                          if (!desk_->template_closed(t)) h_.skip_finish = true;
                          return true;
                        },
                        [](auto&) { return false; },
                    },
                    req);
}

// `before` is the strip as it stood ahead of the command, if there was one; the state already
// holds the result when `ran` is `Applied`.
void SessionsPart::command(const proto::Command& command, Ran ran,
                           const std::optional<proto::Strip>& before) {
  if (ran == Ran::Applied) {
    desk_->applied(command, before);
    follow_up(command, before);
  }
  // Reached whatever `ran` says, so the desk also gets commands that were not applied. For an
  // applied one it runs last, after the follow-ups.
  desk_->command(command);
}

void SessionsPart::tick(TickStep step) {
  if (step == TickStep::Templates) desk_->template_tick();
  if (step == TickStep::Autosave) autosave_tick();
  if (step == TickStep::SessionLoad) desk_->loaded();
}

// Loads are looked at here as well as on the tick, so a finished one need not wait for the next
// tick.
void SessionsPart::finish(FinishStep step, const TurnEnd&) {
  if (step == FinishStep::SessionLoad) desk_->loaded();
}

void SessionsPart::follow_up(const proto::Command& command,
                             const std::optional<proto::Strip>& before) {
  if (std::holds_alternative<proto::cmd::MoveAliases>(command) && !h_.state.takes.empty())
    h_.notice(
        "Takes recorded before the move still play into the old inputs: remap them in the "
        "Recorder");
  if (std::holds_alternative<proto::cmd::NewSession>(command) ||
      std::holds_alternative<proto::cmd::NewSessionNoDevices>(command)) {
    // The generation goes up before the desk hears of the switch, so whatever the desk does in
    // `switched` already sees the new number.
    ++h_.generation;
    desk_->switched();
  }
  // A strip newly linked to a template gets that template's routes.
  if (const auto* set = std::get_if<proto::cmd::SetStrip>(&command); set && before) {
    // The template link is read from the state, not from the command, so the routes follow what
    // was really stored. A strip that kept its template, or lost it, gets none.
    const proto::Strip* now = proto::find_strip(h_.state.strips, set->strip.id);
    if (now && now->template_ && now->template_ != before->template_)
      h_.routes(proto::auto_routes(h_.state, now->id));
  }
}

void SessionsPart::disk_reply(session::Reply reply) {
  // The desk looks first and returns true for answers to its own work; the rest falls through to
  // the handlers below.
  if (desk_->disk(reply)) return;
  std::visit(serde::Overloaded{
                 [&](session::reply::SessionsListed& r) {
                   // An unchanged listing emits no delta, so listing the same folder again sends
                   // nothing. The state still holds the old list for the comparison because `emit`
                   // comes after it.
                   if (r.sessions != h_.state.sessions)
                     h_.emit(proto::delta::Sessions{std::move(r.sessions)});
                 },
                 [&](session::reply::StripFilesListed& r) {
                   if (r.strip_files != h_.state.strip_files)
                     h_.emit(proto::delta::StripFiles{std::move(r.strip_files)});
                 },
                 [&](session::reply::AutosaveFailed& r) { log().warn("{}", r.text); },
                 [&](session::reply::Warning& r) { log().warn("{}", r.text); },
                 [&](auto&) { log().info("session disk answer left for later work"); },
             },
             reply);
}

// Writes a copy only when something differs from the last one and at least a second has passed
// since it. A change 0.4 s after a write is held, not lost: the remembered copy stays old, so a
// later tick still finds the difference and writes it.
void SessionsPart::autosave_tick() {
  proto::MixerState saved = proto::saved(h_.state);
  if (h_.benching()) return;
  const std::uint64_t changes = h_.sandbox->changes();
  // The sandbox's counter is compared too, so a change that shows only there still leads to a
  // write.
  if (saved == h_.autosaved && changes == h_.autosaved_changes) return;
  const auto at = h_.now();
  if (at - h_.autosaved_at < 1s) return;
  // Plug-in settings and template files join the copy from the pool, which holds them.
  if (h_.ports.files) h_.ports.files->autosave(desk_->with_states());
  // The remembered copy, counter and time move together, and only past all the early returns
  // above. Updating them sooner would make a postponed change look already written.
  h_.autosaved = std::move(saved);
  h_.autosaved_changes = changes;
  h_.autosaved_at = at;
}

}  // namespace engine
