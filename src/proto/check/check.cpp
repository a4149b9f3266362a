// The command entry: the arm of each command between the gang join, the budget check and
// the fan-out of shared stages, and the guarded runs the engine uses.

#include "src/proto/check/check.hpp"

#include <exception>

#include "src/proto/apply/undo.hpp"
#include "src/proto/check/budget_check.hpp"
#include "src/proto/check/check_arms.hpp"
#include "src/proto/check/state_ops.hpp"
#include "src/proto/records/limits.hpp"
#include "src/proto/rules/gang.hpp"

namespace proto {

// Unwraps two layers: an error becomes the refusal, an empty value means nothing to do, and what
// is left is passed on as the result.
Outcome outcome_of(RuleOutcome rule) {
  if (!rule) return refuse(std::move(rule.error()));
  if (!*rule) return {};
  return std::move(**rule);
}

namespace {

// The edited strip inside a SetStrip's delta: the delta itself, or the first Strip of a
// batch with that id.
const Strip* strip_in(const Delta& delta, StripId id) {
  // A lone strip delta is taken without comparing ids. The pointer returned points into `delta`
  // and is good only while that is neither moved nor destroyed.
  if (const auto* d = std::get_if<delta::Strip>(&delta)) return &d->strip;
  if (const auto* b = std::get_if<delta::Batch>(&delta))
    for (const auto& e : b->list)
      if (const auto* d = std::get_if<delta::Strip>(&e); d && d->strip.id == id) return &d->strip;
  return nullptr;
}

Outcome fan_out(const MixerState& state, StripId id, Delta delta) {
  const Strip* after = strip_in(delta, id);
  const Strip* before = find_strip(state.strips, id);
  if (!after || !before) return delta;
  // Must run before the moves below, because `after` points into `delta`.
  std::vector<Delta> fan = fan_stages(state, *before, *after);
  if (fan.empty()) return delta;
  delta::Batch batch;
  if (auto* b = std::get_if<delta::Batch>(&delta)) {
    // An existing batch is extended rather than nested, and its entries stay ahead of the fanned
    // ones.
    batch.list = std::move(b->list);
  } else {
    batch.list.push_back(std::move(delta));
  }
  for (auto& d : fan) batch.list.push_back(std::move(d));
  return batch;
}

void say(const LogSink& log, std::string_view what, const std::exception_ptr& fault) {
  // Calling an empty std::function would throw, and this runs inside catch handlers.
  if (!log) return;
  std::string text(what);
  try {
    std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    text += e.what();
  } catch (...) {
    text += "unknown fault";
  }
  log(text);
}

}  // namespace

// Overload resolution picks the arm for each command type, so a command type without an arm fails
// to compile.
Outcome delta_unchecked(const MixerState& state, const Command& command) {
  return std::visit([&](const auto& c) { return arm(state, c); },
                    static_cast<const Command::variant&>(command));
}

Outcome delta_for(const MixerState& state, const Command& command) {
  const Command* cmd = &command;
  // Declared out here because `cmd` may point to it until the end of the function.
  Command joined;
  if (const auto* set = std::get_if<cmd::SetStrip>(&command)) {
    // An unknown strip skips the join and is left for the command's arm to answer.
    if (const Strip* current = find_strip(state.strips, set->strip.id)) {
      auto join = joined_in(state, set->strip, current->groups);
      if (!join) return refuse(std::move(join.error()));
      if (*join) {
        joined = cmd::SetStrip{std::move(**join)};
        cmd = &joined;
      }
    }
  }
  Outcome out = delta_unchecked(state, *cmd);
  if (!out.has_delta()) return out;
  // Judges the joined command and its delta before the fan-out adds to it. A refusal here drops
  // the delta whole.
  if (auto bad = budget_check(state, *cmd, out.delta())) return refuse(std::move(*bad));
  const auto* set = std::get_if<cmd::SetStrip>(cmd);
  if (!set) return out;
  return fan_out(state, set->strip.id, std::move(out.delta()));
}

Outcome guarded_delta_for(const MixerState& state, const Command& command, const LogSink& log) {
  try {
    return delta_for(state, command);
  } catch (...) {
    say(log, "command check failed: ", std::current_exception());
    return refuse("it panicked");
  }
}

// Checking finishes before anything is written, so a refused command never touches the state. On
// success the returned outcome still holds the delta that was applied.
Outcome run_command(MixerState& state, const Command& command, const LogSink& log) {
  Outcome out = guarded_delta_for(state, command, log);
  if (!out.has_delta()) return out;
  try {
    // Written in place with undo records: a command costs what it changes, not the session.
    undo::apply_or_rewind(state, out.delta());
  } catch (...) {
    say(log, "applying a delta failed: ", std::current_exception());
    return refuse("it panicked");
  }
  return out;
}

std::optional<std::string> add_strip_refusal(const MixerState& state) {
  // The count comes first, so a full console gets this text even when the ids have run out too.
  if (state.strips.size() >= kMaxStrips)
    return "The console is full: " + std::to_string(kMaxStrips) + " strips";
  // Ids from the base upwards are reserved, so a next id equal to the base is already refused.
  if (state.next_id >= kReservedStripIdBase) return "no more strip ids in this session";
  return std::nullopt;
}

}  // namespace proto
