/*
 * Picks the next ready source in rotation and moves periodic deadlines on once taken.
 */
#include "src/engine/owner/turns.hpp"

namespace engine {

std::optional<Source> pick(const std::array<bool, 3>& ready, unsigned start) {
  for (unsigned i = 0; i < 3; ++i) {
    const unsigned at = (start + i) % 3;
    if (ready[at]) return static_cast<Source>(at);
  }
  return std::nullopt;
}

void Periodic::taken(Clock::time_point now) {
  if (missed_ == Missed::Delay) {
    next_ = now > next_ ? now + period_ : next_ + period_;
    return;
  }
  const auto periods = (now - start_) / period_;
  // With period 33, a take 70 after start_ gives periods 2 and next_ at 99.
  next_ = start_ + (periods + 1) * period_;
}

}  // namespace engine
