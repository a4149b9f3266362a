#pragma once
// What one console rule makes of a command: a refusal text, nothing (the command changes
// nothing), or the one change to apply.

#include <optional>
#include <string>
#include <utility>

#include "src/proto/delta.hpp"
#include "src/serde/api.hpp"

namespace proto {

using RuleOutcome = serde::Result<std::optional<Delta>>;

namespace rule {
inline RuleOutcome refuse(std::string text) {
  return tl::unexpected(std::move(text));
}
inline RuleOutcome nothing() {
  return std::optional<Delta>{};
}
inline RuleOutcome change(Delta delta) {
  return std::optional<Delta>{std::move(delta)};
}
}  // namespace rule

// The most names that commands and repairs keep on solo buses and automix groups, in
// characters.
inline constexpr std::size_t kBusNameChars = 32;

}  // namespace proto
