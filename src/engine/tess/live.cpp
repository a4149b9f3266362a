/*
 * Hands notices, the heard cue and presses between threads, each under its own mutex; the take
 * methods empty their list as they return it.
 */
#include "src/engine/tess/live.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace engine::tess {

void Live::notice(std::string text) {
  {
    std::lock_guard l(notices_mu_);
    // A repeat is dropped until take_notices empties the list; after that the same text is logged
    // again.
    if (std::find(notices_.begin(), notices_.end(), text) != notices_.end()) return;
    notices_.push_back(text);
  }
  spdlog::warn("{}", text);
}

std::vector<std::string> Live::take_notices() {
  std::lock_guard l(notices_mu_);
  return std::exchange(notices_, {});
}

void Live::set_cue(std::optional<HeardCue> cue) {
  {
    std::lock_guard l(cue_mu_);
    cue_ = std::move(cue);
  }
  // Set after the cue is stored, so whoever sees the flag finds this cue or a newer one.
  cue_changed_.store(true);
}

std::optional<HeardCue> Live::cue() const {
  std::lock_guard l(cue_mu_);
  return cue_;
}

void Live::press(std::uint8_t action, std::chrono::steady_clock::time_point at) {
  std::lock_guard l(asks_mu_);
  asks_.push_back({action, at});
}

std::vector<Press> Live::take_presses() {
  std::lock_guard l(asks_mu_);
  return std::exchange(asks_, {});
}

}  // namespace engine::tess
