/*
 * Builds the three outcomes a rule can give; a success holding an empty optional means no change.
 */
#include "src/proto/rules/routing_rule.hpp"

#include <utility>

namespace proto::rule {

RuleOutcome refuse(std::string text) {
  return tl::unexpected(std::move(text));
}

RuleOutcome nothing() {
  return std::optional<Delta>{};
}

RuleOutcome change(Delta delta) {
  return std::optional<Delta>{std::move(delta)};
}

}  // namespace proto::rule
