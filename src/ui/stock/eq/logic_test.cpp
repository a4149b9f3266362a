// The EQ page's pure pieces: texts, the plot range, the bounds and the edit operations.
#include <gtest/gtest.h>

#include "src/ui/stock/eq/eq.hpp"

namespace ui::stock {
namespace {

namespace params = strip_dsp::params;
using params::BandKind;
using params::Direction;

TEST(EqTexts, CutAndBandLabels) {
  params::Cut c{true, 80, params::CutKind::Butterworth, 24};
  EXPECT_EQ(cut_label(c), "80 \u00b7 BW 24");
  c.kind = params::CutKind::LinkwitzRiley;
  c.hz = 12500;
  EXPECT_EQ(cut_label(c), "12.5k \u00b7 LR 24");
  c.on = false;
  EXPECT_EQ(cut_label(c), "off");
  params::Band b{true, BandKind::Bell, 2000, 6, 1, {}};
  EXPECT_EQ(band_text(b), "2k \u00b7 +6.0");
  // -3.25 is exact in binary, so this is a true tie at one decimal, and it pins 3.2 rather than
  // 3.3.
  b.gain_db = -3.25;
  EXPECT_EQ(band_text(b), "2k \u00b7 \u22123.2");
  b.gain_db = 0;
  EXPECT_EQ(band_text(b), "2k \u00b7 0.0");
  b.kind = BandKind::Notch;
  EXPECT_EQ(band_text(b), "2k \u00b7 notch");
  b.on = false;
  EXPECT_EQ(band_text(b), "off");
  EXPECT_EQ(q_text(0.707), "0.71");
  EXPECT_EQ(q_text(1), "1.00");
  // Zero and NaN must stay apart: zero is the switched-off range, while NaN reads as a plain 0.0
  // dB. The minus expected here is U+2212, so a hyphen from the formatter would fail.
  for (const auto& [v, t] : std::vector<std::pair<double, std::string>>{
           {0, "Off"}, {4.5, "+4.5 dB"}, {-6, "\u22126.0 dB"}, {std::nan(""), "0.0 dB"}})
    EXPECT_EQ(range_text(v), t) << v;
}

}  // namespace
}  // namespace ui::stock
