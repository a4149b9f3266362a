#include "aoip/src/conceal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace aoip::conceal {
namespace {

TEST(Conceal, LengthsFollowTheRate) {
  struct Case {
    std::uint32_t rate;
    std::size_t n, fade_in, hold, silent;
  };
  for (const Case c : {Case{48000, 960, 24, 48, 240}, Case{44100, 882, 22, 44, 221},
                       Case{96000, 1920, 48, 96, 480}}) {
    const Conceal k(1, c.rate);
    EXPECT_EQ(k.history_len(), c.n) << c.rate;
    EXPECT_EQ(k.fade_in_len(), c.fade_in) << c.rate;
    EXPECT_EQ(k.hold_len(), c.hold) << c.rate;
    EXPECT_EQ(k.silent_at(), c.silent) << c.rate;
  }
}

// A short history holds the newest sample, decaying by 0.95 a frame, under the envelope: full
// level to hold_len, then a straight fade to nothing at silent_at.
TEST(Conceal, ShortHistoryFallsBackToADecayingHold) {
  for (const std::uint32_t rate : {48000u, 44100u}) {
    Conceal k(1, rate);
    std::vector<float> tick(48, 0.8f);
    k.apply(tick, 0);
    std::vector<float> gap(300, 1.0f);
    k.apply(gap, 1);
    EXPECT_FLOAT_EQ(gap[0], 0.76f);
    EXPECT_FLOAT_EQ(gap[1], 0.722f);
    EXPECT_FLOAT_EQ(gap[2], 0.6859f);
    const std::size_t hold = k.hold_len(), silent = k.silent_at();
    for (std::size_t j = 0; j < gap.size(); ++j) {
      const double held = 0.8 * std::pow(0.95, static_cast<double>(j + 1));
      const double env =
          j < hold      ? 1.0
          : j >= silent ? 0.0
                        : 1.0 - static_cast<double>(j - hold) / static_cast<double>(silent - hold);
      ASSERT_NEAR(gap[j], held * env, 1e-6) << rate << " frame " << j;
    }
    EXPECT_EQ(gap[silent], 0.0f);
  }
}

std::vector<float> sine(std::size_t from, std::size_t frames, double amp = 0.5) {
  std::vector<float> s(frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[i] = static_cast<float>(
        amp * std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(from + i) / 48000.0));
  return s;
}

// A 3 ms gap in a 1 kHz sine is continued, not silenced: the first millisecond tracks the sine,
// the rest follows it under the fade, and the sine comes back through the crossfade.
TEST(Conceal, PredictsAGapInASine) {
  Conceal k(1, 48000);
  std::size_t pos = 0;
  for (; pos < 960; pos += 48) {
    auto t = sine(pos, 48);
    k.apply(t, 0);
  }
  double max_err = 0, energy = 0;
  for (int tick = 0; tick < 3; ++tick, pos += 48) {
    std::vector<float> t(48, 0.0f);
    k.apply(t, 48);
    const auto want = sine(pos, 48);
    for (std::size_t i = 0; i < 48; ++i) {
      const std::size_t run = static_cast<std::size_t>(tick) * 48 + i;
      const double env = run < 48 ? 1.0 : 1.0 - static_cast<double>(run - 48) / 192.0;
      max_err = std::max(max_err, std::fabs(t[i] - env * want[i]));
      energy += t[i] * t[i];
    }
  }
  EXPECT_LT(max_err, 0.05);  // a tenth of the amplitude at worst, after 3 ms
  EXPECT_GT(energy, 10.0);   // about 13 for the faded sine itself; silence holds none
  // Back to real audio: the prediction, still under the envelope, crossfades into the sine.
  auto back = sine(pos, 48);
  const auto want = back;
  k.apply(back, 0);
  for (std::size_t i = 0; i < 24; ++i) {
    const double l = 0.5 - 0.5 * std::cos((static_cast<double>(i) + 0.5) * std::numbers::pi / 24);
    const double env = 1.0 - static_cast<double>(144 + i - 48) / 192.0;
    EXPECT_NEAR(back[i], (1 - l) * env * want[i] + l * want[i], 0.03) << i;
  }
  for (std::size_t i = 24; i < 48; ++i) EXPECT_EQ(back[i], want[i]) << i;
  EXPECT_EQ(k.run(), 0u);
}

TEST(Conceal, LongGapGoesSilentAndRealAudioFadesInFromSilence) {
  Conceal k(2, 48000);
  std::size_t pos = 0;
  for (; pos < 960; pos += 48) {
    const auto s = sine(pos, 48);
    std::vector<float> t(96);
    for (std::size_t i = 0; i < 48; ++i) t[2 * i] = t[2 * i + 1] = s[i];
    k.apply(t, 0);
  }
  std::vector<float> t(96);
  for (int tick = 0; tick < 6; ++tick) k.apply(t, 1);  // 6 ms
  for (std::size_t i = 0; i < 48; ++i) EXPECT_EQ(t[2 * i], 0.0f);
  std::vector<float> ones(96, 1.0f);
  k.apply(ones, 0);
  const double l0 = 0.5 - 0.5 * std::cos(0.5 * std::numbers::pi / 24);
  EXPECT_FLOAT_EQ(ones[0], static_cast<float>(l0));
  EXPECT_FLOAT_EQ(ones[1], static_cast<float>(l0));
  EXPECT_EQ(ones[2 * 24], 1.0f);  // the crossfade lasts 24 frames
}

TEST(Conceal, SilentHistoryGivesSilenceAndShortBuffersRecordNothing) {
  Conceal k(2, 48000);
  std::vector<float> zeros(960 * 2, 0.0f);
  k.apply(zeros, 0);
  std::vector<float> t(96, 0.3f);
  k.apply(t, 1);
  for (float v : t) EXPECT_EQ(v, 0.0f);

  Conceal fresh(2, 48000);
  std::vector<float> half(1, 0.5f);
  fresh.apply(half, 0);
  EXPECT_EQ(fresh.filled(), 0u);
}

TEST(Conceal, MissingTickDuringTheCrossfadeStartsANewGap) {
  Conceal k(1, 48000);
  for (std::size_t pos = 0; pos < 960; pos += 8) {
    auto s = sine(pos, 8);
    k.apply(s, 0);
  }
  std::vector<float> t(8);
  k.apply(t, 8);
  EXPECT_EQ(k.analyses(), 1u);
  k.apply(t, 8);  // the gap goes on: no new analysis
  EXPECT_EQ(k.analyses(), 1u);
  EXPECT_EQ(k.run(), 16u);
  auto s = sine(976, 8);
  k.apply(s, 0);  // crossfade back begins (8 of 24 frames)
  EXPECT_EQ(k.fade_pos(), 8u);
  k.apply(t, 8);
  EXPECT_EQ(k.analyses(), 2u);
  EXPECT_EQ(k.run(), 8u);
  EXPECT_EQ(k.fade_pos(), 0u);
}

// A wide stream under a tick budget that covers a few channels: the first ones are analysed
// at once, the rest hold their newest sample (decaying) until their turn, then crossfade into
// exactly the prediction an unhurried concealer makes; a channel whose turn would come after
// the gap is silent keeps its hold.
TEST(Conceal, ABudgetSpreadsTheAnalysisOverTheGapsTicks) {
  constexpr std::size_t ch = 8, f = 8;
  Conceal hurried(ch, 48000), free(ch, 48000);
  auto tone = [](std::size_t c, std::size_t pos) {
    return static_cast<float>(0.4 * std::sin(0.06 * static_cast<double>(pos) * (1 + c % 3)));
  };
  std::vector<float> a(f * ch), b(f * ch);
  std::size_t pos = 0;
  for (; pos < 960; pos += f) {
    for (std::size_t i = 0; i < f; ++i)
      for (std::size_t c = 0; c < ch; ++c) a[i * ch + c] = tone(c, pos + i);
    b = a;
    hurried.apply(a, 0);
    free.apply(b, 0);
  }
  const std::vector<float> last(a.end() - static_cast<std::ptrdiff_t>(ch), a.end());
  Conceal::Budget budget;
  std::vector<std::size_t> waiting;
  std::vector<std::vector<float>> got, want;
  for (std::size_t tick = 0; tick < 40; ++tick) {  // 6.7 ms: past the gap's silence
    budget.left = 3 * 960 - 1;                     // three channels a tick
    hurried.apply(a, 1, &budget);
    free.apply(b, 1);
    waiting.push_back(hurried.pending());
    got.push_back(a);
    want.push_back(b);
  }
  EXPECT_EQ(hurried.analyses(), 1u);
  EXPECT_EQ(waiting[0], 5u);
  EXPECT_EQ(waiting[1], 2u);
  EXPECT_EQ(waiting[2], 0u);
  for (std::size_t t = 0; t < got.size(); ++t)
    for (std::size_t i = 0; i < f; ++i)
      for (std::size_t c = 0; c < ch; ++c) {
        const std::size_t run = t * f + i, turn = c / 3;  // the tick of the channel's analysis
        const float g = got[t][i * ch + c], w = want[t][i * ch + c];
        if (turn == 0 || t >= turn + 3 + 1) {  // analysed at once, or its 24-frame blend is over
          ASSERT_NEAR(g, w, 1e-6) << "channel " << c << " frame " << run;
        } else if (t < turn) {  // its decaying hold
          ASSERT_NEAR(g, last[c] * std::pow(0.95, static_cast<double>(run + 1)), 1e-6)
              << "channel " << c << " frame " << run;
        }
      }
  // Past the gap's silence everything is silent, hurried or not.
  for (float v : got.back()) EXPECT_EQ(v, 0.0f);

  // One channel a tick for 36 channels: the last six turns would come after the gap has gone
  // silent (240 frames, 30 ticks), and those channels are never analysed.
  constexpr std::size_t wide = 36;
  Conceal starved(wide, 48000);
  std::vector<float> s(f * wide);
  for (std::size_t p = 0; p < 960; p += f) {
    for (std::size_t i = 0; i < f; ++i)
      for (std::size_t c = 0; c < wide; ++c) s[i * wide + c] = tone(c, p + i);
    starved.apply(s, 0);
  }
  for (std::size_t tick = 0; tick < 32; ++tick) {
    budget.left = 1;
    starved.apply(s, 1, &budget);
    EXPECT_EQ(budget.left, tick < 30 ? 0u : 1u) << tick;
    EXPECT_EQ(starved.pending(), tick < 30 ? wide - 1 - tick : 0u) << tick;
  }
}

// Every lag-sum kernel the processor runs gives the sums to rounding, and the 512-bit one
// exactly the 256-bit one's (it keeps the same partial sums), for lengths on and off its step.
TEST(Conceal, LagKernelsAgree) {
  const auto kernels = detail::lag_kernels();
  std::vector<double> x(960 + 40);
  std::uint32_t seed = 12345;
  for (std::size_t m : {128u, 501u, 958u, 960u}) {
    std::fill(x.begin(), x.end(), 0.0);
    for (std::size_t i = 0; i < m; ++i) {
      seed = seed * 1664525u + 1013904223u;
      x[i] = static_cast<double>(seed >> 8) / 16777216.0 - 0.5;
    }
    std::vector<std::array<double, Conceal::order + 1>> got(kernels.size());
    for (std::size_t k = 0; k < kernels.size(); ++k) kernels[k](x.data(), m, got[k].data());
    for (std::size_t lag = 0; lag <= Conceal::order; ++lag) {
      long double want = 0;
      for (std::size_t i = 0; i + lag < m; ++i)
        want += static_cast<long double>(x[i]) * x[i + lag];
      for (std::size_t k = 0; k < kernels.size(); ++k)
        EXPECT_NEAR(got[k][lag], static_cast<double>(want), 1e-12 * static_cast<double>(m))
            << "kernel " << k << " m " << m << " lag " << lag;
      if (kernels.size() == 3) {
        EXPECT_EQ(got[2][lag], got[1][lag]) << "m " << m << " lag " << lag;
      }
    }
  }
}

// Channels analysed side by side (a batch of four, then one left part full, and a silent
// channel between) conceal exactly as each one does alone, through the gap and the
// crossfade back.
TEST(Conceal, ChannelsTogetherConcealAsAlone) {
  constexpr std::size_t ch = 6, f = 8;
  auto tone = [](std::size_t c, std::size_t pos) {
    if (c == 2) return 0.0f;
    return static_cast<float>(0.3 * std::sin(0.045 * static_cast<double>(pos) * (1 + c)) +
                              0.05 * std::sin(0.7 * static_cast<double>(pos) + c));
  };
  Conceal together(ch, 48000);
  std::vector<Conceal> alone;
  for (std::size_t c = 0; c < ch; ++c) alone.emplace_back(1, 48000);
  std::vector<float> t(f * ch), one(f);
  for (std::size_t tick = 0, pos = 0; tick < 160; ++tick, pos += f) {
    const bool gap = tick >= 130 && tick < 150;  // 20 ticks: past the hold, into the fade
    for (std::size_t i = 0; i < f; ++i)
      for (std::size_t c = 0; c < ch; ++c) t[i * ch + c] = gap ? 0.0f : tone(c, pos + i);
    const std::vector<float> in = t;
    together.apply(t, gap ? f : 0);
    for (std::size_t c = 0; c < ch; ++c) {
      for (std::size_t i = 0; i < f; ++i) one[i] = in[i * ch + c];
      alone[c].apply(one, gap ? f : 0);
      for (std::size_t i = 0; i < f; ++i)
        ASSERT_EQ(t[i * ch + c], one[i]) << "channel " << c << " tick " << tick << " frame " << i;
    }
  }
  for (std::size_t c = 0; c < ch; ++c)
    for (std::size_t k = 0; k < Conceal::order; ++k)
      EXPECT_EQ(together.coefs(c)[k], alone[c].coefs(0)[k]) << c << " " << k;
  EXPECT_NE(together.coefs(0)[1], 0.0);  // analysed, not the fallback
}

}  // namespace
}  // namespace aoip::conceal
