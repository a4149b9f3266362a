#pragma once
// The engine status line: one process-wide text that the supervisor writes and the
// menu-bar helper shows.

#include <string>

namespace engine {

// Makes `text` the status line.
void set_state(std::string text);

// A copy of the status line, whole (never half of an old and half of a new text).
std::string state();

}  // namespace engine
