/*
 * Checks the air correction in the order it is computed: absorption per metre, the boost wanted at
 * each grid frequency, the one bell fitted to those boosts, and finally that bell in the EQ chain.
 * Most expected numbers come from one climate, 20 C and 50 %, so results at different distances
 * can be scaled against each other. The last test ties the parts together by measuring the
 * finished chain in dB.
 */
#include "strip-dsp/src/air.hpp"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "src/port/bit.hpp"
#include "strip-dsp/src/design.hpp"
#include "strip-dsp/src/test_support.hpp"

namespace strip_dsp::air {
namespace {

TEST(Air, AbsorptionFollowsTheStandardsTable) {
  // dB per km at the reference pressure, as tabulated in ISO 9613-1.
  struct Row {
    double temperature, humidity, hz, db_per_km;
  };
  const Row rows[] = {
      {20, 50, 125, 0.44},  {20, 50, 500, 2.73}, {20, 50, 1000, 4.66}, {20, 50, 2000, 9.86},
      {20, 50, 4000, 29.7}, {20, 50, 8000, 105}, {10, 70, 250, 1.04},  {10, 70, 1000, 3.66},
  };
  for (const Row& r : rows)
    EXPECT_NEAR(absorption_db_per_m(r.hz, r.temperature, r.humidity) * 1000.0, r.db_per_km,
                0.01 * r.db_per_km + 0.01)
        << r.hz << " Hz at " << r.temperature << " C, " << r.humidity << " %";
}

TEST(Air, TargetsOverThirtyAndAHundredMetres) {
  // The grid is 20 Hz times 10^(i/20), so index 48 is 20 * 10^2.4 = 5024 Hz and index 54 is 20 *
  // 10^2.7 = 10024 Hz. The indices below rely on that spacing.
  const auto f = grid();
  EXPECT_NEAR(f[0], 20.0, 1e-12);
  EXPECT_NEAR(f[58], 15887.0, 0.5);
  const auto t = targets(20.0, 50.0, 30.0, 100.0);
  EXPECT_NEAR(f[48], 5024.0, 0.5);
  EXPECT_NEAR(t[48], 1.34, 0.005);
  EXPECT_NEAR(f[54], 10024.0, 0.5);
  EXPECT_NEAR(t[54], 4.79, 0.005);
  EXPECT_NEAR(t[58], 10.81, 0.005);
  // Absorption rises with frequency, so the twelve targets above 1 dB are the top of the grid,
  // indices 47 to 58.
  EXPECT_EQ(std::count_if(t.begin(), t.end(), [](double x) { return x > 1.0; }), 12);

  const auto far = targets(20.0, 50.0, 100.0, 100.0);
  EXPECT_NEAR(f[55], 11247.0, 0.5);
  // Targets grow in proportion to distance until the limit: 4.79 dB at 30 m becomes about 16 dB at
  // 100 m, still under 18. One grid step higher the limit is reached, and from there the value is
  // exactly 18, hence the exact comparison.
  EXPECT_LT(far[54], 18.0);
  for (std::size_t i = 55; i < kGrid; ++i) EXPECT_EQ(far[i], 18.0) << f[i];

  const auto half = targets(20.0, 50.0, 30.0, 50.0);
  EXPECT_NEAR(half[54], t[54] / 2.0, 1e-12);
}

TEST(Air, NothingToCorrect) {
  EXPECT_FALSE(fit_band(20.0, 50.0, 0.0, 100.0, 48000.0));
  EXPECT_FALSE(fit_band(20.0, 50.0, 30.0, 0.0, 48000.0));
  // A NaN distance has to end as no band, not as a band with NaN in its fields.
  EXPECT_FALSE(fit_band(20.0, 50.0, std::nan(""), 100.0, 48000.0));
  EXPECT_FALSE(fit_band(20.0, 50.0, -30.0, 100.0, 48000.0));
  // At 2 m the largest target is 10.81 * 2 / 30 = 0.72 dB, under the 1 dB needed for a fit.
  EXPECT_FALSE(fit_band(20.0, 50.0, 2.0, 100.0, 48000.0)) << "no target above 1 dB";
}

TEST(Air, FittedBandFollowsTheAbsorption) {
  const auto f = grid();
  for (double fs : {44100.0, 48000.0, 96000.0, 192000.0}) {
    for (double d : {10.0, 30.0, 100.0, 300.0}) {
      SCOPED_TRACE(::testing::Message() << d << " m at " << fs);
      const auto band = fit_band(20.0, 50.0, d, 100.0, fs);
      ASSERT_TRUE(band);
      EXPECT_TRUE(band->on);
      EXPECT_EQ(band->kind, params::BandKind::Bell);
      EXPECT_EQ(band->dynamic, params::Dynamic{});
      EXPECT_GE(band->hz, 2000.0);
      EXPECT_LE(band->hz, 16000.0);
      EXPECT_GE(band->gain_db, 0.0);
      EXPECT_LE(band->gain_db, 18.0);
      EXPECT_GE(band->q, 0.3);
      EXPECT_LE(band->q, 2.0);
      if (d > 30.0) continue;  // beyond, the 18 dB limit and one band's shape show
      const auto t = targets(20.0, 50.0, d, 100.0);
      const auto sec = *design::band(*band, fs);
      double sum = 0.0;
      for (std::size_t i = 0; i < kGrid; ++i) {
        const double e = testing::db(design::response(sec, f[i], fs)) - t[i];
        // The limit of 1 dB holds at each grid point, the RMS limit below over the whole grid. The
        // low frequencies count too, so a bell whose skirt reaches too far down fails even if it
        // matches the treble.
        EXPECT_LT(std::abs(e), 1.0) << f[i];
        sum += e * e;
      }
      EXPECT_LT(std::sqrt(sum / kGrid), 0.25);
    }
  }
}

TEST(Air, OutOfRangeClimateCountsAsItsLimit) {
  // The presence check is fatal and comes first, so that neither optional is dereferenced when
  // just one of them holds a band.
  auto same = [](std::optional<params::Band> a, std::optional<params::Band> b) {
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(*a, *b);
    }
  };
  same(fit_band(-40.0, 50.0, 60.0, 100.0, 48000.0), fit_band(-20.0, 50.0, 60.0, 100.0, 48000.0));
  same(fit_band(80.0, 50.0, 60.0, 100.0, 48000.0), fit_band(50.0, 50.0, 60.0, 100.0, 48000.0));
  same(fit_band(20.0, 150.0, 60.0, 100.0, 48000.0), fit_band(20.0, 100.0, 60.0, 100.0, 48000.0));
  same(fit_band(20.0, -10.0, 60.0, 100.0, 48000.0), fit_band(20.0, 0.0, 60.0, 100.0, 48000.0));
  same(fit_band(20.0, 50.0, 60.0, 250.0, 48000.0), fit_band(20.0, 50.0, 60.0, 100.0, 48000.0));
}

TEST(Air, SameInputsSameBits) {
  const auto a = fit_band(13.5, 41.0, 77.0, 64.0, 96000.0);
  const auto b = fit_band(13.5, 41.0, 77.0, 64.0, 96000.0);
  ASSERT_TRUE(a && b);
  // Comparing bit patterns is stricter than ==, which takes 0.0 and -0.0 as equal.
  EXPECT_EQ(cv::bit_cast<std::uint64_t>(a->hz), cv::bit_cast<std::uint64_t>(b->hz));
  EXPECT_EQ(cv::bit_cast<std::uint64_t>(a->gain_db), cv::bit_cast<std::uint64_t>(b->gain_db));
  EXPECT_EQ(cv::bit_cast<std::uint64_t>(a->q), cv::bit_cast<std::uint64_t>(b->q));
}

TEST(Air, WithAirFillsTheAirSlotOnlyWhenAsked) {
  const double fs = 48000.0;
  params::Eq eq;
  eq.on = true;
  eq.bands[4] = {true, params::BandKind::Bell, 1000.0, 3.0, 1.0, {}};
  const design::EqChain chain(eq, fs);
  const auto band = fit_band(20.0, 50.0, 30.0, 100.0, fs);
  ASSERT_TRUE(band);
  EXPECT_EQ(design::EqChain::with_air(chain, false, true, band, fs), chain);
  EXPECT_EQ(design::EqChain::with_air(chain, true, false, band, fs), chain);
  EXPECT_EQ(design::EqChain::with_air(chain, true, true, std::nullopt, fs), chain);
  // A 0 dB band designs no section, so the air slot stays inactive and the chain compares equal to
  // the one without air.
  params::Band flat = *band;
  flat.gain_db = 0.0;
  EXPECT_EQ(design::EqChain::with_air(chain, true, true, flat, fs), chain);

  const auto aired = design::EqChain::with_air(chain, true, true, band, fs);
  EXPECT_TRUE(aired.coefs.active[design::kAirSlot]);
  EXPECT_EQ(aired.sections[design::kAirSlot], design::bell(band->hz, band->gain_db, band->q, fs));
  // Subtracting the plain chain's level removes what the 1 kHz bell adds at 10 kHz and leaves the
  // air band's own gain.
  const double at10k =
      testing::db(aired.response(10024.0, fs)) - testing::db(chain.response(10024.0, fs));
  EXPECT_NEAR(at10k, 4.79, 0.75) << "gives back what 30 m of air take";
}

}  // namespace
}  // namespace strip_dsp::air
