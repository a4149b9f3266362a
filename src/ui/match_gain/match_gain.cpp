/*
 * Holds one gain measurement at a time, from the command to the applied gain. start sends the
 * command, shows the measuring alert and records both in ASKED. From there three paths can end it:
 * the alert's own callback, the effect on the engine's answer, and give_up_loop. Each empties
 * ASKED, so whichever comes first wins and the others find nothing to do.
 */
#include "src/ui/match_gain/match_gain.hpp"

#include <chrono>

#include <fmt/format.h>

#include "src/ui/app/console/edit_strip.hpp"
#include "src/uikit/vdom/vdom.hpp"

namespace ui::match_gain {

using namespace std::chrono_literals;
using strip_dsp::params::Stage;

std::optional<Measuring>& ASKED() {
  thread_local std::optional<Measuring> asked;
  return asked;
}

// Example: -3.47 is formatted as "-3.5 dB", then its ASCII minus is replaced by U+2212; the other
// bytes are copied.
std::string gain_text(float db) {
  std::string out;
  for (const char c : fmt::format("{:.1f} dB", db)) {
    if (c == '-')
      out += "\u2212";
    else
      out += c;
  }
  return out;
}

namespace {

// Both tests are needed: closing the alert leaves the counter as it was, and a newer alert is
// visible too but has moved the counter. peek keeps the calling effect from subscribing to the
// alerts.
bool ours(const alert::AlertStore& alerts, const Measuring& m) {
  return alerts.visible().peek() && alert::SERIAL.load() == m.alert;
}

void cancel(const connection::Engine& engine, proto::StripId strip) {
  (void)engine.send_with(proto::cmd::CancelMatch{strip}, true);
}

// The measured gain into the stage or the same plug-in it was asked for; nothing otherwise.
void apply(proto::Strip& s, const Asked& asked, float g) {
  if (const auto* stage = std::get_if<proto::match_target::Stage>(&asked.target)) {
    auto& sec = s.section;
    // Inserts and Fader have no gain to set here, so the strip stays as it was.
    switch (stage->stage) {
      case Stage::Gate:
        sec.gate.gain_db = g;
        break;
      case Stage::Eq:
        sec.eq.gain_db = g;
        break;
      case Stage::Comp:
        sec.comp.gain_db = g;
        break;
      case Stage::DeEsser:
        sec.deess.gain_db = g;
        break;
      case Stage::Sat:
        sec.sat.gain_db = g;
        break;
      case Stage::Inserts:
      case Stage::Fader:
        break;
    }
    return;
  }
  const auto slot = std::get<proto::match_target::Slot>(asked.target).slot;
  // The strip may have changed since the question: the slot can be past the end, for example slot
  // 3 of one insert, or empty.
  if (slot >= s.inserts.size() || !s.inserts[slot] || !asked.kind) return;
  auto* vst3 = s.inserts[slot]->vst3();
  // A different plug-in now in the slot must not get a gain measured for the old one.
  if (!vst3 || !s.inserts[slot]->same(*asked.kind)) return;
  vst3->gain_db = g;
}

task::Task<void> give_up_loop(connection::Engine engine, alert::AlertStore alerts,
                              notices::Notices notices) {
  for (;;) {
    co_await task::sleep(250ms);
    auto& slot = ASKED();
    if (!slot) continue;
    // A copy, because the slot is emptied below while the label and strip are still needed.
    const Measuring m = *slot;
    const bool connected = std::holds_alternative<connection::link::Connected>(engine.link.peek());
    // Longer than the 10 s named in the alert, which leaves time for an answer sent at that point
    // to arrive.
    const auto now = task::loop().now();
    // A clock that reads earlier than the start never times out.
    const bool timed_out = now >= m.started && now - m.started >= 12s;
    std::optional<std::string> reason;
    if (!connected)
      reason = "The engine went away.";
    else if (timed_out)
      reason = "No answer from the engine.";
    const bool mine = ours(alerts, m);
    // Goes on waiting only while the alert is still ours and nothing has failed; past this line,
    // `mine` implies that `reason` is set.
    if (mine && !reason) continue;
    // Emptied before the next alert is shown, so a late answer is ignored by the effect.
    slot.reset();
    cancel(engine, m.asked.strip);
    if (mine)
      answer(engine, alerts, m.asked, *reason);
    else if (alerts.visible().peek())
      notices.offer(notices::kInfo, m.asked.label + ": Match stopped by a dialog.");
  }
}

}  // namespace

void start(const connection::Engine& engine, const alert::AlertStore& alerts,
           proto::Command command, Asked asked) {
  // A command that could not be sent leaves no alert and no measurement behind.
  if (!engine.send_with(std::move(command), true)) return;
  alert::Alert a;
  a.title = "Measuring " + asked.label + "\u2026";
  a.content = "Keep signal playing: it takes 3 s of it, and gives up after 10 s.";
  a.cancel = true;
  // Copied out now, since `asked` is moved from at the end.
  const auto strip = asked.strip;
  alerts.show(a, [engine, strip](alert::AlertResult) {
    ASKED().reset();
    cancel(engine, strip);
  });
  // The counter is read after show, so it is the number of this alert; read earlier, ours would
  // fail at once.
  ASKED() = Measuring{std::move(asked), task::loop().now(), alert::SERIAL.load()};
}

void answer(const connection::Engine& engine, const alert::AlertStore& alerts, const Asked& asked,
            const Result& result) {
  alert::Alert a;
  if (const auto* g = std::get_if<float>(&result)) {
    a.title = "Set " + asked.label + "'s Gain to " + gain_text(*g) + "?";
    a.content =
        "Measured at the level that played: if it reacts to level, it holds only near that level.";
    a.yes = "Apply";
    a.cancel = true;
    // The gain is written when the user says Yes, so apply checks the strip as it is then, not as
    // it was when measured.
    alerts.show(a, [engine, asked, g = *g](alert::AlertResult r) {
      if (r != alert::AlertResult::Yes) return;
      (void)app::console::edit_strip(engine, asked.strip,
                                     [&](proto::Strip& s) { apply(s, asked, g); });
    });
    return;
  }
  a.title = asked.label + " not matched";
  a.content = std::get<std::string>(result);
  a.yes = "OK";
  alerts.show(a, [](alert::AlertResult) {});
}

void use_match_answers(const connection::Engine& engine, const alert::AlertStore& alerts,
                       const notices::Notices& notices) {
  vdom::use_effect([engine, alerts] {
    // get subscribes the effect to new answers; the checks below read ASKED and peek, which add no
    // other trigger.
    const auto& latest = engine.match_answer.get();
    if (!latest) return;
    const auto& [strip, target, outcome] = *latest;
    auto& slot = ASKED();
    // Strip and target must both match, or an answer to an earlier request could end this one.
    if (!slot || slot->asked.strip != strip || !(slot->asked.target == target) ||
        !ours(alerts, *slot))
      return;
    // Taken out of the slot before the reset, which would destroy it.
    const Asked asked = std::move(slot->asked);
    slot.reset();
    Result result;
    if (const auto* ok = std::get_if<proto::match_outcome::Ok>(&outcome))
      result = ok->gain_db;
    else
      result = std::get<proto::match_outcome::Err>(outcome).text;
    answer(engine, alerts, asked, result);
  });
  vdom::use_task([engine, alerts, notices] { return give_up_loop(engine, alerts, notices); });
}

}  // namespace ui::match_gain
