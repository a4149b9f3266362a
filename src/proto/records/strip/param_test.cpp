/*
 * Checks how a Param writes one number into a strip Section and how it looks in JSON, text and
 * debug form. A table pairs parameters with a reader for the field each should reach, so a write
 * through set() is observed without relying on Param itself. The other tests cover parameters that
 * leave the section untouched and the JSON that must be refused.
 */
#include "src/proto/records/strip/param.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using strip_dsp::params::Section;
using strip_dsp::params::Stage;

TEST(Param, SetWritesTheFieldItNames) {
  // The lambdas capture nothing, so they convert to plain function pointers. Both BandGain rows
  // use the same reader: band 200 must land in bands[8], just as band 8 does.
  const struct {
    Param param;
    double (*read)(const Section&);
    Stage stage;
  } cases[] = {
      {param::Mix{Stage::Comp}, [](const Section& s) { return s.comp.mix; }, Stage::Comp},
      {param::Gain{Stage::Sat}, [](const Section& s) { return s.sat.gain_db; }, Stage::Sat},
      {param::Gain{Stage::Eq}, [](const Section& s) { return s.eq.gain_db; }, Stage::Eq},
      {param::GateHysteresis{}, [](const Section& s) { return s.gate.hysteresis_db; }, Stage::Gate},
      {param::GateHold{}, [](const Section& s) { return s.gate.hold_ms; }, Stage::Gate},
      {param::CompLink{}, [](const Section& s) { return s.comp.link; }, Stage::Comp},
      {param::DeessHz{}, [](const Section& s) { return s.deess.frequency_hz; }, Stage::DeEsser},
      {param::SatAmount{}, [](const Section& s) { return s.sat.amount_pct; }, Stage::Sat},
      {param::BandGain{8}, [](const Section& s) { return s.eq.bands[8].gain_db; }, Stage::Eq},
      {param::BandGain{200}, [](const Section& s) { return s.eq.bands[8].gain_db; }, Stage::Eq},
      {param::BandQ{3}, [](const Section& s) { return s.eq.bands[3].q; }, Stage::Eq},
      {param::LowCutHz{}, [](const Section& s) { return s.eq.low_cut.hz; }, Stage::Eq},
      {param::HighCutHz{}, [](const Section& s) { return s.eq.high_cut.hz; }, Stage::Eq},
  };
  for (const auto& c : cases) {
    Section s;
    // 12.25 is exact in binary, so the comparison below needs no tolerance.
    c.param.set(s, 12.25);
    EXPECT_EQ(c.read(s), 12.25) << serde::to_debug(c.param);
    EXPECT_EQ(c.param.stage(), c.stage) << serde::to_debug(c.param);
    // Only that one field changed.
    Section back = s;
    Section fresh;
    // Putting the default back undoes the named write, so any difference left over means set()
    // touched another field.
    c.param.set(back, c.read(fresh));
    EXPECT_EQ(back, fresh) << serde::to_debug(c.param);
  }
}

TEST(Param, LeavesTheRestAlone) {
  Section s;
  // These pairs of parameter and stage write nothing, yet stage() still reports the stage given.
  Param{param::Mix{Stage::Inserts}}.set(s, 0.5);
  Param{param::Gain{Stage::Fader}}.set(s, 6.0);
  EXPECT_EQ(s, Section{});
  EXPECT_EQ(Param{param::Gain{Stage::Fader}}.stage(), Stage::Fader);

  Param{param::LowCutHz{}}.set(s, 80.0);
  EXPECT_EQ(s.eq.low_cut.hz, 80.0);
  EXPECT_EQ(s.eq.low_cut.on, Section{}.eq.low_cut.on);
  EXPECT_EQ(s.eq.low_cut.slope, Section{}.eq.low_cut.slope);

  // NaN is stored as given, and needs isnan because it equals nothing, itself included.
  Param{param::GateRange{}}.set(s, std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(s.gate.range_db));
}

TEST(Param, Forms) {
  EXPECT_EQ(serde::to_json(Param{param::Mix{Stage::Comp}}), R"({"Mix":"Comp"})");
  EXPECT_EQ(serde::to_json(Param{param::GateHold{}}), R"("GateHold")");
  EXPECT_EQ(serde::to_json(Param{param::BandQ{3}}), R"({"BandQ":3})");
  EXPECT_EQ(*serde::to_text(Param{param::Gain{Stage::DeEsser}}), "Gain(DeEsser)");
  EXPECT_EQ(serde::to_debug(Param{param::BandQ{3}}), "BandQ(3)");
  EXPECT_EQ(serde::to_debug(Param{param::HighCutHz{}}), "HighCutHz");
  // 255 is the highest band number that reads; 256 is refused below.
  test::expect_round_trip(Param{param::BandHz{255}});
  test::expect_round_trip(Param{param::CompKnee{}});
  EXPECT_NE(Param{param::BandHz{3}}, Param{param::BandHz{4}});
  EXPECT_EQ(Param{param::GateRange{}}, Param{param::GateRange{}});
  // Mix carries a stage, so its bare name, the form GateHold uses, is not enough.
  EXPECT_HAS(test::json_error<Param>(R"("Mix")"), "expected newtype variant");
  EXPECT_HAS(test::json_error<Param>(R"({"BandHz":256})"), "invalid value: integer `256`");
  EXPECT_HAS(test::json_error<Param>(R"("Volume")"), "unknown variant `Volume`");
}

}  // namespace
}  // namespace proto
