// Fix offers for refused commands. Every option is tried on a copy of the state with the
// same checks the engine runs, so a button never offers what the engine would refuse.

#include "src/proto/recall/quick_fix.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "src/proto/apply/apply.hpp"
#include "src/proto/check/check.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/recall/strip_build.hpp"
#include "src/proto/recall/strip_load.hpp"
#include "src/proto/recall/template_ops.hpp"
#include "src/proto/recall/template_routes.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/console_order.hpp"
#include "src/proto/rules/delay_group.hpp"
#include "src/proto/rules/port_query_devices.hpp"
#include "src/proto/rules/validate.hpp"

namespace proto {

namespace {

// Used only while no device is open; the open-device formula gives the same figure at that rate,
// 48000 * 500 / 1000 = 24000.
constexpr std::uint32_t kAutoLeewayFrames = 24000;  // half a second at 48 kHz

// The pointer points into state.connections, so it lasts only as long as that list is left
// unchanged. An unknown id gives null, which the callers take as "no strip to run late".
const Connection* find(const MixerState& state, ConnId id) {
  for (const auto& c : state.connections)
    if (c.id == id) return &c;
  return nullptr;
}

std::optional<StripId> strip_of(const Source& s) {
  if (const auto* strip = std::get_if<source::Strip>(&s)) return strip->id;
  return std::nullopt;
}

std::optional<StripId> strip_of(const Dest& d) {
  if (const auto* strip = std::get_if<dest::Strip>(&d)) return strip->id;
  return std::nullopt;
}

// A hardware port of an inter-application link.
bool from_link(const MixerState& state, const Source& s) {
  const auto* hw = std::get_if<source::Hw>(&s);
  // A port whose device name matches no configured link is an ordinary hardware input and gives
  // false.
  return hw && link(state.links, hw->port.device) != nullptr;
}

// Runs the full check and throws the resulting delta away, so nothing is applied. Options that
// need several commands first build a changed copy and then ask this about it.
bool accepted(const MixerState& state, const Command& command) {
  return !delta_for(state, command).refused();
}

// 1 + the first delay group listing the output, 0 for none.
std::size_t group_of(const MixerState& state, const HwPort& port) {
  // Delay groups are numbered from one so that 0 can mean the main group: an output listed in
  // groups[1] gives 2. Only the port's own channel is compared, not the second channel of a stereo
  // port.
  for (std::size_t i = 0; i < state.groups.size(); ++i)
    for (const auto& [device, channel] : state.groups[i].outputs)
      if (device == port.device && channel == port.channel) return i + 1;
  return 0;
}

bool in(const std::vector<ConnId>& ids, ConnId id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Commands that set budgets themselves: raising a budget is no way out of them.
bool budget_command(const Command& c) {
  return std::holds_alternative<cmd::SetBudget>(c) || std::holds_alternative<cmd::SetLimiter>(c) ||
         std::holds_alternative<cmd::SetGroups>(c);
}

// Keeps the order of the remaining raises. BudgetFix carries its own group in `need`, so that
// group is taken out of `raises` to keep it from being raised twice in one list.
RaiseList without_group(const RaiseList& raises, std::size_t group) {
  RaiseList out;
  for (const auto& r : raises)
    if (r.first != group) out.push_back(r);
  return out;
}

// Takes the one-based group number, so g = 2 reads groups[1] and, if that has no name, gives
// "Group 2". Zero and numbers past the list both read "Main".
std::string group_label(std::span<const DelayGroup> groups, std::size_t g) {
  if (g == 0 || g > groups.size()) return "Main";
  if (groups[g - 1].name.empty()) return "Group " + std::to_string(g);
  return groups[g - 1].name;
}

// The frames a link waits for; an automatic leeway is half a second at the console's rate.
std::uint32_t leeway_of(const MixerState& state, const LinkConfig& l) {
  // A fixed leeway wins over the device's rate. With an open device at 44100 the automatic one is
  // 44100 * 500 / 1000 = 22050 frames.
  if (!l.auto_) return l.leeway;
  if (const auto* open = std::get_if<device_state::Open>(&state.device_state))
    return open->rate * 500 / 1000;
  return kAutoLeewayFrames;
}

// The links of the command whose leeway grows over the link of the same name in the state.
std::vector<const LinkConfig*> growing_links(const MixerState& state, const cmd::SetLinks& c) {
  // The pointers point into the command's own link list, so the command must outlive the result.
  std::vector<const LinkConfig*> out;
  for (const auto& l : c.links) {
    const LinkConfig* now = link(state.links, l.device_name());
    // Both sides are turned into frames first, so a fixed and an automatic leeway can be compared:
    // going from a fixed 10000 to automatic at 48 kHz counts as growth, 10000 < 24000. A link that
    // the state does not have yet is passed over.
    if (now && leeway_of(state, *now) < leeway_of(state, l)) out.push_back(&l);
  }
  return out;
}

// Strips fed straight from a hardware port of the link's device, in route order.
std::vector<StripId> fed_by_link(const MixerState& state, const LinkConfig& l) {
  std::vector<StripId> out;
  const std::string device = l.device_name();
  for (const auto& c : state.connections) {
    const auto* hw = std::get_if<source::Hw>(&c.from);
    const auto to = strip_of(c.to);
    // A strip fed by two routes from the device appears twice here; late_set_option removes the
    // repeats.
    if (hw && to && hw->port.device == device) out.push_back(*to);
  }
  return out;
}

// The strip whose running late could let the command through, by the command's kind.
std::optional<StripId> late_candidate(const MixerState& state, const Command& command) {
  // The branch is picked at compile time from the command's type, and a command kind without a
  // branch has no candidate. SetStrip is such a kind: run_late_option deals with it before it
  // comes here.
  return std::visit(
      [&](const auto& c) -> std::optional<StripId> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::Connect>) {
          // A strip as the source is the one that can run late. A link port has no strip behind
          // it, so there the strip it feeds is taken instead.
          if (auto s = strip_of(c.from)) return s;
          if (from_link(state, c.from)) return strip_of(c.to);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::PatchSlot>) {
          if (!c.from) return std::nullopt;
          if (auto s = strip_of(*c.from)) return s;
          if (from_link(state, *c.from)) return c.strip;
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::ReplaceInput>) {
          if (auto s = strip_of(c.from)) return s;
          // The command names the new source only; the strip it feeds has to be read from the
          // connection being replaced, and an unknown old id leaves no candidate.
          const Connection* old = find(state, c.old);
          if (from_link(state, c.from) && old) return strip_of(old->to);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::ReplaceOutput>) {
          // Here the source stays and the output changes, so the strip comes from the old
          // connection's source.
          if (const Connection* old = find(state, c.old)) return strip_of(old->from);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::TakeOutput>) {
          return strip_of(c.from);
        } else if constexpr (std::is_same_v<C, cmd::SetConnection>) {
          // Looks the route up by id in the state and reads its source there, not from the
          // connection the command carries.
          if (const Connection* now = find(state, c.connection.id)) return strip_of(now->from);
          return std::nullopt;
        } else if constexpr (std::is_same_v<C, cmd::SetLinks>) {
          // Gives one strip only, the first one fed by the first growing link that feeds a strip.
          // late_set_option later tries all of the fed strips together.
          for (const LinkConfig* l : growing_links(state, c)) {
            const auto fed = fed_by_link(state, *l);
            if (!fed.empty()) return fed.front();
          }
          return std::nullopt;
        } else {
          return std::nullopt;
        }
      },
      static_cast<const Command::variant&>(command));
}

// The late setting after `late` that could let a strip through; `extra` is how much more
// budget its group would need.
std::optional<Late> later(const Late& late, std::optional<float> extra) {
  // Auto is the last step, so nothing can follow it. Off goes straight to Auto, and so does a
  // fixed allowance when the missing budget is unknown or the sum passes kMaxLateMs.
  if (std::holds_alternative<late::Auto>(late)) return std::nullopt;
  if (const auto* ms = std::get_if<late::Ms>(&late); ms && extra) {
    // Rounding up to a whole millisecond keeps the allowance from falling short: 10 ms with 4 more
    // needed gives 14, and with 4.2 more gives 15.
    const float y = std::ceil(ms->ms + *extra);
    if (y <= kMaxLateMs) return late::Ms{y};
  }
  return late::Auto{};
}

// The run-late option: a strip and its new late setting, proved to let the command pass.
std::optional<std::pair<StripId, Late>> run_late_option(const MixerState& state,
                                                        const Command& command,
                                                        std::optional<float> extra) {
  if (const auto* set = std::get_if<cmd::SetStrip>(&command)) {
    // The strip the command carries is the one to change.
    const Strip* now = find_strip(state.strips, set->strip.id);
    if (!now) return std::nullopt;
    const Late& asked = set->strip.late;
    std::optional<Late> next;
    // The step is taken from the setting the command asks for, not from the one in the state. If
    // the command itself switches running late off, `next` stays empty and nothing is offered,
    // because the offer would undo the request.
    if (!std::holds_alternative<late::Off>(asked)) {
      next = later(asked, extra);
    } else if (std::holds_alternative<late::Off>(now->late)) {
      next = late::Auto{};
    }
    if (!next) return std::nullopt;
    Strip tried = set->strip;
    tried.late = *next;
    // The late setting travels inside the changed command, so the proof is one SetStrip in place
    // of the original, not an extra command ahead of it.
    if (!accepted(state, cmd::SetStrip{tried})) return std::nullopt;
    return std::pair{tried.id, *next};
  }
  const auto candidate = late_candidate(state, command);
  const Strip* x = candidate ? find_strip(state.strips, *candidate) : nullptr;
  if (!x) return std::nullopt;
  const auto next = later(x->late, extra);
  if (!next) return std::nullopt;
  // For other commands the fix is two steps, first the strip's late setting and then the command.
  // The strip change must be allowed by itself, and the command is then checked in full on a copy
  // that already has it.
  Strip tried = *x;
  tried.late = *next;
  if (delta_unchecked(state, cmd::SetStrip{tried}).refused()) return std::nullopt;
  MixerState copy = state;
  apply(copy, delta::Strip{tried});
  if (!accepted(copy, command)) return std::nullopt;
  return std::pair{tried.id, *next};
}

// A link change: every strip the growing links feed runs late at once.
void late_set_option(const MixerState& state, const cmd::SetLinks& c, const Command& command,
                     BudgetFix& fix) {
  std::vector<StripId> set;
  for (const LinkConfig* l : growing_links(state, c))
    for (const StripId id : fed_by_link(state, *l)) {
      const Strip* s = find_strip(state.strips, id);
      // A strip already on Auto has no later setting to move to, and a strip fed by several routes
      // must be set once.
      if (s && !std::holds_alternative<late::Auto>(s->late) &&
          std::find(set.begin(), set.end(), id) == set.end())
        set.push_back(id);
    }
  if (set.empty()) return;
  MixerState copy = state;
  for (const StripId id : set) {
    const Strip* s = find_strip(copy.strips, id);
    if (!s) return;
    Strip tried = *s;
    tried.late = late::Auto{};
    // Each strip is checked against the copy that already holds the changes to the strips before
    // it. One refusal gives up the whole set and leaves `fix` as it was.
    if (delta_unchecked(copy, cmd::SetStrip{tried}).refused()) return;
    apply(copy, delta::Strip{tried});
  }
  if (!accepted(copy, command)) return;
  // With a single strip, an option that run_late_option already proved is kept, since it may be a
  // smaller fixed allowance where this one would be Auto.
  if (set.size() == 1 && fix.run_late) return;
  // The set replaces any single option: strips 4, 7 and 9 give run_late for 4 and also_late {7,
  // 9}, all of them on Auto.
  fix.run_late = std::pair{set.front(), Late{late::Auto{}}};
  fix.also_late.assign(set.begin() + 1, set.end());
}

// The options are proved in turn; a failed proof drops that option alone.
BudgetFix finish(const MixerState& state, const Command& command, BudgetFix fix) {
  // Taken before the raise proof below can reset `need`, because the run-late option still uses
  // it. A need of 9 ms against a budget of 5 gives an extra of 4.
  std::optional<float> extra;
  if (fix.need) extra = *fix.need - group_budget_ms(state, fix.group);
  if (!fix.outputs.empty() && !passes_after(state, own_group_cmds(state, fix), command))
    fix.outputs.clear();
  // The fix's own group goes first, followed by the other groups, and all of them are proved as
  // one list. If the command is still refused, `need` and `raises` are dropped together, since
  // neither was proved alone.
  RaiseList all;
  if (fix.need) all.emplace_back(fix.group, *fix.need);
  all.insert(all.end(), fix.raises.begin(), fix.raises.end());
  if (!all.empty() && !passes_after(state, raise_cmds(state.groups, all), command)) {
    fix.need.reset();
    fix.raises.clear();
  }
  fix.run_late = run_late_option(state, command, extra);
  // Must follow the line that sets run_late: it reads that result and may replace it.
  if (const auto* links = std::get_if<cmd::SetLinks>(&command))
    late_set_option(state, *links, command, fix);
  return fix;
}

// A strip change whose plug-in chain would be longer than every budget.
std::optional<BudgetFix> chain_fix(const MixerState& state, const cmd::SetStrip& c) {
  const Strip* before = find_strip(state.strips, c.strip.id);
  // An unknown strip, a control strip or a chain that is not too long is left to trouble_fix.
  if (!before || before->is_control() || !chain_too_long(state, c.strip, *before))
    return std::nullopt;
  // The change is applied without any check, since the checks would refuse it; the budget it needs
  // can only be measured on a state that already has the long chain.
  MixerState after = state;
  apply(after, delta::Strip{c.strip});
  BudgetFix fix;
  if (const auto need = budget_needed_for(after, c.strip.id)) {
    fix.group = need->first;
    fix.need = need->second;
  } else {
    // No budget would do, so `need` stays empty and the group is only named, taken from the state
    // before the change.
    fix.group = strip_group(state, c.strip.id);
  }
  fix.raises = without_group(fit_of(state, after).raises, fix.group);
  fix.strips = {c.strip.id};
  return fix;
}

// A change the delay-group budget check refuses.
std::optional<BudgetFix> trouble_fix(const MixerState& state, const Command& command) {
  const Outcome out = delta_unchecked(state, command);
  // A command that is refused even without the budget check has no resulting state to measure, so
  // no budget fix applies to it.
  if (!out.has_delta()) return std::nullopt;
  const auto trouble = budget_trouble(state, out.delta());
  if (!trouble) return std::nullopt;
  const MixerState& t = trouble->state;
  BudgetFix fix;
  fix.group = trouble->group;
  for (const auto& c : t.connections) {
    // The late routes are looked up in the resulting state, because a route that the command
    // creates is not in the original one. Strips are kept once each in route order, which decides
    // whose name a new group gets.
    if (!in(trouble->routes, c.id)) continue;
    const auto from = strip_of(c.from);
    if (from && std::find(fix.strips.begin(), fix.strips.end(), *from) == fix.strips.end())
      fix.strips.push_back(*from);
  }
  // The need can be missing or above the largest budget allowed, and then no raise is offered.
  // Commands that set budgets get none either.
  const auto n = needed_ms(t, trouble->group);
  const bool raise = n && *n <= kMaxBudgetMs && !budget_command(command);
  if (raise) fix.need = n;
  // Collects the late routes that end directly at a hardware output. A port reached by two of them
  // is listed twice here; own_group_cmds drops the repeat.
  for (const auto& c : t.connections)
    if (const auto* hw = std::get_if<dest::Hw>(&c.to); hw && in(trouble->routes, c.id))
      fix.outputs.push_back(hw->port);
  // An own group only helps when the old group keeps an output that is on time.
  const auto& conns = t.connections;
  const bool on_time = std::any_of(conns.begin(), conns.end(), [&](const Connection& c) {
    const auto* hw = std::get_if<dest::Hw>(&c.to);
    return hw && !in(trouble->routes, c.id) && group_of(t, hw->port) == trouble->group;
  });
  const bool one_group = std::all_of(fix.outputs.begin(), fix.outputs.end(), [&](const HwPort& p) {
    return group_of(t, p) == trouble->group;
  });
  // Moving the outputs needs three things: an output left behind that is on time, a budget the new
  // group may have, and late outputs that all belong to the troubled group. If out 0 is on time
  // and out 1 is late, only out 1 moves.
  if (!(on_time && raise && one_group)) fix.outputs.clear();
  if (!budget_command(command)) fix.raises = without_group(fit_of(state, t).raises, fix.group);
  return fix;
}

// The control strips that share the part now and lie wholly inside the gang that is to take
// it over; none when any of them reaches outside it.
std::optional<std::vector<StripId>> gang_conflicts(const MixerState& state, const cmd::SetGang& c) {
  const Strip* target = find_strip(state.strips, c.group);
  // Only a control strip can take a part over, so any other target ends here.
  if (!target || !target->is_control()) return std::nullopt;
  std::optional<std::size_t> flag;
  bool stage = false;
  if (const auto* s = std::get_if<gang::Stage>(&c.part)) {
    stage = true;
    // `flag` is used as an index further down, so it is set only for values below 5; Slot{5}
    // leaves it empty and there is no fix.
    if (const auto k = static_cast<std::size_t>(s->stage); k < 5) flag = k;
  } else if (const auto slot = std::get<gang::Slot>(c.part).slot; slot < 5) {
    flag = slot;
  }
  if (!flag) return std::nullopt;
  const auto order = channel_order(state);
  const auto gang = members_of(state, order, c.group);
  std::vector<StripId> conflicts;
  for (const StripId m : gang) {
    // Only the first control strip of each member that shares the part counts.
    for (const StripId g : find_strip(state.strips, m)->groups) {
      const Strip* a = find_strip(state.strips, g);
      // Control strips that do not share the part are skipped. The first one that does ends the
      // search for this member, even when it is the target itself, which is no conflict.
      if (!a || !a->group || !(stage ? a->group->stages : a->group->slots)[*flag]) continue;
      if (a->id != c.group &&
          std::find(conflicts.begin(), conflicts.end(), a->id) == conflicts.end())
        conflicts.push_back(a->id);
      break;
    }
  }
  if (conflicts.empty()) return std::nullopt;
  // Switching a conflicting strip off also takes the part from members outside the target's gang.
  // If A holds 1, 2 and 3 but the target only 1 and 2, strip 3 would lose it, so no fix is
  // offered.
  for (const StripId a : conflicts)
    for (const StripId m : members_of(state, order, a))
      if (std::find(gang.begin(), gang.end(), m) == gang.end()) return std::nullopt;
  return conflicts;
}

std::optional<QuickFix> proved(const MixerState& state, const Command& command, std::string label,
                               std::vector<Command> fixes) {
  // The fixes are tried first and then the command that was refused, so a button appears only when
  // the pair works together.
  if (!passes_after(state, fixes, command)) return std::nullopt;
  return QuickFix{std::move(label), std::move(fixes)};
}

}  // namespace

std::vector<Command> raise_cmds(std::span<const DelayGroup> groups, const RaiseList& raises) {
  std::vector<Command> out;
  // SetGroups carries the complete list, so the raises are written into a copy and the groups not
  // raised go along unchanged.
  std::vector<DelayGroup> copy(groups.begin(), groups.end());
  bool groups_changed = false;
  for (const auto& [g, ms] : raises) {
    if (g == 0) {
      // Main raises go out at once, one command each and in order, while delay-group raises are
      // gathered so that a single SetGroups comes last.
      out.push_back(cmd::SetBudget{BudgetMs{ms}});
    } else if (g <= copy.size()) {
      // Group numbers start at one, so a raise of group 2 changes copy[1].
      copy[g - 1].budget = BudgetMs{ms};
      groups_changed = true;
    }
  }
  if (groups_changed) out.push_back(cmd::SetGroups{std::move(copy)});
  return out;
}

std::string raise_label(std::span<const DelayGroup> groups, const RaiseList& raises) {
  if (raises.size() != 1) return "Raise the budgets";
  const auto& [g, ms] = raises.front();
  return "Raise " + group_label(groups, g) + " to " + short_number(ms) + " ms";
}

std::vector<Command> own_group_cmds(const MixerState& state, const BudgetFix& fix) {
  if (!fix.need) return {};
  // A port reached by two late routes, or covered by a stereo pair too, is listed once: a
  // group that lists an output twice would be refused.
  std::vector<std::pair<std::string, std::uint16_t>> pairs;
  const auto add = [&](const std::string& device, std::uint16_t channel) {
    std::pair<std::string, std::uint16_t> out{device, channel};
    if (std::find(pairs.begin(), pairs.end(), out) == pairs.end()) pairs.push_back(std::move(out));
  };
  for (const auto& p : fix.outputs) {
    add(p.device, p.channel);
    // A stereo port takes the next channel too: port 3 in stereo lists channels 3 and 4.
    if (p.width == Width::Stereo) add(p.device, static_cast<std::uint16_t>(p.channel + 1));
  }
  // The outputs leave their old groups in the same list that adds the new one, so no output is in
  // two groups. A group that loses its last output stays in the list, which keeps the group
  // numbers unchanged.
  std::vector<DelayGroup> groups = state.groups;
  for (auto& g : groups)
    std::erase_if(g.outputs, [&](const auto& out) {
      return std::find(pairs.begin(), pairs.end(), out) != pairs.end();
    });
  DelayGroup added;
  // The first late strip gives the group its name; without one the name is empty and labels fall
  // back to the group's number.
  if (!fix.strips.empty())
    if (const Strip* s = find_strip(state.strips, fix.strips.front())) added.name = s->name;
  added.budget = BudgetMs{*fix.need};
  added.outputs = std::move(pairs);
  groups.push_back(std::move(added));
  // Read before the list is moved into the command below. The new group is last, so the size is
  // also its one-based number: three groups and the new one give 4.
  const std::size_t number = groups.size();
  std::vector<Command> out;
  out.push_back(cmd::SetGroups{std::move(groups)});
  // The new group starts with the limiter its outputs had.
  const Limiter* old = nullptr;
  if (fix.group == 0) {
    old = &state.limiter;
  } else if (fix.group <= state.groups.size()) {
    old = &state.groups[fix.group - 1].limiter;
  }
  // A default limiter needs no command, as the new group already has one. Any other goes out after
  // SetGroups, because the number it names does not exist before that.
  if (old && !(*old == Limiter{}))
    out.push_back(cmd::SetLimiter{static_cast<std::uint8_t>(number), *old});
  return out;
}

std::optional<BudgetFix> budget_fix(const MixerState& state, const Command& command) {
  std::optional<BudgetFix> fix;
  // An overlong chain is looked at first, and a strip change that chain_fix declines still goes
  // through the budget check below.
  if (const auto* set = std::get_if<cmd::SetStrip>(&command)) fix = chain_fix(state, *set);
  if (!fix) fix = trouble_fix(state, command);
  if (!fix) return std::nullopt;
  // The result may come back with every option dropped, so a caller has to look at raising(),
  // own_group() and run_late before offering anything.
  return finish(state, command, std::move(*fix));
}

std::optional<QuickFix> quick_fix(const MixerState& state, const Command& command) {
  // Whether the command is refused is not tested here, so this is meant to be called after a
  // refusal; with solos on, a strip change that passes anyway would still get a button.
  return std::visit(
      [&](const auto& c) -> std::optional<QuickFix> {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, cmd::SetStrip>) {
          if (state.solos.empty()) return std::nullopt;
          return proved(state, command, "Clear Solos and go on", {cmd::ClearSolos{}});
        } else if constexpr (std::is_same_v<C, cmd::Connect> || std::is_same_v<C, cmd::PatchSlot> ||
                             std::is_same_v<C, cmd::ReplaceInput>) {
          if (state.solos.empty()) return std::nullopt;
          return proved(state, command, "Clear Solos and patch", {cmd::ClearSolos{}});
        } else if constexpr (std::is_same_v<C, cmd::SetGang>) {
          // Only switching a shared part on can collide with another control strip.
          if (!c.on) return std::nullopt;
          const auto conflicts = gang_conflicts(state, c);
          if (!conflicts) return std::nullopt;
          std::vector<Command> fixes;
          for (const StripId a : *conflicts)
            fixes.push_back(cmd::SetGang{a, c.part, false, std::nullopt});
          // gang_conflicts gives a list only when the target strip exists, so the lookup cannot be
          // null here.
          return proved(state, command, "Move it to " + find_strip(state.strips, c.group)->name,
                        std::move(fixes));
        } else if constexpr (std::is_same_v<C, cmd::Solo>) {
          const Strip* s = c.on ? find_strip(state.strips, c.strip) : nullptr;
          // A strip that already has a solo target is refused for some other reason, which adding
          // a target would not cure.
          if (!s || !s->solo_to.empty()) return std::nullopt;
          Strip sent = *s;
          sent.solo_to = {0};
          const std::string bus = state.solo.name.empty() ? "Solo 1" : state.solo.name;
          return proved(state, command, "Send to " + bus + " and solo", {cmd::SetStrip{sent}});
        } else if constexpr (std::is_same_v<C, cmd::RenameTake>) {
          if (!state.playback.take) return std::nullopt;
          MixerState stopped = state;
          // The take is cleared on the copy by hand and the rename checked again, so a rename that
          // also fails for another reason gets no button.
          stopped.playback.take.reset();
          if (!accepted(stopped, command)) return std::nullopt;
          return QuickFix{"Stop and go on", {cmd::StopPlayback{}}};
        } else {
          return std::nullopt;
        }
      },
      static_cast<const Command::variant&>(command));
}

std::optional<BatchFix> batch_fix(const MixerState& state, const Command& command) {
  // What the command does to a state: a delta and its notices, or the refusal of the whole.
  using Attempt = serde::Result<std::pair<Delta, std::vector<std::string>>>;
  // Holds the command as a function of the state, so the same work can be done twice: under the
  // real budgets for the texts, and with the budgets opened up for the delta.
  std::function<Attempt(const MixerState&)> run;
  BatchFix fix;
  if (const auto* add = std::get_if<cmd::AddFromTemplate>(&command)) {
    const auto t = std::find_if(state.templates.begin(), state.templates.end(),
                                [&](const Template& x) { return x.id == add->template_; });
    if (t == state.templates.end()) return std::nullopt;
    // `add` points into the command, which outlives `run` because both are used only within this
    // call.
    run = [add, file = t->file](const MixerState& s) -> Attempt {
      auto load = add_from_template(s, add->template_, file, add->count, add->at);
      if (!load) return tl::unexpected(std::move(load.error()));
      return std::pair{std::move(load->delta), std::move(load->notices)};
    };
    fix.whole = true;
  } else if (const auto* copy = std::get_if<cmd::CopyStrip>(&command)) {
    auto file = strip_file(state, copy->from, no_states);
    if (!file) return std::nullopt;
    // The file is made once, from the state as it is, for both attempts.
    run = [copy, file = copy_file(state.connections, std::move(*file), copy->onto)](
              const MixerState& s) -> Attempt {
      auto load = strip_load(s, copy->onto, file, copy->parts);
      if (!load) return tl::unexpected(std::move(load.error()));
      return std::pair{std::move(load->delta), std::move(load->notices)};
    };
    fix.whole = true;
  } else if (const auto* routes = std::get_if<cmd::ApplyRoutes>(&command)) {
    // The strips made from the template are picked once from the given state, so both attempts
    // work on the same list.
    std::vector<StripId> strips;
    for (const auto& s : state.strips)
      if (s.template_ == routes->template_id) strips.push_back(s.id);
    run = [strips](const MixerState& s) -> Attempt {
      auto made = apply_routes(s, strips);
      // Routes are refused one by one, so this attempt always has a result and the refusals serve
      // as its notices.
      return std::pair{std::move(made.batch), std::move(made.refusals)};
    };
  } else if (const auto* one = std::get_if<cmd::ApplyStripRoutes>(&command)) {
    run = [id = one->strip](const MixerState& s) -> Attempt {
      auto made = auto_routes_out(s, id);
      return std::pair{std::move(made.batch), std::move(made.refusals)};
    };
  } else {
    return std::nullopt;
  }
  if (auto real = run(state)) {
    fix.texts = std::move(real->second);
  } else {
    // When the whole command is refused, the refusal is the only text.
    fix.texts = {std::move(real.error())};
  }
  MixerState open = state;
  // The main budget and each delay group's budget are set to 10000 ms, so the delta can be worked
  // out without the real limits. An attempt refused even now has another cause, and no fix is
  // given.
  open.budget = BudgetMs{10000.0f};
  for (auto& g : open.groups) g.budget = BudgetMs{10000.0f};
  const auto unlimited = run(open);
  if (!unlimited) return std::nullopt;
  // The delta comes from the opened state but is applied to a copy with the real budgets, so the
  // fit is measured against those and not against the 10000 ms.
  MixerState after = state;
  apply(after, unlimited->first);
  fix.fit = fit_of(state, after);
  // Groups to raise or entries in past_max are enough to report; with neither, the command needs
  // no more than the state does now.
  if (fix.fit.raises.empty() && fix.fit.past_max.empty()) return std::nullopt;
  return fix;
}

}  // namespace proto
