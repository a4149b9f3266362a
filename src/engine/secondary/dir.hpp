#pragma once
// The follower side of a link: `InDir` resamples a follower's captured audio to the clock rate
// into the input ring; `OutDir` takes the clock side's audio out of the output ring at the
// follower's rate. Each steers its converter by a drift estimate, fades in after every
// re-centre and publishes lock and drift. Owned by one follower callback; never shared.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "src/engine/secondary/drift.hpp"
#include "src/engine/secondary/resample.hpp"
#include "src/engine/secondary/ring.hpp"

namespace engine::secondary {
inline namespace rings {

class InDir {
 public:
  static constexpr std::uint64_t kChunkFrames = 64;
  static tl::expected<InDir, std::string> make(std::uint64_t channels, std::uint32_t follower_rate,
                                               std::uint32_t clock_rate, bool locked);
  // Feeds one follower callback's samples (interleaved; whole frames only) into the input
  // ring; `frames` is the device cycle's frame count.
  void callback(Link& link, std::span<const float> samples, std::uint64_t frames,
                std::uint64_t now_ns) noexcept;
  const Drift& drift() const noexcept { return drift_; }

 private:
  InDir(Drift d, Resampler r, std::uint64_t ch, double clock, double follower)
      : drift_(std::move(d)), rs_(std::move(r)), scratch_(ch * kChunkFrames, 0.0F), channels_(ch),
        clock_rate_(clock), follower_rate_(follower), nominal_(clock / follower),
        fade_len_(static_cast<float>(std::max<std::uint64_t>(static_cast<std::uint64_t>(clock) * 20 / 1000, 1))) {}
  Drift drift_;
  Resampler rs_;
  std::vector<float> scratch_;
  std::uint64_t channels_;
  double clock_rate_, follower_rate_, nominal_;
  float fade_ = 0.0F;
  float fade_len_;
  std::uint32_t seen_recentres_ = 0;
};

class OutDir {
 public:
  static constexpr std::uint64_t kChunkFrames = 1024;
  static constexpr std::uint64_t kPendingFrames = 4096;
  static tl::expected<OutDir, std::string> make(std::uint64_t channels,
                                                std::uint32_t follower_rate,
                                                std::uint32_t clock_rate, bool locked,
                                                bool estimates_drift);
  // Fills `out` completely (interleaved at the device's channels) for one follower callback.
  void callback(Link& link, std::span<float> out, std::uint64_t frames,
                std::uint64_t now_ns) noexcept;
  const std::optional<Drift>& drift() const noexcept { return drift_; }

 private:
  OutDir(std::optional<Drift> d, Resampler r, std::uint64_t ch, double clock, double follower,
         std::uint64_t scratch_frames)
      : drift_(std::move(d)), rs_(std::move(r)), scratch_(ch * scratch_frames, 0.0F),
        pending_(ch * kPendingFrames, 0.0F), channels_(ch), clock_rate_(clock),
        follower_rate_(follower), nominal_(follower / clock),
        fade_len_(static_cast<float>(std::max<std::uint64_t>(static_cast<std::uint64_t>(follower) * 20 / 1000, 1))) {}
  std::optional<Drift> drift_;
  Resampler rs_;
  std::vector<float> scratch_;
  std::vector<float> pending_;
  std::uint64_t pending_n_ = 0;  // samples held at the front of pending_
  std::uint64_t channels_;
  double clock_rate_, follower_rate_, nominal_;
  float fade_ = 0.0F;
  float fade_len_;
  std::uint32_t seen_recentres_ = 0;
};

// The fill of a ring referred to its last push (the consumer's frames counted as flowing at
// the ring rate); 0 until both sides have run.
double ring_fill(const Ring& r) noexcept;

}  // namespace rings
}  // namespace engine::secondary
