/*
 * Turns a set of patch commands into one question and sends what the answer picks. `strips_into`
 * checks each source against the mirror and splits the results into commands that pass and a
 * `Refused`, which words the refusals and keeps the commands that only a budget stopped.
 * `run_question` replays both lists on copies of the mirror to find out which answers can be
 * offered. `ask_run` shows that question and, once answered, sends the kept commands alone or the
 * raises followed by everything.
 */
#include "src/ui/patch/run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/recall/quick_fix.hpp"
#include "src/proto/records/limits.hpp"
#include "src/ui/app/strip/channels.hpp"
#include "src/ui/app/strip/patch_target.hpp"
#include "src/ui/connection/offers.hpp"

namespace ui::input_page {

// Every call adds a reason but only a budget refusal adds a command, so `commands_` can be shorter
// than `reasons_` and their indexes don't correspond.
void Refused::add(const proto::MixerState& mirror, const proto::Command& command,
                  const std::string& text) {
  const auto* set = std::get_if<proto::cmd::SetStrip>(&command);
  // `old` stays null for any command other than SetStrip and for a strip the mirror doesn't hold;
  // the decision is then left to the delta test below.
  const proto::Strip* old = set ? app::strip::strip_of(mirror, set->strip.id) : nullptr;
  // A chain within some other budget can still be over its own group's.
  bool budget = old && !old->group && proto::chain_too_long(mirror, set->strip, *old);
  if (!budget) {
    // The delta is worked out without the checks, because the checked one was refused. A command
    // that yields no delta, or one without budget trouble, was refused for another reason and
    // leaves only its text.
    const auto out = proto::delta_unchecked(mirror, command);
    budget = out.has_delta() && proto::budget_trouble(mirror, out.delta()).has_value();
  }
  if (budget) commands_.push_back(command);
  reasons_.emplace_back(connection::without_raise_tail(text));
}

std::string Refused::words_of(const std::vector<std::string>& reasons) {
  // The views point into `reasons`, which outlives them here. Repeats are dropped in order of
  // first appearance.
  std::vector<std::string_view> distinct;
  for (const auto& r : reasons)
    if (std::find(distinct.begin(), distinct.end(), r) == distinct.end()) distinct.push_back(r);
  const std::size_t shown = std::min<std::size_t>(distinct.size(), 3);
  const std::string joined =
      fmt::format("{}", fmt::join(distinct.begin(), distinct.begin() + shown, "; "));
  // The leading count is of all refusals, the listed texts are the distinct ones: five refusals
  // with four different texts read "5 can't: a; b; c; and 1 more."
  if (distinct.size() <= 3) return fmt::format("{} can't: {}.", reasons.size(), joined);
  return fmt::format("{} can't: {}; and {} more.", reasons.size(), joined, distinct.size() - 3);
}

RunQuestion run_question(const proto::MixerState& mirror, const std::string& title,
                         const std::string& content, const std::string& action,
                         const std::vector<proto::Command>& kept,
                         const std::vector<proto::Command>& refused) {
  proto::MixerState open = mirror;
  // The group budgets of this copy are lifted out of the way so that a command over its real
  // budget still yields a delta. `real` receives the same deltas but keeps the true budgets, which
  // makes it the state to measure against the mirror.
  for (auto& g : open.groups) g.budget.ms = 10000.0f;
  proto::MixerState real = mirror;
  auto try_one = [&](const proto::Command& c) {
    auto out = proto::delta_unchecked(open, c);
    // A command that fails even here is left out of the forecast, and the ones after it are still
    // tried.
    if (!out.has_delta()) return;
    proto::apply(open, out.delta());
    proto::apply(real, out.delta());
  };
  // Kept before refused, the same order in which the raise answer sends them.
  for (const auto& c : kept) try_one(c);
  for (const auto& c : refused) try_one(c);
  const proto::BatchFit fit = proto::fit_of(mirror, real);

  RunQuestion q;
  std::string text = content;
  for (const auto g : fit.past_max)
    text += fmt::format(" {} can't take them: past the {} ms maximum.",
                        proto::group_name(mirror, g), 200);
  q.first = !kept.empty();
  q.alert.title = title;
  q.alert.content = std::move(text);
  q.alert.yes = kept.empty() ? "" : refused.empty() ? action : "Do what fits";
  // One group past the maximum withdraws the raise altogether. With 5 ms budgets, a strip 10 ms
  // late can be cured by a raise, while one 250 ms late is past 200 ms and leaves only what fits.
  q.second = !refused.empty() && !fit.raises.empty() && fit.past_max.empty();
  if (q.second) q.alert.no = proto::raise_label(mirror.groups, fit.raises);
  q.alert.cancel = true;
  q.raises = fit.raises;
  return q;
}

void ask_run(const connection::Engine& engine, const app::strip::Popups& popups,
             const std::string& title, const std::string& content, const std::string& action,
             std::vector<proto::Command> kept, std::vector<proto::Command> refused) {
  const auto& mirror = engine.state.peek();
  if (!mirror) return;
  RunQuestion q = run_question(*mirror, title, content, action, kept, refused);
  // Copied out first because `q` is moved from below. The answer comes after this function has
  // returned, so the callback owns copies of all it needs.
  const bool first = q.first, second = q.second;
  engine.alerts.show(std::move(q.alert), [engine, popups, first, second,
                                          raises = std::move(q.raises), kept = std::move(kept),
                                          refused = std::move(refused)](alert::AlertResult r) {
    if (r == alert::AlertResult::Yes && first) {
      const std::size_t n = kept.size();
      const std::size_t sent = engine.send_run(kept);
      // `send_run` reports how many commands went through: 3 of 5 gives "2 of 5 didn't go
      // through". The popup closes either way.
      if (sent < n)
        engine.notices.offer(
            notices::kWarning,
            fmt::format("{} of {} didn't go through: check the channels.", n - sent, n));
      app::strip::close_patch(popups);
    } else if (r == alert::AlertResult::No && second) {
      // The raises must lead, since the refused commands only pass once their budgets are larger.
      std::vector<proto::Command> all = engine.raise_now(raises);
      all.insert(all.end(), kept.begin(), kept.end());
      all.insert(all.end(), refused.begin(), refused.end());
      if (!all.empty()) {
        // `send_after` takes the final command apart from the ones before it. The emptiness test
        // guards `back()`, and the move has to come before `pop_back()` destroys the element.
        proto::Command last = std::move(all.back());
        all.pop_back();
        engine.send_after(std::move(all), std::move(last));
      }
      app::strip::close_patch(popups);
    }
  });
}

std::tuple<std::vector<proto::Command>, std::string, std::vector<proto::Command>> strips_into(
    const proto::MixerState& mirror, const std::vector<proto::StripId>& sources,
    proto::StripId dest) {
  const proto::Strip* to = app::strip::strip_of(mirror, dest);
  // The destination decides the kind of send; an unknown one is treated as a group.
  const proto::SendKind takes = to ? to->takes : proto::SendKind::Group;
  std::vector<proto::Command> list;
  std::vector<std::string> names;
  Refused refused;
  std::size_t already = 0;
  for (const auto src : sources) {
    if (src == dest) continue;
    const bool feeds = std::any_of(mirror.connections.begin(), mirror.connections.end(),
                                   [&](const proto::Connection& c) {
                                     const auto* t = std::get_if<proto::dest::Strip>(&c.to);
                                     const auto* f = std::get_if<proto::source::Strip>(&c.from);
                                     if (!t || t->id != dest || !f) return false;
                                     if (f->id == src) return true;
                                     const auto* s = app::strip::strip_of(mirror, f->id);
                                     // A source also counts as connected when the strip feeding
                                     // `dest` is a send made from it, not just when it feeds
                                     // `dest` directly.
                                     return s && s->send_of == src;
                                   });
    if (feeds) {
      ++already;
      continue;
    }
    const proto::Strip* from = app::strip::strip_of(mirror, src);
    proto::Send send = proto::send::Group{};
    if (takes == proto::SendKind::Post) {
      // Post and pre sends start at the floor level, which the closing sentence words as −∞; a
      // group send carries no level and is described as unity.
      send = proto::send::Post{.level_db = proto::kSendFloorDb};
    } else if (takes == proto::SendKind::Pre) {
      send = proto::send::Pre{.tap = from ? from->send_tap : proto::Tap{proto::tap::PreFader{}},
                              .level_db = proto::kSendFloorDb,
                              .follows_mute = true,
                              .tap_follows = true};
    }
    proto::Command cmd = proto::cmd::Connect{.from = proto::source::Strip{src, send},
                                             .to = proto::dest::Strip{dest}};
    // Each command is checked alone against the mirror as it stands, without applying the ones
    // already in `list`.
    const auto out = proto::delta_for(mirror, cmd);
    if (out.refused()) {
      refused.add(mirror, cmd, out.refusal());
      continue;
    }
    list.push_back(std::move(cmd));
    names.push_back(from ? from->name : std::string());
  }
  const char* kind = takes == proto::SendKind::Group || !to ? "They play at unity at once"
                                                            : "They start at \u2212\u221e";
  std::string text =
      fmt::format("{} \u2192 {}. {}.", fmt::join(names, ", "), to ? to->name : std::string(), kind);
  if (already > 0) text += fmt::format(" {} send there already.", already);
  // Without any refusal the words would read "0 can't: .", hence the test.
  if (!refused.empty()) text += " " + refused.words();
  return {std::move(list), std::move(text), std::move(refused.commands())};
}

}  // namespace ui::input_page
