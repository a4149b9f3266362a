/*
 * Decides which tick a network endpoint handles at each wake and when, keeping frame positions
 * tied to PTP master time. With fewer than eight samples in the line, wake() hands out free-run
 * steps; after that it locks, and each later call returns the same tick once due, until next()
 * moves the grid on. next() steps by one period and drops the lock if master time disagrees, so
 * the following wake() computes the position afresh.
 */
#include "src/engine/net/grid.hpp"

#include <cmath>
#include <limits>

#include "src/proto/records/devices/rate.hpp"

namespace engine::net {
namespace {

// Nanoseconds times rate outgrows 64 bits: 10^18 ns × 48000 is 4.8 × 10^22.
__extension__ using u128 = unsigned __int128;
__extension__ using i128 = __int128;

constexpr std::uint64_t kSec = 1'000'000'000;
constexpr std::uint64_t kAgree = 500'000;  // ns the grid may drift from master time

std::uint64_t saturate(i128 v) {
  if (v < 0) return 0;
  if (v > static_cast<i128>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// The line's offset at local time t: base + round(intercept + slope × (t − ref)).
i128 offset(const aoip::servo::Servo& s, std::uint64_t t) {
  return static_cast<i128>(s.base()) +
         static_cast<i128>(std::llround(s.line(static_cast<std::int64_t>(t))));
}

}  // namespace

Grid::Grid(const GridSizes& sizes, std::uint64_t now)
    : sz_(sizes),
      period_(std::uint64_t{sizes.block} * kSec / proto::rate_or_one(sizes.rate)),
      free_next_(now) {
  sz_.rate = proto::rate_or_one(sz_.rate);
  if (sz_.tick == 0) sz_.tick = 1;
}

std::int64_t Grid::master_ns(const aoip::servo::Servo& line, std::uint64_t t) {
  return static_cast<std::int64_t>(static_cast<i128>(t) + offset(line, t));
}

Grid::Step Grid::wake(std::uint64_t now, const aoip::servo::Servo& line,
                      std::optional<std::uint32_t> align) {
  Step st;
  // The second pass lets a clock that has just dropped its lock re-lock or free-run within the
  // same wake.
  for (int pass = 0; pass < 2; ++pass) {
    if (locked_) {
      if (now < next_due_) return st;
      st.kind = Kind::Tick;
      st.pos = next_pos_;
      st.lateness = now - next_due_;
      // The clock side re-locks instead of catching up more than four periods.
      if (sz_.clock && st.lateness > 4 * period_) {
        locked_ = false;
        st = Step{};
        continue;
      }
      return st;
    }
    if (line.count() < 8) {
      if (now < free_next_) return st;
      // Bounds the catch-up: ten periods late, the first step jumps to three periods before now,
      // so five steps run in all.
      const std::uint64_t floor = now > 4 * period_ ? now - 4 * period_ : 0;
      free_next_ = std::max(free_next_, floor) + period_;
      st.kind = Kind::FreeRun;
      return st;
    }
    // Lock from master time now.
    const std::uint64_t v = saturate(static_cast<i128>(now) + offset(line, now));
    const std::uint64_t w = static_cast<std::uint64_t>(static_cast<u128>(v) * sz_.rate / kSec);
    const std::uint64_t behind = std::uint64_t{sz_.latency} + sz_.block - sz_.tick;
    const std::uint64_t b = w > behind ? w - behind : 0;
    std::uint64_t n = 0;
    if (align) {
      // The signed 32-bit difference extends the wrapping timestamp to the 64-bit value nearest w;
      // 2^32 is no multiple of 48, so raw bits would shift the phase after a wrap.
      const auto d = static_cast<std::int32_t>(*align - static_cast<std::uint32_t>(w));
      n = w + static_cast<std::uint64_t>(static_cast<std::int64_t>(d));
    }
    const std::uint64_t t = sz_.tick;
    // First position at or after b congruent to n: with w = 1000, behind = 72, tick 48 and no
    // alignment, b = 928 gives 960, due at frame 1032.
    const std::uint64_t pos = b + ((n % t) + t - (b % t)) % t;
    const i128 master_due = static_cast<i128>(static_cast<u128>(pos + behind) * kSec / sz_.rate);
    const std::uint64_t due = saturate(static_cast<i128>(now) + master_due - static_cast<i128>(v));
    if (started_) {
      ++relocks_;
      st.relocked = true;
    }
    started_ = true;
    st.locked_now = true;
    locked_ = true;
    next_pos_ = pos;
    next_due_ = due;
    // Still Idle here, yet locked_now and relocked are already set for the caller.
    if (now < due) return st;
    st.kind = Kind::Tick;
    st.pos = pos;
    st.lateness = now - due;
    return st;
  }
  return st;
}

void Grid::next(std::uint64_t pos, const aoip::servo::Servo& line) {
  const std::uint64_t t = next_due_ + period_;
  std::uint64_t h = t;
  if (line.count() >= 8) {
    // Equals the next position plus the `behind` of wake(), so both give one schedule.
    const std::uint64_t at = pos + 2 * std::uint64_t{sz_.block} - sz_.tick + sz_.latency;
    const i128 instant = static_cast<i128>(static_cast<u128>(at) * kSec / sz_.rate);
    h = saturate(instant - offset(line, t));
  }
  // Becomes the deadline if the lock drops below.
  free_next_ = t;
  const std::uint64_t gap = h > t ? h - t : t - h;
  locked_ = gap <= kAgree;
  next_pos_ = pos + sz_.block;
  next_due_ = h;
}

}  // namespace engine::net
