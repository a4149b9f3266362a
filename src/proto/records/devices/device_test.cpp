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

TEST(DeviceInfo, Forms) {
  const DeviceInfo d{"coreaudio:BuiltIn\"Out", "Bühne 828"};
  EXPECT_EQ(serde::to_json(d), R"({"id":"coreaudio:BuiltIn\"Out","name":"Bühne 828"})");
  EXPECT_EQ(serde::to_debug(d),
            R"(DeviceInfo { id: "coreaudio:BuiltIn\"Out", name: "Bühne 828" })");
  expect_round_trip(d);
  expect_round_trip(std::vector<DeviceBlockPair>{{"coreaudio:x", device_block::Own{}},
                                                 {"aoip:1", device_block::Frames{8}}});
}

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

DeviceBlockPair frames(std::string id, std::uint32_t n) {
  return {std::move(id), device_block::Frames{n}};
}

// Endpoint 1 is of the native format, endpoint 2 AES67 at 96 kHz.
bool endpoints(std::string_view id, std::uint32_t n) {
  if (id == "aoip:1") return endpoint_block_allowed(true, 48000, n);
  if (id == "aoip:2") return endpoint_block_allowed(false, 96000, n);
  return false;
}

TEST(DeviceBlocks, SetDeviceBlockKeepsOnePairPerDeviceAtTheEnd) {
  const std::vector<DeviceBlockPair> list{frames("a", 64), frames("b", 128)};
  const DeviceInfo master{"a", "A"};
  auto moved = set_device_block(list, "a", DeviceBlock{device_block::Own{}}, &master, {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, (std::vector<DeviceBlockPair>{frames("b", 128), {"a", device_block::Own{}}}));
  auto removed = set_device_block(list, "a", std::nullopt, &master, {});
  EXPECT_EQ(removed.value(), (std::vector<DeviceBlockPair>{frames("b", 128)}));
  EXPECT_EQ(set_device_block(list, "c", std::nullopt, &master, {}).value(), list);
}

TEST(DeviceBlocks, Limits) {
  struct Case {
    std::string device;
    std::optional<std::uint32_t> frames;
    const char* refusal;  // nullptr: accepted
  };
  const std::string long_id = "coreaudio:" + std::string(246, 'x');
  const Case cases[] = {
      {"coreaudio:x", 16, nullptr},
      {"coreaudio:x", 4096, nullptr},
      {"coreaudio:x", 15, "block size must be 16–4096 frames"},
      {"coreaudio:x", 4097, "block size must be 16–4096 frames"},
      {"coreaudio:x", 8, "block size must be 16–4096 frames"},
      {"aoip:1", 8, nullptr},
      {"aoip:1", 12, "block size must be 16–4096 frames"},
      {"aoip:2", 8, "block size must be 16–4096 frames"},
      {long_id, 64, nullptr},
      {long_id + "y", 64, "that device id is too long"},
      {long_id + "y", std::nullopt, "that device id is too long"},
  };
  for (const auto& c : cases) {
    std::optional<DeviceBlock> block;
    if (c.frames) block = device_block::Frames{*c.frames};
    auto r = set_device_block({}, c.device, block, nullptr, {}, endpoints);
    if (c.refusal) {
      EXPECT_EQ(test::refusal(r), c.refusal) << c.device << " " << c.frames.value_or(0);
    } else {
      EXPECT_TRUE(r) << c.device << " " << r.error();
    }
  }
}

TEST(DeviceBlocks, ThirtyTwoPairsMakeRoomOnlyFromDevicesNotInUse) {
  const DeviceInfo master{"d0", "Zero"};
  std::vector<Secondary> followers;
  std::vector<DeviceBlockPair> list;
  for (int i = 0; i < 32; ++i) {
    list.push_back(frames("d" + std::to_string(i), 64));
    if (i > 0 && i < 8) followers.push_back({{"d" + std::to_string(i), "F"}, Clock::Locked});
  }
  // Devices d8..d31 are neither master nor follower in this first check.
  auto pruned = set_device_block(list, "new", DeviceBlock{device_block::Own{}}, &master, followers);
  ASSERT_TRUE(pruned) << pruned.error();
  ASSERT_EQ(pruned->size(), 9u);
  EXPECT_EQ(pruned->back().first, "new");
  EXPECT_EQ((*pruned)[7].first, "d7");

  // Every pair in use: a 33rd device is refused, and replacing an existing one is not.
  for (int i = 8; i < 32; ++i) followers.push_back({{"d" + std::to_string(i), "F"}, Clock::Locked});
  EXPECT_EQ(test::refusal(set_device_block(list, "new", DeviceBlock{device_block::Own{}}, &master,
                                           followers)),
            "too many devices with a block size of their own");
  EXPECT_TRUE(set_device_block(list, "d5", DeviceBlock{device_block::Own{}}, &master, followers));
}

TEST(DeviceBlocks, LoadTimeRepair) {
  std::vector<DeviceBlockPair> list{frames("a", 64),           frames("a", 128),
                                    frames("b", 9000),         frames("aoip:1", 8),
                                    frames("aoip:2", 96),      frames(std::string(257, 'x'), 64),
                                    {"c", device_block::Own{}}};
  EXPECT_EQ(sane_device_blocks(list, endpoints), 3u);
  EXPECT_EQ(
      list,
      (std::vector<DeviceBlockPair>{
          frames("a", 64), frames("aoip:1", 8), frames("aoip:2", 96), {"c", device_block::Own{}}}));
  EXPECT_EQ(sane_device_blocks(list, endpoints), 0u);
}

TEST(DeviceBlocks, EndpointTiming) {
  for (std::uint32_t n : {8u, 16u, 32u, 64u, 128u, 256u, 512u, 1024u})
    EXPECT_TRUE(endpoint_block_allowed(true, 48000, n)) << n;
  EXPECT_FALSE(endpoint_block_allowed(true, 48000, 2048));
  EXPECT_FALSE(endpoint_block_allowed(true, 48000, 48));
  EXPECT_TRUE(endpoint_block_allowed(false, 48000, 48));
  EXPECT_FALSE(endpoint_block_allowed(false, 48000, 96));
  EXPECT_TRUE(endpoint_block_allowed(false, 96000, 96));
}

}  // namespace
}  // namespace proto
