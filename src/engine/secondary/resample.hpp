#pragma once
// One libsamplerate converter per follower direction, its output buffer reserved up front so a
// conversion on a real-time thread never allocates.

#include <samplerate.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace engine::secondary {
inline namespace rings {

class Resampler {
 public:
  Resampler(Resampler&&) noexcept = default;
  Resampler& operator=(Resampler&&) noexcept = default;

  std::uint64_t channels() const noexcept { return channels_; }
  void set_ratio(double r) noexcept { ratio_ = r; }
  double ratio() const noexcept { return ratio_; }

  // Converts whole frames at the current ratio (end of input false) until all are consumed.
  // The produced samples stay valid until the next call; none on a converter error.
  std::optional<std::span<const float>> process(std::span<const float> in) noexcept;
  std::uint64_t reserved() const noexcept { return out_.size(); }

 private:
  friend tl::expected<Resampler, std::string> sized(std::uint64_t, std::uint32_t, std::uint32_t,
                                                    std::uint64_t, double);
  struct Free {
    void operator()(SRC_STATE* s) const noexcept { src_delete(s); }
  };
  Resampler(SRC_STATE* s, std::uint64_t channels, double ratio, std::uint64_t reserve)
      : state_(s), channels_(channels), ratio_(ratio), out_(reserve, 0.0F) {}
  std::unique_ptr<SRC_STATE, Free> state_;
  std::uint64_t channels_ = 1;
  double ratio_ = 1.0;
  std::vector<float> out_;
};

// A converter for `channels` from `from_rate` to `to_rate`, ratios outside 1/256 … 256 refused
// first (libsamplerate's own texts), with room for converting `max_in_samples` at up to
// `max_ratio`.
tl::expected<Resampler, std::string> sized(std::uint64_t channels, std::uint32_t from_rate,
                                           std::uint32_t to_rate, std::uint64_t max_in_samples,
                                           double max_ratio);

}  // namespace rings
}  // namespace engine::secondary
