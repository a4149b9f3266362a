/*
 * Carries audio between a follower device and the rings it shares with the clock side, one call
 * per follower callback. On the way in, samples are resampled, faded and pushed, and the fill
 * measured after the push sets the ratio for the next call. On the way out the ratio is set first;
 * frames are then popped, resampled into a carry buffer and faded into the device buffer. An
 * output side without an estimator of its own uses the reciprocal of the ratio that the input side
 * stores in the link.
 */
#include "src/engine/secondary/dir.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace engine::secondary {
inline namespace rings {

namespace {

// Rounds up, so a block is not understated: 256 frames at 44.1 kHz are 278.6 at 48 kHz and count
// as 279.
std::uint32_t at_clock(std::uint64_t frames, double clock, double follower) {
  return static_cast<std::uint32_t>(std::ceil(static_cast<double>(frames) * clock / follower));
}

// One block of each side plus half a millisecond of slack, in ring frames: blocks of 279 and 256
// at 48 kHz give 279 + 256 + 24 = 559.
double target_of(const Ring& r) {
  return static_cast<double>(r.producer_block.load(std::memory_order_relaxed)) +
         static_cast<double>(r.consumer_block.load(std::memory_order_relaxed)) +
         r.rate() * 0.5 / 1000.0;
}

// A re-centred ring: start the estimator again around the new fill.
void follow_recentres(Drift& d, const Ring& r, std::uint32_t& seen, std::uint64_t now) {
  // A counter leaves nothing to clear here, and several re-centres since the last call cause a
  // single restart.
  const std::uint32_t rc = r.recentres.load(std::memory_order_relaxed);
  if (rc == seen) return;
  seen = rc;
  d.restart(now);
}

}  // namespace

double ring_fill(const Ring& r) noexcept {
  const std::uint64_t push = r.last_push_ns.load(std::memory_order_relaxed);
  const std::uint64_t pop = r.last_pop_ns();
  if (push == 0 || pop == 0) return 0.0;
  const double pushed = static_cast<double>(r.pushed.load(std::memory_order_relaxed));
  const double popped = static_cast<double>(r.popped.load(std::memory_order_relaxed));
  // With 1000 frames pushed, 488 popped and the pop 1 ms after the push, the fill at 48 kHz is 512
  // + 48 = 560. Without the time term it would swing with the phase between the two callbacks. The
  // times become double before the subtraction because either one may be the later.
  return pushed - popped +
         r.rate() * (static_cast<double>(pop) - static_cast<double>(push)) * 1e-9;
}

tl::expected<InDir, std::string> InDir::make(std::uint64_t channels, std::uint32_t follower_rate,
                                             std::uint32_t clock_rate, bool locked) {
  const double nominal = follower_rate == 0 ? 0.0 : static_cast<double>(clock_rate) / follower_rate;
  auto rs = sized(channels, follower_rate, clock_rate, channels * kChunkFrames, nominal * 1.003);
  if (!rs) return tl::unexpected(rs.error());
  return InDir(Drift(clock_rate, 1.0, locked), std::move(*rs), channels, clock_rate, follower_rate);
}

void InDir::callback(Link& link, std::span<const float> samples, std::uint64_t frames,
                     std::uint64_t now) noexcept {
  Ring* r = link.input.get();
  if (r == nullptr) return;
  r->producer_block.store(at_clock(frames, clock_rate_, follower_rate_), std::memory_order_relaxed);
  // Read once for the audio, so a callback's samples are either all silent or all on the ramp,
  // even if centring ends meanwhile.
  const bool centring = r->centring();
  if (centring) fade_ = 0.0F;
  const std::uint64_t whole = samples.size() / channels_ * channels_;
  const std::uint64_t rc = r->channels();
  for (std::uint64_t at = 0; at < whole; at += channels_ * kChunkFrames) {
    const std::uint64_t n = std::min<std::uint64_t>(whole - at, channels_ * kChunkFrames);
    for (std::uint64_t i = 0; i < n; ++i) {
      const float v = samples[at + i];
      // A NaN or infinity would spread through the converter's filter into neighbouring output.
      scratch_[i] = std::isfinite(v) ? v : 0.0F;
    }
    const auto out = rs_.process(std::span<const float>(scratch_.data(), n));
    if (!out) continue;
    const std::uint64_t out_frames = out->size() / channels_;
    const float fade = fade_;
    // Silence is still pushed while centring, so the ring gains frames. The ramp runs on across
    // chunks: with `fade_len_` 960, frame 32 of a chunk that starts at `fade` 480 gets 512 / 960 =
    // 0.53. Ring channels the follower lacks get zero.
    r->push_frames(out_frames, now, [&](std::uint64_t i, std::uint64_t k) {
      if (centring) return 0.0F;
      const float g = std::min((fade + static_cast<float>(i)) / fade_len_, 1.0F);
      return k < channels_ ? g * (*out)[i * channels_ + k] : 0.0F;
    });
    (void)rc;
    if (!centring) fade_ = std::min(fade_ + static_cast<float>(out_frames), fade_len_);
  }
  // Must precede update(), or fills from before the re-centre would stay in the average and the
  // slope.
  follow_recentres(drift_, *r, seen_recentres_, now);
  const double fill = ring_fill(*r);
  r->set_fill(static_cast<float>(fill));
  if (drift_.update(now, r->centring(), fill, target_of(*r))) {
    r->recentre_wanted.store(1, std::memory_order_relaxed);
    if (link.output) link.output->recentre_wanted.store(1, std::memory_order_relaxed);
  }
  const double ratio = nominal_ * (1.0 + drift_.correction);
  rs_.set_ratio(ratio);
  link.ratio.store(ratio, std::memory_order_relaxed);
  publish(link, drift_, now);
}

tl::expected<OutDir, std::string> OutDir::make(std::uint64_t channels,
                                               std::uint32_t follower_rate,
                                               std::uint32_t clock_rate, bool locked,
                                               bool estimates_drift) {
  const double nominal = clock_rate == 0 ? 0.0 : static_cast<double>(follower_rate) / clock_rate;
  // Clock frames needed for one 1024-frame chunk: at 44100 / 48000 that is 1114.6, with 0.3 %
  // headroom 1117.9, so 1118 + 4 = 1122.
  const std::uint64_t scratch_frames =
      nominal > 0.0 ? static_cast<std::uint64_t>(std::ceil(1024.0 / nominal * 1.003)) + 4 : 4;
  auto rs = sized(channels, clock_rate, follower_rate, channels * scratch_frames, nominal * 1.003);
  if (!rs) return tl::unexpected(rs.error());
  std::optional<Drift> d;
  // A fast follower drains this ring but fills an input ring; the sign -1 makes it read as
  // positive ppm in both directions.
  if (estimates_drift) d.emplace(clock_rate, -1.0, locked);
  return OutDir(std::move(d), std::move(*rs), channels, clock_rate, follower_rate, scratch_frames);
}

void OutDir::callback(Link& link, std::span<float> out, std::uint64_t frames,
                      std::uint64_t now) noexcept {
  Ring* r = link.output.get();
  if (r == nullptr) {
    std::fill(out.begin(), out.end(), 0.0F);
    return;
  }
  r->consumer_block.store(at_clock(frames, clock_rate_, follower_rate_), std::memory_order_relaxed);
  const double fill = ring_fill(*r);
  r->set_fill(static_cast<float>(fill));
  double ratio = 0.0;
  if (!drift_) {
    const double lr = link.ratio.load(std::memory_order_relaxed);
    // A link ratio that is not positive cannot be inverted, so the nominal ratio is used until
    // there is one.
    ratio = lr > 0.0 ? 1.0 / lr : nominal_;
  } else {
    follow_recentres(*drift_, *r, seen_recentres_, now);
    if (drift_->update(now, r->centring(), fill, target_of(*r)))
      r->recentre_wanted.store(1, std::memory_order_relaxed);
    publish(link, *drift_, now);
    ratio = nominal_ * (1.0 + drift_->correction);
  }
  rs_.set_ratio(ratio);
  const bool centring = r->centring();
  if (centring) fade_ = 0.0F;
  const std::uint64_t c = channels_;
  const std::uint64_t rc = r->channels();
  const std::uint64_t scratch_frames = scratch_.size() / c;
  const std::uint64_t total = out.size() / c;
  bool dry = false;
  for (std::uint64_t at = 0; at < total; at += kChunkFrames) {
    const std::uint64_t n = std::min<std::uint64_t>(total - at, kChunkFrames);
    // The converter may return fewer frames than asked for; up to 4 passes top up `pending_`, and
    // the limit bounds the callback's work.
    for (int pass = 0; pass < 4 && pending_n_ / c < n; ++pass) {
      const double need = static_cast<double>(n - pending_n_ / c);
      // Takes two frames more than the ratio needs: 256 frames at 0.91875 need 278.6, so 279 + 2 =
      // 281.
      const std::uint64_t want =
          std::min<std::uint64_t>(static_cast<std::uint64_t>(std::ceil(need / ratio)) + 2, scratch_frames);
      if (!dry && r->begin_pop(want, now)) {
        for (std::uint64_t f = 0; f < want; ++f)
          for (std::uint64_t k = 0; k < rc; ++k) {
            // Ring channels the device lacks are popped too, or the next frame would start at the
            // wrong channel.
            const float v = r->pop();
            if (k < c) scratch_[f * c + k] = v;
          }
        if (rc < c)
          for (std::uint64_t f = 0; f < want; ++f)
            std::fill_n(scratch_.begin() + static_cast<std::ptrdiff_t>(f * c + rc), c - rc, 0.0F);
      } else {
        // One failed pop ends popping for this callback. Silence goes through the converter
        // instead, so the audio it still holds can come out.
        dry = true;
        std::fill_n(scratch_.begin(), want * c, 0.0F);
      }
      const auto conv = rs_.process(std::span<const float>(scratch_.data(), want * c));
      if (!conv || pending_n_ + conv->size() > pending_.size()) break;
      std::copy(conv->begin(), conv->end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_n_));
      pending_n_ += conv->size();
    }
    const std::uint64_t m = std::min<std::uint64_t>(pending_n_ / c, n);
    float* dst = out.data() + at * c;
    for (std::uint64_t i = 0; i < m; ++i) {
      const float g = centring ? 0.0F : std::min((fade_ + static_cast<float>(i)) / fade_len_, 1.0F);
      for (std::uint64_t k = 0; k < c; ++k) dst[i * c + k] = g * pending_[i * c + k];
    }
    std::fill(dst + m * c, dst + n * c, 0.0F);
    if (!centring) fade_ = std::min(fade_ + static_cast<float>(m), fade_len_);
    // The surplus moves to the front for the next chunk or callback.
    std::copy(pending_.begin() + static_cast<std::ptrdiff_t>(m * c),
              pending_.begin() + static_cast<std::ptrdiff_t>(pending_n_), pending_.begin());
    pending_n_ -= m * c;
  }
}

}  // namespace rings
}  // namespace engine::secondary
