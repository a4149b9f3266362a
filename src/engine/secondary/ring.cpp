/*
 * Carries samples between two clocks through a ring whose head is moved by the consumer and whose
 * tail is moved by the producer. Both positions count samples and run on without wrapping; only
 * the buffer index is reduced modulo the capacity. The consumer calls begin_pop first, which
 * decides whether the cycle plays or stays silent, and then takes the samples it granted. While
 * centring, begin_pop waits for or trims the fill until it sits at a target derived from both
 * block sizes.
 */
#include "src/engine/secondary/ring.hpp"

namespace engine::secondary {
inline namespace rings {

// Zero channels become one, so the divisions by channels_ elsewhere hold. The buffer size uses
// channels_, which is declared before buf_ and so initialised first.
Ring::Ring(std::uint64_t channels, double rate)
    : channels_(channels == 0 ? 1 : channels), rate_(rate), buf_(channels_ * kRingFrames, 0.0F) {}

std::uint64_t Ring::length() const noexcept {
  // Both positions of one moment: a third-party reader (the owner) must never pair a tail with
  // a newer head. A few tries at most, so a real-time caller never spins; the last pair read is
  // still a valid length, only possibly a moment old.
  std::uint64_t head = head_.load(std::memory_order_acquire);
  std::uint64_t tail = tail_.load(std::memory_order_acquire);
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t again = head_.load(std::memory_order_acquire);
    if (again == head) break;
    head = again;
    tail = tail_.load(std::memory_order_acquire);
  }
  return tail >= head ? tail - head : 0;
}

float Ring::pop() noexcept {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  // The acquire pairs with the producer's release of the tail, so the sample is fully written
  // before it is read.
  if (tail_.load(std::memory_order_acquire) == head) return 0.0F;
  const float v = buf_[head % buf_.size()];
  // The release hands the slot back to the producer, so it must come after the read.
  head_.store(head + 1, std::memory_order_release);
  return v;
}

std::uint64_t Ring::discard(std::uint64_t n) noexcept {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  const std::uint64_t avail = tail_.load(std::memory_order_acquire) - head;
  const std::uint64_t k = std::min(n, avail);
  head_.store(head + k, std::memory_order_release);
  return k;
}

std::uint64_t Ring::pause_limit_ns(std::uint64_t frames) const noexcept {
  // A consumer whose own period reaches 50 ms (2400 frames at 48 kHz, or a 4096-frame follower
  // at 44.1 kHz) would otherwise "pause" every cycle and re-centre each time.
  std::uint64_t block = consumer_block.load(std::memory_order_relaxed);
  // Falls back to the previous block, then to this one, when no consumer block has been announced.
  if (block == 0) block = last_frames_.load(std::memory_order_relaxed);
  if (block == 0) block = frames;
  if (rate_ <= 0.0) return kPauseNs;
  const double period = static_cast<double>(block) / rate_ * 1e9;
  const double twice = 2.0 * period;
  // At 48 kHz a 256-frame block gives 10.7 ms, so the 50 ms floor holds; a 4800-frame block gives
  // 200 ms.
  return twice > static_cast<double>(kPauseNs) ? static_cast<std::uint64_t>(twice) : kPauseNs;
}

bool Ring::producer_keeps_time(std::uint64_t now_ns) const noexcept {
  const double pb = producer_block.load(std::memory_order_relaxed);
  if (pb <= 0.0 || rate_ <= 0.0) return true;
  const double period = pb / rate_ * 1e9;
  const std::uint64_t last_push = last_push_ns.load(std::memory_order_relaxed);
  const double age = static_cast<double>(now_ns > last_push ? now_ns - last_push : 0);
  if (age > 2.0 * period) return false;
  const std::uint64_t gap = push_gap_ns.load(std::memory_order_relaxed);
  const double g = static_cast<double>(gap);
  // A gap of 0 means no two callbacks at different times have been seen yet, so there is no
  // spacing to judge.
  return gap == 0 || (g >= 0.5 * period && g <= 2.0 * period);
}

bool Ring::begin_pop(std::uint64_t frames, std::uint64_t now_ns) noexcept {
  const std::uint64_t last_pop = last_pop_ns_.load(std::memory_order_relaxed);
  // Zero means no block has been granted yet, so there is no pause to measure.
  if (last_pop != 0) {
    const std::uint64_t gap = now_ns > last_pop ? now_ns - last_pop : 0;
    if (gap > pause_limit_ns(frames)) recentre_wanted.store(1, std::memory_order_relaxed);
  }
  last_frames_.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
  // The exchange takes the request exactly once, whether it came from the pause above or from a
  // producer overflow.
  if (recentre_wanted.exchange(0, std::memory_order_relaxed) != 0)
    centring_.store(1, std::memory_order_relaxed);
  const std::uint64_t avail = avail_frames();
  if (centring()) {
    const std::uint64_t last_push = last_push_ns.load(std::memory_order_relaxed);
    const double cb = consumer_block.load(std::memory_order_relaxed);
    const double pb = producer_block.load(std::memory_order_relaxed);
    // The frames the producer delivers before its next push are credited, at most one of its
    // blocks: more is owed by a late producer, which is waited for below.
    const double age = static_cast<double>(now_ns > last_push ? now_ns - last_push : 0) * 1e-9;
    const double credit = pb > 0.0 ? std::min(rate_ * age, pb) : rate_ * age;
    const double fr = static_cast<double>(frames);
    const double target =
        std::max(0.0, std::max(0.0, cb - fr) + rate_ * 0.5 / 1000.0 + pb + cb - credit);
    // With 256-frame blocks at 48 kHz and a push 2 ms ago, the credit is 96 and the target 24 +
    // 256 + 256 - 96 = 440, so 696 frames must be there and 440 remain after the pop.
    const auto want = static_cast<std::uint64_t>(std::llround(fr + target));
    if (avail < want) return false;
    const std::uint64_t excess = avail - want;
    // At most four blocks go per cycle: an excess of 3000 at 256 frames drops 1024, stays silent
    // and continues next cycle.
    const std::uint64_t drop = std::min(excess, 4 * frames);
    popped.fetch_add(discard(drop * channels_) / channels_, std::memory_order_relaxed);
    if (excess > 4 * frames || !producer_keeps_time(now_ns)) return false;
    centring_.store(0, std::memory_order_relaxed);
    // Once this is non-zero, push_frames treats a full ring as an overflow.
    recentres.fetch_add(1, std::memory_order_relaxed);
    // Counted before the samples leave the ring, so after true the caller must pop or discard
    // exactly this block.
    popped.fetch_add(frames, std::memory_order_relaxed);
    last_pop_ns_.store(now_ns, std::memory_order_relaxed);
    return true;
  }
  // A short ring gives up its partial block and goes back to centring, so silence lasts until the
  // fill has been rebuilt.
  if (avail < frames) {
    ran_out.fetch_add(1, std::memory_order_relaxed);
    low_water.store(0, std::memory_order_relaxed);
    centring_.store(1, std::memory_order_relaxed);
    popped.fetch_add(discard(avail * channels_) / channels_, std::memory_order_relaxed);
    return false;
  }
  // Tracks the smallest remainder after a pop: 700 frames held and 256 taken record 444.
  rt::atomic_min(low_water, static_cast<std::uint32_t>(avail - frames));
  popped.fetch_add(frames, std::memory_order_relaxed);
  last_pop_ns_.store(now_ns, std::memory_order_relaxed);
  return true;
}

std::shared_ptr<Link> Link::make(std::uint32_t clock_rate, std::uint32_t follower_rate,
                                 std::uint64_t in_channels, std::uint64_t out_channels) {
  auto l = std::make_shared<Link>();
  if (in_channels != 0) l->input = std::make_unique<Ring>(in_channels, clock_rate);
  if (out_channels != 0) l->output = std::make_unique<Ring>(out_channels, clock_rate);
  // Clock over follower: 48000 / 44100 is about 1.088. An unknown follower rate of 0 gives 1.0.
  l->ratio.store(follower_rate == 0 ? 1.0
                                    : static_cast<double>(clock_rate) / follower_rate,
                 std::memory_order_relaxed);
  return l;
}

}  // namespace rings
}  // namespace engine::secondary
