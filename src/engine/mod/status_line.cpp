/*
 * Guards one string with a mutex, so that readers on other threads get a whole copy of the text.
 */
#include "src/engine/mod/status_line.hpp"

#include <mutex>

namespace engine {

namespace {
std::mutex line_mutex;
std::string line;
}  // namespace

void set_state(std::string text) {
  std::lock_guard lock(line_mutex);
  line = std::move(text);
}

std::string state_line() {
  std::lock_guard lock(line_mutex);
  return line;
}

}  // namespace engine
