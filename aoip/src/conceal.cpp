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

__attribute__((target("avx2,fma"))) inline double sum4(__m256d v) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(v), _mm256_extractf128_pd(v, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// The same sums as lags_avx2, lane for lane: a 512-bit register holds two lags four apart
// (one load of x[i + k .. i + k + 7] serves both), each half the four partial sums over i
// that the 256-bit kernel keeps, added in the same order: half the instructions. Lags k0 to
// k0 + 15 a pass, few enough accumulators to stay in registers; `tail` adds lag k0 + 16.
template <bool tail>
__attribute__((target("avx512f,avx2,fma"))) void lag_pairs_avx512(const double* x, std::size_t m,
                                                                 std::size_t k0, double* r) {
  __m512d acc[8];
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) acc[j] = _mm512_setzero_pd();
  __m256d last = _mm256_setzero_pd();
  const std::size_t end = (m + 3) & ~std::size_t{3};
  for (std::size_t i = 0; i < end; i += 4) {
    const __m256d xi = _mm256_loadu_pd(x + i);
    const __m512d xx = __builtin_shufflevector(xi, xi, 0, 1, 2, 3, 0, 1, 2, 3);
    const double* y = x + i + k0;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < 8; ++j)
      acc[j] = _mm512_fmadd_pd(xx, _mm512_loadu_pd(y + 8 * (j / 4) + j % 4), acc[j]);
    if constexpr (tail) last = _mm256_fmadd_pd(xi, _mm256_loadu_pd(y + 16), last);
  }
#pragma GCC unroll 8
  for (std::size_t j = 0; j < 8; ++j) {
    const std::size_t k = k0 + 8 * (j / 4) + j % 4;
    r[k] = sum4(__builtin_shufflevector(acc[j], acc[j], 0, 1, 2, 3));
    r[k + 4] = sum4(__builtin_shufflevector(acc[j], acc[j], 4, 5, 6, 7));
  }
  if constexpr (tail) r[k0 + 16] = sum4(last);
}

__attribute__((target("avx512f,avx2,fma"))) void lags_avx512(const double* x, std::size_t m,
                                                            double* r) {
  lag_pairs_avx512<false>(x, m, 0, r);
  lag_pairs_avx512<true>(x, m, 16, r);
}

using LagsFn = void (*)(const double*, std::size_t, double*);

// Chosen once at load time, never on the reading thread.
LagsFn choose_lags() {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return &lags_sse2;
  return __builtin_cpu_supports("avx512f") ? &lags_avx512 : &lags_avx2;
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

std::vector<detail::LagSums> detail::lag_kernels() {
  std::vector<LagSums> k{&lags_sse2};
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    k.push_back(&lags_avx2);
    if (__builtin_cpu_supports("avx512f")) k.push_back(&lags_avx512);
  }
  return k;
}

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
      recent_(channels_ * 2 * order, 0.0),
      recent_at_(channels_, 0),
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
  Batch batch;
  for (std::size_t c = 0; c < channels_; ++c) {
    blend_[c] = 0;
    waiting_[c] = 0;
    if (!prepare(c)) continue;
    if (spend(budget)) {
      solve(c, batch);
      if (batch.count == Batch::lanes) recurse(batch);
    } else {
      waiting_[c] = 1;
      ++waiting_count_;
    }
  }
  recurse(batch);
}

void Conceal::catch_up(Budget* budget) {
  Batch batch;
  std::array<std::size_t, Batch::lanes> late{};
  std::size_t count = 0;
  // Once their recursions are done: the predictor as it would stand had it run from the
  // gap's start.
  const auto replay = [&] {
    recurse(batch);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t c = late[i];
      load_recent(c);
      for (std::size_t k = 0; k < run_ + fade_pos_; ++k) (void)predict(c);
      blend_[c] = static_cast<std::uint32_t>(fade_in_len_);
    }
    count = 0;
  };
  for (std::size_t c = 0; c < channels_ && waiting_count_ > 0; ++c) {
    if (waiting_[c] == 0) continue;
    // Past the point where the gap is silent, or with the gap's history overwritten, the
    // channel keeps its hold.
    if (run_ >= silent_at_ || since_gap_ > silent_at_) {
      waiting_[c] = 0;
      --waiting_count_;
      continue;
    }
    if (!spend(budget)) break;
    waiting_[c] = 0;
    --waiting_count_;
    hold_[c] = newest(c);
    solve(c, batch);
    late[count++] = c;
    if (count == Batch::lanes) replay();
  }
  replay();
}

void Conceal::fallback(std::size_t c) {
  double* k = coefs_.data() + c * order;
  std::fill(k, k + order, 0.0);
  k[0] = 0.95;
}

void Conceal::load_recent(std::size_t c) {
  const double* h = history_.data() + c * ring_len_;
  double* rec = recent_.data() + c * 2 * order;
  recent_at_[c] = 0;
  std::fill(rec, rec + order, 0.0);
  for (std::size_t k = 0; k < std::min(order, gap_filled_); ++k)
    rec[order - 1 - k] = h[(gap_end_ + ring_len_ - 1 - k) % ring_len_];
  std::copy(rec, rec + order, rec + order);
}

double Conceal::newest(std::size_t c) const {
  return recent_[c * 2 * order + recent_at_[c] + order - 1];
}

bool Conceal::prepare(std::size_t c) {
  load_recent(c);
  fallback(c);  // until the analysis, or for good
  // The hold never exceeds the newest sample, so this bound stands in for the peak until the
  // analysis finds it (the bound matters only to a prediction).
  peak_[c] = std::fabs(newest(c));
  return gap_filled_ >= 128;
}

const double* Conceal::gap_window() const {
  return gap_filled_ == n_ ? window_.data() : short_window_.data();
}

void Conceal::solve(std::size_t c, Batch& batch) {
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
  const std::size_t l = batch.count++;
  batch.channel[l] = c;
  for (std::size_t k = 0; k <= order; ++k) batch.r[k][l] = r[k];
}

// The Levinson–Durbin recursion of the batch's channels side by side: per channel the same
// operations in the same order as one channel alone (so the same coefficients), with
// independent chains for the processor to overlap; a lane whose error stops being positive
// takes the fallback, as it would have at that step.
void Conceal::recurse(Batch& batch) {
  constexpr std::size_t L = Batch::lanes;
  const std::size_t count = batch.count;
  if (count == 0) return;
  batch.count = 0;
  auto& r = batch.r;
  for (std::size_t k = 0; k <= order; ++k)
    for (std::size_t l = count; l < L; ++l) r[k][l] = r[k][0];  // idle lanes repeat the first

  double a[order + 1][L] = {};
  double prev[order + 1][L] = {};
  double e[L];
  bool failed[L] = {};
  for (std::size_t l = 0; l < L; ++l) {
    a[0][l] = 1.0;
    e[l] = r[0][l];
  }
  for (std::size_t i = 1; i <= order; ++i) {
    double k[L];
    for (std::size_t l = 0; l < L; ++l) {
      // Four partial sums: one chain of dependent adds would dominate the recursion.
      double p0 = r[i][l], p1 = 0.0, p2 = 0.0, p3 = 0.0;
      std::size_t j = 1;
      for (; j + 4 <= i; j += 4) {
        p0 += a[j][l] * r[i - j][l];
        p1 += a[j + 1][l] * r[i - j - 1][l];
        p2 += a[j + 2][l] * r[i - j - 2][l];
        p3 += a[j + 3][l] * r[i - j - 3][l];
      }
      for (; j < i; ++j) p0 += a[j][l] * r[i - j][l];
      const double acc = (p0 + p1) + (p2 + p3);
      k[l] = -acc / e[l];
    }
    for (std::size_t u = 1; u < i; ++u)
      for (std::size_t l = 0; l < L; ++l) prev[u][l] = a[u][l];
    for (std::size_t u = 1; u < i; ++u)
      for (std::size_t l = 0; l < L; ++l) a[u][l] = prev[u][l] + k[l] * prev[i - u][l];
    for (std::size_t l = 0; l < L; ++l) {
      a[i][l] = k[l];
      e[l] *= 1 - k[l] * k[l];
      if (!(e[l] > 0.0)) failed[l] = true;
    }
  }
  for (std::size_t l = 0; l < count; ++l) {
    const std::size_t c = batch.channel[l];
    if (failed[l]) {
      fallback(c);
      continue;
    }
    double* out = coefs_.data() + c * order;
    double decay = 1.0;
    for (std::size_t j = 0; j < order; ++j) {
      decay *= 0.9999;
      out[j] = -a[j + 1][l] * decay;
      if (!std::isfinite(out[j])) {
        fallback(c);
        break;
      }
    }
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
  double* ring = recent_.data() + c * 2 * order;
  std::size_t& at = recent_at_[c];
  const double* rec = ring + at;  // oldest to newest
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
  // The oldest sample's place takes the newest, twice, so the window stays one run.
  ring[at] = p;
  ring[at + order] = p;
  at = at + 1 == order ? 0 : at + 1;
  return p;
}

}  // namespace aoip::conceal
