/*
 * Turns PTP messages into a straight-line fit of how far master time runs ahead of local time.
 * Follower::feed picks whose messages count, pairs a Sync with its Follow_Up and hands one
 * local/master time pair to Servo::feed. That accepts the pair, holds it as an outlier or steps
 * the offset; accepted values go through push, which refits the line.
 */
#include "aoip/src/servo.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace aoip::servo {
namespace {

// Times from the network may be anything: wrap instead of overflowing.
std::int64_t wadd(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t wsub(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b));
}

}  // namespace

void Servo::push(std::int64_t t, double v) {
  // Once the ring is full this overwrites the oldest sample; the sums ignore order, so the wrap
  // needs no care.
  ring_[index_] = {t, v};
  index_ = (index_ + 1) % ring_len;
  count_ = std::min(count_ + 1, ring_len);
  // Differences from the newest time keep the sums small enough for doubles.
  double sd = 0, sv = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    sd += static_cast<double>(wsub(ring_[i].t, t));
    sv += ring_[i].v;
  }
  const double n = static_cast<double>(count_);
  const double md = sd / n, mv = sv / n;
  double sxy = 0, sxx = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const double dd = static_cast<double>(wsub(ring_[i].t, t)) - md;
    sxy += dd * (ring_[i].v - mv);
    sxx += dd * dd;
  }
  // Equal times leave sxx at 0: values 0 and 500 at one t give slope 0 and intercept 250.
  slope_ = sxx > 0 ? sxy / sxx : 0.0;
  ref_ = t;
  intercept_ = mv - md * slope_;
}

Fed Servo::feed(std::int64_t a, std::int64_t b) {
  if (count_ == 0) {
    // The first offset becomes the origin, which keeps later values small: local 100 with master
    // 1000 sets 900, and master 1500 at local 100 then reads 500.
    base_ = wsub(b, a);
    push(a, 0.0);
    return {0, 0.0};
  }
  const double e = static_cast<double>(wsub(wsub(b, a), base_));
  if (count_ < 8) {
    push(a, e);
    return {0, 0.0};
  }
  const double r = e - line(a);
  if (std::fabs(r) <= outlier_ns) {
    run_ = 0;
    push(a, e);
    return {0, r};
  }
  // Compared with the first held sample, not the latest, so a drifting series cannot chain
  // together. run_ is 1 or 2 here, which stays inside held_.
  if (run_ > 0 && std::fabs(r - held_[0].v) <= outlier_ns) {
    held_[run_] = {a, r};
    ++run_;
    if (run_ == 2) return {1, r};
    const double step =
        std::round((held_[0].v + held_[1].v + held_[2].v) / 3.0);  // half away from zero
    base_ = wadd(base_, static_cast<std::int64_t>(step));
    run_ = 0;
    // Residuals are relative to the line, ring values to base_. With base_ moved, each held sample
    // enters at the line plus its residual less the step.
    for (const auto& h : held_) push(h.t, h.v + line(h.t) - step);
    ++steps_;
    return {2, step};
  }
  held_[0] = {a, r};
  run_ = 1;
  return {1, r};
}

bool Follower::silent(std::uint64_t now) const {
  const std::uint64_t since = now > last_sync_ ? now - last_sync_ : 0;
  const std::uint64_t limit = interval_ > std::numeric_limits<std::uint64_t>::max() / 3
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : 3 * interval_;
  return since > limit;
}

Fed Follower::feed(const ptp::Msg& m, std::uint64_t a) {
  if (m.domain != domain_ || (m.kind != ptp::sync && m.kind != ptp::follow_up)) return {};
  if (m.kind == ptp::sync) {
    bool adopt = false;
    if (!master_) {
      adopt = true;
    } else if (m.clock == master_->clock) {
      if (m.version == master_->version && m.port == master_->port) {
        // the master's own Sync
      } else if (m.version > master_->version) {
        adopt = true;
      } else if (silent(a)) {
        adopt = true;
      } else {
        ++ignored_;
        return {};
      }
    } else if (silent(a)) {
      adopt = true;
    } else {
      ++ignored_;
      return {};
    }
    if (adopt) {
      master_ = Master{m.clock, m.port, m.version};
      // Halves kept from the former master could match the new one's sequence numbers.
      pending_sync_.reset();
      pending_follow_.reset();
    }
    last_sync_ = a;
    // Bounds the interval to 7,812,500 ns up to 64 s, and with it the wait before another master
    // may take over; -3 gives 125,000,000 ns.
    const int l = std::clamp<int>(m.log_interval, -7, 6);
    interval_ = static_cast<std::uint64_t>(std::ldexp(1e9, l));
    if (m.two_step) {
      auto f = pending_follow_;
      pending_follow_.reset();
      if (f && f->seq == m.seq)
        return servo_.feed(static_cast<std::int64_t>(a), wadd(f->master, m.correction));
      pending_sync_ = PendingSync{a, m.seq, m.correction};
      return {};
    }
    pending_sync_.reset();
    if (!m.has_time) return {};
    return servo_.feed(static_cast<std::int64_t>(a),
                       wadd(static_cast<std::int64_t>(m.time), m.correction));
  }
  // A Follow_Up neither adopts a master nor refreshes last_sync_.
  if (!master_ || m.clock != master_->clock || m.port != master_->port ||
      m.version != master_->version || !m.has_time)
    return {};
  const std::int64_t t = wadd(static_cast<std::int64_t>(m.time), m.correction);
  if (pending_sync_ && pending_sync_->seq == m.seq) {
    const auto s = *pending_sync_;
    pending_sync_.reset();
    return servo_.feed(static_cast<std::int64_t>(s.local), wadd(t, s.correction));
  }
  pending_follow_ = PendingFollow{m.seq, t};
  return {};
}

State state(const Follower& f, std::uint64_t now) {
  // The first eight samples are taken unchecked, so until then nothing is reported, not even the
  // master.
  if (f.servo().count() < 8) return {};
  State s;
  s.ppm = static_cast<float>(f.servo().slope() * 1e6);
  s.ptp = 1;
  if (const auto& m = f.master()) {
    s.master = ptp::clock_number(m->clock);
    if (f.silent(now)) s.ptp = 2;
  }
  return s;
}

}  // namespace aoip::servo
