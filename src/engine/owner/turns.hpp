#pragma once
// How the owner chooses the work of one turn: the inbox, the 500 ms tick or the 33 ms meter
// tick, polled in a rotating order that starts at a random index each turn.

#include <array>
#include <chrono>
#include <optional>

namespace engine {

enum class Source { Inbox = 0, Tick = 1, Meter = 2 };

// The first ready source from `start` on, wrapping around.
std::optional<Source> pick(const std::array<bool, 3>& ready, unsigned start);

// A periodic deadline whose first tick is due at once.
class Periodic {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Missed {
    Delay,  // a late tick delays the following ones by a whole period
    Skip,   // missed ticks are skipped: the next one falls on the start's grid
  };
  Periodic(Clock::time_point start, Clock::duration period, Missed missed)
      : start_(start), period_(period), next_(start), missed_(missed) {}

  bool due(Clock::time_point now) const { return now >= next_; }
  Clock::time_point next() const { return next_; }
  // The tick due now was taken at `now`.
  void taken(Clock::time_point now);

 private:
  Clock::time_point start_;
  Clock::duration period_;
  Clock::time_point next_;
  Missed missed_;
};

}  // namespace engine
