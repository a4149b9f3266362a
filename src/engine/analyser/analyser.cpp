#include "src/engine/analyser/analyser.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <kiss_fftr.h>

#include "src/proto/records/strip/section_meter.hpp"

namespace engine::analyser {

struct Analyser::Fft {
  kiss_fftr_cfg cfg = nullptr;
  std::vector<kiss_fft_cpx> out;
  ~Fft() { kiss_fftr_free(cfg); }
};

std::array<CurvePoint, kPoints> point_table(std::uint32_t rate, std::size_t n) {
  std::array<double, kPoints> f{};
  for (std::size_t p = 0; p < kPoints; ++p)
    f[p] = 20.0 * std::pow(1000.0, static_cast<double>(p) / 120.0);
  const double bin = static_cast<double>(rate) / static_cast<double>(n);
  const double top = static_cast<double>(n / 2 - 1);
  std::array<CurvePoint, kPoints> points{};
  for (std::size_t p = 0; p < kPoints; ++p) {
    const double lower = p == 0 ? f[0] : std::sqrt(f[p - 1] * f[p]);
    const double upper = p == kPoints - 1 ? f[p] : std::sqrt(f[p] * f[p + 1]);
    CurvePoint& pt = points[p];
    const double at = f[p] / bin;
    if (std::floor(at) >= top) {
      pt.kind = CurvePoint::Empty;
    } else if ((upper - lower) / bin < 1.0) {
      pt.kind = CurvePoint::Lerp;
      pt.lo = static_cast<std::uint64_t>(std::floor(at));
      pt.frac = static_cast<float>(at - std::floor(at));
    } else {
      pt.kind = CurvePoint::Range;
      pt.lo = static_cast<std::uint64_t>(std::round(lower / bin));
      pt.hi = static_cast<std::uint64_t>(std::min(std::round(upper / bin), top));
    }
  }
  return points;
}

Analyser::Analyser(std::uint32_t rate)
    : rate_(rate), n_(rate > 60000 ? 8192 : 4096), fft_(std::make_unique<Fft>()) {
  window_.resize(n_);
  for (std::size_t i = 0; i < n_; ++i)
    window_[i] =
        static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                static_cast<double>(n_)));
  for (auto& h : history_) h.assign(n_, 0.0f);
  work_.assign(n_, 0.0f);
  levels_.assign(n_ / 2 + 1, 0.0f);
  mono_.assign(kFeedFrames, 0.0f);
  points_ = point_table(rate, n_);
  // kissfft's real-input transform gives the same bins 0..N/2 as a complex FFT of the
  // samples with zero imaginary parts.
  fft_->cfg = kiss_fftr_alloc(static_cast<int>(n_), 0, nullptr, nullptr);
  fft_->out.resize(n_ / 2 + 1);
}

Analyser::~Analyser() = default;

void discard_pending(record::Slab& feed) {
  feed.read.store(feed.written.load(std::memory_order_acquire));
}

std::vector<std::uint8_t> Analyser::curve(int which, record::Slab& feed) {
  std::fill(mono_.begin(), mono_.end(), 0.0f);
  const std::uint64_t end = feed.written.load(std::memory_order_acquire);
  const std::uint64_t start = feed.read.load(std::memory_order_relaxed);
  const std::size_t cap = feed.capacity();
  // The producer never runs more than a capacity ahead; a counter that says otherwise is
  // clamped rather than read past `mono_`.
  const std::size_t pending =
      static_cast<std::size_t>(std::min<std::uint64_t>(end - start, std::min(cap, kFeedFrames)));
  const std::size_t s = static_cast<std::size_t>(start % cap);
  const std::size_t first = std::min(pending, cap - s);
  const std::size_t channels = std::min<std::size_t>(feed.channels(), 2);
  for (std::size_t c = 0; c < channels; ++c) {
    const auto track = feed.track(c);
    for (std::size_t i = 0; i < first; ++i) mono_[i] += 0.5f * track[s + i];
    for (std::size_t i = first; i < pending; ++i) mono_[i] += 0.5f * track[i - first];
  }
  feed.read.store(end);

  auto& h = history_[which != 0 ? 1 : 0];
  const std::size_t k = std::min(pending, n_);
  std::move(h.begin() + static_cast<std::ptrdiff_t>(k), h.end(), h.begin());
  std::copy(mono_.begin() + static_cast<std::ptrdiff_t>(pending - k),
            mono_.begin() + static_cast<std::ptrdiff_t>(pending),
            h.end() - static_cast<std::ptrdiff_t>(k));

  for (std::size_t i = 0; i < n_; ++i) work_[i] = h[i] * window_[i];
  kiss_fftr(fft_->cfg, work_.data(), fft_->out.data());
  const float scale = 4.0f / static_cast<float>(n_);
  for (std::size_t j = 0; j < levels_.size(); ++j) {
    const float mag = std::hypot(fft_->out[j].r, fft_->out[j].i) * scale;
    levels_[j] = 20.0f * std::log10(std::max(mag, 1e-9f));
  }

  std::vector<std::uint8_t> out(kPoints);
  for (std::size_t p = 0; p < kPoints; ++p) {
    const CurvePoint& pt = points_[p];
    if (pt.kind == CurvePoint::Empty) {
      out[p] = 255;
      continue;
    }
    float level = 0;
    if (pt.kind == CurvePoint::Lerp) {
      level = levels_[pt.lo] + pt.frac * (levels_[pt.lo + 1] - levels_[pt.lo]);
    } else if (pt.hi < pt.lo) {
      out[p] = 240;
      continue;
    } else {
      level = *std::max_element(levels_.begin() + static_cast<std::ptrdiff_t>(pt.lo),
                                levels_.begin() + static_cast<std::ptrdiff_t>(pt.hi) + 1);
    }
    // The shared byte rule: a NaN level (a NaN sample in the window) reads as no value.
    out[p] = proto::spectrum_byte(level);
  }
  return out;
}

}  // namespace engine::analyser
