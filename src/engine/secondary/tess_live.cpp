/*
 * Passes notices, the heard cue and cue presses between threads, each under its own mutex. Notices
 * and presses are handed over by swapping the list for an empty one, so an entry is taken once;
 * the cue is copied and stays until replaced.
 */
#include "src/engine/secondary/tess_live.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>

namespace engine::tess {

void Live::notice(std::string text) {
  {
    std::lock_guard l(notices_mu_);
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
  // Raised after the cue is stored, so a thread that sees the flag reads this cue or a newer one.
  cue_changed_.store(true);
}

std::optional<HeardCue> Live::cue() const {
  std::lock_guard l(cue_mu_);
  return cue_;
}

std::optional<std::uint8_t> Live::press(std::uint8_t action,
                                        std::chrono::steady_clock::time_point at) {
  constexpr std::uint8_t kStop = 2, kStopAll = 3;
  std::lock_guard l(asks_mu_);
  if (action == kStopAll) asks_.clear();
  if (asks_.size() < kPresses) {
    asks_.push_back({action, at});
    return std::nullopt;
  }
  // With 16 presses queued, a Next is refused and returned. A Stop evicts the first Play, Next or
  // Previous and joins the end, so the queue stays at 16.
  if (action != kStop) return action;
  // A Stop always gets through: it takes the place of the oldest press it may displace.
  auto it = std::find_if(asks_.begin(), asks_.end(),
                         [](const Press& p) { return p.action != kStop && p.action != kStopAll; });
  if (it == asks_.end()) return action;
  const std::uint8_t dropped = it->action;
  asks_.erase(it);
  asks_.push_back({action, at});
  return dropped;
}

bool Live::control_on() const {
  if (!dev_) return false;
  std::lock_guard l(dev_->reply_mu);
  return dev_->reply.has_value();
}

std::vector<Press> Live::take_presses() {
  std::lock_guard l(asks_mu_);
  return std::exchange(asks_, {});
}

}  // namespace engine::tess
