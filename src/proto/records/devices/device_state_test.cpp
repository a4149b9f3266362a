// Device state, meters and counters: their wire forms and the rules that read them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>

#include "src/proto/records/devices/device_counts.hpp"
#include "src/proto/records/devices/device_meter.hpp"
#include "src/proto/records/devices/device_state.hpp"
#include "src/proto/records/devices/rate.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Fixes the written forms: states without data are bare strings, the others an object keyed by the
// state's name. A default DeviceState holds its first alternative, Closed, so reordering the
// variant would change what an unset state means.
TEST(DeviceState, Forms) {
  const DeviceState open = device_state::Open{96000, 18, 20, 128};
  EXPECT_EQ(serde::to_json(DeviceState{}), R"("Closed")");
  EXPECT_EQ(serde::to_json(DeviceState{device_state::Opening{}}), R"("Opening")");
  EXPECT_EQ(serde::to_json(open),
            R"({"Open":{"rate":96000,"inputs":18,"outputs":20,"block":128}})");
  EXPECT_EQ(serde::to_text(open, serde::Layout::Compact).value(),
            "Open(rate:96000,inputs:18,outputs:20,block:128)");
  // Each state must survive both formats. The Lost cases cover an empty reason and one with a
  // semicolon and spaces, which must come back unchanged.
  for (const DeviceState& s : {DeviceState{}, DeviceState{device_state::Opening{}}, open,
                               DeviceState{device_state::Lost{""}},
                               DeviceState{device_state::Lost{"driver not responding; replug"}}}) {
    EXPECT_EQ(serde::from_json<DeviceState>(serde::to_json(s)).value(), s);
    EXPECT_EQ(serde::from_text<DeviceState>(serde::to_text(s).value()).value(), s);
  }
}

// Pins the start or a part of each error message, so rewording an error in the serde code fails
// here.
TEST(DeviceState, Reading) {
  EXPECT_THAT(test::json_error<DeviceState>(R"({"Open":{"rate":48000,"inputs":2,"outputs":2}})"),
              StartsWith("missing field `block`"));
  // A state with fields accepts an object or an array of its fields, not a bare number or string,
  // even when it has just one field, as Lost does.
  EXPECT_THAT(test::json_error<DeviceState>(R"({"Open":7})"),
              HasSubstr("expected struct variant DeviceState::Open"));
  EXPECT_THAT(test::json_error<DeviceState>(R"({"Lost":"x"})"),
              HasSubstr("expected struct variant DeviceState::Lost"));
  EXPECT_THAT(test::json_error<DeviceState>(R"("Gone")"),
              StartsWith("unknown variant `Gone`, expected one of `Closed`, `Opening`, `Open`, "
                         "`Lost`"));
  // An array is read in the order given to CV_RECORD: rate, inputs, outputs, block. Reordering
  // that list would silently change what such input means.
  auto positional = serde::from_json<DeviceState>(R"({"Open":[44100,2,4,64]})");
  ASSERT_TRUE(positional) << positional.error();
  // The extra parentheses keep the preprocessor from splitting the macro's arguments at the commas
  // inside the braces.
  EXPECT_EQ(*positional, (DeviceState{device_state::Open{44100, 2, 4, 64}}));
}

// With two channels the valid indexes are 0 and 1. A pair needs its second channel too, so it fits
// at 0 but not at 1, where a single output still fits.
TEST(DeviceState, ChannelsCountFromZero) {
  const DeviceState open = device_state::Open{48000, 2, 2, 64};
  EXPECT_TRUE(input_available(open, 1));
  EXPECT_FALSE(input_available(open, 2));
  EXPECT_TRUE(output_available(open, 0, true));
  EXPECT_FALSE(output_available(open, 1, true));
  EXPECT_TRUE(output_available(open, 1, false));
  EXPECT_FALSE(input_available(DeviceState{device_state::Opening{}}, 0));
  // The largest output count a 16-bit field can hold: a pair at 65533 ends exactly at 65535, while
  // one at 65534 needs one more.
  const DeviceState wide = device_state::Open{48000, 0, 65535, 64};
  EXPECT_FALSE(output_available(wide, 65534, true));  // no wrap past 65535
  EXPECT_TRUE(output_available(wide, 65533, true));
}

// A rate of 0 becomes 1 so that the result can be a divisor; other rates pass through unchanged.
TEST(DeviceState, RateToDivideBy) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {0, 1}, {1, 1}, {44100, 44100}, {48000, 48000}};
  for (const auto& [rate, want] : cases) EXPECT_EQ(rate_or_one(rate), want) << rate;
}

// The published numbers match the first four Lock enumerators. 4 would be the position of Lost,
// yet it reads as Locking: a running stream cannot report itself lost this way.
TEST(Lock, PublishedValues) {
  EXPECT_EQ(published_lock(0), Lock::Locking);
  EXPECT_EQ(published_lock(1), Lock::Locked);
  EXPECT_EQ(published_lock(2), Lock::Slipping);
  EXPECT_EQ(published_lock(3), Lock::Unlockable);
  EXPECT_EQ(published_lock(4), Lock::Locking);
  EXPECT_EQ(published_lock(255), Lock::Locking);
}

// Only the fields up to `lock` are required. The later ones take their defaults when absent, and
// an unknown key such as `future` is ignored, so messages with fewer or more fields can still be
// read.
TEST(DeviceMeter, SevenFieldsAreEnough) {
  auto m = serde::from_json<DeviceMeter>(
      R"({"id":"aoip:1","ppm":-1.5,"fill_in_ms":2,"fill_out_ms":0,"slips":1,"underruns":0,)"
      R"("lock":"Slipping","future":{"x":1}})");
  ASSERT_TRUE(m) << m.error();
  DeviceMeter want;
  want.id = "aoip:1";
  // -1.5 and 2 are exact in binary, so comparing the floats with == is reliable here.
  want.ppm = -1.5f;
  want.fill_in_ms = 2;
  want.slips = 1;
  want.lock = Lock::Slipping;
  EXPECT_EQ(*m, want);
  EXPECT_THAT(test::json_error<DeviceMeter>(
                  R"({"id":"a","ppm":0,"fill_in_ms":0,"fill_out_ms":0,"slips":0,"underruns":0})"),
              StartsWith("missing field `lock`"));
  // The array form counts the defaulted fields too: 7 required plus 12 defaulted make 19. Adding a
  // field to the record changes this number.
  EXPECT_THAT(test::json_error<DeviceMeter>("[]"),
              StartsWith("invalid length 0, expected struct DeviceMeter with 19 elements"));

  DeviceMeter full = want;
  full.overridden = true;
  full.ptp = 2;
  // Larger than a signed 64-bit integer or a double can hold exactly, so the round trip fails if
  // the number passes through either.
  full.ptp_leader = 0xfedcba9876543210u;
  full.margin_min_us = -250;
  full.flows = {{10, 1, -3}};
  full.streams = {5, 0};
  full.receivers = 3;
  full.native = NativeState::NameTaken;
  const std::string json = serde::to_json(full);
  // Matches the tail of the JSON, which also fixes the order of the last fields.
  EXPECT_THAT(json, HasSubstr(R"("flows":[{"packets":10,"concealed":1,"margin_min_us":-3}],)"
                              R"("streams":[5,0],"receivers":3,"native":"NameTaken"})"));
  EXPECT_EQ(serde::from_json<DeviceMeter>(json).value(), full);
}

TEST(DeviceMeter, Building) {
  const DeviceMeter lost = lost_meter("coreaudio:gone");
  EXPECT_EQ(lost.lock, Lock::Lost);
  EXPECT_EQ(lost.ppm, 0.0f);
  EXPECT_TRUE(lost.flows.empty());
  EXPECT_EQ(lost.native, NativeState::Off);

  // 480 frames last 5 ms at 96000 Hz. A device that is still opening falls back to 48000 Hz, which
  // gives 10 ms, and a rate of 0 counts as 1 Hz, or 1000 ms per frame.
  EXPECT_FLOAT_EQ(480 * frame_ms(device_state::Open{96000, 2, 2, 64}), 5.0f);
  EXPECT_FLOAT_EQ(480 * frame_ms(DeviceState{device_state::Opening{}}), 10.0f);
  EXPECT_FLOAT_EQ(frame_ms(device_state::Open{0, 2, 2, 64}), 1000.0f);

  // The first centring of each ring is free: 1 and 3 give 0 + 2. A ring that never centred and a
  // direction that does not exist both add nothing.
  EXPECT_EQ(meter_slips(1, 3), 2u);
  EXPECT_EQ(meter_slips(0, std::nullopt), 0u);
  EXPECT_EQ(meter_slips(std::nullopt, 4), 3u);
  // Each side adds 4294967294; the sum no longer fits 32 bits and is clamped.
  EXPECT_EQ(meter_slips(4294967295u, 4294967295u), 4294967295u);
}

// Counters are written even when zero, and an unset `net` appears as null instead of being left
// out.
TEST(DeviceCounts, Forms) {
  DeviceCounts c;
  c.id = "aoip:1";
  c.name = "Stage";
  c.slips = {4294967295u, 1700000000};
  EXPECT_EQ(serde::to_json(c),
            R"({"id":"aoip:1","name":"Stage","overloads":{"n":0,"at":0},)"
            R"("underruns":{"n":0,"at":0},"slips":{"n":4294967295,"at":1700000000},)"
            R"("lost":{"n":0,"at":0},"back":{"n":0,"at":0},"net":null})");
  EXPECT_EQ(serde::from_json<DeviceCounts>(serde::to_json(c)).value(), c);
  // A present but zero NetCounters differs from an absent one, so the optional itself has to
  // survive the round trip.
  c.net = NetCounters{};
  c.net->stalls = {2, 9};
  EXPECT_EQ(serde::from_json<DeviceCounts>(serde::to_json(c)).value(), c);

  // `net` may be left out; the counts may not.
  auto no_net = serde::from_json<DeviceCounts>(
      R"({"id":"x","name":"x","overloads":[0,0],"underruns":[0,0],"slips":[0,0],)"
      R"("lost":[0,0],"back":[1,2]})");
  ASSERT_TRUE(no_net) << no_net.error();
  EXPECT_FALSE(no_net->net);
  EXPECT_THAT(test::json_error<DeviceCounts>(R"({"id":"x","name":"x"})"),
              StartsWith("missing field `overloads`"));
}

// Names come from the master or the followers; an unknown id stands in for its own name. With a
// null master and no followers, even "m" falls back to the id.
TEST(DeviceCounts, NameByIdAmongMasterAndFollowers) {
  const DeviceInfo master{"m", "Desk"};
  const std::vector<Secondary> followers{{{"f", "Stage Box"}, Clock::DriftCorrected}};
  EXPECT_EQ(counts_name("m", &master, followers), "Desk");
  EXPECT_EQ(counts_name("f", &master, followers), "Stage Box");
  EXPECT_EQ(counts_name("coreaudio:other", &master, followers), "coreaudio:other");
  EXPECT_EQ(counts_name("m", nullptr, {}), "m");
}

}  // namespace
}  // namespace proto
