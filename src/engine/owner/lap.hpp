#pragma once
// Timing of the owner's turns: a stopwatch with named marks, and the short label of a request
// for these logs.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace engine {

class Lap {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  explicit Lap(Clock::time_point now = Clock::now()) : start_(now), last_(now) {}

  // Times the step since the previous mark (or the start).
  void mark(std::string_view label, Clock::time_point now = Clock::now());

  // Logs WARN "slow on the owner: {what}: {marks}" when the lap or the meter time reached
  // 50 ms; true when it logged.
  bool report(std::string_view what, Duration meter_time, Clock::time_point now = Clock::now());

  // The slow line's text and its total, or nothing when the lap was quick.
  struct Slow {
    std::string text;
    std::int64_t total_ms = 0;
    std::int64_t meters_ms = 0;
  };
  std::optional<Slow> slow(std::string_view what, Duration meter_time, Clock::time_point now) const;

  const std::vector<std::pair<std::string, Duration>>& marks() const { return marks_; }

 private:
  std::vector<std::pair<std::string, Duration>> marks_;
  Clock::time_point start_;
  Clock::time_point last_;
};

// A text sink that keeps at most 40 bytes; writing stops once it is full.
class Cap {
 public:
  static constexpr std::size_t kLimit = 40;
  // Appends what fits (whole characters); false once the sink holds 40 bytes or more.
  bool write(std::string_view piece);
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// A command's label: its variant name as written through a Cap, cut before the first
// "{", " " or "(".
std::string command_label(std::string_view debug_text);

}  // namespace engine
