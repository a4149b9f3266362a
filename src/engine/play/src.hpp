#pragma once
// Reading one track file of a take as 32-bit floats, at the take's rate or resampled to the
// output's. The player opens one per played track and reads them in step; the overview worker
// reads at the take's own rate. A Src belongs to one thread at a time.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

typedef struct SRC_STATE_tag SRC_STATE;

namespace engine::play {

// A 24-bit sample as a float: v / (2^23 - 1), so -8388608 lands just below -1.
float pcm24_sample(std::int32_t v);

// Appends the frames of `bytes` (whole frames of 3 or 4 bytes) as floats.
void decode(std::span<const std::uint8_t> bytes, std::uint16_t frame_bytes,
            std::vector<float>& out);

class Src {
 public:
  // The file read-only; its layout from its first 4096 bytes ("not a take's file", "not a
  // 24-bit or float file"); a converter when the rates differ (libsamplerate's texts).
  static tl::expected<Src, std::string> open(const std::filesystem::path& path,
                                             std::uint32_t from_rate, std::uint32_t to_rate);

  Src(Src&& other) noexcept;
  Src& operator=(Src&& other) noexcept;
  Src(const Src&) = delete;
  Src& operator=(const Src&) = delete;
  ~Src();

  // The next `count` frames of the file into `samples`; past the end they are zeros. With a
  // converter, the read gives exactly the output frames that bring the output since the last
  // seek to floor(input since the seek x to / from): the converter's look-ahead is read ahead
  // of the file position, so the output neither lags nor drops the file's last frames, and
  // every track read with the same counts gives the same number of samples.
  tl::expected<void, std::string> read(std::uint64_t count);

  // Clears the converter and moves to frame min(frame, frames).
  tl::expected<void, std::string> seek(std::uint64_t frame);

  std::vector<std::uint8_t> bytes;  // the raw bytes of the last read
  std::vector<float> samples;       // what the last read produced
  std::uint64_t data_start = 0;
  std::uint64_t frames = 0;  // whole frames from data_start to the end of the file
  std::uint16_t frame_bytes = 0;

 private:
  Src() = default;
  // Reads `count` frames from the file position into `raw` (zeros past the end) and
  // decodes them into `in_`.
  tl::expected<void, std::string> load(std::uint64_t count, std::vector<std::uint8_t>& raw);
  tl::expected<void, std::string> convert();
  void release();

  int file_ = -1;
  struct Converter {
    SRC_STATE* state = nullptr;
    double ratio = 1;
    std::uint32_t from = 0, to = 0;
    std::uint64_t in_total = 0;   // frames asked for since the last seek
    std::uint64_t out_total = 0;  // frames given since the last seek
    std::vector<float> held;      // produced, not yet given
    std::vector<float> out;       // the converter's output buffer, kept between reads
  };
  std::unique_ptr<Converter> conv_;
  std::vector<float> in_;
  std::vector<std::uint8_t> lead_bytes_;
};

}  // namespace engine::play
