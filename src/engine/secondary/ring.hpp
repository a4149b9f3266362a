#pragma once
// The meeting point of a follower's clock and the clock device's: one single-producer,
// single-consumer ring per direction at the clock rate, with the counters both sides and the
// owner read. The consumer takes exactly one block per cycle with `begin_pop`, re-centring a
// ring that ran dry, overflowed or paused. Nothing here allocates after creation, locks or logs.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/rt/atomic.hpp"
#include "src/engine/secondary/handle.hpp"

namespace engine::secondary {
inline namespace rings {

inline constexpr std::uint64_t kRingFrames = 32768;
inline constexpr std::uint32_t kNoLowWater = std::numeric_limits<std::uint32_t>::max();
// The shortest consumer pause that re-centres; a longer consumer period raises it.
inline constexpr std::uint64_t kPauseNs = 50'000'000;

// Lock states as published on a link (the client's `Lost` is never written here).
enum class Lock : std::uint8_t { Locking = 0, Locked = 1, Slipping = 2, Unlockable = 3 };

class Ring {
 public:
  Ring(std::uint64_t channels, double rate);
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  std::uint64_t channels() const noexcept { return channels_; }
  double rate() const noexcept { return rate_; }
  std::uint64_t capacity() const noexcept { return buf_.size(); }

  // Samples held, from one consistent reading of both positions (any thread).
  std::uint64_t length() const noexcept;
  std::uint64_t free_space() const noexcept { return capacity() - length(); }
  std::uint64_t avail_frames() const noexcept { return length() / channels_; }

  // ----- producer -----
  // Pushes a whole block of `frames` frames (interleaved, frames × channels samples) made by
  // `sample(frame, channel)`, or drops it whole when it does not fit: then ran_out counts it and
  // a re-centre is wanted, once the consumer has taken a first block. Records producer_block
  // first. True when pushed.
  template <class F>
  bool push_block(std::uint64_t frames, std::uint32_t producer_frames, std::uint64_t now_ns,
                  F&& sample) noexcept {
    producer_block.store(producer_frames, std::memory_order_relaxed);
    return push_frames(frames, now_ns, sample);
  }
  // As above without touching producer_block (the caller wrote it).
  template <class F>
  bool push_frames(std::uint64_t frames, std::uint64_t now_ns, F&& sample) noexcept {
    const std::uint64_t n = frames * channels_;
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    const std::uint64_t head = head_.load(std::memory_order_acquire);
    if (capacity() - (tail - head) < n) {
      // Before its first centring the ring is filling for a consumer that has not started
      // (the clock side takes a new follower's link with its next plan): that centring trims
      // what is there, so a block that finds it full is no underrun and asks no re-centre.
      if (recentres.load(std::memory_order_relaxed) != 0) overflowed();
      return false;
    }
    const std::uint64_t cap = capacity();
    std::uint64_t at = tail;
    for (std::uint64_t f = 0; f < frames; ++f)
      for (std::uint64_t c = 0; c < channels_; ++c) buf_[(at++) % cap] = sample(f, c);
    tail_.store(tail + n, std::memory_order_release);
    pushed_now(frames, now_ns);
    return true;
  }
  void overflowed() noexcept {
    ran_out.fetch_add(1, std::memory_order_relaxed);
    recentre_wanted.store(1, std::memory_order_relaxed);
  }
  void pushed_now(std::uint64_t frames, std::uint64_t now_ns) noexcept {
    pushed.fetch_add(frames, std::memory_order_relaxed);
    const std::uint64_t old = last_push_ns.exchange(now_ns, std::memory_order_relaxed);
    if (old == 0) return;
    const std::uint64_t gap = now_ns > old ? now_ns - old : 0;
    rt::atomic_max(max_push_gap_ns, gap);
    // The blocks of one callback share its instant: the gap between callbacks is the one kept.
    if (gap != 0) push_gap_ns.store(gap, std::memory_order_relaxed);
  }

  // ----- consumer -----
  // Once per consumer callback before popping: true when exactly frames × channels samples are
  // there and already counted as popped; false means silence for this ring this cycle.
  bool begin_pop(std::uint64_t frames, std::uint64_t now_ns) noexcept;
  // One sample, 0.0 when the queue is unexpectedly empty.
  float pop() noexcept;
  // Drops up to n samples; how many went.
  std::uint64_t discard(std::uint64_t n) noexcept;
  // The longest consumer pause that does not re-centre: twice the consumer's period, at least
  // 50 ms.
  std::uint64_t pause_limit_ns(std::uint64_t frames) const noexcept;
  bool centring() const noexcept { return centring_.load(std::memory_order_relaxed) != 0; }
  // Whether a centring may end on what the producer has delivered at `now_ns`: not while it is
  // overdue (its last push more than two of its periods back), just back from a late wake (its
  // last two callbacks more than two periods apart) or catching up (less than half a period
  // apart). Then the frames it owes may come in a burst, which would land on a ring already at
  // its target and hold its fill thousands of frames high.
  bool producer_keeps_time(std::uint64_t now_ns) const noexcept;
  std::uint64_t last_pop_ns() const noexcept {
    return last_pop_ns_.load(std::memory_order_relaxed);
  }

  std::atomic<std::uint64_t> pushed{0};
  std::atomic<std::uint64_t> last_push_ns{0};
  std::atomic<std::uint64_t> popped{0};
  std::atomic<std::uint64_t> max_push_gap_ns{0};
  std::atomic<std::uint64_t> push_gap_ns{0};  // between the producer's last two callbacks
  std::atomic<std::uint32_t> producer_block{0};
  std::atomic<std::uint32_t> consumer_block{0};
  std::atomic<std::uint32_t> recentres{0};
  std::atomic<std::uint32_t> ran_out{0};
  std::atomic<std::uint32_t> fill_bits{0};  // f32 bits
  std::atomic<std::uint32_t> low_water{kNoLowWater};
  std::atomic<std::uint64_t> worst_input_ns{0};
  std::atomic<std::uint8_t> recentre_wanted{0};

  float fill() const noexcept {
    return std::bit_cast<float>(fill_bits.load(std::memory_order_relaxed));
  }
  void set_fill(float f) noexcept {
    fill_bits.store(std::bit_cast<std::uint32_t>(f), std::memory_order_relaxed);
  }

 private:
  std::uint64_t channels_;
  double rate_;
  std::vector<float> buf_;
  std::atomic<std::uint64_t> last_pop_ns_{0};  // written by the consumer only
  std::atomic<std::uint32_t> last_frames_{0};  // the consumer's previous block
  std::atomic<std::uint8_t> centring_{1};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

// The record one follower's callbacks, the clock side and the owner share.
struct Link {
  Link() = default;
  // A named link without rings (a stand-in plan entry).
  explicit Link(std::string name) : device(std::move(name)) {}
  // Moved only before it is shared (the published values are copied).
  Link(Link&& o) noexcept
      : device(std::move(o.device)),
        input(std::move(o.input)),
        output(std::move(o.output)),
        handle(std::move(o.handle)),
        ratio(o.ratio.load()),
        ppm(o.ppm.load()),
        lock(o.lock.load()),
        drifted(o.drifted.load()) {}

  // Rings at clock_rate for each non-zero channel count; ratio clock / follower.
  static std::shared_ptr<Link> make(std::uint32_t clock_rate, std::uint32_t follower_rate,
                                    std::uint64_t in_channels, std::uint64_t out_channels);

  std::string device;               // for logs only
  std::unique_ptr<Ring> input;      // follower to clock
  std::unique_ptr<Ring> output;     // clock to follower
  std::shared_ptr<Counted> handle;  // a link follower's handle (then no rings)
  std::atomic<double> ratio{1.0};
  std::atomic<float> ppm{0.0F};
  std::atomic<std::uint8_t> lock{0};
  std::atomic<std::uint8_t> drifted{0};

  Lock lock_state() const noexcept {
    return static_cast<Lock>(lock.load(std::memory_order_relaxed));
  }
};

// ----- the clock side (run inside the clock output callback) -----

// What the clock side needs of a plan entry: the link, the first plan input its input ring
// feeds, the first plan output its output ring takes and the ready flag of this cycle. The
// steps below take any entry that has the link and these three, under these names or the
// plan's (first_input, first_output, flag).
struct LinkEntry {
  std::shared_ptr<Link> link;
  std::uint64_t in_at = 0;
  std::uint64_t out_at = 0;
  bool ready = false;
};

template <class E>
std::uint64_t in_at(const E& e) noexcept {
  if constexpr (requires { e.in_at; })
    return e.in_at;
  else
    return e.first_input;
}
template <class E>
std::uint64_t out_at(const E& e) noexcept {
  if constexpr (requires { e.out_at; })
    return e.out_at;
  else
    return e.first_output;
}
template <class E>
bool is_ready(const E& e) noexcept {
  if constexpr (requires { e.ready; })
    return e.ready;
  else
    return e.flag != 0;
}
template <class E>
void set_ready(E& e, bool r) noexcept {
  if constexpr (requires { e.ready; })
    e.ready = r;
  else
    e.flag = r ? 1 : 0;
}

// Once per clock cycle before the first block: the cycle's size on every ring and the input
// rings opened for reading; a link follower's handle gets the cycle's record.
template <class Entries>
void cycle_start(Entries& entries, std::uint64_t frames, std::uint64_t now_ns) noexcept {
  for (auto& e : entries) {
    Link& l = *e.link;
    if (Counted* h = l.handle.get())
      h->publish({h->rx().read(), now_ns, static_cast<std::uint32_t>(frames)});
    if (l.input) {
      l.input->consumer_block.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
      set_ready(e, l.input->begin_pop(frames, now_ns));
    }
    if (l.output)
      l.output->producer_block.store(static_cast<std::uint32_t>(frames), std::memory_order_relaxed);
  }
}

// Whether a count that starts at `mark` (none while negative) covers position p.
inline bool counting(const std::atomic<std::int64_t>& mark, std::uint64_t p) noexcept {
  const std::int64_t m = mark.load(std::memory_order_relaxed);
  return m >= 0 && p >= static_cast<std::uint64_t>(m);
}

// A link follower's block from its handle: present frames (stamped) faded by a ramp that
// falls while frames are missing ahead and rises when they are back; absent frames are holes
// (a later frame arrived) or empty reads. Holes and empty reads count from the link end's
// second first-position mark, starved frames (both kinds, which the Auto leeway watches) from
// its first.
template <class Buf>
void pop_handle(Counted& h, std::uint64_t at, std::span<Buf> dest, std::uint64_t frames) noexcept {
  tessarine::ring::Ring& ring = h.rx();
  const std::uint64_t p = ring.read();
  const std::uint64_t c = ring.channels();
  const bool fits = at + c <= dest.size();
  const std::uint64_t depth = h.leeway.load(std::memory_order_relaxed);
  const std::uint64_t fade = h.margin.load(std::memory_order_relaxed);
  const bool ramp = fade != 0 && frames + 2 * fade <= depth;
  float step = 0.0F;
  const float g = h.gain;
  if (ramp) {
    const std::uint64_t look = std::min<std::uint64_t>(frames + fade, ring.capacity());
    std::uint64_t run = 0;
    while (run < look && ring.holds(p + run)) ++run;
    step = (run < frames + fade ? -1.0F : 1.0F) / static_cast<float>(fade);
    h.gain = std::clamp(g + step * static_cast<float>(frames), 0.0F, 1.0F);
  }
  const std::uint64_t written = ring.top();
  std::uint64_t holes = 0, empty = 0;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const std::uint64_t k = p + i;
    const bool here = ring.holds(k);
    if (!here) (k < written ? holes : empty) += 1;
    if (!fits) continue;
    const float gi = ramp ? std::clamp(g + step * static_cast<float>(i + 1), 0.0F, 1.0F) : 1.0F;
    const float* s = ring.slot(k);
    for (std::uint64_t ch = 0; ch < c; ++ch) dest[at + ch][i] = here ? s[ch] * gi : 0.0F;
  }
  // Release: the slots read above may be reused once the link end sees the reader pass them.
  ring.set_read(p + frames);
  h.rx_position.store(p + frames, std::memory_order_relaxed);
  h.last_read = p + frames;
  if (holes + empty != 0 && counting(h.first[0], p))
    h.starved.fetch_add(holes + empty, std::memory_order_relaxed);
  if (counting(h.first[1], p)) {
    h.holes.fetch_add(holes, std::memory_order_relaxed);
    h.empty.fetch_add(empty, std::memory_order_relaxed);
  }
}

// Copies one block of every follower's input ring into the plan inputs (silence when not
// ready); a follower whose channels do not fit still drains its ready ring.
template <class Buf, class Entries>
void pop_links(Entries& entries, std::span<Buf> dest, std::uint64_t frames) noexcept {
  for (auto& e : entries) {
    const std::uint64_t at = in_at(e);
    if (Counted* h = e.link->handle.get()) {
      pop_handle(*h, at, dest, frames);
      continue;
    }
    Ring* r = e.link->input.get();
    if (!r) continue;
    const std::uint64_t c = r->channels();
    const bool ready = is_ready(e);
    if (at + c > dest.size()) {
      if (ready) r->discard(frames * c);
      continue;
    }
    for (std::uint64_t i = 0; i < frames; ++i)
      for (std::uint64_t k = 0; k < c; ++k) dest[at + k][i] = ready ? r->pop() : 0.0F;
  }
}

// The widest frame a link's send ring takes.
inline constexpr std::uint64_t kMaxLinkChannels = 256;

// After each processed block: the block's follower channels, faded like the device output
// (gain of frame j: clamp(g0 + step × j, 0, fade_len) / fade_len), into every output ring.
// A link's send ring takes the block at the positions just read (the ring itself leaves
// frames behind the link end's read position, beyond its window or already written).
template <class Buf, class Entries>
void block_output(Entries& entries, std::span<const Buf> outs, std::uint64_t frames,
                  std::uint64_t now_ns, float g0, float step, float fade_len) noexcept {
  const auto gain = [&](std::uint64_t j) {
    return std::clamp(g0 + step * static_cast<float>(j), 0.0F, fade_len) / fade_len;
  };
  for (auto& e : entries) {
    if (Counted* h = e.link->handle.get()) {
      const std::uint64_t p = h->rx().read();
      const std::uint64_t a = p > frames ? p - frames : 0;
      if (tessarine::ring::Ring* o = h->tx()) {
        const std::uint64_t c = std::min<std::uint64_t>(o->channels(), kMaxLinkChannels);
        const std::uint64_t oat = out_at(e);
        const bool fits = oat + c <= outs.size();
        float frame[kMaxLinkChannels];
        for (std::uint64_t j = 0; j < frames; ++j) {
          const float gj = gain(j);
          for (std::uint64_t i = 0; i < c; ++i) frame[i] = fits ? gj * outs[oat + i][j] : 0.0F;
          o->write(a + j, frame, c);
        }
      }
      h->out_written.store(a + frames, std::memory_order_release);
      continue;
    }
    Ring* r = e.link->output.get();
    if (!r) continue;
    const std::uint64_t c = r->channels();
    const std::uint64_t oat = out_at(e);
    if (oat + c > outs.size()) continue;
    r->push_frames(frames, now_ns,
                   [&](std::uint64_t j, std::uint64_t k) { return gain(j) * outs[oat + k][j]; });
  }
}

}  // namespace rings
}  // namespace engine::secondary
