#pragma once
// The engine status line: one process-wide text that the supervisor writes and the menu-bar
// helper shows.

#include <string>

namespace engine {

void set_state(std::string text);
std::string state_line();

}  // namespace engine
