// The EQ graph's curve set.
#include <sstream>

#include <gtest/gtest.h>

#include "src/ui/stock/eq/eq.hpp"

namespace ui::stock {
namespace {

namespace params = strip_dsp::params;
using params::BandKind;
using params::Direction;

// Sets only the master switch; the tests rely on the default bands, cuts, shaping and air being
// off.
params::Eq flat() {
  params::Eq e;
  e.on = true;
  return e;
}

// Every y of a path text, ×1000 with one decimal.
std::vector<std::string> ys(const std::string& d) {
  std::vector<std::string> out;
  // Reads the text in threes, command, x and y, so each needs a space around it. A lone Z at the
  // end does not fill a triple and stops the loop.
  std::istringstream in(d);
  std::string cmd, x, y;
  while (in >> cmd >> x >> y) out.push_back(y);
  return out;
}

// The picked band is off, yet it must come back as a curve marked off, while the unpicked ones
// give nothing.
TEST(EqPaths, AFlatEqDrawsTheZeroLineAndThePickedBandOff) {
  const auto p = EqPaths::of(flat(), 12, 48000, EqPick::of_band(2), std::nullopt);
  const auto y = ys(p.sum);
  ASSERT_EQ(y.size(), 241u);
  for (const auto& v : y) EXPECT_EQ(v, "500.0");
  ASSERT_EQ(p.bands.size(), 1u);
  EXPECT_EQ(p.bands[0].band, 2u);
  EXPECT_FALSE(p.bands[0].on);
  // A band at 0 dB: every opacity 0, the first and the last points only.
  ASSERT_EQ(p.bands[0].stops.size(), 2u);
  EXPECT_EQ(p.bands[0].stops[0], (std::pair{0.0, 0.0}));
  EXPECT_EQ(p.bands[0].stops[1], (std::pair{1.0, 0.0}));
  EXPECT_TRUE(p.dyns.empty());
  EXPECT_FALSE(p.shape || p.air || p.low || p.high);
}

// One EQ is drawn under two picks. With the shaping picked, band curves and dynamic regions go but
// the low cut stays; with a band picked they return and the shaping, being off, goes.
TEST(EqPaths, ShapeDrawsTheShapingAloneAndCutsTheirOwn) {
  auto e = flat();
  e.bands[4] = {true, BandKind::Bell, 1000, 6, 1, {}};
  e.bands[4].dynamic.on = true;
  e.low_cut.on = true;
  const auto p = EqPaths::of(e, 12, 48000, {EqPick::Shape}, std::nullopt);
  EXPECT_TRUE(p.shape) << "drawn while picked, even with the shaping off";
  EXPECT_TRUE(p.bands.empty());
  EXPECT_TRUE(p.dyns.empty());
  EXPECT_TRUE(p.low);
  EXPECT_FALSE(p.high);
  const auto q = EqPaths::of(e, 12, 48000, EqPick::of_band(0), std::nullopt);
  EXPECT_FALSE(q.shape);
  ASSERT_EQ(q.bands.size(), 2u);  // the picked band off, band 5 on
  EXPECT_EQ(q.bands[1].band, 4u);
  // A 6 dB bell moves well away from the zero line, so stops are kept between the two ends.
  EXPECT_GT(q.bands[1].stops.size(), 2u);
  EXPECT_EQ(q.dyns.size(), 1u);
}

TEST(EqPaths, DynamicRegionsFromAndTo) {
  struct Case {
    double gain, range;
    Direction dir;
    double plot;
    double from, to;
  };
  // Case one reaches 6 dB from 0, so from is 0 / 6 and to is 18 / 12 * 6 / 6 = 1.5. Case two
  // differs in the plot's range, 18 / 18 = 1. In case three the cut ends at 0, so the resting 3 dB
  // is the larger gain and to turns negative.
  for (const auto& c : {Case{0, 6, Direction::BoostWhenQuiet, 12, 0, 1.5},
                        Case{0, 6, Direction::BoostWhenLoud, 18, 0, 1},
                        Case{3, 3, Direction::CutWhenLoud, 12, 1, -1.5}}) {
    auto e = flat();
    e.bands[3] = {true, BandKind::Bell, 600, c.gain, 1, {}};
    e.bands[3].dynamic.on = true;
    e.bands[3].dynamic.range_db = c.range;
    e.bands[3].dynamic.direction = c.dir;
    const auto p = EqPaths::of(e, c.plot, 48000, EqPick::of_band(0), std::nullopt);
    ASSERT_EQ(p.dyns.size(), 1u);
    EXPECT_EQ(p.dyns[0].from, c.from);
    EXPECT_EQ(p.dyns[0].to, c.to);
    EXPECT_EQ(p.dyns[0].off, "");
    EXPECT_TRUE(p.dyns[0].fill.ends_with(" Z"));
    // The full curve is reversed, so its first point is the right edge, joined by L and not by a
    // new M.
    EXPECT_NE(p.dyns[0].fill.find(" L 1000.0 "), std::string::npos)
        << "the way back begins at the right";
    EXPECT_TRUE(p.dyns[0].live.starts_with(" M "));
  }
  // Gain and range cancelling to 0 at full action: no dynamic curve.
  auto e = flat();
  e.bands[3] = {false, BandKind::Bell, 600, 0, 1, {}};
  // A 6 dB cut from 0 ends at -6, so the larger gain is not 0 and the region exists. The band is
  // neither on nor picked, so its points are worked out for the region alone.
  e.bands[3].dynamic = {.on = true, .range_db = 6, .direction = Direction::CutWhenLoud};
  const auto p = EqPaths::of(e, 12, 48000, EqPick::of_band(0), std::nullopt);
  ASSERT_EQ(p.dyns.size(), 1u);
  EXPECT_EQ(p.dyns[0].off, " off") << "a band that is off keeps its dynamic curve, dimmed";
}

// The air curve is drawn whenever an air band is given, but it counts in the sum only with atmos
// on. On a flat EQ the sum must then be the very same text as the air curve.
TEST(EqPaths, AirDrawsItsBandAndJoinsTheSum) {
  auto e = flat();
  const params::Band air{true, BandKind::Bell, 10000, 6, 0.7, {}};
  const auto without = EqPaths::of(e, 12, 48000, EqPick::of_band(0), air);
  EXPECT_TRUE(without.air);
  EXPECT_EQ(ys(without.sum).back(), "500.0") << "the air model is off in the EQ";
  e.atmos.on = true;
  const auto with = EqPaths::of(e, 12, 48000, EqPick::of_band(0), air);
  EXPECT_EQ(with.sum, *with.air);
}

// The cache lives across all steps, so each step meets the entries of the one before. A key that
// missed an input would show up as a difference from the uncached call.
TEST(EqPaths, TheBandCacheGivesTheSameCurves) {
  EqCurveCache parts;
  auto e = flat();
  e.bands[3] = {true, BandKind::Bell, 600, 4, 1, {}};
  e.bands[3].dynamic.on = true;
  e.bands[6] = {true, BandKind::LowShelf, 3000, -5, 0.7, {}};
  // A drag of band 4, a pick, the shape pick, the range and the rate: each with and without.
  struct Step {
    double gain;
    EqPick pick;
    double range, fs;
  };
  // The first step fills the empty cache. The next ones change one input at a time: gain, pick,
  // shape, range and rate. The last changes gain and pick together, and picks a band that is
  // already on.
  for (const auto& st :
       {Step{4, EqPick::of_band(3), 12, 48000}, Step{5, EqPick::of_band(3), 12, 48000},
        Step{5, EqPick::of_band(0), 12, 48000}, Step{5, {EqPick::Shape}, 12, 48000},
        Step{5, EqPick::of_band(0), 18, 48000}, Step{5, EqPick::of_band(0), 18, 96000},
        Step{-2, EqPick::of_band(6), 18, 96000}}) {
    e.bands[3].gain_db = st.gain;
    EXPECT_EQ(EqPaths::of(e, st.range, st.fs, st.pick, std::nullopt, &parts),
              EqPaths::of(e, st.range, st.fs, st.pick, std::nullopt))
        << st.gain << " " << st.range;
  }
}

}  // namespace
}  // namespace ui::stock
