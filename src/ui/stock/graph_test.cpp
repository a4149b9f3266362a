// The graphs' path texts and curves.
#include "src/ui/stock/graph.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "src/uikit/text/text.hpp"
#include "strip-dsp/src/design.hpp"

namespace ui::stock {
namespace {

namespace params = strip_dsp::params;

TEST(StockGraph, PathTexts) {
  EXPECT_EQ(path({}), "");
  const std::vector<Point> one{{0.5, 0.25}};
  EXPECT_EQ(path(one), "M 500.0 250.0");
  const std::vector<Point> two{{0, 0.125}, {0.5, 1}};
  EXPECT_EQ(path(two), "M 0.0 125.0 L 500.0 1000.0");
  // Not clamped; an ASCII minus; a tenth's tie to even.
  const std::vector<Point> edge{{0.00004, -0.02}, {0.00025, 1.5}};
  EXPECT_EQ(path(edge), "M 0.0 -20.0 L 0.2 1500.0");
}

TEST(StockGraph, DeEsserShelf) {
  const auto f = freqs(0, 240);
  ASSERT_EQ(f.size(), 241u);
  EXPECT_EQ(f.front(), 20.0);
  EXPECT_NEAR(f.back(), 20000.0, 1e-9);
  // No cut draws the flat line at 0 dB: every point writes 125.0.
  const auto flat = shelf_points(6500, 0, f);
  ASSERT_EQ(flat.size(), 241u);
  for (const auto& pt : flat) EXPECT_EQ(text::fixed(pt.second * 1000, 1), "125.0") << pt.first;
  // A deep shelf: near 0 dB far below fc, near −c far above it.
  const auto deep = shelf_points(2000, 12, f);
  EXPECT_NEAR(deep.front().second, 0.125, 1e-3);
  EXPECT_NEAR(deep.back().second, (2.0 + 12.0) * 0.0625, 0.01);
  // A corner above 21.6 kHz is drawn at 21.6 kHz.
  EXPECT_EQ(shelf_points(30000, 9, f), shelf_points(21600, 9, f));
}

TEST(StockGraph, GateTransferCurves) {
  params::Gate g;
  g.threshold_db = -40;
  g.range_db = -30;
  g.hysteresis_db = 6;
  g.gain_db = 0;
  const int at_t = (-40 + 80) * 4;  // in = t exactly
  struct Case {
    params::GateMode mode;
    double ratio;
    int i;
    bool closing;
    double in_plus_change;  // out, before the y mapping
  };
  const Case cases[] = {
      {params::GateMode::Gate, 2, at_t, false, -40},           // at t: unchanged
      {params::GateMode::Gate, 2, at_t - 1, false, -70.25},    // just below: the range
      {params::GateMode::Gate, 2, at_t - 1, true, -40.25},     // closing at t − 6: still open
      {params::GateMode::Expander, 2, at_t, false, -40},       // at t: unchanged
      {params::GateMode::Expander, 2, at_t - 40, false, -60},  // 10 dB below: 10 more down
      {params::GateMode::Expander, 2, 0, false, -110},         // floored at the range
      {params::GateMode::Expander, 1, 40, false, -70},         // ratio 1: the straight line
      {params::GateMode::Ducker, 2, at_t, false, -40},         // at t: unchanged
      {params::GateMode::Ducker, 2, at_t + 1, false, -69.75},  // one step above: the range
  };
  for (const auto& c : cases) {
    g.mode = c.mode;
    g.ratio = c.ratio;
    const auto p = gate_points(g, c.closing, c.i, c.i);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_DOUBLE_EQ(p[0].first, (c.i / 4.0) / 80.0);
    EXPECT_DOUBLE_EQ(p[0].second, std::clamp(-c.in_plus_change / 80.0, 0.0, 1.0))
        << static_cast<int>(c.mode) << " " << c.i;
  }
  EXPECT_EQ(gate_points(g, false, 0, 320).size(), 321u);
}

TEST(StockGraph, PlateauEditSwitchesTheShapingOn) {
  proto::Strip s;
  ASSERT_FALSE(s.section.eq.shaping.on);
  plateau_edit(2, 6)(s);
  EXPECT_TRUE(s.section.eq.shaping.on);
  EXPECT_EQ(s.section.eq.shaping.gain_db, (std::array<double, 5>{0, 0, -6, 0, 0}));
  auto before = s;
  plateau_edit(5, 6)(s);  // past the plateaus
  EXPECT_EQ(s, before);
}

TEST(StockGraph, EqResponsePoints) {
  params::Eq flat;
  const auto p = eq_points(flat, 48000, 12);
  ASSERT_EQ(p.size(), 241u);
  for (const auto& [x, y] : p) EXPECT_DOUBLE_EQ(y, 0.5);
  EXPECT_EQ(p.front().first, 0.0);
  EXPECT_EQ(p.back().first, 1.0);
  EXPECT_DOUBLE_EQ(p[120].first, 0.5);  // 20 × 1000^0.5 ≈ 632.5 Hz

  // +12 dB at 1 kHz with a 1 dB range lies far above the top; a steep high cut at the low
  // end takes 20 kHz far below the bottom.
  params::Eq boost;
  boost.on = true;
  boost.bands[4].on = true;
  boost.bands[4].gain_db = 12;
  const auto up = eq_points(boost, 48000, 1);
  EXPECT_EQ(up[160].second, -0.02);  // 20 × 1000^(160/240) = 2 kHz: still well above
  params::Eq cut;
  cut.on = true;
  cut.high_cut.on = true;
  cut.high_cut.hz = 20;
  cut.high_cut.slope = 48;
  EXPECT_EQ(eq_points(cut, 48000, 1).back().second, 1.02);

  // A response that is not a number draws at the bottom, never as "nan".
  params::Eq broken;
  broken.on = true;
  broken.bands[4].on = true;
  broken.bands[4].gain_db = std::numeric_limits<double>::quiet_NaN();
  const strip_dsp::design::EqChain chain(broken, 48000);
  const auto h = chain.response(1000, 48000);
  ASSERT_TRUE(std::isnan(std::norm(h))) << "the fixture must give a NaN response";
  const auto nan_points = eq_points(broken, 48000, 12);
  EXPECT_EQ(nan_points[140].second, 1.02);
  EXPECT_EQ(path(nan_points).find("nan"), std::string::npos);
}

}  // namespace
}  // namespace ui::stock
