// Validated sending: every command is judged on the mirror with the engine's own checks
// before it is queued; a refused one becomes a fix offer in the alert or a notice.

#include <algorithm>
#include <cmath>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/records/devices/naming.hpp"
#include "src/ui/connection/engine.hpp"
#include "src/ui/connection/offers.hpp"

namespace ui::connection {

namespace {

// send_with, send_after and send_run ask this first and send nothing while the link is in any
// other state.
bool connected(const Engine& e) {
  return std::holds_alternative<link::Connected>(e.link.peek());
}

// A pending SetStrip keeps the user's newest level, pan and mute from the mirror: the fader
// may have moved while the offer was open.
void refresh_levels(const Engine& e, proto::Command& c) {
  // Other commands, and a strip the mirror no longer has, are left as they were. The remaining
  // fields of the strip keep the pending edit, such as a new name.
  auto* set = std::get_if<proto::cmd::SetStrip>(&c);
  const auto& mirror = e.state.peek();
  if (!set || !mirror) return;
  if (const proto::Strip* now = proto::find_strip(mirror->strips, set->strip.id)) {
    set->strip.fader_db = now->fader_db;
    set->strip.pan = now->pan;
    set->strip.mute = now->mute;
  }
}

}  // namespace

// True means the command was queued now. A command that turns into an offer returns false, even if
// the user accepts the offer later.
bool Engine::send_with(proto::Command command, bool check) const {
  if (!connected(*this)) return false;
  if (stalled.peek()) {
    // One notice is enough while stall_told stays set; further commands are dropped silently, so a
    // moving fader does not fill the list.
    if (!stall_told.peek()) {
      stall_told.set(true);
      notices.offer(notices::kWarning, std::string(kStalledNotSent));
    }
    return false;
  }
  // Without a mirror there is nothing to judge by, and the command is queued unchecked.
  if (const auto& mirror = state.peek()) {
    // Judged in place: this runs for every fader move.
    proto::Outcome out = proto::delta_for(*mirror, command);
    if (out.refused()) {
      const std::string text = out.refusal();
      // The order matters: a budget fix comes first, then the silent case, then a quick fix, and a
      // plain notice only when nothing else applies. Each fix is computed from the command before
      // the command is moved into the offer.
      if (auto fix = proto::budget_fix(*mirror, command)) {
        offer_fix(*fix, std::move(command), text);
      } else if (text == "already connected") {
        // Nothing to tell: the user's wish already holds.
      } else if (auto quick = proto::quick_fix(*mirror, command)) {
        offer_quick(std::move(*quick), std::move(command), text);
      } else {
        notices.offer(notices::kWarning, text);
      }
      return false;
    }
    if (check) {
      // Reached only by a command that was not refused. The fallback copy must be made before the
      // move below, and a fix marked whole gets none, so its alert has no "Do what fits" button.
      if (auto fix = proto::batch_fix(*mirror, command)) {
        std::vector<proto::Command> fallback;
        if (!fix->whole) fallback.push_back(command);
        std::vector<proto::Command> commands{std::move(command)};
        offer_batch(std::move(*fix), std::move(commands), std::move(fallback));
        return false;
      }
    }
  }
  return queue(req::Send{std::move(command)});
}

// All commands are tried on a copy of the mirror before the first is queued, so a refusal anywhere
// in the chain sends nothing. Unlike send_with it needs a mirror, and a refusal becomes a notice,
// not a new offer.
bool Engine::send_after(std::vector<proto::Command> before, proto::Command command) const {
  if (!connected(*this) || !state.peek()) return false;
  before.push_back(std::move(command));
  // Each command is judged on the state the earlier ones leave.
  proto::MixerState trial = *state.peek();
  for (const auto& c : before) {
    proto::Outcome out = proto::delta_for(trial, c);
    if (out.refused()) {
      notices.offer(notices::kWarning, out.refusal());
      return false;
    }
    // The trial has to move on after each command: a raise placed first must already count when
    // the command that needs it is judged.
    if (out.has_delta()) proto::apply(trial, out.delta());
  }
  for (auto& c : before)
    if (!queue(req::Send{std::move(c)})) return false;
  return true;
}

// Each command is checked against the same mirror, not against the ones before it. If a single one
// needs a batch fix, nothing is queued and one merged offer covers the whole run; the result is
// then 0.
std::size_t Engine::send_run(std::vector<proto::Command> commands) const {
  if (!connected(*this)) return 0;
  const auto& mirror = state.peek();
  if (mirror) {
    std::vector<proto::Command> fitting;
    std::optional<proto::BatchFix> merged;
    for (const auto& c : commands) {
      auto fix = proto::batch_fix(*mirror, c);
      if (!fix) {
        // Copied, not moved, because the offer also needs the complete run.
        fitting.push_back(c);
        continue;
      }
      if (!merged) merged.emplace().whole = true;
      merge_fix(*merged, *fix);
    }
    if (merged) {
      offer_batch(std::move(*merged), std::move(commands), std::move(fitting));
      return 0;
    }
  }
  std::size_t queued = 0;
  // The batch check has just been done for the run, so it is not repeated here. A refused command
  // does not stop the ones after it; it is just not counted.
  for (auto& c : commands)
    if (send_with(std::move(c), false)) ++queued;
  return queued;
}

// Measured against the budgets in force now, since they may have changed while the alert was open.
// With a group at 20 ms, a raise to 15 or 20 is dropped and one to 25 is kept, so a budget is
// never lowered.
std::vector<proto::Command> Engine::raise_now(const proto::RaiseList& raises) const {
  const auto& mirror = state.peek();
  if (!mirror) return {};
  proto::RaiseList still;
  for (const auto& [group, ms] : raises)
    if (!std::isnan(ms) && ms > proto::group_budget_ms(*mirror, group))
      still.emplace_back(group, ms);
  if (still.empty()) return {};
  return proto::raise_cmds(mirror->groups, still);
}

void Engine::offer_fix(const proto::BudgetFix& fix, proto::Command command,
                       const std::string& text) const {
  const auto& mirror = state.peek();
  if (!mirror) return;
  FixOffer offer = budget_offer(*mirror, fix, text);
  auto ways = offer.ways;
  // The callback runs after this call has returned, so it holds its own copy of the Engine instead
  // of a pointer to this one.
  Engine self = *this;
  alerts.show(std::move(offer.alert),
              [self, ways = std::move(ways), command = std::move(command)](alert::AlertResult r) {
                std::size_t pick = 0;
                switch (r) {
                  case alert::AlertResult::Yes:
                    pick = 0;
                    break;
                  case alert::AlertResult::No:
                    pick = 1;
                    break;
                  case alert::AlertResult::Third:
                    pick = 2;
                    break;
                  case alert::AlertResult::Cancel:
                    return;
                }
                // An offer without ways still answers Yes through its OK button; the bounds check
                // makes that do nothing.
                if (pick < ways.size()) self.take_way(ways[pick], command);
              });
}

void Engine::take_way(const Way& way, proto::Command command) const {
  refresh_levels(*this, command);
  if (auto* raise = std::get_if<way::Raise>(&way)) {
    // If the budgets have grown enough meanwhile, the list of raises is empty and the command goes
    // alone, still judged by send_after.
    send_after(raise_now(raise->raises), std::move(command));
  } else if (auto* own = std::get_if<way::OwnGroup>(&way)) {
    const auto& mirror = state.peek();
    if (!mirror) return;
    send_after(proto::own_group_cmds(*mirror, own->fix), std::move(command));
  } else if (auto* late = std::get_if<way::RunLate>(&way)) {
    if (auto* set = std::get_if<proto::cmd::SetStrip>(&command)) {
      // Only the pending strip changes; the others of the way stay as they are.
      set->strip.late = late->late;
      send_after({}, std::move(command));
      return;
    }
    const auto& mirror = state.peek();
    if (!mirror) return;
    std::vector<proto::Command> before;
    for (const auto id : late->strips) {
      const proto::Strip* s = proto::find_strip(mirror->strips, id);
      if (!s) return;  // a strip went away: nothing at all is sent
      // Starts from the strip as the mirror has it now, so only its late setting changes.
      proto::Strip copy = *s;
      copy.late = late->late;
      before.push_back(proto::cmd::SetStrip{std::move(copy)});
    }
    send_after(std::move(before), std::move(command));
  }
}

// Only Yes acts. Levels are refreshed at the answer, not when the alert opens, in the fix's
// commands as well as in the refused one.
void Engine::offer_quick(proto::QuickFix fix, proto::Command command,
                         const std::string& text) const {
  Engine self = *this;
  alerts.show(
      quick_alert(fix.first, text), [self, cmds = std::move(fix.second),
                                     command = std::move(command)](alert::AlertResult r) mutable {
        if (r != alert::AlertResult::Yes) return;
        for (auto& c : cmds) refresh_levels(self, c);
        refresh_levels(self, command);
        const bool stops_playback = std::any_of(cmds.begin(), cmds.end(), [](const auto& c) {
          return std::holds_alternative<proto::cmd::StopPlayback>(c);
        });
        if (stops_playback) {
          // The mirror still shows playback until the engine answers: queued as they
          // are, each on its own.
          for (auto& c : cmds) (void)self.queue(req::Send{std::move(c)});
          (void)self.queue(req::Send{std::move(command)});
          return;
        }
        self.send_after(std::move(cmds), std::move(command));
      });
}

// `commands` is everything the user asked for; `fallback` is the part that fits without a raise,
// and when it is empty the alert has no second button.
void Engine::offer_batch(proto::BatchFix fix, std::vector<proto::Command> commands,
                         std::vector<proto::Command> fallback) const {
  const auto& mirror = state.peek();
  alert::Alert a = batch_alert(mirror ? &*mirror : nullptr, fix, !fallback.empty());
  Engine self = *this;
  alerts.show(std::move(a), [self, raises = fix.fit.raises, commands = std::move(commands),
                             fallback = std::move(fallback)](alert::AlertResult r) mutable {
    if (r == alert::AlertResult::Yes) {
      // Raises go in front so that the trial in send_after already has the larger budgets when it
      // reaches the commands.
      std::vector<proto::Command> all = self.raise_now(raises);
      for (auto& c : commands) all.push_back(std::move(c));
      if (all.empty()) return;
      // send_after takes the final command separately, so it is split off; the empty check above
      // keeps back() valid.
      proto::Command last = std::move(all.back());
      all.pop_back();
      self.send_after(std::move(all), std::move(last));
    } else if (r == alert::AlertResult::No) {
      // Queued one by one without the chained trial, and without any raise.
      for (auto& c : fallback) (void)self.queue(req::Send{std::move(c)});
    }
  });
}

}  // namespace ui::connection
