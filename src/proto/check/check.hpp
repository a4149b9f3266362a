#pragma once
// Judging a command against a state: one refusal text, nothing, or one delta. The engine
// owner applies what it returns to the live state; every client runs the same code on its
// mirror before it sends a command, and the budget and fix trials run it on copies.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "src/proto/records/sessions/state.hpp"
#include "src/proto/rules/routing_rule.hpp"
#include "src/proto/wire/command.hpp"
#include "src/proto/wire/delta.hpp"

namespace proto {

// The answer to one command. Default-constructed it is "nothing": the command is valid but
// changes no state, or the engine carries it out outside the state.
class Outcome {
 public:
  Outcome() = default;
  // In-place construction: the variant's converting constructor would weigh every
  // alternative of Delta against each argument type.
  Outcome(Delta delta) : value_(std::in_place_index<2>, std::move(delta)) {}  // NOLINT
  template <class D>
  requires std::constructible_from<Delta, D> &&
      (!std::same_as<std::remove_cvref_t<D>, Delta>)Outcome(D delta)
      : value_(std::in_place_index<2>, std::move(delta)) {}  // NOLINT

  static Outcome refuse(std::string text) {
    Outcome o;
    o.value_ = Refusal{std::move(text)};
    return o;
  }

  bool nothing() const { return std::holds_alternative<std::monostate>(value_); }
  bool refused() const { return std::holds_alternative<Refusal>(value_); }
  bool has_delta() const { return std::holds_alternative<Delta>(value_); }

  const std::string& refusal() const { return std::get<Refusal>(value_).text; }
  const Delta& delta() const { return std::get<Delta>(value_); }
  Delta& delta() { return std::get<Delta>(value_); }
  // The refusal text, or none.
  std::optional<std::string> refusal_text() const {
    if (!refused()) return std::nullopt;
    return refusal();
  }

 private:
  struct Refusal {
    std::string text;
  };
  std::variant<std::monostate, Refusal, Delta> value_;
};

inline Outcome refuse(std::string text) {
  return Outcome::refuse(std::move(text));
}

// What a console rule made of a command, as a command's outcome.
Outcome outcome_of(RuleOutcome rule);

// The one entry: the command's arm between the gang join of an edited strip, the delay
// group budget check and the fan-out of shared stages. Never changes the state.
Outcome delta_for(const MixerState& state, const Command& command);

// The command's arm alone, without the wrapping steps.
Outcome delta_unchecked(const MixerState& state, const Command& command);

// Where a Part logs: the engine hands in its logger, clients theirs or nothing.
using LogSink = std::function<void(std::string_view)>;

// delta_for behind a fault guard: a fault inside command checking becomes the refusal
// "it panicked" and is logged; the state is only ever read.
Outcome guarded_delta_for(const MixerState& state, const Command& command, const LogSink& log = {});

// Checks the command and applies its delta. A fault anywhere leaves the state exactly as it
// was and answers "it panicked": the delta is written in place with undo records of what it
// touches, rewound on a fault.
Outcome run_command(MixerState& state, const Command& command, const LogSink& log = {});

// The two checks every arm that adds strips makes first: the strip count, then the ids.
std::optional<std::string> add_strip_refusal(const MixerState& state);

}  // namespace proto
