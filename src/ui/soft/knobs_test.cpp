// The knob units: dials, surface knob labels and texts, encoder steps, on the test desk.
#include <cmath>

#include <gtest/gtest.h>

#include "src/ui/fader/law.hpp"
#include "src/ui/soft/knobs.hpp"
#include "src/ui/soft/soft_testing.hpp"

namespace ui::soft {
namespace {

using namespace testing;
namespace t = proto::target;
namespace p = proto::param;
using proto::StripId;

// Puts one control on rotary 0 and drops the desk's other controls, so unit_knob with n = 0 finds
// exactly this target. The rename gives the second strip, who(2), a known name for the labels.
proto::MixerState bound(proto::Target target, std::string name = {}) {
  auto s = desk();
  s.strips[1].name = "Vox";
  s.controls = {
      proto::Control{proto::place::Rotary{0}, std::move(target), false, false, std::move(name)}};
  return s;
}

// ASSERT macros cannot be used in a function that returns a value. A missing knob is therefore
// reported, and value_or keeps the test from dereferencing an empty optional.
UnitKnob knob(const proto::MixerState& s) {
  auto k = unit_knob(s, std::nullopt, 0);
  EXPECT_TRUE(k);
  return k.value_or(UnitKnob{});
}

// Covers trimming, cutting to seven characters, a code with and without the space before the strip
// name, and a send whose label is already full.
TEST(UnitKnob, Labels) {
  struct Case {
    proto::Target target;
    std::string name;
    const char* label;
  } cases[] = {
      {t::Fader{who(1)}, "  Vox Rev ", "Vox Rev"},
      {t::Fader{who(1)}, "Ninechars", "Ninecha"},
      {t::Fader{who(1)}, "", "Fdr Kck"},
      {t::Stock{who(2), p::GateThreshold{}}, "", "GThrVox"},
      {t::Send{who(1), StripId{5}}, "", "\u2192Reverb"},
      {t::Stock{who(1), p::BandGain{12}}, "", "B13GKck"},
  };
  for (const auto& c : cases) EXPECT_EQ(knob(bound(c.target, c.name)).label, c.label) << c.label;
  // Both cases do have a control on the rotary, so the empty result comes from a later stage than
  // the control lookup.
  EXPECT_FALSE(unit_knob(bound(t::Mute{who(1)}), std::nullopt, 0)) << "a mute has no knob";
  EXPECT_FALSE(unit_knob(bound(t::Send{who(2), StripId{5}}), std::nullopt, 0))
      << "a group send has no level";
}

TEST(UnitKnob, TextsAndRanges) {
  auto s = bound(t::Fader{who(1)});
  run(s, proto::cmd::SetLevels{StripId{1}, -12.0f, std::nullopt, std::nullopt});
  // Seven characters but nine bytes, since the minus sign is U+2212. The cut takes the last letter
  // of "dB".
  EXPECT_EQ(knob(s).text, "\u221212.0 d");
  auto band = bound(t::Stock{who(1), p::BandGain{12}});
  band.strips[0].section.eq.bands[8].gain_db = 4.5;
  EXPECT_EQ(knob(band).value, 4.5) << "band 12 reads band 8";
  EXPECT_TRUE(knob(band).centred);
  auto cut = bound(t::Stock{who(1), p::LowCutHz{}});
  cut.strips[0].section.eq.high_cut = {true, 100.0};
  EXPECT_NEAR(knob(cut).scale.max, 90.909, 0.001);
  // 15 / 1.1 is about 13.6, below the low cut's minimum, so the floor of 20.02 applies.
  cut.strips[0].section.eq.high_cut.hz = 15.0;
  EXPECT_EQ(knob(cut).scale.max, 20.02);
  EXPECT_GT(knob(cut).scale.max, knob(cut).scale.min);
  // The two functions write different texts and still compare equal, whereas fixed texts are
  // compared by content.
  EXPECT_EQ(Readout{Readout::Format{[](double) { return std::string("a"); }}},
            Readout{Readout::Format{[](double) { return std::string("b"); }}});
  EXPECT_NE(Readout{Readout::Text{"a"}}, Readout{Readout::Text{"b"}});
}

TEST(UnitStep, PerKind) {
  const auto pos = [](float db) { return static_cast<double>(fader::db_to_pos(db)); };
  const auto fdr = knob(bound(t::Fader{who(1)}));
  const auto pan = knob(bound(t::Pan{who(1)}));
  // Swapping the target on a fader knob is enough, because the plug-in branch of unit_step reads
  // nothing else from the knob but steps.
  auto plug = fdr;
  plug.target = t::Plugin{who(2), 2, 1, 0};
  struct Case {
    const char* why;
    UnitKnob k;
    double from, ticks, want;
  } cases[] = {
      {"bottom up", fdr, pos(-90), 1, pos(-60)},
      {"-60 down", fdr, pos(-60), -1, pos(-90)},
      {"top stays", fdr, pos(10), 1, pos(10)},
      {"half-decibel grid", fdr, pos(-12.3f), 1, pos(-12.0f)},
      {"pan end", pan, 0.99, 1, 1.0},
      {"pan past the end", pan, 0.99, 3, 1.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(unit_step(c.k, c.from, c.ticks), c.want, 1e-6) << c.why;
  // No steps and more than 128 steps both fall back to 1/128 per tick; 4 steps move a quarter.
  for (const auto& [steps, per] :
       {std::pair{0u, 1.0 / 128}, std::pair{300u, 1.0 / 128}, std::pair{4u, 0.25}}) {
    plug.steps = steps;
    EXPECT_DOUBLE_EQ(unit_step(plug, 0.5, 1), 0.5 + per) << steps;
  }
  auto hold = bound(t::Stock{who(1), p::GateHold{}});
  // The hold range is 0 to 2000, so a tick is 15.625 ms: 7 becomes 22.625, which rounds to 23.
  hold.strips[0].section.gate.hold_ms = 7;
  EXPECT_DOUBLE_EQ(unit_step(knob(hold), 7, 1), 23);
  auto ratio = bound(t::Stock{who(1), p::CompRatio{}});
  // One tick up from 1.0 is about 1.04 on the log travel and rounds back to 1.0, so the forced
  // step of 0.1 decides the result.
  ratio.strips[0].section.comp.ratio = 1.0;
  EXPECT_NEAR(unit_step(knob(ratio), 1.0, 1), 1.1, 1e-9) << "a turn moves at least one step";
}

// The gate ratio is a log scale starting at 1, so zero, negative and non-finite values all have no
// place on it.
TEST(UnitKnob, UnplaceableStoredValuesReadAsTheMinimum) {
  for (const double stored : {0.0, -3.0, std::nan(""), double(INFINITY)}) {
    auto s = bound(t::Stock{who(1), p::GateRatio{}});
    s.strips[0].section.gate.ratio = stored;
    const auto k = knob(s);
    EXPECT_EQ(k.value, 1.0) << stored;
    EXPECT_EQ(k.pos, 0.0) << stored;
    const double next = unit_step(k, k.value, 1);
    EXPECT_TRUE(std::isfinite(next)) << stored;
    // Passes the raw stored value rather than the corrected one, to exercise the check inside
    // unit_step itself.
    EXPECT_TRUE(std::isfinite(unit_step(k, stored, 1))) << stored;
  }
}

}  // namespace
}  // namespace ui::soft
