/*
 * Moves audio between the pace thread's small blocks and the mixer's K times larger ones without
 * blocking or allocating in the per-tick path. Each hand_off() call is one tick: it adds input to
 * the record being filled, passes a full record on, then looks for the processed record due now. A
 * record goes from `free` through `filled` and `processed` and back to `free`. When the due record
 * is not there, missing() covers the gap and arms the fade-in for the next one that is.
 */
#include "src/engine/net/split.hpp"

#include <algorithm>

#include "platform/rt/rt.hpp"

namespace engine::net {

SplitShared::SplitShared(std::size_t frames, std::size_t in_channels, std::size_t out_channels) {
  for (std::size_t i = 0; i < kBlks; ++i) {
    auto b = std::make_unique<Blk>();
    b->input.assign(frames * in_channels, 0.0f);
    b->output.assign(frames * out_channels, 0.0f);
    free.bounded_push(b.get());
    store_.push_back(std::move(b));
  }
}

// `k` is a divisor in hand_off(), hence at least 1. The fade lasts 4 ms: 48000 / 250 = 192 frames.
Split::Split(std::shared_ptr<SplitShared> shared, std::uint64_t k, std::uint64_t block,
             std::uint64_t in_channels, std::uint64_t out_channels, std::uint32_t rate)
    : shared_(std::move(shared)),
      k_(std::max<std::uint64_t>(k, 1)),
      block_(block),
      in_ch_(in_channels),
      out_ch_(out_channels),
      out_(block * out_channels, 0.0f),
      fade_len_(std::max<std::uint64_t>(rate / 250, 1)) {}

void Split::give_back(Blk* b) {
  // A full `free` cannot happen with eight records in three queues of eight; the store owns
  // the record either way.
  shared_->free.bounded_push(b);
}

void Split::missing(std::span<float> output, bool& silent) {
  const std::uint64_t c = std::max<std::uint64_t>(out_ch_, 1);
  const std::uint64_t frames = std::min<std::uint64_t>(block_, output.size() / c);
  if (silent) {
    std::fill(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(frames * out_ch_), 0.0f);
    return;
  }
  // The previous pacer block played backwards, fading linearly to silence.
  for (std::uint64_t i = 0; i < frames; ++i) {
    // With 8 frames the gains run 7/8, 6/8 down to 0. Frame 0 repeats the last frame played, so
    // there is no jump at the join.
    const float g = 1.0f - static_cast<float>(i + 1) / static_cast<float>(block_);
    for (std::uint64_t ch = 0; ch < out_ch_; ++ch)
      output[i * out_ch_ + ch] = g * out_[(block_ - 1 - i) * out_ch_ + ch];
  }
  fade_left_ = fade_len_;
  silent = true;
}

void Split::hand_off(std::span<const float> input, bool real, std::span<float> output,
                     std::uint64_t host, bool& silent) {
  SplitShared& sh = *shared_;
  constexpr auto rx = std::memory_order_relaxed;
  const std::uint64_t k = ticks_, w = k % k_, j_in = k / k_;

  // A record is taken at the first tick of an engine block or not at all: if none is free, the
  // whole block is skipped and counted once.
  if (filling_ == nullptr && w == 0) {
    Blk* b = nullptr;
    if (sh.free.pop(b)) {
      b->whole = true;
      filling_ = b;
    } else {
      sh.dropped.fetch_add(1, rx);
    }
  }
  if (filling_ != nullptr) {
    const std::size_t n = std::min<std::size_t>(input.size(), block_ * in_ch_);
    std::copy_n(input.begin(), n,
                filling_->input.begin() + static_cast<std::ptrdiff_t>(w * block_ * in_ch_));
    filling_->whole = filling_->whole && real;
  }
  if (w == k_ - 1 && filling_ != nullptr) {
    Blk* b = filling_;
    filling_ = nullptr;
    b->index = j_in;
    b->at = host;
    if (!sh.filled.push(b)) {
      sh.dropped.fetch_add(1, rx);
      give_back(b);
    }
    // The count goes up after the push and before the wake, so a waiter about to sleep on the old
    // value returns at once.
    sh.wake.fetch_add(1, std::memory_order_release);
    rt::futex_wake_one(sh.wake);
  }

  // With K = 4, block 0 is handed over at tick 3 and first due at tick 7, which leaves the mixer K
  // ticks. Tick 10 plays its part 3, tick 11 part 0 of block 1.
  const std::uint64_t delay = 2 * k_ - 1;
  bool found = false;
  std::uint64_t part = 0;
  if (k >= delay) {
    const std::uint64_t j = k - delay, wanted = j / k_;
    part = j % k_;
    for (;;) {
      if (playing_ == nullptr && !sh.processed.pop(playing_)) {
        playing_ = nullptr;
        break;
      }
      // This also returns a record that has been played to its end: it stays in `playing_` until a
      // later block is wanted.
      if (playing_->index < wanted) {
        give_back(playing_);
        playing_ = nullptr;
        continue;
      }
      // A record with a higher index, as after a dropped block, is kept until its turn.
      found = playing_->index == wanted;
      break;
    }
  }
  const bool gone = sh.gone.load(std::memory_order_acquire);
  const std::size_t n = block_ * out_ch_;
  if (found) {
    std::copy_n(playing_->output.begin() + static_cast<std::ptrdiff_t>(part * n), n,
                output.begin());
    if (gone) ++gone_count_;
    // The gain runs from 1/192 to 192/192 at 48 kHz; `fade_left_` carries it across pacer blocks.
    for (std::uint64_t i = 0; i < block_ && fade_left_ > 0; ++i, --fade_left_) {
      const float g =
          static_cast<float>(fade_len_ + 1 - fade_left_) / static_cast<float>(fade_len_);
      for (std::uint64_t ch = 0; ch < out_ch_; ++ch) output[i * out_ch_ + ch] *= g;
    }
    silent = false;
  } else {
    // Silence before the first block is due is not a miss. The counts are in pacer blocks, so one
    // absent engine block adds up to K.
    if (k >= delay) {
      if (gone)
        ++gone_count_;
      else
        sh.missed.fetch_add(1, rx);
    }
    missing(output, silent);
  }
  // Copied after the fades, so missing() reverses what was really played.
  std::copy_n(output.begin(), n, out_.begin());
  ++ticks_;
}

}  // namespace engine::net
