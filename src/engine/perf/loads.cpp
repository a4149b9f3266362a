/*
 * Decides when a load window opens and closes, and keeps recent glitch totals to compare it with.
 * A window opens when the device unmutes or on a request, and each step adds muted and held time
 * until it has been calm for 2 s or reaches the 30 s cap. Steps must come in time order, as each
 * one measures from the last.
 */
#include "src/engine/perf/loads.hpp"

#include <fmt/format.h>

namespace engine::perf {

Kinds kinds_of(const proto::Counters& c) {
  Kinds k;
  k.over_period = c.engine.over_period.n;
  k.late_chunks = c.strips.late.n;
  k.filed_quietly = c.loading.events;
  for (const auto& d : c.devices) {
    k.overloads += d.overloads.n;
    k.underruns += d.underruns.n;
    k.slips += d.slips.n;
    if (d.net) {
      k.concealed += d.net->concealed.n;
      k.net_late += d.net->late.n;
    }
  }
  return k;
}

Kinds minus(const Kinds& a, const Kinds& b) {
  // The totals are unsigned, so 3 minus 5 would wrap to a huge number; it gives 0 here.
  const auto d = [](std::uint64_t x, std::uint64_t y) { return x > y ? x - y : 0; };
  return {d(a.over_period, b.over_period), d(a.overloads, b.overloads),
          d(a.underruns, b.underruns),     d(a.slips, b.slips),
          d(a.late_chunks, b.late_chunks), d(a.concealed, b.concealed),
          d(a.net_late, b.net_late),       d(a.filed_quietly, b.filed_quietly)};
}

std::string describe(const Kinds& k) {
  return fmt::format(
      "over_period={} overloads={} underruns={} slips={} late_chunks={} concealed={} "
      "net_late={} filed_quietly={}",
      k.over_period, k.overloads, k.underruns, k.slips, k.late_chunks, k.concealed, k.net_late,
      k.filed_quietly);
}

Step Loads::step(bool muted, bool held, Ns now) {
  const Ns dt = last_ && now > *last_ ? now - *last_ : 0;
  last_ = now;
  if (was_muted_ && !muted) {
    if (start_) {
      change_ = now;
      if (!settled_) settle_ = now;
      settled_ = true;
    } else if (quiet_until_ && *quiet_until_ > now) {
      // A reopen in the quiet time opens no window and restarts the 30 s.
      quiet_until_ = now + kQuiet;
    } else {
      start_ = settle_ = change_ = now;
      muted_ = held_ = 0;
      label_ = "unmuted";
      settled_ = true;
    }
  }
  was_muted_ = muted;
  if (held_ignored_ && !held) held_ignored_ = false;
  Step out;
  if (start_) {
    if (muted) muted_ += dt, change_ = now;
    if (held && !held_ignored_) held_ += dt, change_ = now;
    // Whole seconds, as the durations are read.
    const auto whole = [now](Ns since) { return (now > since ? now - since : 0) / kSecond; };
    // With the last change at 1.5 s, a step at 3.0 s sees 1 whole second and stays open; at 3.5 s
    // it sees 2 and closes.
    const bool capped = whole(settle_) >= kCap / kSecond;
    if (capped || whole(change_) >= kCalm / kSecond) {
      if (capped) {
        // Without this, the same hold would also keep the next window open up to its cap.
        if (!muted && held) held_ignored_ = true;
        if (settled_) quiet_until_ = now + kQuiet;
      }
      out.closed = Closed{now - *start_, muted_, held_, label_, capped};
      start_.reset();
    }
  }
  // Muted outranks an open window, which goes on underneath.
  state_ = muted ? 2 : start_ ? 1 : 0;
  out.state = state_;
  return out;
}

void Loads::open(std::string_view label, Ns now) {
  if (!start_) {
    start_ = last_ = now;  // steps skipped before (a benchmark) are not this window's time
    muted_ = held_ = 0;
  }
  settle_ = change_ = now;
  settled_ = true;
  label_ = label;
  held_ignored_ = false;
  if (state_ == 0) state_ = 1;
}

Kinds LoadWatch::before(Ns now, const Kinds& current) const {
  // Snapshots are appended in time order, so the first one young enough is the oldest that
  // qualifies.
  for (const auto& [at, k] : ring_) {
    const Ns age = now > at ? now - at : 0;
    if (age <= kBefore) return k;
  }
  return current;
}

void LoadWatch::record(Ns now, const Kinds& totals) {
  ring_.emplace_back(now, totals);
  // The first comparison keeps the subtraction from wrapping when a snapshot is stamped later than
  // now.
  while (!ring_.empty() && now > ring_.front().first && now - ring_.front().first > kKeep)
    ring_.pop_front();
}

}  // namespace engine::perf
