/*
 * Checks an oscillator's defaults and wire forms, that edits write straight through, and that
 * checked() clamps finite numbers but refuses the rest.
 */
#include "src/proto/records/strip/osc.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

TEST(Osc, Reading) {
  const Osc o = test::json<Osc>("{}");
  EXPECT_EQ(o, Osc{});
  // The literals pin the defaults themselves; the comparison with Osc{} would still pass if a
  // default changed.
  EXPECT_EQ(o.id, 0u);
  EXPECT_FALSE(o.on);
  EXPECT_EQ(o.signal, OscSignal::Pink);
  EXPECT_EQ(o.hz, 1000.0f);
  EXPECT_EQ(o.secs, 4.0f);
  EXPECT_EQ(o.level_db, -20.0f);
  EXPECT_EQ(test::text<Osc>("()"), Osc{});
  test::expect_round_trip(std::vector<Osc>{{}, {7, true, OscSignal::Sweep, 440, 12, -6}});
  EXPECT_HAS(test::json_error<Osc>(R"({"signal":"Noise"})"), "unknown variant `Noise`");
}

TEST(OscEdit, Forms) {
  EXPECT_EQ(serde::to_json(OscEdit{osc_edit::Level{-6}}), R"({"Level":-6.0})");
  EXPECT_EQ(*serde::to_text(OscEdit{osc_edit::Signal{OscSignal::Chirp}}), "Signal(Chirp)");
  test::expect_round_trip(OscEdit{osc_edit::On{true}});
  // A bare name is not enough for an edit, because each alternative carries a value.
  EXPECT_HAS(test::json_error<OscEdit>(R"("On")"), "expected newtype variant");
  EXPECT_HAS(test::json_error<OscEdit>(R"({"Gain":1})"), "unknown variant `Gain`");

  Osc o;
  OscEdit{osc_edit::Level{-3}}.apply(o);
  EXPECT_EQ(o.level_db, -3.0f);
  OscEdit{osc_edit::Hz{10}}.apply(o);
  EXPECT_EQ(o.hz, 10.0f);  // unchecked until checked()
}

TEST(Osc, Checked) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  Osc o{3, true, OscSignal::Sine, 10, 60, 6};
  // The frequency rises from 10 to 20, the sweep length drops from 60 to 30 and the level from 6
  // to 0; id, on and signal are kept.
  const Osc c = *o.checked();
  EXPECT_EQ(c, (Osc{3, true, OscSignal::Sine, 20, 30, 0}));
  EXPECT_EQ((Osc{0, false, OscSignal::Sine, 30000, 0.1f, -100}).checked()->hz, 20000.0f);
  EXPECT_EQ(*Osc{}.checked(), Osc{});

  // The first row has three bad values and the second has two, so they also pin that the earliest
  // one is reported. Infinities get the same wording as NaN.
  const struct {
    Osc osc;
    const char* refusal;
  } refused[] = {
      {{0, false, OscSignal::Pink, nan, nan, nan}, "the frequency is not a number"},
      {{0, false, OscSignal::Pink, 100, inf, nan}, "the sweep length is not a number"},
      {{0, false, OscSignal::Pink, 100, 1, -inf}, "the level is not a number"},
  };
  for (const auto& r : refused) {
    auto got = r.osc.checked();
    // This has to stop the test on failure, since error() may be read only when there is no value.
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), r.refusal);
  }
}

}  // namespace
}  // namespace proto
