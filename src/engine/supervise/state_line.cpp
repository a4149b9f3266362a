/*
 * Keeps one string behind a mutex, so that a writer and readers on different threads exchange
 * whole texts.
 */
#include "src/engine/supervise/state_line.hpp"

#include <mutex>

namespace engine {

namespace {

std::mutex state_mutex;
std::string state_text;

}  // namespace

void set_state(std::string text) {
  std::lock_guard lock(state_mutex);
  state_text = std::move(text);
}

std::string state() {
  std::lock_guard lock(state_mutex);
  return state_text;
}

}  // namespace engine
