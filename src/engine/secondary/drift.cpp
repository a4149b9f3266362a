/*
 * Measures how fast a follower's clock runs against the ring's and, when steering, computes the
 * resampler correction that holds the fill at its target. update() smooths the fill, gathers sums
 * for a slope, runs the control loop and returns true when a re-centre is needed; restart() is for
 * use once that has happened. lock_of() derives the lock state from what they leave behind.
 */
#include "src/engine/secondary/drift.hpp"

#include <algorithm>
#include <cmath>

namespace engine::secondary {
inline namespace rings {

namespace {
constexpr std::uint64_t kSecond = 1'000'000'000;
}

bool Drift::update(std::uint64_t now, bool paused, double fill, double target) noexcept {
  double dt = 0.0;
  if (last_ns) {
    const double gap = static_cast<double>(now > *last_ns ? now - *last_ns : 0) * 1e-9;
    // The correction set at the last update has run the resampler since.
    steered += rate * correction * gap;
    // Limits one sample's weight in the average to 0.1, so a long gap does not make it jump.
    dt = std::min(gap, 0.1);
  } else {
    settle_until = now + 20 * kSecond;
  }
  last_ns = now;
  if (paused) return false;
  avg = avg ? *avg + dt * (fill - *avg) : fill;
  if (hist_n == 0) {
    steered = 0.0;
    hist_t[0] = now;
    hist_sums[0] = {};
    hist_n = 1;
  } else if (now >= hist_t[hist_n - 1] + kSecond) {
    if (hist_n == kHistory) {
      std::copy(hist_t.begin() + 1, hist_t.end(), hist_t.begin());
      std::copy(hist_sums.begin() + 1, hist_sums.end(), hist_sums.begin());
      --hist_n;
    }
    hist_t[hist_n] = now;
    hist_sums[hist_n] = {};
    ++hist_n;
  }
  {
    Sums& e = hist_sums[hist_n - 1];
    const double t = static_cast<double>(now - hist_t[hist_n - 1]) * 1e-9;
    // The fill without the corrections made so far: its slope shows the raw drift even while
    // steering holds the fill still.
    const double q = fill - steered;
    e.n += 1.0;
    e.t += t;
    e.q += q;
    e.tt += t * t;
    e.tq += t * q;
  }
  err = *avg - target;
  if (now < start_at) return false;
  const bool steer = steering();
  double threshold = 8.0;
  if (steer) {
    const double a = std::fabs(err);
    double t = 30.0;
    // Hysteresis: an error of 5 selects 5 s, 3 keeps it, 0.9 returns to 30 s, and a rise back to 3
    // stays at 30 s.
    if (a > 4.0 || now < settle_until) {
      fast = true;
      t = 5.0;
    } else if (fast) {
      fast = a > 1.0;
      t = fast ? 5.0 : 30.0;
    }
    const double u = 2.0 / (t * rate);
    // Shifts the integral so that a change of gain leaves `integ - err * u` as it was and the
    // pitch does not jump.
    integ += err * (u - gain);
    gain = u;
    // The integral may move by at most 200 ppm per second.
    const double step = std::clamp(dt * err / (t * t * rate), -0.0002 * dt, 0.0002 * dt);
    integ = std::clamp(integ - step, -kLimit, kLimit);
    correction = std::clamp(integ - err * u, -kLimit, kLimit);
    if (std::fabs(correction) >= kLimit) {
      if (!railed_since) railed_since = now;
    } else {
      railed_since.reset();
      if (a <= 1.0) held = integ;
    }
    threshold = target;
  } else {
    correction = 0.0;
  }
  if (std::fabs(err) > threshold) {
    if (!over_since) {
      over_since = now;
      return false;
    }
    // The error must stay over the threshold for 2 s without a break.
    if (now - *over_since < 2 * kSecond) return false;
    if (!steer && last_slip && now - *last_slip < 600 * kSecond) drifted = true;
    last_slip = now;
    slip_times[0] = slip_times[1];
    slip_times[1] = slip_times[2];
    slip_times[2] = now;
    over_since.reset();
    return true;
  }
  over_since.reset();
  return false;
}

double Drift::ppm() const noexcept {
  if (hist_n < kShown) return remembered_ppm.value_or(0.0);
  // Least squares over every sample held, each entry's sums moved to the oldest entry's start.
  double n = 0, st = 0, sq = 0, stt = 0, stq = 0;
  for (std::size_t i = 0; i < hist_n; ++i) {
    const Sums& e = hist_sums[i];
    // Moving an entry by `o` turns each t into t + o, which the sums allow without the samples.
    const double o = static_cast<double>(hist_t[i] - hist_t[0]) * 1e-9;
    n += e.n;
    st += e.t + e.n * o;
    sq += e.q;
    stt += e.tt + 2.0 * o * e.t + e.n * o * o;
    stq += e.tq + o * e.q;
  }
  const double sxx = stt - st * st / n;
  const double slope = sxx > 0.0 ? (stq - st * sq / n) / sxx : 0.0;
  // A slope of 4.8 frames per second at 48 kHz is 100 ppm.
  return ppm_sign * slope / rate * 1e6;
}

void Drift::restart(std::uint64_t now) noexcept {
  // Must run before `hist_n` is cleared, since ppm() reads the history.
  if (hist_n >= kShown) remembered_ppm = ppm();
  avg.reset();
  over_since.reset();
  hist_n = 0;
  if (railed_since) {
    railed_since.reset();
    // An integral from a railed loop is no use; go back to the last one held with the error within
    // 1 frame.
    integ = held;
  }
  correction = integ;
  settle_until = now + 20 * kSecond;
  start_at = now + kSecond;
}

Lock lock_of(const Drift& d, std::uint64_t now) noexcept {
  const bool steer = d.steering();
  // Index 0 is the third-last slip, so this means three slips within 30 s.
  if (steer && d.slip_times[0] != 0 && now - d.slip_times[0] < 30 * kSecond) return Lock::Unlockable;
  if (d.railed_since && now - *d.railed_since > 9'999'999'999ULL) return Lock::Unlockable;
  if (d.locked) {
    if (d.drifted || d.over_since || (d.last_slip && now - *d.last_slip < 10 * kSecond))
      return Lock::Slipping;
  }
  if (now < d.start_at || (steer && now < d.settle_until)) return Lock::Locking;
  return std::fabs(d.err) <= (steer ? 2.0 : 8.0) ? Lock::Locked : Lock::Locking;
}

void publish(Link& link, const Drift& d, std::uint64_t now) noexcept {
  link.ppm.store(static_cast<float>(d.ppm()), std::memory_order_relaxed);
  link.lock.store(static_cast<std::uint8_t>(lock_of(d, now)), std::memory_order_relaxed);
  link.drifted.store(d.drifted ? 1 : 0, std::memory_order_relaxed);
}

}  // namespace rings
}  // namespace engine::secondary
