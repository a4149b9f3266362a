#pragma once
// The drift estimator of one follower direction: smooths the ring fill, steers a small ratio
// correction so the fill stays at its target, declares slips, and keeps enough history to
// publish the follower's drift and lock on its link. Touched only by its direction's callback.

#include <array>
#include <cstdint>
#include <optional>

#include "src/engine/secondary/ring.hpp"

namespace engine::secondary {
inline namespace rings {

struct Drift {
  static constexpr double kLimit = 0.002;
  static constexpr std::size_t kHistory = 11;
  // Entries (about one per second) before a figure is shown: a shorter span cannot tell a few
  // ppm from the arrival jitter of the follower's blocks.
  static constexpr std::size_t kShown = 10;

  // One second of fill samples, as sums around the entry's own start: the drift is their
  // least-squares slope, which the jitter of single samples hardly moves.
  struct Sums {
    double n = 0, t = 0, q = 0, tt = 0, tq = 0;  // t in s from the entry's start, q in frames
  };

  Drift(double clock_rate, double sign, bool locked_clock)
      : rate(clock_rate), ppm_sign(sign), gain(2.0 / (5.0 * clock_rate)), locked(locked_clock) {}

  // One step per follower callback; true when a slip was declared (the caller re-centres).
  bool update(std::uint64_t now, bool paused, double fill, double target) noexcept;
  // The drift in ppm the history shows: 0 (or the figure remembered across a re-centre) until
  // the history holds kShown entries, then the slope of the fill the correction did not make.
  double ppm() const noexcept;
  // Starts again around a new fill after the ring re-centred.
  void restart(std::uint64_t now) noexcept;
  bool steering() const noexcept { return !locked || drifted; }

  std::optional<double> avg;
  std::optional<std::uint64_t> last_ns;
  std::optional<std::uint64_t> over_since;
  std::optional<std::uint64_t> last_slip;
  std::optional<std::uint64_t> railed_since;
  std::optional<double> remembered_ppm;
  double rate;
  double ppm_sign;
  double err = 0.0;
  double integ = 0.0;
  double held = 0.0;
  double gain;
  double correction = 0.0;
  std::uint64_t settle_until = 0;
  std::uint64_t start_at = 0;
  std::array<std::uint64_t, 3> slip_times{};
  std::array<std::uint64_t, kHistory> hist_t{};
  std::array<Sums, kHistory> hist_sums{};
  std::size_t hist_n = 0;
  // Frames the correction has added to the fill since the history began: taken out of every
  // sample so that the history sees the follower's clock alone, not the loop's own steering.
  double steered = 0.0;
  bool locked;
  bool drifted = false;
  bool fast = true;
};

// Writes ppm, lock and drifted from the estimator.
void publish(Link& link, const Drift& d, std::uint64_t now) noexcept;
Lock lock_of(const Drift& d, std::uint64_t now) noexcept;

}  // namespace rings
}  // namespace engine::secondary
