/*
 * Tests which written forms of a hardware port are read or refused, when two ports are equal and
 * when they share channels. Two constants on the same device and channel, differing in width,
 * serve most of the tests. The values built from ports are checked against exact JSON too, because
 * pairs and tuples are written as arrays without field names.
 */
#include "src/proto/records/routing/port.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;
using test::text_error;

// The mono port covers channel 4 alone; the stereo one below starts there too and adds channel 5.
const HwPort kMono{"dev", 4, Width::Mono};
const HwPort kStereo{"dev", 4, Width::Stereo};

TEST(HwPort, ReadsFieldsInAnyOrderAndPositionally) {
  // The unknown field `x` is skipped, even though it holds an array.
  auto p = serde::from_json<HwPort>(R"({"width":"Stereo","channel":4,"device":"dev","x":[1]})");
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, kStereo);
  EXPECT_EQ(test::json<HwPort>(R"(["dev",4,"Stereo"])"), kStereo);
  EXPECT_EQ(test::text<HwPort>(R"(HwPort(device: "dev", channel: 4, width: Mono))"), kMono);
  EXPECT_EQ(serde::to_json(kStereo), R"({"device":"dev","channel":4,"width":"Stereo"})");
  // The reader takes an empty device name and the highest 16-bit channel as ordinary values.
  test::expect_round_trip(HwPort{"", 65535, Width::Stereo});
}

TEST(HwPort, RefusesIncompletePorts) {
  // Member defaults in the struct don't make a field optional: width starts as Mono in C++, yet a
  // port written without it is refused.
  EXPECT_HAS(json_error<HwPort>(R"({"channel":4,"device":"dev"})"), "missing field `width`");
  EXPECT_HAS(json_error<HwPort>(R"({"channel":4,"device":"dev","width":"Mono","channel":5})"),
             "duplicate field `channel`");
  EXPECT_HAS(json_error<HwPort>(R"(["dev",4])"),
             "invalid length 2, expected struct HwPort with 3 elements");
  EXPECT_HAS(json_error<HwPort>(R"("dev")"), "expected struct HwPort");
  EXPECT_HAS(json_error<HwPort>(R"({"device":"d","channel":65536,"width":"Mono"})"),
             "invalid value: integer `65536`");
  EXPECT_HAS(text_error<HwPort>(R"((device: "dev", channel: 4))"), "missing field `width`");
  // The struct name may be left out of the text form, as in the line above, but a wrong one is
  // refused.
  EXPECT_HAS(text_error<HwPort>(R"(Port(device: "dev", channel: 4, width: Mono))"), "HwPort");
}

TEST(HwPort, WidthTellsPortsApart) {
  EXPECT_NE(kMono, kStereo);
  EXPECT_NE(std::vector<HwPort>{kMono}, std::vector<HwPort>{kStereo});
  EXPECT_NE(kMono, (HwPort{"Dev", 4, Width::Mono}));  // byte for byte, no case folding
}

TEST(HwPort, Spans) {
  EXPECT_EQ(kMono.span(), 1u);
  EXPECT_EQ(kStereo.span(), 2u);
  EXPECT_TRUE(kStereo.covers(5));
  EXPECT_FALSE(kMono.covers(5));
  EXPECT_FALSE(kStereo.covers(3));
  // The end is 65535 + 2 = 65537 in 32 bits; a 16-bit sum would wrap to 1 and the port would cover
  // nothing.
  const HwPort top{"dev", 65535, Width::Stereo};
  EXPECT_TRUE(top.covers(65535));
  EXPECT_TRUE(top.covers(65536));  // no wrapping onto channel 0
  EXPECT_FALSE(top.covers(0));
  EXPECT_TRUE(kStereo.overlaps(HwPort{"dev", 5, Width::Mono}));
  // Channels 3 and 4 meet channel 4; the pair at 2 ends with 3 and only touches it, which is no
  // overlap.
  EXPECT_TRUE((HwPort{"dev", 3, Width::Stereo}).overlaps(kMono));
  EXPECT_FALSE((HwPort{"dev", 2, Width::Stereo}).overlaps(kMono));
  EXPECT_FALSE(kStereo.overlaps(HwPort{"other", 4, Width::Stereo}));
  EXPECT_FALSE(top.overlaps(HwPort{"dev", 0, Width::Stereo}));
}

TEST(PortValues, CompositeForms) {
  const TrackMap map{{3, std::nullopt}, {4, kMono}};
  EXPECT_EQ(serde::to_json(map), R"([[3,null],[4,{"device":"dev","channel":4,"width":"Mono"}]])");
  test::expect_round_trip(map);

  // The last member is an absent pad value, written as null and not left out.
  const SlotPreampList slots{{StripId{7}, InputSlot::Secondary, {SavedPreamp{12.5f, true, {}}}}};
  EXPECT_EQ(serde::to_json(slots),
            R"([[7,"Secondary",[{"gain_db":12.5,"phantom":true,"pad":null}]]])");
  test::expect_round_trip(slots);
  EXPECT_HAS(json_error<SlotPreampList>(R"([[7,"Primary"]])"),
             "invalid length 2, expected a tuple of size 3");
  // Tuple members have no names, so an object can't replace the array.
  EXPECT_HAS(json_error<SlotPreampList>(R"([{"strip":7}])"), "a tuple of size 3");

  test::expect_round_trip(PreampValues{{kStereo, SavedPreamp{}}});
  test::expect_round_trip(PortPairs{{kMono, kStereo}});
  EXPECT_EQ(serde::to_json(std::vector<HwPort>{}), "[]");
  EXPECT_EQ(*serde::to_text(std::vector<HwPort>{}), "[]");
}

TEST(SavedPreamp, EveryFieldMayBeLeftOut) {
  EXPECT_EQ(test::json<SavedPreamp>("{}"), SavedPreamp{});
  EXPECT_EQ(test::json<SavedPreamp>("[-3.0]"), (SavedPreamp{-3.0f, {}, {}}));
  EXPECT_EQ(test::text<SavedPreamp>("(pad: Some(true))"), (SavedPreamp{{}, {}, true}));
}

}  // namespace
}  // namespace proto
