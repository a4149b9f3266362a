#include "aoip/src/conceal.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace aoip::conceal {
namespace {

std::size_t frames_of(std::uint32_t rate, double ms) {
  return static_cast<std::size_t>(std::round(static_cast<double>(rate) * ms / 1000.0));
}

// Σ x[i] × x[i + k] over i < m − k in eight independent lanes: one dependent chain per lag
// would leave a 64-channel gap's analysis waiting on add latency for several ticks.
double lag_product(const double* x, std::size_t m, std::size_t k) {
  using v2d = double __attribute__((vector_size(16)));
  auto load = [](const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  const std::size_t len = m > k ? m - k : 0;
  v2d a0{}, a1{}, a2{}, a3{};
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    a0 += load(x + i) * load(x + i + k);
    a1 += load(x + i + 2) * load(x + i + k + 2);
    a2 += load(x + i + 4) * load(x + i + k + 4);
    a3 += load(x + i + 6) * load(x + i + k + 6);
  }
  const v2d a = (a0 + a1) + (a2 + a3);
  double sum = a[0] + a[1];
  for (; i < len; ++i) sum += x[i] * x[i + k];
  return sum;
}

}  // namespace

Conceal::Conceal(std::size_t channels, std::uint32_t rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      n_(std::max<std::size_t>(frames_of(rate, 20), 1)),
      fade_in_len_(std::max<std::size_t>(frames_of(rate, 0.5), 1)),
      hold_len_(frames_of(rate, 1)),
      silent_at_(frames_of(rate, 5)),
      window_(n_),
      history_(channels_ * n_, 0.0),
      coefs_(channels_ * order, 0.0),
      recent_(channels_ * order, 0.0),
      peak_(channels_, 0.0),
      scratch_(n_, 0.0) {
  for (std::size_t i = 0; i < n_; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                      static_cast<double>(n_));
}

double Conceal::envelope(std::size_t k) const {
  if (k < hold_len_) return 1.0;
  if (k >= silent_at_) return 0.0;
  return 1.0 - static_cast<double>(k - hold_len_) / static_cast<double>(silent_at_ - hold_len_);
}

void Conceal::record(const float* frame) {
  for (std::size_t c = 0; c < channels_; ++c) history_[c * n_ + ring_pos_] = frame[c];
  ring_pos_ = (ring_pos_ + 1) % n_;
  filled_ = std::min(filled_ + 1, n_);
}

void Conceal::apply(std::span<float> tick, std::uint32_t missing) {
  const std::size_t frames = tick.size() / channels_;
  if (missing == 0) {
    if (run_ > 0) {
      const std::size_t g = fade_pos_;
      const std::size_t n = std::min(fade_in_len_ - g, frames);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t w = g + i;
        const double l = 0.5 - 0.5 * std::cos((static_cast<double>(w) + 0.5) * std::numbers::pi /
                                              static_cast<double>(fade_in_len_));
        const double e = envelope(run_ + w);
        float* f = tick.data() + i * channels_;
        for (std::size_t c = 0; c < channels_; ++c)
          f[c] = static_cast<float>((1 - l) * (e * predict(c)) + l * f[c]);
      }
      fade_pos_ = g + n;
      if (fade_pos_ >= fade_in_len_) run_ = fade_pos_ = 0;
    }
    for (std::size_t i = 0; i < frames; ++i) record(tick.data() + i * channels_);
    return;
  }
  if (!(run_ > 0 && fade_pos_ == 0)) {
    run_ = fade_pos_ = 0;
    ++analyses_;
    for (std::size_t c = 0; c < channels_; ++c) analyse(c);
  }
  for (std::size_t j = 0; j < frames; ++j) {
    const double gain = envelope(run_);
    float* f = tick.data() + j * channels_;
    for (std::size_t c = 0; c < channels_; ++c) f[c] = static_cast<float>(gain * predict(c));
    ++run_;
    record(f);
  }
}

void Conceal::fallback(std::size_t c) {
  double* k = coefs_.data() + c * order;
  std::fill(k, k + order, 0.0);
  k[0] = 0.95;
}

void Conceal::analyse(std::size_t c) {
  const std::size_t m = filled_;
  const double* h = history_.data() + c * n_;
  const std::size_t start = (ring_pos_ + n_ - m) % n_;
  // The ring in two runs: no division per sample.
  const std::size_t first = std::min(m, n_ - start);
  std::copy(h + start, h + start + first, scratch_.begin());
  std::copy(h, h + (m - first), scratch_.begin() + static_cast<std::ptrdiff_t>(first));
  double peak = 0.0;
  for (std::size_t i = 0; i < m; ++i)
    if (std::fabs(scratch_[i]) > peak) peak = std::fabs(scratch_[i]);  // false for NaN: skipped
  peak_[c] = peak;
  double* rec = recent_.data() + c * order;
  std::fill(rec, rec + order, 0.0);
  for (std::size_t k = 0; k < std::min(order, m); ++k) rec[order - 1 - k] = scratch_[m - 1 - k];
  if (m < 128 || !(peak > 0.0)) return fallback(c);

  for (std::size_t i = 0; i < m; ++i) {
    const double w =
        m == n_ ? window_[i]
                : 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                       static_cast<double>(m));
    scratch_[i] *= w;
  }
  std::array<double, order + 1> r{};
  for (std::size_t k = 0; k <= order; ++k) r[k] = lag_product(scratch_.data(), m, k);
  if (!(r[0] > 1e-12)) return fallback(c);
  r[0] *= 1.0001;

  std::array<double, order + 1> a{};
  std::array<double, order + 1> prev{};
  a[0] = 1.0;
  double e = r[0];
  for (std::size_t i = 1; i <= order; ++i) {
    double acc = r[i];
    for (std::size_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
    const double k = -acc / e;
    prev = a;
    for (std::size_t j = 1; j < i; ++j) a[j] = prev[j] + k * prev[i - j];
    a[i] = k;
    e *= 1 - k * k;
    if (!(e > 0.0)) return fallback(c);
  }
  double* out = coefs_.data() + c * order;
  double decay = 1.0;
  for (std::size_t j = 0; j < order; ++j) {
    decay *= 0.9999;
    out[j] = -a[j + 1] * decay;
    if (!std::isfinite(out[j])) return fallback(c);
  }
}

double Conceal::predict(std::size_t c) {
  double* k = coefs_.data() + c * order;
  double* rec = recent_.data() + c * order;
  double p = 0.0;
  for (std::size_t i = 0; i < order; ++i) p += k[i] * rec[order - 1 - i];
  if (std::isnan(p) || std::fabs(p) > 2 * peak_[c] + 1e-9) {
    fallback(c);
    p = 0.95 * rec[order - 1];
  }
  std::copy(rec + 1, rec + order, rec);
  rec[order - 1] = p;
  return p;
}

}  // namespace aoip::conceal
