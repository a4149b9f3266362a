#include "strip-dsp/src/lanes.hpp"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "strip-dsp/src/air.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/run.hpp"

namespace strip_dsp::lanes {
namespace {

using Coefs = std::array<SvfCoefs, kMaxSections>;

// Two designs of all 26 slots: cuts, shaping stages, bells, shelves, a notch and the air band.
Coefs designed(double shift) {
  params::Eq eq;
  eq.on = true;
  eq.low_cut = {true, 40.0 + 20.0 * shift, params::CutKind::LinkwitzRiley, 48};
  eq.high_cut = {true, 16000.0 - 3000.0 * shift, params::CutKind::Butterworth, 48};
  eq.shaping = {true, {3.0, -2.0, 1.0, -1.0, 2.0}, {80.0, 400.0, 3000.0, 9000.0}, {24, 24, 24, 24}};
  for (std::size_t b = 0; b < params::kBands; ++b) {
    eq.bands[b].on = true;
    eq.bands[b].gain_db = (b % 2 ? -4.0 : 5.0) + 2.0 * shift;
    eq.bands[b].q = 0.7 + 0.4 * static_cast<double>(b);
  }
  eq.bands[4].kind = params::BandKind::Notch;
  eq.atmos.on = true;
  const auto chain =
      design::EqChain::with_air(design::EqChain(eq, 48000.0), true, true,
                                air::fit_band(20.0, 50.0, 30.0, 100.0, 48000.0), 48000.0);
  return chain.coefs.svf;
}

// The plain loop of a moving section: its coefficients at (j + 1) / len, one sample at a time.
void moving_reference(const SvfCoefs& a, const SvfCoefs& b, std::array<float, 2>& st, float* x,
                      std::size_t len) {
  const float n = static_cast<float>(std::max<std::size_t>(len, 1));
  for (std::size_t j = 0; j < len; ++j) {
    const float f = static_cast<float>(j + 1) / n;
    SvfCoefs c;
    c.g = a.g + (b.g - a.g) * f;
    c.k = a.k + (b.k - a.k) * f;
    c.hp = a.hp + (b.hp - a.hp) * f;
    c.bp = a.bp + (b.bp - a.bp) * f;
    c.lp = a.lp + (b.lp - a.lp) * f;
    c.a1 = 1.0f / (1.0f + c.g * (c.g + c.k));
    c.a2 = c.a1 * c.g;
    c.a3 = c.a1 * (c.g * c.g);
    x[j] = svf::step(c, x[j], st[0], st[1]);
  }
}

struct Case {
  std::vector<std::uint8_t> slots;
  std::array<std::vector<float>, 2> x;
  std::array<States, 2> state{};
};

Case make(std::mt19937& rng, std::size_t lanes, std::size_t len) {
  Case s;
  std::vector<std::uint8_t> all(kMaxSections);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  std::shuffle(all.begin(), all.end(), rng);
  s.slots.assign(all.begin(), all.begin() + static_cast<long>(lanes));
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (auto& ch : s.x) {
    ch.resize(len);
    for (float& v : ch) v = d(rng);
  }
  for (auto& ch : s.state)
    for (auto& st : ch) st = {0.01f * d(rng), 0.01f * d(rng)};
  return s;
}

bool same_bits(const void* a, const void* b, std::size_t bytes) {
  return std::memcmp(a, b, bytes) == 0;
}

// The plain loops: moving slots one at a time, fixed ones fused in groups of four.
void reference(const Coefs& a, const Coefs& b, const std::vector<std::uint8_t>& slots, bool moving,
               States& st, std::vector<float>& x) {
  if (!moving) return run::cascade_run(b, st, slots, x);
  for (const std::uint8_t s : slots) moving_reference(a[s], b[s], st[s], x.data(), x.size());
}

// Every number of sections, parts from one sample to the largest, mono and stereo, fixed and
// moving, in both register widths: the lanes give the plain loops' output
// and states to the bit.
TEST(Lanes, MatchThePlainLoopsBitForBit) {
  const Coefs a = designed(0.0);
  const Coefs b = designed(1.0);
  std::mt19937 rng(11);
  const std::size_t lens[] = {1, 2, 7, 25, 26, 27, 32, 33, 64, 100, 1024};
  for (const bool wide : {false, true}) {
    const bool was = set_wide(wide);
    for (std::size_t lanes = 1; lanes <= kMaxSections; ++lanes)
      for (const std::size_t len : lens)
        for (const std::size_t channels : {1u, 2u})
          for (const bool moving : {false, true}) {
            SCOPED_TRACE(testing::Message() << "wide " << wide << " lanes " << lanes << " len "
                                            << len << " ch " << channels << " moving " << moving);
            Case got = make(rng, lanes, len);
            Case want = got;
            Io io;
            io.channels = channels;
            io.len = len;
            for (std::size_t ch = 0; ch < channels; ++ch) {
              io.x[ch] = got.x[ch].data();
              io.state[ch] = &got.state[ch];
            }
            std::array<bool, 2> bad{true, true};
            ASSERT_TRUE(run(a, b, got.slots, moving, io, bad));
            EXPECT_FALSE(bad[0] || bad[1]);
            for (std::size_t ch = 0; ch < channels; ++ch) {
              reference(a, b, want.slots, moving, want.state[ch], want.x[ch]);
              ASSERT_TRUE(same_bits(got.x[ch].data(), want.x[ch].data(), len * sizeof(float)));
              ASSERT_TRUE(same_bits(&got.state[ch], &want.state[ch], sizeof(States)));
            }
          }
    set_wide(was);
  }
}

// A channel whose states turn non-finite is handed back untouched, input and states, for the
// plain loop to reset and silence; the other channel keeps its result.
TEST(Lanes, ANonFiniteChannelIsHandedBackWhole) {
  const Coefs c = designed(0.0);
  std::mt19937 rng(3);
  for (const float poison : {std::nanf(""), INFINITY, 3e38f})
    for (const bool moving : {false, true}) {
      SCOPED_TRACE(testing::Message() << poison << " moving " << moving);
      Case s = make(rng, 26, 64);
      s.x[1][40] = poison;
      const Case before = s;
      Io io;
      io.channels = 2;
      io.len = 64;
      for (std::size_t ch = 0; ch < 2; ++ch) {
        io.x[ch] = s.x[ch].data();
        io.state[ch] = &s.state[ch];
      }
      std::array<bool, 2> bad{};
      const bool ok = run(c, designed(0.5), s.slots, moving, io, bad);
      EXPECT_FALSE(ok);
      EXPECT_FALSE(bad[0]);
      EXPECT_TRUE(bad[1]);
      EXPECT_TRUE(same_bits(s.x[1].data(), before.x[1].data(), 64 * sizeof(float)));
      EXPECT_TRUE(same_bits(&s.state[1], &before.state[1], sizeof(States)));
      EXPECT_FALSE(same_bits(s.x[0].data(), before.x[0].data(), 64 * sizeof(float)));
    }
}

// What the lanes cannot take (a part beyond the largest block) is handed back, never cut.
TEST(Lanes, APartTooLongIsHandedBack) {
  const Coefs c = designed(0.0);
  std::vector<float> x(kMaxPart + 1, 0.5f);
  States st{};
  Io io;
  io.x[0] = x.data();
  io.state[0] = &st;
  io.len = x.size();
  const std::uint8_t slots[] = {0, 1};
  std::array<bool, 2> bad{};
  EXPECT_FALSE(run(c, c, slots, false, io, bad));
  EXPECT_TRUE(bad[0]);
  EXPECT_EQ(x.back(), 0.5f);
}

}  // namespace
}  // namespace strip_dsp::lanes
