#include "aoip/src/conceal.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace aoip::conceal {
namespace {

constexpr std::size_t kOrder = Conceal::order;
// Zeros after the windowed history: every product past its end is zero, so the lag sums need
// no tails.
constexpr std::size_t kPad = kOrder + 8;

std::size_t frames_of(std::uint32_t rate, double ms) {
  return static_cast<std::size_t>(std::round(static_cast<double>(rate) * ms / 1000.0));
}

// r[k] = Σ x[i] × x[i + k] over i < m, for k ≤ 32, with x zero from m on. Each pass keeps a
// block of lags in registers, so a loaded x[i] serves the whole block; the lanes run over i.
using v2d = double __attribute__((vector_size(16)));

template <std::size_t L>
void lag_block_sse2(const double* x, std::size_t m, std::size_t k0, double* r) {
  auto load = [](const double* p) {
    v2d v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  v2d acc[L] = {};
  const std::size_t end = (m + 1) & ~std::size_t{1};
  for (std::size_t i = 0; i < end; i += 2) {
    const v2d xi = load(x + i);
#pragma GCC unroll 16
    for (std::size_t j = 0; j < L; ++j) acc[j] += xi * load(x + i + k0 + j);
  }
  for (std::size_t j = 0; j < L; ++j) r[k0 + j] = acc[j][0] + acc[j][1];
}

void lags_sse2(const double* x, std::size_t m, double* r) {
  for (std::size_t k0 = 0; k0 < 30; k0 += 6) lag_block_sse2<6>(x, m, k0, r);
  lag_block_sse2<3>(x, m, 30, r);
}

template <std::size_t L>
__attribute__((target("avx2,fma"))) void lag_block_avx2(const double* x, std::size_t m,
                                                        std::size_t k0, double* r) {
  __m256d acc[L];
#pragma GCC unroll 16
  for (std::size_t j = 0; j < L; ++j) acc[j] = _mm256_setzero_pd();
  const std::size_t end = (m + 3) & ~std::size_t{3};
  for (std::size_t i = 0; i < end; i += 4) {
    const __m256d xi = _mm256_loadu_pd(x + i);
#pragma GCC unroll 16
    for (std::size_t j = 0; j < L; ++j)
      acc[j] = _mm256_fmadd_pd(xi, _mm256_loadu_pd(x + i + k0 + j), acc[j]);
  }
  for (std::size_t j = 0; j < L; ++j) {
    const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(acc[j]), _mm256_extractf128_pd(acc[j], 1));
    r[k0 + j] = _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
  }
}

// Blocks small enough that every accumulator stays in a register.
__attribute__((target("avx2,fma"))) void lags_avx2(const double* x, std::size_t m, double* r) {
  lag_block_avx2<9>(x, m, 0, r);
  for (std::size_t k0 = 9; k0 <= kOrder; k0 += 8) lag_block_avx2<8>(x, m, k0, r);
}

using LagsFn = void (*)(const double*, std::size_t, double*);

// Chosen once at load time, never on the reading thread.
LagsFn choose_lags() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &lags_avx2 : &lags_sse2;
}
const LagsFn kLags = choose_lags();

// x[i] = h[i] × w[i], and the largest magnitude of h (not-a-number values skipped), in one
// pass: the products two at a time, the magnitudes in four independent lanes.
double window_peak(double* x, const double* h, const double* w, std::size_t n) {
  double l[4] = {0.0, 0.0, 0.0, 0.0};
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v2d a0, a1, b0, b1;
    std::memcpy(&a0, h + i, sizeof a0);
    std::memcpy(&a1, h + i + 2, sizeof a1);
    std::memcpy(&b0, w + i, sizeof b0);
    std::memcpy(&b1, w + i + 2, sizeof b1);
    for (std::size_t j = 0; j < 4; ++j) {
      const double v = std::fabs(h[i + j]);
      l[j] = v > l[j] ? v : l[j];
    }
    a0 *= b0;
    a1 *= b1;
    std::memcpy(x + i, &a0, sizeof a0);
    std::memcpy(x + i + 2, &a1, sizeof a1);
  }
  for (; i < n; ++i) {
    const double v = std::fabs(h[i]);
    l[0] = v > l[0] ? v : l[0];
    x[i] = h[i] * w[i];
  }
  return std::max(std::max(l[0], l[1]), std::max(l[2], l[3]));
}

}  // namespace

std::uint64_t Conceal::budget_for(std::uint32_t frames, std::uint32_t rate) {
  return analysed_per_second * frames / std::max<std::uint32_t>(rate, 1);
}

Conceal::Conceal(std::size_t channels, std::uint32_t rate)
    : channels_(std::max<std::size_t>(channels, 1)),
      n_(std::max<std::size_t>(frames_of(rate, 20), 1)),
      fade_in_len_(std::max<std::size_t>(frames_of(rate, 0.5), 1)),
      hold_len_(frames_of(rate, 1)),
      silent_at_(frames_of(rate, 5)),
      ring_len_(n_ + silent_at_),
      window_(n_),
      short_window_(n_),
      history_(channels_ * ring_len_, 0.0),
      coefs_(channels_ * order, 0.0),
      recent_(channels_ * order, 0.0),
      peak_(channels_, 0.0),
      scratch_(n_ + kPad, 0.0),
      waiting_(channels_, 0),
      blend_(channels_, 0),
      hold_(channels_, 0.0) {
  for (std::size_t i = 0; i < n_; ++i)
    window_[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * (static_cast<double>(i) + 0.5) /
                                      static_cast<double>(n_));
  fade_.resize(fade_in_len_);
  for (std::size_t w = 0; w < fade_in_len_; ++w)
    fade_[w] = 0.5 - 0.5 * std::cos((static_cast<double>(w) + 0.5) * std::numbers::pi /
                                    static_cast<double>(fade_in_len_));
}

double Conceal::envelope(std::size_t k) const {
  if (k < hold_len_) return 1.0;
  if (k >= silent_at_) return 0.0;
  return 1.0 - static_cast<double>(k - hold_len_) / static_cast<double>(silent_at_ - hold_len_);
}

void Conceal::record(const float* frame) {
  for (std::size_t c = 0; c < channels_; ++c) history_[c * ring_len_ + ring_pos_] = frame[c];
  ring_pos_ = (ring_pos_ + 1) % ring_len_;
  filled_ = std::min(filled_ + 1, n_);
  if (since_gap_ <= ring_len_) ++since_gap_;
}

void Conceal::apply(std::span<float> tick, std::uint32_t missing, Budget* budget) {
  const std::size_t frames = tick.size() / channels_;
  const bool gap_goes_on = run_ > 0 && (missing == 0 || fade_pos_ == 0);
  if (gap_goes_on && waiting_count_ > 0) catch_up(budget);
  if (missing == 0) {
    if (run_ > 0) {
      const std::size_t g = fade_pos_;
      const std::size_t n = std::min(fade_in_len_ - g, frames);
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t w = g + i;
        const double l = fade_[w];
        const double e = envelope(run_ + w);
        float* f = tick.data() + i * channels_;
        for (std::size_t c = 0; c < channels_; ++c)
          f[c] = static_cast<float>((1 - l) * (e * next(c)) + l * f[c]);
      }
      fade_pos_ = g + n;
      if (fade_pos_ >= fade_in_len_) run_ = fade_pos_ = 0;
    }
    for (std::size_t i = 0; i < frames; ++i) record(tick.data() + i * channels_);
    return;
  }
  if (!(run_ > 0 && fade_pos_ == 0)) begin_gap(budget);
  for (std::size_t j = 0; j < frames; ++j) {
    const double gain = envelope(run_);
    float* f = tick.data() + j * channels_;
    for (std::size_t c = 0; c < channels_; ++c) f[c] = static_cast<float>(gain * next(c));
    ++run_;
    record(f);
  }
}

bool Conceal::spend(Budget* budget) const {
  if (budget == nullptr) return true;
  if (budget->left == 0) return false;
  budget->left -= std::min<std::uint64_t>(budget->left, gap_filled_);
  return true;
}

void Conceal::begin_gap(Budget* budget) {
  run_ = fade_pos_ = 0;
  ++analyses_;
  gap_end_ = ring_pos_;
  gap_filled_ = filled_;
  since_gap_ = 0;
  waiting_count_ = 0;
  const std::size_t m = gap_filled_;
  if (m >= 128 && m < n_) {
    // The window of a shorter history, once for every channel: a rotation instead of a
    // cosine per sample.
    const double step = 2 * std::numbers::pi / static_cast<double>(m);
    const double cs = std::cos(step), sn = std::sin(step);
    double co = std::cos(step / 2), si = std::sin(step / 2);
    for (std::size_t i = 0; i < m; ++i) {
      short_window_[i] = 0.5 - 0.5 * co;
      const double c2 = co * cs - si * sn;
      si = si * cs + co * sn;
      co = c2;
    }
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    blend_[c] = 0;
    waiting_[c] = 0;
    if (!prepare(c)) continue;
    if (spend(budget)) {
      solve(c);
    } else {
      waiting_[c] = 1;
      ++waiting_count_;
    }
  }
}

void Conceal::catch_up(Budget* budget) {
  for (std::size_t c = 0; c < channels_ && waiting_count_ > 0; ++c) {
    if (waiting_[c] == 0) continue;
    // Past the point where the gap is silent, or with the gap's history overwritten, the
    // channel keeps its hold.
    if (run_ >= silent_at_ || since_gap_ > silent_at_) {
      waiting_[c] = 0;
      --waiting_count_;
      continue;
    }
    if (!spend(budget)) return;
    waiting_[c] = 0;
    --waiting_count_;
    hold_[c] = recent_[c * order + order - 1];
    solve(c);
    // The predictor as it would stand had it run from the gap's start.
    load_recent(c);
    for (std::size_t k = 0; k < run_ + fade_pos_; ++k) (void)predict(c);
    blend_[c] = static_cast<std::uint32_t>(fade_in_len_);
  }
}

void Conceal::fallback(std::size_t c) {
  double* k = coefs_.data() + c * order;
  std::fill(k, k + order, 0.0);
  k[0] = 0.95;
}

void Conceal::load_recent(std::size_t c) {
  const double* h = history_.data() + c * ring_len_;
  double* rec = recent_.data() + c * order;
  std::fill(rec, rec + order, 0.0);
  for (std::size_t k = 0; k < std::min(order, gap_filled_); ++k)
    rec[order - 1 - k] = h[(gap_end_ + ring_len_ - 1 - k) % ring_len_];
}

bool Conceal::prepare(std::size_t c) {
  load_recent(c);
  fallback(c);  // until the analysis, or for good
  // The hold never exceeds the newest sample, so this bound stands in for the peak until the
  // analysis finds it (the bound matters only to a prediction).
  peak_[c] = std::fabs(recent_[c * order + order - 1]);
  return gap_filled_ >= 128;
}

const double* Conceal::gap_window() const {
  return gap_filled_ == n_ ? window_.data() : short_window_.data();
}

void Conceal::solve(std::size_t c) {
  const std::size_t m = gap_filled_;
  const double* h = history_.data() + c * ring_len_;
  const std::size_t start = (gap_end_ + ring_len_ - m) % ring_len_;
  // The ring in two runs: no division per sample.
  const std::size_t first = std::min(m, ring_len_ - start);
  const double* w = gap_window();
  const double peak = std::max(window_peak(scratch_.data(), h + start, w, first),
                               window_peak(scratch_.data() + first, h, w + first, m - first));
  if (!(peak > 0.0)) return;  // a silent history keeps the fallback
  peak_[c] = peak;
  std::fill(scratch_.begin() + static_cast<std::ptrdiff_t>(m),
            scratch_.begin() + static_cast<std::ptrdiff_t>(m + kPad), 0.0);
  std::array<double, order + 1> r{};
  kLags(scratch_.data(), m, r.data());
  if (!(r[0] > 1e-12)) return fallback(c);
  r[0] *= 1.0001;

  std::array<double, order + 1> a{};
  std::array<double, order + 1> prev{};
  a[0] = 1.0;
  double e = r[0];
  for (std::size_t i = 1; i <= order; ++i) {
    // Four partial sums: one chain of dependent adds would dominate the recursion.
    double p0 = r[i], p1 = 0.0, p2 = 0.0, p3 = 0.0;
    std::size_t j = 1;
    for (; j + 4 <= i; j += 4) {
      p0 += a[j] * r[i - j];
      p1 += a[j + 1] * r[i - j - 1];
      p2 += a[j + 2] * r[i - j - 2];
      p3 += a[j + 3] * r[i - j - 3];
    }
    for (; j < i; ++j) p0 += a[j] * r[i - j];
    const double acc = (p0 + p1) + (p2 + p3);
    const double k = -acc / e;
    std::copy(a.begin() + 1, a.begin() + static_cast<std::ptrdiff_t>(i), prev.begin() + 1);
    for (std::size_t u = 1; u < i; ++u) a[u] = prev[u] + k * prev[i - u];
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

double Conceal::next(std::size_t c) {
  const double p = predict(c);
  if (blend_[c] == 0) return p;
  hold_[c] *= 0.95;
  const double l = fade_[fade_in_len_ - blend_[c]--];
  return (1 - l) * hold_[c] + l * p;
}

double Conceal::predict(std::size_t c) {
  double* k = coefs_.data() + c * order;
  double* rec = recent_.data() + c * order;
  // Four partial sums: one chain of dependent adds per sample would bound a wide gap's ticks.
  double p0 = 0.0, p1 = 0.0, p2 = 0.0, p3 = 0.0;
  for (std::size_t i = 0; i < order; i += 4) {
    p0 += k[i] * rec[order - 1 - i];
    p1 += k[i + 1] * rec[order - 2 - i];
    p2 += k[i + 2] * rec[order - 3 - i];
    p3 += k[i + 3] * rec[order - 4 - i];
  }
  double p = (p0 + p1) + (p2 + p3);
  if (std::isnan(p) || std::fabs(p) > 2 * peak_[c] + 1e-9) {
    fallback(c);
    p = 0.95 * rec[order - 1];
  }
  std::copy(rec + 1, rec + order, rec);
  rec[order - 1] = p;
  return p;
}

}  // namespace aoip::conceal
