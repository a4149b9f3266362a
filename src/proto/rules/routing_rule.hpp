#pragma once
// What one console rule makes of a command: a refusal text, nothing (the command changes
// nothing), or the one change to apply.

#include <optional>
#include <string>

#include "src/proto/wire/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

using RuleOutcome = serde::Result<std::optional<Delta>>;

// Defined out of line: converting into this expected-of-optional-of-variant costs every
// including file seconds of overload resolution.
namespace rule {
RuleOutcome refuse(std::string text);
RuleOutcome nothing();
RuleOutcome change(Delta delta);
}  // namespace rule

}  // namespace proto
