// Audio device records, per-device block choices and the limits kept on them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/devices/device.hpp"
#include "src/proto/records/devices/device_blocks.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Checks that a value survives JSON and both text layouts. ASSERT_TRUE leaves only this helper on
// failure, so the calling test goes on; it also guards the dereference that follows.
template <class T>
void expect_round_trip(const T& v) {
  auto j = serde::from_json<T>(serde::to_json(v));
  ASSERT_TRUE(j) << j.error();
  EXPECT_EQ(*j, v);
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    auto t = serde::to_text(v, layout);
    ASSERT_TRUE(t) << t.error();
    auto back = serde::from_text<T>(*t);
    ASSERT_TRUE(back) << back.error() << "\n" << *t;
    EXPECT_EQ(*back, v);
  }
}

// The quote inside the id must be escaped in JSON and debug output, while the non-ASCII letter in
// the name stays as it is.
TEST(DeviceInfo, Forms) {
  const DeviceInfo d{"coreaudio:BuiltIn\"Out", "Bühne 828"};
  EXPECT_EQ(serde::to_json(d), R"({"id":"coreaudio:BuiltIn\"Out","name":"Bühne 828"})");
  EXPECT_EQ(serde::to_debug(d),
            R"(DeviceInfo { id: "coreaudio:BuiltIn\"Out", name: "Bühne 828" })");
  expect_round_trip(d);
  // A list of pairs covers both block choices inside a container, not just on their own.
  expect_round_trip(std::vector<DeviceBlockPair>{{"coreaudio:x", device_block::Own{}},
                                                 {"aoip:1", device_block::Frames{8}}});
}

// Key order is free and unknown keys are skipped, but a missing or repeated key is an error. The
// array form has no names, so there the id must come first.
TEST(DeviceInfo, Reading) {
  auto swapped = serde::from_json<DeviceInfo>(R"({"name":"B","extra":[1],"id":"a"})");
  ASSERT_TRUE(swapped) << swapped.error();
  EXPECT_EQ(*swapped, (DeviceInfo{"a", "B"}));
  auto array = serde::from_json<DeviceInfo>(R"(["a","B"])");
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(*array, (DeviceInfo{"a", "B"}));
  EXPECT_THAT(test::json_error<DeviceInfo>(R"({"id":"a"})"), StartsWith("missing field `name`"));
  EXPECT_THAT(test::json_error<DeviceInfo>(R"({"id":"a","name":"b","id":"c"})"),
              StartsWith("duplicate field `id`"));
  EXPECT_THAT(test::json_error<DeviceInfo>("7"), HasSubstr("expected struct DeviceInfo"));
  auto file = serde::from_text<DeviceInfo>(R"((name: "B", id: "a"))");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, (DeviceInfo{"a", "B"}));
}

// Bytes compare as unsigned values: "Z" (0x5A) comes before "m" (0x6D), and both before 0xC3, the
// first byte of the accented letter. Uppercase therefore precedes lowercase, and accented names
// land last rather than beside their base letter.
TEST(DeviceInfo, ListOrderByNameThenIdBytes) {
  std::vector<DeviceInfo> list{
      {"b", "Zeta"}, {"\xc3\xa9", "Mixer"}, {"a", "Mixer"}, {"z", "\xc3\x84rger"}, {"c", "mixer"}};
  sort_devices(list);
  EXPECT_EQ(list, (std::vector<DeviceInfo>{{"a", "Mixer"},
                                           {"\xc3\xa9", "Mixer"},
                                           {"b", "Zeta"},
                                           {"c", "mixer"},
                                           {"z", "\xc3\x84rger"}}));
}

// Own carries no data and is a bare string; Frames wraps its number directly, without a field
// name. A pair is an array of exactly two elements, so one element alone is refused.
TEST(DeviceBlock, Forms) {
  EXPECT_EQ(serde::to_json(DeviceBlock{device_block::Own{}}), R"("Own")");
  EXPECT_EQ(serde::to_json(DeviceBlock{device_block::Frames{256}}), R"({"Frames":256})");
  EXPECT_EQ(serde::to_json(DeviceBlockPair{"aoip:2", device_block::Frames{64}}),
            R"(["aoip:2",{"Frames":64}])");
  EXPECT_EQ(serde::to_text(DeviceBlockPair{"aoip:2", device_block::Own{}}).value(),
            R"(("aoip:2", Own))");
  EXPECT_THAT(test::json_error<DeviceBlock>(R"("Fixed")"),
              StartsWith("unknown variant `Fixed`, expected one of `Own`, `Frames`"));
  EXPECT_THAT(test::json_error<DeviceBlockPair>(R"(["aoip:2"])"), StartsWith("invalid length 1"));
}

// The native cases cover each allowed power of two. 2048 fails for being above 1024, and 48 for
// lying between 32 and 64.
TEST(DeviceBlocks, EndpointTiming) {
  for (std::uint32_t n : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u})
    EXPECT_TRUE(endpoint_block_allowed(true, 48000, n)) << n;
  EXPECT_FALSE(endpoint_block_allowed(true, 48000, 2048));
  EXPECT_FALSE(endpoint_block_allowed(true, 48000, 48));
  EXPECT_TRUE(endpoint_block_allowed(false, 48000, 48));
  // 48000 Hz still belongs to the lower group, so 96 frames are refused there and accepted at
  // 96000 Hz.
  EXPECT_FALSE(endpoint_block_allowed(false, 48000, 96));
  EXPECT_TRUE(endpoint_block_allowed(false, 96000, 96));
}

}  // namespace
}  // namespace proto
