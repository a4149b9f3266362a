#include "strip-dsp/src/lanes.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

// The vector helpers are always inlined into their callers, the eight-lane ones only into
// functions built for the wide registers, so no vector ever crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace strip_dsp::lanes {

namespace {

#define CV_INLINE inline __attribute__((always_inline))

template <std::size_t W>
struct Vec;

template <>
struct Vec<4> {
  using V = float __attribute__((vector_size(16)));
  using I = std::int32_t __attribute__((vector_size(16)));
  // Lane 0 from prev's last lane, lane i from cur's lane i - 1.
  static CV_INLINE V shift(V cur, V prev) { return __builtin_shufflevector(cur, prev, 7, 0, 1, 2); }
};

template <>
struct Vec<8> {
  using V = float __attribute__((vector_size(32)));
  using I = std::int32_t __attribute__((vector_size(32)));
  static CV_INLINE V shift(V cur, V prev) {
    return __builtin_shufflevector(cur, prev, 15, 0, 1, 2, 3, 4, 5, 6);
  }
};

// The coefficient rows: fixed sections use the first six, moving ones the last ten.
constexpr std::size_t A1 = 0, A2 = 1, A3 = 2, Hp = 3, M1 = 4, M2 = 5;
constexpr std::size_t G0 = 6, Dg = 7, K0 = 8, Dk = 9, Hp0 = 10, Dhp = 11, Bp0 = 12, Dbp = 13,
                      Lp0 = 14, Dlp = 15, kRows = 16;
constexpr std::size_t kRowLen = kMaxSections + 8;
using Rows = float[kRows][kRowLen];

// What the lanes of a run are: all fixed or all moving.
enum class Form { Fixed, Moving };

template <std::size_t W>
struct Pipe {
  using V = typename Vec<W>::V;
  using I = typename Vec<W>::I;
  static constexpr std::size_t kRegs = (kMaxSections + W - 1) / W;
  std::size_t lanes = 0;
  std::size_t regs = 0;
  V idx[kRegs];  // each lane's index, as a float
  V c[kRows][kRegs];
  V s1[2][kRegs];
  V s2[2][kRegs];
  V out[2][kRegs];  // each lane's output of the last step
};

template <class V>
CV_INLINE V splat(float x) {
  return V{} + x;
}

template <class V, class I>
CV_INLINE V select(I m, V a, V b) {
  return reinterpret_cast<V>((reinterpret_cast<I>(a) & m) | (reinterpret_cast<I>(b) & ~m));
}

// One register's lanes through their sections, each taking its left neighbour's output of the
// last step (lane 0 of the first register the new input sample). A fixed lane runs the folded
// form y = hp x + m1 band + m2 low; a moving lane computes its coefficients for its own sample
// and runs y = hp (x - k band - low) + bp band + lp low, as the plain loops do. Keeping the two
// kinds in separate runs costs less than selecting between them lane by lane.
template <std::size_t W, std::size_t C, Form F, bool Masked>
CV_INLINE void reg_step(Pipe<W>& p, std::size_t r, float tf, float lenf, float n, const float* in) {
  using V = typename Vec<W>::V;
  using I = typename Vec<W>::I;
  V a1{}, a2{}, a3{}, k{}, hp{}, bp{}, lp{}, fh{}, m1{}, m2{};
  if constexpr (F == Form::Moving) {
    const V f = (splat<V>(tf + 1.0f) - p.idx[r]) / splat<V>(n);
    const V g = p.c[G0][r] + p.c[Dg][r] * f;
    k = p.c[K0][r] + p.c[Dk][r] * f;
    hp = p.c[Hp0][r] + p.c[Dhp][r] * f;
    bp = p.c[Bp0][r] + p.c[Dbp][r] * f;
    lp = p.c[Lp0][r] + p.c[Dlp][r] * f;
    a1 = splat<V>(1.0f) / (splat<V>(1.0f) + g * (g + k));
    a2 = a1 * g;
    a3 = a1 * (g * g);
  }
  if constexpr (F == Form::Fixed) {
    fh = p.c[Hp][r];
    m1 = p.c[M1][r];
    m2 = p.c[M2][r];
    a1 = p.c[A1][r];
    a2 = p.c[A2][r];
    a3 = p.c[A3][r];
  }
  I m{};
  if constexpr (Masked) {
    const V d = splat<V>(tf) - p.idx[r];
    m = (d >= splat<V>(0.0f)) & (d < splat<V>(lenf));
  }
#pragma GCC unroll 2
  for (std::size_t ch = 0; ch < C; ++ch) {
    const V prev = r == 0 ? splat<V>(in[ch]) : p.out[ch][r - 1];
    const V x = Vec<W>::shift(p.out[ch][r], prev);
    const V s1 = p.s1[ch][r];
    const V s2 = p.s2[ch][r];
    const V v3 = x - s2;
    const V band = a1 * s1 + a2 * v3;
    const V low = s2 + a2 * s1 + a3 * v3;
    V n1 = splat<V>(2.0f) * band - s1;
    V n2 = splat<V>(2.0f) * low - s2;
    V y;
    if constexpr (F == Form::Fixed)
      y = fh * x + m1 * band + m2 * low;
    else
      y = hp * (x - k * band - low) + bp * band + lp * low;
    if constexpr (Masked) {
      n1 = select(m, n1, s1);
      n2 = select(m, n2, s2);
    }
    p.s1[ch][r] = n1;
    p.s2[ch][r] = n2;
    p.out[ch][r] = y;
  }
}

// One step of every register, from last to first so that each reads its neighbour's output
// before that is replaced. While the pipeline fills or drains, a register none of whose lanes
// has a sample is skipped: its states stay, and its output is read only by lanes that have no
// sample either.
template <std::size_t W, std::size_t C, std::size_t R, Form F, bool Masked>
CV_INLINE void step(Pipe<W>& p, float tf, float lenf, float n, const float* in) {
#pragma GCC unroll 8
  for (std::size_t i = 0; i < R; ++i) {
    const std::size_t r = R - 1 - i;
    if constexpr (Masked) {
      const float first = static_cast<float>(r * W);
      if (first > tf || first + static_cast<float>(W - 1) <= tf - lenf) continue;
    }
    reg_step<W, C, F, Masked>(p, r, tf, lenf, n, in);
  }
}

// Steps len + lanes - 1 times; the steps where every lane has a sample run unmasked. R, the
// number of registers per channel, is fixed at compile time so that states stay in registers.
template <std::size_t W, std::size_t C, std::size_t R, Form F>
CV_INLINE void drive(Pipe<W>& p, const Io& io) {
  using V = typename Vec<W>::V;
  const std::size_t L = p.lanes;
  const std::size_t len = io.len;
  const std::size_t total = len + L - 1;
  const std::size_t ll = (L - 1) % W;  // the last section's lane, in register R - 1
  const float lenf = static_cast<float>(len);
  const float n = static_cast<float>(std::max<std::size_t>(len, 1));
  const std::size_t u0 = L - 1;
  const std::size_t u1 = len;
  float in[2] = {0.0f, 0.0f};
  const auto emit = [&](std::size_t t) {
#pragma GCC unroll 2
    for (std::size_t ch = 0; ch < C; ++ch) {
      const V o = p.out[ch][R - 1];
      io.x[ch][t + 1 - L] = o[ll];
    }
  };
  std::size_t t = 0;
  while (t < total) {
    if (t >= u0 && t < u1) {
      for (; t < u1; ++t) {
        for (std::size_t ch = 0; ch < C; ++ch) in[ch] = io.x[ch][t];
        step<W, C, R, F, false>(p, static_cast<float>(t), lenf, n, in);
        emit(t);
      }
    } else {
      const std::size_t end = t < u0 ? std::min(u0, total) : total;
      for (; t < end; ++t) {
        for (std::size_t ch = 0; ch < C; ++ch) in[ch] = t < len ? io.x[ch][t] : 0.0f;
        step<W, C, R, F, true>(p, static_cast<float>(t), lenf, n, in);
        if (t + 1 >= L) emit(t);
      }
    }
  }
}

template <std::size_t W, std::size_t C, Form F, std::size_t R = 1>
CV_INLINE void drive_regs(Pipe<W>& p, const Io& io) {
  if constexpr (R < Pipe<W>::kRegs) {
    if (p.regs != R) return drive_regs<W, C, F, R + 1>(p, io);
  }
  drive<W, C, R, F>(p, io);
}

template <std::size_t W>
CV_INLINE void load(Pipe<W>& p, const Rows& rows, std::size_t first, std::size_t count,
                    std::span<const std::uint8_t> slots, const Io& io) {
  p.lanes = slots.size();
  p.regs = (p.lanes + W - 1) / W;
  for (std::size_t r = 0; r < p.regs; ++r) {
    for (std::size_t l = 0; l < W; ++l) {
      const std::size_t j = r * W + l;
      p.idx[r][l] = static_cast<float>(j);
      for (std::size_t k = first; k < first + count; ++k) p.c[k][r][l] = rows[k][j];
      for (std::size_t ch = 0; ch < 2; ++ch) {
        const bool real = j < p.lanes && ch < io.channels;
        p.s1[ch][r][l] = real ? (*io.state[ch])[slots[j]][0] : 0.0f;
        p.s2[ch][r][l] = real ? (*io.state[ch])[slots[j]][1] : 0.0f;
        p.out[ch][r][l] = 0.0f;
      }
    }
  }
}

// Writes the states back for the channels whose states stayed finite; restores the input of
// the others.
template <std::size_t W>
CV_INLINE bool store(const Pipe<W>& p, std::span<const std::uint8_t> slots, const Io& io,
                     const float (&saved)[2][kMaxPart], std::array<bool, 2>& bad) {
  bool ok = true;
  for (std::size_t ch = 0; ch < io.channels; ++ch) {
    bool finite = true;
    for (std::size_t j = 0; j < p.lanes; ++j)
      finite =
          finite && std::isfinite(p.s1[ch][j / W][j % W]) && std::isfinite(p.s2[ch][j / W][j % W]);
    bad[ch] = !finite;
    if (!finite) {
      std::memcpy(io.x[ch], saved[ch], io.len * sizeof(float));
      ok = false;
      continue;
    }
    for (std::size_t j = 0; j < p.lanes; ++j)
      (*io.state[ch])[slots[j]] = {p.s1[ch][j / W][j % W], p.s2[ch][j / W][j % W]};
  }
  return ok;
}

template <std::size_t W, Form F>
CV_INLINE void drive_channels(Pipe<W>& p, const Io& io) {
  if (io.channels == 2)
    drive_regs<W, 2, F>(p, io);
  else
    drive_regs<W, 1, F>(p, io);
}

template <std::size_t W>
CV_INLINE bool run_width(const Rows& rows, std::span<const std::uint8_t> slots, bool moving,
                         const Io& io, std::array<bool, 2>& bad) {
  float saved[2][kMaxPart];
  for (std::size_t ch = 0; ch < io.channels; ++ch)
    std::memcpy(saved[ch], io.x[ch], io.len * sizeof(float));
  Pipe<W> p;
  if (moving)
    load(p, rows, G0, kRows - G0, slots, io);
  else
    load(p, rows, A1, M2 + 1, slots, io);
  if (moving)
    drive_channels<W, Form::Moving>(p, io);
  else
    drive_channels<W, Form::Fixed>(p, io);
  return store(p, slots, io, saved, bad);
}

// The processor and the operating system both support the wide registers. Only x86 has
// them; elsewhere (the browser build) the narrow form runs.
#if defined(__x86_64__) || defined(__i386__)
#define CV_WIDE_TARGET __attribute__((target("avx2")))
bool cpu_wide() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0;
}
#else
#define CV_WIDE_TARGET
bool cpu_wide() {
  return false;
}
#endif

// The wide form where the processor has it; both give the same bits.
CV_WIDE_TARGET bool run_avx2(const Rows& rows, std::span<const std::uint8_t> slots, bool moving,
                             const Io& io, std::array<bool, 2>& bad) {
  return run_width<8>(rows, slots, moving, io, bad);
}

// Checked once at start-up, before any audio thread runs.
std::atomic<bool> g_wide{cpu_wide()};

}  // namespace

bool set_wide(bool on) {
  if (on) on = cpu_wide();
  return g_wide.exchange(on, std::memory_order_relaxed);
}

bool run(const std::array<SvfCoefs, kMaxSections>& from,
         const std::array<SvfCoefs, kMaxSections>& to, std::span<const std::uint8_t> slots,
         bool moving, const Io& io, std::array<bool, 2>& bad) {
  bad = {false, false};
  if (slots.empty() || io.len == 0) return true;
  if (slots.size() > kMaxSections || io.len > kMaxPart || io.channels < 1 || io.channels > 2) {
    bad = {true, io.channels == 2};
    return false;
  }
  // Up to four sections gain nothing from the wider registers, whose unused lanes would only
  // add work; both widths give the same bits.
  const bool wide = g_wide.load(std::memory_order_relaxed) && slots.size() > 4;
  const std::size_t w = wide ? 8 : 4;
  const std::size_t padded = (slots.size() + w - 1) / w * w;
  // Only the rows of the run's kind and the lanes of its registers are filled and read.
  Rows rows;
  for (std::size_t j = 0; j < padded; ++j) {
    if (j >= slots.size()) {  // unused lanes pass their input; their output is never read
      for (std::size_t k = 0; k < kRows; ++k) rows[k][j] = 0.0f;
      rows[A1][j] = rows[Hp][j] = rows[Hp0][j] = 1.0f;
      continue;
    }
    const std::uint8_t s = slots[j];
    if (moving) {
      const SvfCoefs& x = from[s];
      const SvfCoefs& y = to[s];
      rows[G0][j] = x.g;
      rows[Dg][j] = y.g - x.g;
      rows[K0][j] = x.k;
      rows[Dk][j] = y.k - x.k;
      rows[Hp0][j] = x.hp;
      rows[Dhp][j] = y.hp - x.hp;
      rows[Bp0][j] = x.bp;
      rows[Dbp][j] = y.bp - x.bp;
      rows[Lp0][j] = x.lp;
      rows[Dlp][j] = y.lp - x.lp;
    } else {
      const SvfCoefs& c = to[s];
      rows[A1][j] = c.a1;
      rows[A2][j] = c.a2;
      rows[A3][j] = c.a3;
      rows[Hp][j] = c.hp;
      rows[M1][j] = c.bp - c.hp * c.k;
      rows[M2][j] = c.lp - c.hp;
    }
  }
  return wide ? run_avx2(rows, slots, moving, io, bad) : run_width<4>(rows, slots, moving, io, bad);
}

}  // namespace strip_dsp::lanes
