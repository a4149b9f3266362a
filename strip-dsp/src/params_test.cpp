/*
 * Tests the strip's parameter records from two sides: how they are read and written as JSON and as
 * a parenthesised text notation, and how sanitize and sane_order turn illegal values into legal
 * ones. The reading tests go through json and json_error, which report a wrong outcome themselves
 * and still return a value to compare. The repair tests are driven by kRanges, whose accessors let
 * one loop write a field, sanitize the Section and read the same field back. The random test at
 * the end uses that table again to check the bounds of whole sections. NaN never equals itself, so
 * sections are compared with == only where their numbers are expected to be NaN-free, or where the
 * inequality is the point.
 */
#include "strip-dsp/src/params.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "src/port/bit.hpp"
#include "strip-dsp/src/test_support.hpp"

namespace strip_dsp::params {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A failed read is recorded without ending the test, and T{} is returned. A comparison with a
// default value may then still match, but the test has already failed here.
template <class T>
T json(std::string_view text) {
  auto r = serde::from_json<T>(text);
  EXPECT_TRUE(r) << r.error() << "\n  in " << text;
  return r ? *r : T{};
}

// Returns an empty string when the text was read after all. Callers that look for an empty
// fragment depend on the EXPECT_FALSE here, because such a search succeeds in any string.
template <class T>
std::string json_error(std::string_view text) {
  auto r = serde::from_json<T>(text);
  EXPECT_FALSE(r) << "read although it should fail: " << text;
  return r ? std::string() : r.error();
}

// A Section with every field away from its default, all numbers finite.
Section busy_section() {
  // The fixed seed gives the same section on every run of one build, so a failure can be repeated.
  std::mt19937_64 rng(7);
  Section s = testing::random_section(rng);
  // Overwrites the drawn numbers with finite ones. A single NaN would make the section unequal to
  // its own perfect copy and fail the round trip.
  testing::for_each_double(
      s, [&](double& x) { x = std::uniform_real_distribution<double>(-100.0, 100.0)(rng); });
  s.eq.bands[3].hz = 1.0 / 3.0;  // needs every digit to come back equal
  // Listen is present but zero, which a writer that treats 0 as absent would lose.
  s.eq.listen = 0;
  // The gate's filter is present by default, so its absence must be written out. If the field were
  // simply left out, it would read back as 4000.
  s.gate.key_high_cut.reset();
  return s;
}

// ----- written forms -----

TEST(Records, RoundTripInBothNotations) {
  const Section s = busy_section();
  auto j = serde::from_json<Section>(serde::to_json(s));
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(*j, s);
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    // Unlike to_json, to_text returns a result that can hold an error, so it is checked before it
    // is dereferenced.
    auto text = serde::to_text(s, layout);
    ASSERT_TRUE(text) << text.error();
    auto t = serde::from_text<Section>(*text);
    ASSERT_TRUE(t) << t.error() << "\n" << *text;
    EXPECT_EQ(*t, s);
  }
  Section absent = s;
  absent.eq.listen.reset();
  EXPECT_NE(serde::to_json(absent), serde::to_json(s)) << "listen absent and 0 must stay distinct";
  EXPECT_EQ(*serde::from_json<Section>(serde::to_json(absent)), absent);
}

TEST(Records, StagesAndOrderAreWrittenByName) {
  EXPECT_EQ(serde::to_json(kDefaultOrder),
            R"(["Gate","Eq","Comp","DeEsser","Sat","Inserts","Fader"])");
  // The exact reverse of the default order, so a reader that fell back to the default could not
  // pass.
  const Order mixed{Stage::Fader, Stage::Inserts, Stage::Sat, Stage::DeEsser,
                    Stage::Comp,  Stage::Eq,      Stage::Gate};
  EXPECT_EQ(*serde::from_json<Order>(serde::to_json(mixed)), mixed);
  EXPECT_EQ(*serde::from_text<Order>(*serde::to_text(mixed)), mixed);
  EXPECT_EQ(json<Stage>(R"("DeEsser")"), Stage::DeEsser);
  // Names are matched by exact case: each of these differs from a valid stage name only in its
  // capitals.
  for (const char* bad : {R"("EQ")", R"("eq")", R"("Deesser")", R"("DEESSER")"}) {
    const std::string e = json_error<Stage>(bad);
    EXPECT_NE(e.find("`Inserts`"), std::string::npos) << e;  // lists the seven names
  }
}

TEST(Records, EmptyRecordsReadAsTheirDefaults) {
  EXPECT_EQ(json<Section>("{}"), Section{});
  // The written forms are compared as well because == takes -0.0 and 0.0 for equal, while the text
  // keeps them apart.
  EXPECT_EQ(serde::to_json(json<Section>("{}")), serde::to_json(Section{}));
  EXPECT_EQ(*serde::from_text<Section>("()"), Section{});
  EXPECT_EQ(json<Comp>("{}"), Comp{});
  EXPECT_EQ(json<Gate>("{}"), Gate{});
  EXPECT_EQ(json<DeEsser>("{}"), DeEsser{});
  EXPECT_EQ(json<Sat>("{}"), Sat{});
  EXPECT_EQ(json<Atmos>("{}"), Atmos{});
  EXPECT_EQ(json<Dynamic>("{}"), Dynamic{});
}

TEST(Records, MissingFieldsTakeTheirRecordsDefaults) {
  Section comp_on;
  comp_on.comp.on = true;
  // A nested record that is only partly given fills its other fields from its own defaults. The
  // unknown key is skipped together with its whole nested value.
  EXPECT_EQ(json<Section>(R"({"comp":{"on":true},"unknown":[1,{"x":2}]})"), comp_on);
  EXPECT_EQ(*serde::from_text<Section>("(comp: (on: true), unknown: (1, 2))"), comp_on);

  // The gate is the one record whose default has a key filter; null switches it off.
  EXPECT_EQ(json<Gate>(R"({"on":true})").key_high_cut, 4000.0);
  EXPECT_EQ(json<Gate>(R"({"key_high_cut":null})").key_high_cut, std::nullopt);
  EXPECT_EQ(json<Comp>(R"({"on":true})").key_high_cut, std::nullopt);

  Dynamic dyn_on;
  dyn_on.on = true;
  EXPECT_EQ(json<Dynamic>(R"({"on":true})"), dyn_on);

  // An EQ needs its on, bands and cuts; the rest defaults.
  Eq want;
  want.on = true;
  // The required parts are produced by to_json from the default Eq, so a changed default band or
  // cut needs no edit here.
  const std::string required = R"({"high_cut":)" + serde::to_json(want.high_cut) +
                               R"(,"on":true,"bands":)" + serde::to_json(want.bands) +
                               R"(,"low_cut":)" + serde::to_json(want.low_cut) + "}";
  EXPECT_EQ(json<Eq>(required), want);

  // Band 4 is the default band that matches the literal below: off, Bell, 1000 Hz, 0 dB, q 1. The
  // literal omits dynamic, which must therefore read as its default.
  Band band = want.bands[4];
  EXPECT_EQ(json<Band>(R"({"on":false,"kind":"Bell","hz":1000,"gain_db":0,"q":1})"), band);
}

TEST(Records, ReadersRefuseWhatTheRulesRefuse) {
  struct Case {
    const char* what;
    std::string error;
    // A fragment the error must contain. An empty one is found at position 0 of every string, so
    // those cases check only that the read failed, which json_error does.
    const char* expected;
  };
  const Eq eq;
  const std::string bands = serde::to_json(eq.bands);
  const std::string cut = serde::to_json(eq.low_cut);
  // The last ",{" is the separator before the ninth band, since a band's nested object follows a
  // colon and not a comma. Cutting there also removes the closing bracket, which is put back.
  const std::string eight = bands.substr(0, bands.rfind(",{")) + "]";
  // Drops the closing bracket, appends a tenth band and closes the array again.
  const std::string ten =
      bands.substr(0, bands.size() - 1) + "," + serde::to_json(eq.bands[0]) + "]";
  // Left open on purpose: it has everything an Eq requires except bands, and each case appends its
  // own bands and the closing brace.
  const std::string eq_head = R"({"on":true,"high_cut":)" + cut + R"(,"low_cut":)" + cut;
  // The reads happen while this array is built, so a text that is wrongly accepted is reported
  // from json_error before the loop below starts. The values 256 for slope and listen are one
  // above what a std::uint8_t holds.
  const Case cases[] = {
      {"eq without low_cut",
       json_error<Eq>(R"({"on":true,"bands":)" + bands + R"(,"high_cut":)" + cut + "}"), "low_cut"},
      {"eight bands", json_error<Eq>(eq_head + R"(,"bands":)" + eight + "}"),
       "invalid length 8, expected an array of length 9"},
      {"ten bands", json_error<Eq>(eq_head + R"(,"bands":)" + ten + "}"), ""},
      {"band without q", json_error<Band>(R"({"on":true,"kind":"Bell","hz":1,"gain_db":0})"),
       "`q`"},
      {"band kind", json_error<Band>(R"({"on":true,"kind":"Shelf","hz":1,"gain_db":0,"q":1})"),
       "`Notch`"},
      {"cut without slope", json_error<Cut>(R"({"on":true,"hz":1,"kind":"Butterworth"})"),
       "`slope`"},
      {"slope above 255", json_error<Cut>(R"({"on":true,"hz":1,"kind":"Butterworth","slope":256})"),
       ""},
      {"shaping with five crossovers",
       json_error<Shaping>(
           R"({"on":true,"gain_db":[0,0,0,0,0],"hz":[1,2,3,4,5],"slope":[6,6,6,6]})"),
       ""},
      {"listen of 256", json_error<Eq>(eq_head + R"(,"bands":)" + bands + R"(,"listen":256})"), ""},
      {"duplicate field", json_error<Comp>(R"({"ratio":2,"ratio":3})"), "ratio"},
      {"duplicate section field", json_error<Section>(R"({"sat":{},"sat":{}})"), "sat"},
      {"section of the wrong type", json_error<Section>(R"("Section")"), "struct Section"},
      {"eq of the wrong type", json_error<Section>(R"({"eq":3})"), "struct Eq"},
      {"band of the wrong type", json_error<Band>(R"("Bell")"), "struct Band"},
      {"cut of the wrong type", json_error<Cut>("1"), "struct Cut"},
      {"null where a plain float belongs", json_error<Comp>(R"({"ratio":null})"), ""},
      {"character in another case", json_error<Sat>(R"({"character":"warm"})"), "`Bright`"},
  };
  for (const Case& c : cases)
    EXPECT_NE(c.error.find(c.expected), std::string::npos) << c.what << ": " << c.error;
  EXPECT_EQ(json<Comp>(R"({"detector":"Rms"})").detector, Detector::Rms);
  EXPECT_EQ(json<Gate>(R"({"mode":"Expander"})").mode, GateMode::Expander);
  EXPECT_EQ(json<Sat>(R"({"character":"Bright"})").character, Character::Bright);
}

TEST(Records, EqualityComparesNumbers) {
  Section a;
  Section b;
  // A change in the innermost record of the last band must still reach the comparison of whole
  // sections.
  b.eq.bands[8].dynamic.direction = Direction::CutWhenQuiet;
  EXPECT_NE(a, b);
  b = a;
  // The default gain is 0.0, and negative zero compares equal to it although its bits differ.
  b.eq.gain_db = -0.0;
  EXPECT_EQ(a, b);
  // With one NaN inside, even an exact copy is unequal.
  b.eq.bands[3].hz = kNaN;
  const Section copy = b;
  EXPECT_NE(b, copy);
  Shaping s1;
  Shaping s2;
  // Changes the last element, so a comparison that stopped early in the array would miss it.
  s2.slope[3] = 24;
  EXPECT_NE(s1, s2);
}

TEST(Records, DebugFormNamesEveryField) {
  std::ostringstream os;
  os << Section{};
  const std::string text = os.str();
  // The closing parenthesis after 4000 is left out so that the match does not depend on how many
  // decimals are printed.
  for (const char* part : {"Section", "eq", "deess", "LowShelf", "key_high_cut", "Some(4000"})
    EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
}

// ----- repair -----

struct Range {
  const char* name;
  // Returns a reference so that one accessor serves for writing and reading. The table's lambdas
  // capture nothing, which lets them convert to this plain function pointer.
  double& (*field)(Section&);
  // Both bounds are legal values. The repair value replaces NaN and infinities; for the gate rows
  // it holds in the default mode, as Expander and Ducker repair several fields to other numbers.
  double lo, hi, repair;
};

// Gives an absent optional the value 0.0 so that a reference can be returned. Even a mere read
// through it can thus change the section, so callers that must not alter theirs pass a copy.
double& present(std::optional<double>& x) {
  if (!x) x = 0.0;
  return *x;
}

// Bands are sampled at different indices because their repair values differ: 120 Hz for band 0 but
// 1700 Hz for band 5. Only the first shaping crossover can be listed, since a later one is also
// raised to its predecessor: 19 Hz in the second would come out as 62, not 20.
const Range kRanges[] = {
    {"eq.mix", [](Section& s) -> double& { return s.eq.mix; }, 0, 1, 1},
    {"eq.gain_db", [](Section& s) -> double& { return s.eq.gain_db; }, -24, 24, 0},
    {"band0.hz", [](Section& s) -> double& { return s.eq.bands[0].hz; }, 20, 20000, 120},
    {"band5.hz", [](Section& s) -> double& { return s.eq.bands[5].hz; }, 20, 20000, 1700},
    {"band8.hz", [](Section& s) -> double& { return s.eq.bands[8].hz; }, 20, 20000, 8500},
    {"band2.gain_db", [](Section& s) -> double& { return s.eq.bands[2].gain_db; }, -18, 18, 0},
    {"band0.q", [](Section& s) -> double& { return s.eq.bands[0].q; }, 0.3, 10, 0.7},
    {"band7.q", [](Section& s) -> double& { return s.eq.bands[7].q; }, 0.3, 10, 1.0},
    {"dyn.threshold_db", [](Section& s) -> double& { return s.eq.bands[6].dynamic.threshold_db; },
     -60, 0, -20},
    {"dyn.ratio", [](Section& s) -> double& { return s.eq.bands[1].dynamic.ratio; }, 1, 10, 2},
    {"dyn.attack_ms", [](Section& s) -> double& { return s.eq.bands[2].dynamic.attack_ms; }, 0.1,
     200, 5},
    {"dyn.release_ms", [](Section& s) -> double& { return s.eq.bands[3].dynamic.release_ms; }, 5,
     2000, 100},
    {"dyn.range_db", [](Section& s) -> double& { return s.eq.bands[8].dynamic.range_db; }, 0, 18,
     6},
    {"low_cut.hz", [](Section& s) -> double& { return s.eq.low_cut.hz; }, 20, 20000, 100},
    {"high_cut.hz", [](Section& s) -> double& { return s.eq.high_cut.hz; }, 20, 20000, 10000},
    {"shaping.gain_db", [](Section& s) -> double& { return s.eq.shaping.gain_db[4]; }, -12, 12, 0},
    {"shaping.hz[0]", [](Section& s) -> double& { return s.eq.shaping.hz[0]; }, 20, 20000, 62},
    {"atmos.distance_m", [](Section& s) -> double& { return s.eq.atmos.distance_m; }, 0, 300, 30},
    {"atmos.strength_pct", [](Section& s) -> double& { return s.eq.atmos.strength_pct; }, 0, 100,
     100},
    {"comp.threshold_db", [](Section& s) -> double& { return s.comp.threshold_db; }, -60, 0, -18},
    {"comp.ratio", [](Section& s) -> double& { return s.comp.ratio; }, 1, 100, 3},
    {"comp.knee_db", [](Section& s) -> double& { return s.comp.knee_db; }, 0, 24, 6},
    {"comp.attack_ms", [](Section& s) -> double& { return s.comp.attack_ms; }, 0.02, 200, 10},
    {"comp.release_ms", [](Section& s) -> double& { return s.comp.release_ms; }, 5, 3000, 150},
    {"comp.link", [](Section& s) -> double& { return s.comp.link; }, 0, 1, 1},
    {"comp.mix", [](Section& s) -> double& { return s.comp.mix; }, 0, 1, 1},
    {"comp.gain_db", [](Section& s) -> double& { return s.comp.gain_db; }, -24, 24, 0},
    {"comp.key_low_cut", [](Section& s) -> double& { return present(s.comp.key_low_cut); }, 20,
     20000, 100},
    {"comp.key_high_cut", [](Section& s) -> double& { return present(s.comp.key_high_cut); }, 20,
     20000, 4000},
    {"gate.threshold_db", [](Section& s) -> double& { return s.gate.threshold_db; }, -80, 0, -35},
    {"gate.range_db", [](Section& s) -> double& { return s.gate.range_db; }, -80, 0, -40},
    {"gate.ratio", [](Section& s) -> double& { return s.gate.ratio; }, 1, 10, 2},
    {"gate.attack_ms", [](Section& s) -> double& { return s.gate.attack_ms; }, 0.05, 100, 0.2},
    {"gate.hold_ms", [](Section& s) -> double& { return s.gate.hold_ms; }, 0, 2000, 40},
    {"gate.release_ms", [](Section& s) -> double& { return s.gate.release_ms; }, 5, 3000, 150},
    {"gate.hysteresis_db", [](Section& s) -> double& { return s.gate.hysteresis_db; }, 0, 12, 6},
    {"gate.mix", [](Section& s) -> double& { return s.gate.mix; }, 0, 1, 1},
    {"gate.gain_db", [](Section& s) -> double& { return s.gate.gain_db; }, -24, 24, 0},
    {"gate.key_low_cut", [](Section& s) -> double& { return present(s.gate.key_low_cut); }, 20,
     20000, 100},
    {"gate.key_high_cut", [](Section& s) -> double& { return present(s.gate.key_high_cut); }, 20,
     20000, 4000},
    {"deess.amount_pct", [](Section& s) -> double& { return s.deess.amount_pct; }, 0, 100, 50},
    {"deess.frequency_hz", [](Section& s) -> double& { return s.deess.frequency_hz; }, 2000, 12000,
     6500},
    {"deess.mix", [](Section& s) -> double& { return s.deess.mix; }, 0, 1, 1},
    {"deess.gain_db", [](Section& s) -> double& { return s.deess.gain_db; }, -24, 24, 0},
    {"sat.amount_pct", [](Section& s) -> double& { return s.sat.amount_pct; }, 0, 100, 30},
    {"sat.mix", [](Section& s) -> double& { return s.sat.mix; }, 0, 1, 1},
    {"sat.gain_db", [](Section& s) -> double& { return s.sat.gain_db; }, -24, 24, 0},
    {"sat.low_cut", [](Section& s) -> double& { return present(s.sat.low_cut); }, 20, 20000, 100},
    {"sat.high_cut", [](Section& s) -> double& { return present(s.sat.high_cut); }, 20, 20000,
     4000},
};

// Starts from a default Section so that only one field can be illegal. If sanitize dropped an
// optional, the second accessor call would yield 0.0, below the 20 Hz bound, and the test would
// notice.
double repaired(const Range& r, double value) {
  Section s;
  r.field(s) = value;
  s.sanitize();
  return r.field(s);
}

TEST(Sanitize, ClampsEveryFieldOfTheRangeTable) {
  for (const Range& r : kRanges) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(repaired(r, r.lo - 1.0), r.lo);
    EXPECT_EQ(repaired(r, -1e300), r.lo);
    EXPECT_EQ(repaired(r, r.hi + 1.0), r.hi);
    EXPECT_EQ(repaired(r, 1e300), r.hi);
    // Infinities take the repair default, not the nearer bound.
    EXPECT_EQ(repaired(r, kNaN), r.repair);
    EXPECT_EQ(repaired(r, kInf), r.repair);
    EXPECT_EQ(repaired(r, -kInf), r.repair);
    // Legal values must pass through unchanged: both bounds, the next double above the lower one,
    // and an inner value such as 6673.33 for 20 to 20000. Bits are compared so that a zero with a
    // flipped sign would show.
    for (double kept : {r.lo, r.hi, std::nextafter(r.lo, r.hi), (r.lo + r.hi) / 3.0})
      EXPECT_EQ(cv::bit_cast<std::uint64_t>(repaired(r, kept)),
                cv::bit_cast<std::uint64_t>(kept));
    // Where zero is in range, its sign must survive too. With a lower bound of 0, a clamp that
    // picks the bound when the two compare equal would return +0.0.
    if (r.lo <= 0.0 && r.hi >= 0.0) {
      EXPECT_TRUE(std::signbit(repaired(r, -0.0)));
    }
  }
}

TEST(Sanitize, NaNEverywhereRepairsToTheDefaults) {
  for (GateMode mode : {GateMode::Gate, GateMode::Expander, GateMode::Ducker}) {
    Section s;
    s.gate.mode = mode;
    // These optionals are absent by default and sanitize leaves absent ones alone, so they need a
    // number before NaN can take its place. The gate's high cut is missing here because its
    // default is already present.
    s.comp.key_low_cut = s.comp.key_high_cut = s.gate.key_low_cut = 1.0;
    s.sat.low_cut = s.sat.high_cut = 1.0;
    testing::for_each_double(s, [](double& x) { x = kNaN; });
    s.sanitize();

    Section want;
    want.gate.mode = mode;
    // Filters that are absent by default have no default number to return to, so a NaN in them
    // becomes 100 for a low cut and 4000 for a high cut.
    want.comp.key_low_cut = want.gate.key_low_cut = want.sat.low_cut = 100.0;
    want.comp.key_high_cut = want.sat.high_cut = 4000.0;
    if (mode == GateMode::Expander) {
      Gate& g = want.gate;
      // The two tuples pair by position, so their order must stay in step: threshold -40, range
      // -20, attack 1, hold 10, release 100, hysteresis 0. The ratio, mix and gain repairs do not
      // depend on the mode.
      std::tie(g.threshold_db, g.range_db, g.attack_ms, g.hold_ms, g.release_ms, g.hysteresis_db) =
          std::make_tuple(-40.0, -20.0, 1.0, 10.0, 100.0, 0.0);
    } else if (mode == GateMode::Ducker) {
      Gate& g = want.gate;
      std::tie(g.threshold_db, g.range_db, g.attack_ms, g.hold_ms, g.release_ms, g.hysteresis_db) =
          std::make_tuple(-30.0, -12.0, 15.0, 500.0, 800.0, 0.0);
    }
    EXPECT_EQ(s, want) << "mode " << mode;
  }
}

TEST(Sanitize, CutSlopes) {
  struct Case {
    CutKind kind;
    std::uint8_t slope;
    // Selects the cut under test, which matters because the fallback slope is 24 for the low cut
    // and 12 for the high cut.
    bool low;
    CutKind want_kind;
    std::uint8_t want_slope;
  };
  constexpr auto BW = CutKind::Butterworth;
  constexpr auto LR = CutKind::LinkwitzRiley;
  // An illegal pair is replaced as a whole, kind included: Linkwitz-Riley 18 on the low cut
  // becomes Butterworth 24, although 18 is legal for Butterworth. Slopes are not rounded to a
  // neighbour, so Butterworth 54 becomes 24 and not 48.
  const Case cases[] = {
      {LR, 18, true, BW, 24},   {BW, 18, false, BW, 18}, {BW, 0, false, BW, 12},
      {BW, 0, true, BW, 24},    {BW, 30, true, BW, 30},  {BW, 48, true, BW, 48},
      {BW, 54, true, BW, 24},   {BW, 7, false, BW, 12},  {LR, 36, false, LR, 36},
      {LR, 12, true, LR, 12},   {LR, 6, false, BW, 12},  {LR, 60, true, BW, 24},
      {BW, 255, false, BW, 12},
  };
  for (const Case& c : cases) {
    Section s;
    Cut& cut = c.low ? s.eq.low_cut : s.eq.high_cut;
    // On and 500 Hz are legal, so only kind and slope may change.
    cut = {true, 500.0, c.kind, c.slope};
    s.sanitize();
    // The parentheses around Cut keep the commas in its braces from splitting the macro's
    // arguments. The slope is printed as an int because a std::uint8_t would be streamed as a
    // character.
    EXPECT_EQ(cut, (Cut{true, 500.0, c.want_kind, c.want_slope}))
        << (c.low ? "low" : "high") << " cut " << c.kind << " " << int(c.slope);
  }
}

TEST(Sanitize, ShapingCrossoversNeverDescend) {
  struct Case {
    std::array<double, 4> hz, want;
  };
  // Each value is first repaired or clamped, then raised to its predecessor if it is lower. In the
  // fourth row the infinities become their defaults 250 and 1000, and 90 is raised to 1000. In the
  // second, NaN becomes 62, which lifts 30 and 20, while 30000 is clamped to 20000.
  const Case cases[] = {
      {{5000, kNaN, 100, kNaN}, {5000, 5000, 5000, 5000}},
      {{kNaN, 30, 20, 30000}, {62, 62, 62, 20000}},
      {{500, kNaN, kNaN, kNaN}, {500, 500, 1000, 4000}},
      {{100, kInf, -kInf, 90}, {100, 250, 1000, 1000}},
      {{1e9, 10, 10, 10}, {20000, 20000, 20000, 20000}},
  };
  for (const Case& c : cases) {
    Section s;
    s.eq.shaping.hz = c.hz;
    // The illegal slopes 30 and 0 both become 12, while 6 and 24 stay.
    s.eq.shaping.slope = {30, 6, 0, 24};
    s.sanitize();
    EXPECT_EQ(s.eq.shaping.hz, c.want);
    EXPECT_EQ(s.eq.shaping.slope, (std::array<std::uint8_t, 4>{12, 6, 12, 24}));
  }
}

TEST(Sanitize, ListenAndOptionals) {
  // The highest legal value is 10. Anything above becomes absent and is not clamped, so 11 does
  // not turn into 10.
  for (auto [in, want] :
       {std::pair<std::optional<std::uint8_t>, std::optional<std::uint8_t>>{10, 10},
        {0, 0},
        {11, std::nullopt},
        {255, std::nullopt},
        {std::nullopt, std::nullopt}}) {
    Section s;
    s.eq.listen = in;
    s.sanitize();
    EXPECT_EQ(s.eq.listen, want);
  }
  Section s;
  s.sanitize();
  EXPECT_EQ(s, Section{}) << "the default Section is legal";
  EXPECT_EQ(s.comp.key_low_cut, std::nullopt);
  // A present but illegal optional is clamped and stays present: 5 becomes 20, whereas the absent
  // one above stayed absent.
  s.comp.key_low_cut = 5.0;
  s.sanitize();
  EXPECT_EQ(s.comp.key_low_cut, 20.0);
}

TEST(Sanitize, RandomSectionsComeOutLegalAndStayPut) {
  std::mt19937_64 rng(2024);
  for (int i = 0; i < 2000; ++i) {
    Section s = testing::random_section(rng);
    s.sanitize();
    // An ASSERT inside the lambda leaves only the lambda, so the checks below still run after a
    // failure. They need finite numbers: a NaN would make every probe differ from s and skip all
    // the range rows.
    testing::for_each_double(s, [&](double& x) { ASSERT_TRUE(std::isfinite(x)) << s; });
    for (const Range& r : kRanges) {
      // The accessor works on a copy because it may fill an absent optional, and it must run
      // before the comparison that detects this.
      Section probe = s;
      const double v = r.field(probe);
      if (!(probe == s)) continue;  // an absent optional, made present by the probe
      EXPECT_TRUE(v >= r.lo && v <= r.hi) << r.name << " = " << v;
    }
    // The table bounds only the first crossover, so the ascending order of all four is checked
    // here. Equal neighbours are legal.
    for (std::size_t k = 1; k < 4; ++k) EXPECT_LE(s.eq.shaping.hz[k - 1], s.eq.shaping.hz[k]);
    // A second pass must change nothing, which would fail if one repair produced a value that
    // another repair then altered.
    Section again = s;
    again.sanitize();
    ASSERT_EQ(again, s);
    ASSERT_EQ(serde::to_json(again), serde::to_json(s)) << "-0.0 and 0.0 must not swap";
  }
}

TEST(SaneOrder, KeepsPermutationsAndReplacesTheRest) {
  const Order reversed{Stage::Fader, Stage::Inserts, Stage::Sat, Stage::DeEsser,
                       Stage::Comp,  Stage::Eq,      Stage::Gate};
  EXPECT_EQ(sane_order(reversed), reversed);
  EXPECT_EQ(sane_order(kDefaultOrder), kDefaultOrder);
  // Gate appears twice and Eq is missing. The whole order is replaced by the default, with no
  // attempt to keep the valid part.
  const Order doubled{Stage::Gate, Stage::Gate,    Stage::Comp, Stage::DeEsser,
                      Stage::Sat,  Stage::Inserts, Stage::Fader};
  EXPECT_EQ(sane_order(doubled), kDefaultOrder);
  // The value 200 names no stage, so code that uses a stage as an index has to check its range
  // first.
  const Order junk{Stage::Fader,           Stage::Eq,  Stage::Comp,
                   Stage::DeEsser,         Stage::Sat, Stage::Inserts,
                   static_cast<Stage>(200)};
  EXPECT_EQ(sane_order(junk), kDefaultOrder);
}

}  // namespace
}  // namespace strip_dsp::params
