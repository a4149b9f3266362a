/*
 * Decides what a link end does about claims, asks, ticks, missing frames and starved windows, from
 * the values passed in; it reads no clock or socket. Times are nanoseconds and leeways are frames,
 * so the rate comes along to convert. State between calls lives in AskFilter, DropoutWatch and
 * AutoState, which hold no locks. Other threads may still change the ring that missing_ranges
 * scans and the atomic leeway that auto_window swaps.
 */
#include "tessarine/src/rules.hpp"

#include <algorithm>

namespace tessarine::clock_end {
namespace {

// ns × rate ÷ 10^9 without an overflowing product.
std::uint64_t scale(std::uint64_t ns, std::uint32_t rate) {
  // Whole seconds and the rest are scaled apart; the rest stays below 10^9, so its product with a
  // 32-bit rate fits. 30 ms at 48000 gives 1440 frames.
  return ns / kSecond * rate + ns % kSecond * rate / kSecond;
}

}  // namespace

bool short_leeway(std::uint64_t leeway, std::uint32_t rate) {
  // Multiplied out to avoid rounding: at 48000, 959 frames are short and 960 are not.
  return leeway * 1000 < std::uint64_t{rate} * 20;
}

bool claim_expired(std::uint64_t since, std::uint64_t now, std::uint64_t leeway,
                   std::uint32_t rate) {
  const std::uint64_t limit = short_leeway(leeway, rate) ? 3 * kSecond : 10 * kSecond;
  // The first test keeps the unsigned difference from wrapping when `since` lies after `now`; such
  // a claim counts as fresh.
  return now >= since && now - since >= limit;
}

ClaimOutcome decide_claim(const std::optional<Holder>& current, const net::Addr& from,
                          const wire::Claim& claim, std::uint64_t now, std::uint64_t leeway,
                          std::uint32_t rate, std::uint32_t engine_block, std::uint32_t max_block) {
  ClaimOutcome o = ClaimOutcome::New;
  // An expired holder is treated like a free end, so the claim stays New.
  if (current && !claim_expired(current->since, now, leeway, rate)) {
    const auto& h = *current;
    const bool idle_a_second = now >= h.since && now - h.since >= kSecond;
    if (from == h.from && claim.id == h.id) {
      o = ClaimOutcome::Renewal;
    } else if (from.ip == h.from.ip && claim.name == h.name && idle_a_second) {
      o = ClaimOutcome::New;  // the same peer restarted: it takes the end over
    } else {
      return ClaimOutcome::Held;
    }
  }
  // Checked last: a held end answers Held whatever the mode, and even a renewal is refused once
  // the engine block exceeds the largest.
  if (claim.mode != 1 || engine_block > max_block) return ClaimOutcome::BlockTooLong;
  return o;
}

std::uint8_t refusal_reason(ClaimOutcome o) {
  switch (o) {
    case ClaimOutcome::Held:
      return 1;
    case ClaimOutcome::BlockTooLong:
      return 3;
    default:
      return 0;
  }
}

std::optional<net::Addr> reply_address(const net::Addr& from, const wire::Claim& claim) {
  if (claim.reply_kind != 3 || claim.reply_port == 0) return std::nullopt;
  return net::Addr{from.ip, claim.reply_port};
}

bool AskFilter::accept(std::uint32_t claim_id, std::uint32_t q) {
  // Sequences count per claim, and seq 0 means none accepted yet.
  if (claim_id != id) seq = 0;
  if (q == 0) return false;
  if (seq != 0) {
    // Unsigned subtraction carries over the wrap: from 0xFFFFFFFF to 1 is a step of 2. A repeat
    // gives 0 and an older sequence a huge step, so both are dropped.
    const std::uint32_t step = q - seq;
    if (step < 1 || step > (1u << 30)) return false;
  }
  id = claim_id;
  seq = q;
  return true;
}

std::uint8_t check_ask(const wire::Ask& ask, const AskRules& rules) {
  // An Auto ask skips the range check, so its leeway may be 0.
  if (ask.flags & wire::kAskAuto) {
    return rules.auto_ok && (ask.period == 0 || rules.peer_control == 1) ? 0 : kNotAllowed;
  }
  if (ask.period != 0 && rules.peer_control != 1) return kNotAllowed;
  if (ask.leeway < rules.ask_min || ask.leeway > rules.ask_max) return kOutOfRange;
  return 0;
}

TickAt tick_at(std::uint64_t position, std::uint32_t block, std::uint32_t period, bool add_extra,
               std::uint32_t largest_block) {
  const std::uint32_t b = std::max<std::uint32_t>(block, 1);
  std::uint32_t length = add_extra ? std::max(largest_block, b) : std::max(period, b);
  // A length of at least 1 also keeps the modulo below from dividing by zero.
  length = std::clamp<std::uint32_t>(length, 1, 65535);
  const std::uint64_t p = add_extra ? position : position - position % length;
  return {length, p};
}

std::uint64_t peer_send_end(std::uint64_t position, std::uint32_t length, std::uint64_t leeway) {
  const std::uint64_t ahead = std::uint64_t{length} + leeway;
  // Saturates instead of wrapping to a small position.
  return position > UINT64_MAX - ahead ? UINT64_MAX : position + ahead;
}

std::size_t missing_ranges(const ring::Ring& r, std::span<Range> out) {
  const std::uint64_t rd = r.read();
  // A top at or below the read position leaves nothing to scan.
  const std::uint64_t stop = std::min(r.top(), rd + r.capacity());
  std::size_t n = 0;
  std::uint64_t p = rd;
  while (p < stop && n < out.size()) {
    if (r.holds(p)) {
      ++p;
      continue;
    }
    // The receive thread may fill `first` meanwhile: the range still covers it, never empty.
    const std::uint64_t first = p;
    // Steps past `first` before looking at a stamp again, which is what keeps the range non-empty.
    do ++p;
    while (p < stop && !r.holds(p));
    out[n++] = {first, p};
  }
  return n;
}

bool resend_allowed(std::uint64_t leeway, std::uint32_t rate) {
  return leeway >= std::uint64_t{rate} * 3 / 1000;
}

std::optional<DropoutRecord> DropoutWatch::pass(std::uint64_t holes, std::uint64_t rx_position,
                                                bool heard_moved, std::uint64_t fill,
                                                std::uint32_t rate) {
  std::optional<DropoutRecord> done;
  // The first pass only takes the baseline, so holes counted before it open no run.
  if (!started_) {
    started_ = true;
  } else if (holes > prev_holes_) {
    if (!open_) {
      open_ = true;
      // The run starts at the previous pass's position, since the holes appeared somewhere after
      // it, with the last fill kept before it opened.
      run_ = {prev_rx_, 0, 0, 0, fill_};
    }
    run_.missing += holes - prev_holes_;
    run_.span = rx_position > run_.position ? rx_position - run_.position : 0;
    last_growth_ = rx_position;
  } else if (!open_) {
    if (heard_moved) fill_ = fill;
  } else if (rx_position >= last_growth_ + rate) {
    open_ = false;
    done = run_;
  }
  prev_holes_ = holes;
  prev_rx_ = rx_position;
  return done;
}

double frames_ms(std::uint64_t frames, std::uint32_t rate) {
  // The integer division drops anything below a tenth: 1 frame at 48000 gives 0.0.
  return static_cast<double>(frames * 10000 / std::max<std::uint32_t>(rate, 1)) / 10.0;
}

std::optional<AutoChange> auto_window(AutoState& s, const AutoInput& in,
                                      std::atomic<std::uint64_t>& leeway) {
  std::optional<AutoChange> change;
  const std::uint64_t g = scale(in.gap_ns, in.rate);
  const bool grew_now = in.starved > s.starved_last;
  // Starvation also counts in the window after it, for one window only, because grew_last stores
  // grew_now.
  const bool starved = grew_now || s.grew_last;
  if (in.leeway_changed) {
    s.quiet = 0;
    s.quiet_max = 0;
  }
  const std::uint64_t S = leeway.load(std::memory_order_relaxed);
  bool quiet_window = true;
  if (starved && g <= in.rate / 2) {
    const std::uint64_t sum = g > UINT64_MAX - in.base ? UINT64_MAX : g + in.base;
    // Growth goes to gap plus base, here 1440 + 4800 = 6240, never past the ceiling; a leeway
    // already larger stays if the ceiling allows.
    const std::uint64_t want = std::min<std::uint64_t>(std::max(sum, S), in.ceiling);
    if (want != S) {
      // Set before the exchange, so a growth lost to another change does not count as quiet.
      quiet_window = false;
      std::uint64_t expected = S;
      if (leeway.compare_exchange_strong(expected, want, std::memory_order_relaxed)) {
        change =
            AutoChange{true, static_cast<std::uint32_t>(S), static_cast<std::uint32_t>(want), g};
        s.quiet = 0;
        s.quiet_max = 0;
      }
    }
  }
  if (quiet_window && in.connected) {
    ++s.quiet;
    if (g <= in.rate / 2) s.quiet_max = std::max(s.quiet_max, g);
    if (s.quiet >= kQuietWindows) {
      const std::uint64_t want =
          std::max<std::uint64_t>(in.base, std::min<std::uint64_t>(S, in.base + s.quiet_max));
      if (want != S) {
        std::uint64_t expected = S;
        if (leeway.compare_exchange_strong(expected, want, std::memory_order_relaxed)) {
          change = AutoChange{false, static_cast<std::uint32_t>(S),
                              static_cast<std::uint32_t>(want), s.quiet_max};
        }
      }
      // The count restarts even when nothing changed or the exchange lost.
      s.quiet = 0;
      s.quiet_max = 0;
    }
  }
  s.starved_last = in.starved;
  s.grew_last = grew_now;
  return change;
}

}  // namespace tessarine::clock_end
