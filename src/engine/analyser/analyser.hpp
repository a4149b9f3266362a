#pragma once
// The spectrum curve of a watched stage: the owner drains a strip's analyser feed on its meter
// tick and turns the newest N samples into 121 levels from 20 Hz to 20 kHz, 40 per decade, in
// half-decibel steps below full scale.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "src/engine/record/slab.hpp"

namespace engine::analyser {

struct CurvePoint {
  enum Kind : std::uint32_t { Range = 0, Lerp = 1, Empty = 2 };
  std::uint32_t kind = Empty;
  float frac = 0;        // Lerp: weight of the bin above `lo`
  std::uint64_t lo = 0;  // Range: first bin; Lerp: the bin below the centre
  std::uint64_t hi = 0;  // Range: last bin
};

inline constexpr std::size_t kPoints = 121;
inline constexpr std::size_t kFeedFrames = 16384;

// The 121 points for an FFT of n bins at `rate`.
std::array<CurvePoint, kPoints> point_table(std::uint32_t rate, std::size_t n);

// One per watched strip, on the owner thread only. Everything is allocated and the FFT
// planned at creation; a call allocates only its result.
class Analyser {
 public:
  // N is 8192 above 60 kHz, else 4096.
  explicit Analyser(std::uint32_t rate);
  ~Analyser();
  Analyser(const Analyser&) = delete;
  Analyser& operator=(const Analyser&) = delete;

  std::uint32_t rate() const { return rate_; }
  std::size_t size() const { return n_; }
  const std::array<CurvePoint, kPoints>& points() const { return points_; }

  // Drains `feed` (two channels mixed to mono), keeps the newest N samples in history
  // `which` (0 = before the stage, 1 = after) and measures them: one byte per point, 0 for
  // 0 dBFS or louder, 240 for -120 dB or quieter, 255 where no bin is usable.
  std::vector<std::uint8_t> curve(int which, record::Slab& feed);

 private:
  struct Fft;
  std::uint32_t rate_;
  std::size_t n_;
  std::vector<float> window_;
  std::array<std::vector<float>, 2> history_;
  std::vector<float> work_;
  std::vector<float> levels_;
  std::vector<float> mono_;
  std::array<CurvePoint, kPoints> points_;
  std::unique_ptr<Fft> fft_;
};

// What the owner does when it builds an analyser for a strip: drop what is pending in both
// feeds, so the first curve starts from now.
void discard_pending(record::Slab& feed);

}  // namespace engine::analyser
