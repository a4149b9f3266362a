/*
 * Checks the JSON form of a slot's load result, which fields must be present when it is read, and
 * what equality covers. Success and failure share one result field and are told apart by the key
 * inside it, Ok or Err.
 */
#include "src/proto/records/strip/plugin_slot.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;

TEST(PluginSlot, Forms) {
  const PluginSlot ok{StripId{3}, 1, load_result::Ok{{"Echo", 64, EditorState::Floating}}};
  const PluginSlot err{StripId{7}, 2, load_result::Err{"no such bundle"}};
  EXPECT_EQ(serde::to_json(ok), R"({"strip":3,"slot":1,"result":{"Ok":{"name":"Echo","latency":64,)"
                                R"("editor":"Floating"}}})");
  EXPECT_EQ(serde::to_json(err), R"({"strip":7,"slot":2,"result":{"Err":"no such bundle"}})");
  // Round-trips a vector, the shape PluginSlots has, with both outcomes in it.
  test::expect_round_trip(std::vector<PluginSlot>{ok, err});
}

TEST(PluginSlot, Reading) {
  // Fields may come in any order. The editor may be left out and then reads as None, while name
  // and latency are required.
  auto info = serde::from_json<PluginInfo>(R"({"latency":5,"name":"Echo"})");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->editor, EditorState::None);
  EXPECT_HAS(json_error<PluginInfo>(R"({"name":"Echo"})"), "missing field `latency`");
  EXPECT_HAS(json_error<PluginInfo>(R"({"latency":5})"), "missing field `name`");
  EXPECT_HAS(json_error<PluginSlot>(R"({"slot":0,"result":{"Err":"x"}})"), "missing field `strip`");
  EXPECT_HAS(json_error<PluginSlot>(R"({"strip":1,"result":{"Err":"x"}})"), "missing field `slot`");
  EXPECT_HAS(json_error<PluginSlot>(R"({"strip":1,"slot":0})"), "missing field `result`");
  EXPECT_HAS(json_error<PluginSlot>(R"({"strip":1,"slot":0,"result":{"Maybe":1}})"),
             "unknown variant `Maybe`, expected one of `Ok`, `Err`");
  EXPECT_HAS(json_error<PluginSlot>("3"), "struct PluginSlot");
  EXPECT_HAS(json_error<PluginInfo>("3"), "struct PluginInfo");
}

TEST(PluginSlot, EditorTakesPartInEquality) {
  const PluginSlot a{StripId{3}, 1, load_result::Ok{{"Echo", 64, EditorState::Floating}}};
  // Only the editor differs, so equality must reach through the variant into PluginInfo to tell
  // the two apart.
  PluginSlot b = a;
  std::get<load_result::Ok>(b.result).info.editor = EditorState::Embedded;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace proto
