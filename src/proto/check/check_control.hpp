#pragma once
// Whether one control binding may stand in the state.

#include <optional>
#include <span>
#include <string>

#include "src/proto/records/routing/control.hpp"
#include "src/proto/records/strip/strip.hpp"

namespace proto {

// The refusal for a binding of the wrong kind of control, of a stage, slot or parameter
// that does not exist, or of a strip it cannot act on; none when it may be bound.
std::optional<std::string> control_refusal(std::span<const Strip> strips, const Control& control);

}  // namespace proto
