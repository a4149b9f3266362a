/*
 * Builds a libsamplerate converter with a fixed output buffer and runs blocks through it. The
 * buffer is sized once from the largest input and ratio, and each conversion overwrites it from
 * the start. Converter state carries over between calls, so successive blocks form one continuous
 * stream.
 */
#include "src/engine/secondary/resample.hpp"

#include <cmath>

namespace engine::secondary {
inline namespace rings {

namespace {
constexpr int kBadRatio = 6;  // libsamplerate's SRC_ERR_BAD_SRC_RATIO
}

tl::expected<Resampler, std::string> sized(std::uint64_t channels, std::uint32_t from_rate,
                                           std::uint32_t to_rate, std::uint64_t max_in_samples,
                                           double max_ratio) {
  // A zero source rate becomes ratio 0, which the range check below refuses, so nothing divides by
  // zero.
  const double ratio = from_rate == 0 ? 0.0 : static_cast<double>(to_rate) / from_rate;
  if (!(ratio >= 1.0 / 256.0 && ratio <= 256.0)) return tl::unexpected(std::string(src_strerror(kBadRatio)));
  int err = 0;
  SRC_STATE* s = src_new(SRC_SINC_FASTEST, static_cast<int>(channels), &err);
  if (s == nullptr) return tl::unexpected(std::string(src_strerror(err)));
  // Twice the largest expected output plus one frame: 512 stereo samples at up to 1.1 give 2 ×
  // (563 + 2) = 1130 samples.
  const auto reserve = static_cast<std::uint64_t>(
      2 * (std::floor(static_cast<double>(max_in_samples) * max_ratio) + static_cast<double>(channels)));
  return Resampler(s, channels, ratio, reserve);
}

std::optional<std::span<const float>> Resampler::process(std::span<const float> in) noexcept {
  const auto c = static_cast<long>(channels_);
  long in_frames = static_cast<long>(in.size()) / c;
  const float* src = in.data();
  std::size_t produced = 0;
  // One src_process call may use only part of the input, so input and output both advance by what
  // it reports.
  while (in_frames > 0) {
    const long room = static_cast<long>((out_.size() - produced) / channels_);
    if (room <= 0) break;  // the reserve is sized so this never happens
    SRC_DATA d{};
    d.data_in = src;
    d.data_out = out_.data() + produced;
    d.input_frames = in_frames;
    d.output_frames = room;
    d.src_ratio = ratio_;
    d.end_of_input = 0;
    if (src_process(state_.get(), &d) != 0) return std::nullopt;
    produced += static_cast<std::size_t>(d.output_frames_gen) * channels_;
    src += d.input_frames_used * c;
    in_frames -= d.input_frames_used;
    // With nothing consumed and nothing produced, another pass would repeat forever.
    if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
  }
  return std::span<const float>(out_.data(), produced);
}

}  // namespace rings
}  // namespace engine::secondary
