// Device aliases: their forms, the list check and trimming to a smaller device.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/devices/alias.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Leaving out the last argument gives an alias with inputs only, the form most cases use.
DeviceAlias alias(std::uint32_t id, std::string device, std::string name,
                  std::optional<AliasRange> in, std::optional<AliasRange> out = std::nullopt) {
  return {id, std::move(device), std::move(name), in, out};
}

TEST(DeviceAlias, Forms) {
  const DeviceAlias a = alias(7, "aoip:1", "Bühne", AliasRange{1, 16});
  EXPECT_EQ(serde::to_json(a),
            R"({"id":7,"device":"aoip:1","name":"Bühne","inputs":[1,16],"outputs":null})");
  EXPECT_EQ(serde::to_text(a, serde::Layout::Compact).value(),
            R"((id:7,device:"aoip:1",name:"Bühne",inputs:Some((1,16)),outputs:None))");
  // The list holds one alias with inputs only and one with outputs only, so the round trips cover
  // a present and an absent range on either side.
  const std::vector<DeviceAlias> list{a, alias(8, "x", "Out", std::nullopt, AliasRange{3, 4})};
  EXPECT_EQ(serde::from_json<std::vector<DeviceAlias>>(serde::to_json(list)).value(), list);
  EXPECT_EQ(serde::from_text<std::vector<DeviceAlias>>(serde::to_text(list).value()).value(), list);
}

TEST(DeviceAlias, Reading) {
  // Fields may come in any order, and an absent range reads as none. Reading therefore accepts an
  // alias without channels, and it is check_aliases that refuses it.
  auto bare = serde::from_json<DeviceAlias>(R"({"name":"A","device":"d","id":1})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_EQ(*bare, alias(1, "d", "A", std::nullopt));
  EXPECT_EQ(check_aliases({{*bare}}), "A: no inputs and no outputs");

  EXPECT_THAT(test::json_error<DeviceAlias>(R"({"id":1,"device":"d"})"),
              StartsWith("missing field `name`"));
  // The repeated field is refused even though its second value is null.
  EXPECT_THAT(test::json_error<DeviceAlias>(
                  R"({"id":1,"device":"d","name":"A","inputs":[1,2],"inputs":null})"),
              StartsWith("duplicate field `inputs`"));
  // The array form has no defaults: a missing last element is an error, although the object form
  // may leave out the same field.
  EXPECT_THAT(test::json_error<DeviceAlias>(R"([1,"d","A",null])"),
              StartsWith("invalid length 4, expected struct DeviceAlias with 5 elements"));
  EXPECT_THAT(test::json_error<DeviceAlias>(R"("A")"), HasSubstr("expected struct DeviceAlias"));
  // A range is exactly two numbers, so a third one is left over and refused.
  EXPECT_THAT(test::json_error<DeviceAlias>(R"({"id":1,"device":"d","name":"A","inputs":[1,2,3]})"),
              HasSubstr("trailing characters"));
  EXPECT_EQ(serde::from_json<DeviceAlias>(R"([1,"d","A",[2,3],null])").value(),
            alias(1, "d", "A", AliasRange{2, 3}));

  // The text form follows the same rules: any field order, absent ranges as none, but no missing
  // name, no repeated id and no third number in a range.
  auto file =
      serde::from_text<DeviceAlias>(R"((name: "A", inputs: Some((2, 3)), id: 1, device: "d"))");
  ASSERT_TRUE(file) << file.error();
  EXPECT_EQ(*file, alias(1, "d", "A", AliasRange{2, 3}));
  EXPECT_FALSE(serde::from_text<DeviceAlias>(R"((id: 1, device: "d"))"));
  EXPECT_FALSE(serde::from_text<DeviceAlias>(R"((id: 1, id: 2, device: "d", name: "A"))"));
  EXPECT_FALSE(
      serde::from_text<DeviceAlias>(R"((id: 1, device: "d", name: "A", inputs: Some((1, 2, 3))))"));
}

TEST(DeviceAlias, ListCheck) {
  const std::string name64(64, 'n');
  // 64 characters but 65 bytes, because "ö" takes two. It passes only if the name limit counts
  // characters; name64 with one more letter is the first length refused.
  const std::string umlauts64 = std::string(63, 'n') + "ö";
  struct Case {
    std::vector<DeviceAlias> list;
    std::optional<std::string> refusal;
  };
  // Each list is expected to give its first refusal or none. Cases sit on both sides of a limit
  // where they can: channel 1024 passes and 1025 doesn't, and runs that meet at 8 and 9 pass while
  // runs that both hold 8 don't.
  const Case cases[] = {
      {{alias(1, "d", "A", AliasRange{1, 8}), alias(2, "d", "B", AliasRange{9, 16})}, std::nullopt},
      {{alias(1, "d", "A", AliasRange{1, 8}), alias(1, "e", "B", AliasRange{1, 8})},
       "two aliases with id 1"},
      {{alias(1, std::string(257, 'd'), "A", AliasRange{1, 8})}, "that device id is too long"},
      {{alias(1, "d", " \t\u3000", AliasRange{1, 8})}, "an alias needs a name"},
      {{alias(1, "d", "", AliasRange{1, 8})}, "an alias needs a name"},
      {{alias(1, "d", umlauts64, AliasRange{1, 8})}, std::nullopt},
      {{alias(1, "d", name64 + "x", AliasRange{1, 8})}, "an alias name is up to 64 characters"},
      {{alias(1, "d", "A", AliasRange{0, 8})}, "A: channels 0–8 are not a range"},
      {{alias(1, "d", "A", AliasRange{5, 4})}, "A: channels 5–4 are not a range"},
      {{alias(1, "d", "A", AliasRange{1, 8}, AliasRange{9, 1025})}, "A: channels up to 1024"},
      {{alias(1, "d", "A", AliasRange{1, 1024})}, std::nullopt},
      // Overlaps come after every alias passed on its own.
      {{alias(1, "d", "A", AliasRange{1, 8}), alias(2, "d", "B", AliasRange{8, 9}),
        alias(3, "d", "", AliasRange{1, 1})},
       "an alias needs a name"},
      {{alias(1, "d", "A", AliasRange{1, 8}), alias(2, "d", "B", AliasRange{8, 9})},
       "A and B share inputs"},
      {{alias(1, "d", "A", AliasRange{1, 8}), alias(2, "e", "B", AliasRange{1, 8})}, std::nullopt},
      {{alias(1, "d", "A", AliasRange{1, 8}, AliasRange{1, 2}),
        alias(2, "d", "B", AliasRange{9, 9}, AliasRange{2, 3})},
       "A and B share outputs"},
      {{alias(1, "d", "A", std::nullopt, AliasRange{1, 2}), alias(2, "d", "B", AliasRange{1, 2})},
       std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(check_aliases(c.list), c.refusal) << c.list[0].name;

  // Entry i has its own id and the single channel i + 1, so the 257 entries share nothing and the
  // count is the only reason to refuse them. Removing one reaches the limit of 256, which is
  // allowed.
  std::vector<DeviceAlias> many;
  for (std::uint32_t i = 0; i < 257; ++i)
    many.push_back(alias(i, "d", "A",
                         AliasRange{static_cast<std::uint16_t>(i % 1024 + 1),
                                    static_cast<std::uint16_t>(i % 1024 + 1)}));
  EXPECT_EQ(check_aliases(many), "up to 256 device aliases");
  many.pop_back();
  EXPECT_EQ(check_aliases(many), std::nullopt);
}

TEST(DeviceAlias, Coverage) {
  // The run 5–8 covers the 0-based channels 4 to 7. The checks take both ends (positions 1 and 4)
  // and the neighbours just outside, 3 and 8.
  const DeviceAlias a = alias(1, "d", "Stage", AliasRange{5, 8});
  EXPECT_EQ(alias_position(a, "d", 4, true), 1u);
  EXPECT_EQ(alias_position(a, "d", 7, true), 4u);
  EXPECT_EQ(alias_position(a, "d", 8, true), std::nullopt);
  EXPECT_EQ(alias_position(a, "d", 3, true), std::nullopt);
  EXPECT_EQ(alias_position(a, "d", 4, false), std::nullopt);  // outputs only never name inputs
  // Device ids are compared exactly, including upper and lower case.
  EXPECT_EQ(alias_position(a, "D", 4, true), std::nullopt);
}

}  // namespace
}  // namespace proto
