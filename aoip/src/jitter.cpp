#include "aoip/src/jitter.hpp"

#include <algorithm>
#include <cstring>

#include "aoip/src/sample.hpp"

namespace aoip::jitter {

Jitter::Jitter(std::size_t channels)
    : bytes_(std::size_t{slots} * 3 * std::max<std::size_t>(channels, 1)),
      stamps_(slots, 0),
      channels_(std::max<std::size_t>(channels, 1)) {}

void Jitter::write(std::uint32_t ts, std::span<const std::uint8_t> payload) {
  const std::size_t frame_bytes = 3 * channels_;
  if (payload.size() < frame_bytes) return;
  ++packets_;
  const std::size_t frames = payload.size() / frame_bytes;
  if (packets_ >= 2 && has_pos_) {
    const std::int64_t d = static_cast<std::int64_t>(frames) + ts_diff(ts, next_read_);
    if (d > -static_cast<std::int64_t>(slots) && d <= static_cast<std::int64_t>(slots)) {
      jump_count_ = 0;
      if (d <= 0) {
        ++late_;
      } else if (stamps_[ts & mask] == ts) {
        ++duplicates_;
      } else {
        write_frames(ts, payload, frames);
      }
      return;
    }
    const std::int64_t from_last = ts_diff(ts, jump_ts_);
    if (jump_count_ == 0 || from_last > 8191 || from_last < -8191) {
      jump_ts_ = ts;
      jump_count_ = 1;
      ++late_;
      return;
    }
    jump_ts_ = ts;
    if (++jump_count_ < 3) {
      ++late_;
      return;
    }
    if (read_since_anchor_) ++reanchors_;
  }
  reanchor(ts, payload, frames);
}

void Jitter::reanchor(std::uint32_t ts, std::span<const std::uint8_t> payload, std::size_t frames) {
  // No slot may match a timestamp within 2^31 of the new anchor.
  std::fill(stamps_.begin(), stamps_.end(), ts ^ 0x80000000u);
  has_pos_ = true;
  read_since_anchor_ = false;
  next_read_ = ts;
  jump_ts_ = 0;
  jump_count_ = 0;
  write_frames(ts, payload, frames);
}

void Jitter::write_frames(std::uint32_t ts, std::span<const std::uint8_t> payload,
                          std::size_t frames) {
  const std::size_t frame_bytes = 3 * channels_;
  frames = std::min(frames, payload.size() / frame_bytes);
  const std::uint32_t r = has_pos_ ? next_read_ : ts;
  // Frames before the read position are late. The callers keep `ts` within a ring of `r`, so
  // the late ones are a prefix and the rest lie ahead of it.
  std::size_t i = 0;
  while (i < frames && ts_diff(ts + static_cast<std::uint32_t>(i), r) < 0) ++i;
  // Of more frames than slots, the last `slots` are what stays.
  if (frames - i > slots) i = frames - slots;
  // The rest in runs of consecutive slots, up to the ring's end.
  while (i < frames) {
    const std::uint32_t t = ts + static_cast<std::uint32_t>(i);
    const std::uint32_t s = t & mask;
    const std::size_t run = std::min<std::size_t>(frames - i, slots - s);
    std::memcpy(bytes_.data() + std::size_t{s} * frame_bytes, payload.data() + i * frame_bytes,
                run * frame_bytes);
    std::uint32_t* stamp = stamps_.data() + s;
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(run); ++k) stamp[k] = t + k;
    i += run;
  }
  // The slots ahead were last touched a ring ago and have left the cache: those of the packet
  // after next (mostly this one's length on) and their stamps are fetched now, so its write
  // finds them there. Inline on purpose: the compiler takes a function of nothing but
  // prefetches for one without effects and drops its calls.
  const std::uint32_t ahead = (ts + static_cast<std::uint32_t>(2 * frames)) & mask;
  const std::size_t n = std::min<std::size_t>(frames, slots - ahead);
  const std::uint8_t* b = bytes_.data() + std::size_t{ahead} * frame_bytes;
  for (std::size_t k = 0; k < n * frame_bytes; k += 64) __builtin_prefetch(b + k, 1);
  for (std::size_t k = 0; k < n; k += 16) __builtin_prefetch(stamps_.data() + ahead + k, 1);
  since_write_ = 0;
}

std::uint32_t Jitter::read(std::uint32_t p, std::span<float> out) {
  const std::size_t frames = out.size() / channels_;
  read_since_anchor_ = true;
  const std::uint64_t before = since_write_;
  since_write_ += frames;
  if (frames == 0) {
    has_pos_ = true;
    next_read_ = p;
    return 0;
  }
  std::uint32_t missing = 0;
  const bool stale = before > slots || packets_ == 0;
  const std::uint32_t s0 = p & mask;
  // Mostly every frame is there and within the ring: one pass over the stamps that never
  // branches (so it runs in vector registers), one decode.
  if (!stale && s0 + frames <= slots) {
    const std::uint32_t* stamp = stamps_.data() + s0;
    std::uint32_t differ = 0;
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(frames); ++k)
      differ |= stamp[k] ^ (p + k);
    if (differ == 0) {
      sample::decode(bytes_.data() + std::size_t{s0} * 3 * channels_, frames * channels_,
                     out.data());
      has_pos_ = true;
      next_read_ = p + static_cast<std::uint32_t>(frames);
      return 0;
    }
  }
  // Otherwise frames present or missing in runs, each run one decode or one fill.
  std::size_t i = 0;
  while (i < frames) {
    const std::uint32_t t = p + static_cast<std::uint32_t>(i);
    const std::uint32_t s = t & mask;
    const bool present = !stale && stamps_[s] == t;
    const std::size_t most = std::min<std::size_t>(frames - i, slots - s);
    std::size_t run = 1;
    while (run < most &&
           (!stale && stamps_[s + run] == t + static_cast<std::uint32_t>(run)) == present)
      ++run;
    float* dst = out.data() + i * channels_;
    if (present) {
      sample::decode(bytes_.data() + std::size_t{s} * 3 * channels_, run * channels_, dst);
    } else {
      std::fill(dst, dst + run * channels_, 0.0f);
      missing += static_cast<std::uint32_t>(run);
    }
    i += run;
  }
  has_pos_ = true;
  next_read_ = p + static_cast<std::uint32_t>(frames);
  return missing;
}

}  // namespace aoip::jitter
