/*
 * Checks the input records from two sides: the arithmetic that turns a delay into samples, and the
 * written forms with the errors that reading gives. The delay test runs a table of cases through
 * InputDelay::samples, including temperatures at and below absolute zero. The remaining tests
 * write values as JSON, text and debug output, read them back, and check which input slot
 * live_slot picks.
 */
#include "src/proto/records/strip/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using strip_dsp::params::Stage;

// One row of the table: the delay, the rate in Hz and air temperature in °C it is converted at,
// and the sample count expected.
struct DelayCase {
  InputDelay delay;
  std::uint32_t rate;
  float temp;
  std::uint32_t want;
};

TEST(InputDelay, Samples) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // In the first row sound travels about 343.2 m/s at 20 °C, so 3.43 / 343.2 * 48000 is about
  // 479.7, which rounds to 480. The Samples rows come with a rate of 0, a NaN temperature and one
  // below absolute zero to show that a plain count depends on neither.
  const DelayCase cases[] = {
      {delay::Meters{3.43f}, 48000, 20.0f, 480},
      {delay::Meters{1.0f}, 48000, 20.0f, 140},
      {delay::Ms{2.5f}, 48000, 20.0f, 120},
      {delay::Ms{0.5f}, 48000, 20.0f, 24},
      {delay::Ms{-3.0f}, 48000, 20.0f, 0},
      {delay::Ms{nan}, 48000, 20.0f, 0},
      {delay::Ms{1e12f}, 48000, 20.0f, 4294967295u},
      {delay::Ms{inf}, 48000, 20.0f, 4294967295u},
      {delay::Samples{0}, 1, 20.0f, 0},
      {delay::Samples{4294967295u}, 96000, -400.0f, 4294967295u},
      {delay::Samples{120}, 0, nan, 120},
      // At 0 °C the speed of sound is 331.3 m/s exactly: 331.3 m take one second.
      {delay::Meters{331.3f}, 1000, 0.0f, 1000},
      // Colder air, slower sound, more samples for the same distance.
      {delay::Meters{34.3f}, 48000, -20.0f, 5162},
      // At absolute zero the speed is 0 (saturates) and below it not a number (0).
      {delay::Meters{1.0f}, 48000, -273.15f, 4294967295u},
      {delay::Meters{1.0f}, 48000, -300.0f, 0},
      {delay::Meters{-1.0f}, 48000, 20.0f, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.delay.samples(c.rate, c.temp), c.want)
        << serde::to_debug(c.delay) << " at " << c.rate << " Hz, " << c.temp << " °C";
}

TEST(InputDelay, KeepsItsOwnVariantInBothNotations) {
  // Comparing whole variants checks the unit as well as the number: 2.5 ms that came back as 120
  // samples would fail, although both last equally long at 48 kHz.
  for (const InputDelay d : {InputDelay{delay::Ms{2.5f}}, InputDelay{delay::Samples{120}},
                             InputDelay{delay::Meters{3.0f}}}) {
    auto j = serde::from_json<InputDelay>(serde::to_json(d));
    ASSERT_TRUE(j) << j.error();
    EXPECT_EQ(*j, d);
    auto t = serde::from_text<InputDelay>(*serde::to_text(d));
    ASSERT_TRUE(t) << t.error();
    EXPECT_EQ(*t, d);
  }
  EXPECT_EQ(serde::to_json(InputDelay{delay::Samples{480}}), R"({"Samples":480})");
  EXPECT_EQ(*serde::to_text(InputDelay{delay::Meters{3.0f}}), "Meters(3.0)");
  EXPECT_EQ(serde::to_debug(InputDelay{delay::Samples{480}}), "Samples(480)");
}

TEST(InputRecords, WrittenForms) {
  // Enumerators are written exactly as spelled in the code, underscore included, which is why
  // "Minus4.5" is refused in the reading test.
  EXPECT_EQ(serde::to_json(PanLaw::Minus4_5), R"("Minus4_5")");
  EXPECT_EQ(serde::to_json(GangPart{gang::Stage{Stage::Gate}}), R"({"Stage":"Gate"})");
  EXPECT_EQ(*serde::to_text(GangPart{gang::Slot{2}}), "Slot(2)");
  EXPECT_EQ(serde::to_debug(GangPart{gang::Stage{Stage::Gate}}), "Stage(Gate)");
  // An empty optional is null in JSON, while the text form wraps a present value in Some.
  EXPECT_EQ(serde::to_json(std::optional<InputSlot>{}), "null");
  EXPECT_EQ(*serde::to_text(std::optional<InputSlot>{InputSlot::Primary}), "Some(Primary)");
  EXPECT_EQ(serde::to_debug(SlotMode::Secondary), "Secondary");
}

TEST(InputRecords, Reading) {
  auto fader = serde::from_json<GangPart>(R"({"Stage":"Fader"})");
  ASSERT_TRUE(fader);  // refused later by the gang command, not here
  EXPECT_EQ(*fader, GangPart{gang::Stage{Stage::Fader}});
  EXPECT_EQ(test::json<GangPart>(R"({"Slot":5})"), GangPart{gang::Slot{5}});
  EXPECT_EQ(test::text<Width>("Stereo"), Width::Stereo);

  using test::json_error;
  // A bare string can only stand for a variant without a value; these carry one and need the form
  // with one key, such as {"Samples":480}.
  EXPECT_HAS(json_error<InputDelay>(R"("Samples")"),
             "invalid type: unit variant, expected newtype variant");
  EXPECT_HAS(json_error<GangPart>(R"("Stage")"),
             "invalid type: unit variant, expected newtype variant");
  // Numbers are held to the type of their field: 300 does not fit the 8-bit slot, -1 and
  // 4294967296 lie just outside an unsigned 32-bit count, and 1.5 is not an integer.
  EXPECT_HAS(json_error<GangPart>(R"({"Slot":300})"), "invalid value: integer `300`");
  EXPECT_HAS(json_error<InputDelay>(R"({"Samples":-1})"), "invalid value: integer `-1`");
  EXPECT_HAS(json_error<InputDelay>(R"({"Samples":1.5})"), "invalid type: floating point `1.5`");
  EXPECT_HAS(json_error<InputDelay>(R"({"Samples":4294967296})"),
             "invalid value: integer `4294967296`");
  EXPECT_HAS(json_error<PanLaw>(R"("Minus4.5")"), "unknown variant `Minus4.5`");
  EXPECT_HAS(json_error<Width>(R"("Wide")"),
             "unknown variant `Wide`, expected one of `Mono`, `Stereo`");
  // Variant names are matched with their case.
  EXPECT_HAS(json_error<Width>(R"("mono")"), "unknown variant `mono`");
  EXPECT_HAS(test::text_error<Width>("Wide"), "`Mono`, `Stereo`");
}

TEST(InputRecords, LiveSlot) {
  // Each fixed mode is paired with the opposite console slot, so a result that merely echoed the
  // console would fail.
  EXPECT_EQ(live_slot(SlotMode::Follow, InputSlot::Secondary), InputSlot::Secondary);
  EXPECT_EQ(live_slot(SlotMode::Primary, InputSlot::Secondary), InputSlot::Primary);
  EXPECT_EQ(live_slot(SlotMode::Secondary, InputSlot::Primary), InputSlot::Secondary);
}

}  // namespace
}  // namespace proto
