// Saved plug-in settings: base64 streams, blobs, plug-in states and which of them apply.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/proto/records/strip/plugin_state.hpp"
#include "src/proto/testing/proto_testing.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Takes the characters as raw bytes, without a terminating zero.
std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// Checks that a value survives JSON and both text layouts. Equality on BlobStream also covers
// damaged text, so damaged blobs can be passed too.
template <class T>
void expect_round_trip(const T& v) {
  EXPECT_EQ(serde::from_json<T>(serde::to_json(v)).value(), v);
  for (auto layout : {serde::Layout::Pretty, serde::Layout::Compact}) {
    auto back = serde::from_text<T>(serde::to_text(v, layout).value());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, v);
  }
}

TEST(Base64, StandardAlphabetWithPadding) {
  // Lengths 0 to 6 go twice through the three cases of the encoder's tail: no padding, "==" and
  // "=".
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(bytes(plain)), coded);
    EXPECT_EQ(base64_decode(coded).value(), bytes(plain));
  }
  // Every byte value once. The run is long enough to produce "+" and "/", and 256 leaves one byte
  // over after 85 groups of three, so it also ends in padding.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = base64_encode(all);
  EXPECT_NE(text.find('+'), std::string::npos);
  EXPECT_NE(text.find('/'), std::string::npos);
  EXPECT_EQ(base64_decode(text).value(), all);
}

TEST(Base64, StrictDecoding) {
  // Each text breaks a rule: a length that isn't a multiple of four, a character outside the
  // alphabet (white space, "-" and "_" included), misplaced padding, or unused bits that aren't
  // zero.
  for (const char* bad : {"Zg=", "Zg", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_",
                          "Zg==Zg==", "Z===", "====", "Zm=v", "Zh==", "Zm9=", "Zm8=="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
  // "h" has the value 33, whose low four bits are 0001. With "==" those bits belong to no byte, so
  // the symbol is refused; 104 is its character code.
  EXPECT_EQ(base64_decode("Zh==").error(), "invalid last symbol 104 at offset 1");
  EXPECT_EQ(base64_decode("Zm-v").error(), "invalid symbol 45 at offset 2");
}

TEST(StateBlob, Forms) {
  const StateBlob b{BlobStream::of_bytes(bytes("foobar")), BlobStream{}};
  EXPECT_EQ(serde::to_json(b), R"({"component":"Zm9vYmFy","controller":""})");
  EXPECT_EQ(serde::to_text(b, serde::Layout::Compact).value(),
            R"((component:"Zm9vYmFy",controller:""))");
  expect_round_trip(b);
  expect_round_trip(StateBlob{});
  expect_round_trip(StateBlob{BlobStream{}, BlobStream::of_bytes(bytes("x"))});
  EXPECT_TRUE(StateBlob{}.component.empty());
  // The component counts as empty even when the controller holds data.
  EXPECT_TRUE(
      serde::from_json<StateBlob>(R"({"component":"","controller":"Zg=="})")->component.empty());

  // Both streams must be present in the JSON, even when one is empty.
  EXPECT_THAT(test::json_error<StateBlob>(R"({"component":"Zg=="})"),
              StartsWith("missing field `controller`"));
  EXPECT_THAT(test::json_error<StateBlob>("[]"), HasSubstr("struct StateBlob"));
  EXPECT_THAT(test::json_error<StateBlob>("5"), HasSubstr("expected struct StateBlob"));
  // Unknown fields such as "new" are skipped, and the order of fields is free.
  EXPECT_EQ(serde::from_json<StateBlob>(R"({"controller":"","new":1,"component":"Zg=="})").value(),
            (StateBlob{BlobStream::of_bytes(bytes("f")), {}}));
}

TEST(StateBlob, DamagedTextReadsAndWritesBackButDoesNotRestore) {
  // The component text is eight characters long, so it passes the length check and fails at the
  // space, code 32, at offset 4.
  auto b = serde::from_json<StateBlob>(R"({"component":"Zm9v YmF","controller":"Zh=="})");
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->component.empty());
  EXPECT_EQ(b->component.bytes().error(),
            "the saved settings are damaged (invalid symbol 32 at offset 4)");
  EXPECT_EQ(b->controller.bytes().error(),
            "the saved settings are damaged (invalid last symbol 104 at offset 1)");
  // The damaged texts come back exactly as they were read.
  EXPECT_EQ(serde::to_json(*b), R"({"component":"Zm9v YmF","controller":"Zh=="})");
  expect_round_trip(*b);
  // Damaged text is never repaired, so it differs from the proper spelling and equals only the
  // same damaged text.
  EXPECT_NE(b->component, BlobStream::of_text("Zm9vYmFy"));
  EXPECT_EQ(b->component, BlobStream::of_text("Zm9v YmF"));
}

TEST(StateBlob, LargeStreamsAreSharedNotCopied) {
  std::vector<std::uint8_t> big(3 << 20);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 31);
  const StateBlob b{BlobStream::of_bytes(big), {}};
  const StateBlob copy = b;  // NOLINT(performance-unnecessary-copy-initialization)
  // Equal data pointers prove that the copy shares the bytes; comparing contents alone could not
  // show it.
  EXPECT_EQ(copy.component.bytes()->data(), b.component.bytes()->data());
  EXPECT_EQ(copy, b);
  // Equal contents held apart still compare equal, and one byte apart unequal.
  const StateBlob twin{BlobStream::of_bytes(big), {}};
  EXPECT_EQ(twin, b);
  // Flips one bit in the very last byte, which a comparison that stopped early would miss.
  big.back() ^= 1;
  EXPECT_NE((StateBlob{BlobStream::of_bytes(big), {}}), b);
  auto back = serde::from_json<StateBlob>(serde::to_json(b));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, b);
}

// The name is fixed, so kinds made here differ only in path, instance and gain.
InsertKind vst3(std::string path, std::uint32_t instance = 0, float gain_db = 0) {
  insert::Vst3 v;
  v.path = std::move(path);
  v.name = "Comp";
  v.instance = instance;
  v.gain_db = gain_db;
  return v;
}

// Puts data in the component stream and leaves the controller empty.
PluginState state(std::uint32_t strip, std::uint8_t slot, InsertKind kind, std::string_view data) {
  return {StripId{strip}, slot, std::move(kind), {BlobStream::of_bytes(bytes(data)), {}}};
}

TEST(PluginState, Forms) {
  const PluginState s = state(2, 1, InsertKind{insert::TestDelay{48}}, "ab");
  // "ab" is two bytes, so its base64 ends in a single "=".
  EXPECT_EQ(
      serde::to_json(s),
      R"({"strip":2,"slot":1,"kind":{"TestDelay":48},"blob":{"component":"YWI=","controller":""}})");
  // The second state has an empty blob, which must survive as well.
  expect_round_trip(PluginStates{s, state(10, 0, vst3("/p/C.vst3", 3), "")});
  const SlotState triple{1, InsertKind{insert::TestDelay{48}}, s.blob};
  // A SlotState is a tuple, so it is written as an array without field names; the order slot,
  // kind, blob is part of the format.
  EXPECT_EQ(serde::to_json(triple), R"([1,{"TestDelay":48},{"component":"YWI=","controller":""}])");
  EXPECT_EQ(serde::to_text(triple, serde::Layout::Compact).value(),
            R"((1,TestDelay(48),(component:"YWI=",controller:"")))");
  expect_round_trip(SlotStates{triple});

  EXPECT_THAT(test::json_error<PluginState>(R"({"strip":2,"slot":1,"kind":{"TestDelay":48}})"),
              StartsWith("missing field `blob`"));
  EXPECT_THAT(test::json_error<PluginState>("null"), HasSubstr("expected struct PluginState"));
  // Equality of states includes the gain, although the gain is ignored when deciding whether a
  // state applies.
  EXPECT_NE(state(1, 0, vst3("/p/C.vst3", 1, 0), "x"), state(1, 0, vst3("/p/C.vst3", 1, 2), "x"));
}

TEST(PluginState, SavedInStripThenSlotOrderOnePerSlot) {
  // Strips 10 and 2 show that the order is numeric, since as text "10" would come before "2".
  // Strip 2, slot 3 is given twice, and the later blob must win.
  PluginStates list{state(10, 1, vst3("a"), "1"), state(2, 3, vst3("b"), "2"),
                    state(2, 0, vst3("c"), "3"), state(2, 3, vst3("b"), "newer")};
  sort_plugin_states(list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], state(2, 0, vst3("c"), "3"));
  EXPECT_EQ(list[1], state(2, 3, vst3("b"), "newer"));
  EXPECT_EQ(list[2], state(10, 1, vst3("a"), "1"));
}

TEST(PluginState, AppliesOnlyWhileTheSlotHoldsTheSamePlugin) {
  // Slot 1 is empty but still takes an index, so the second plug-in is in slot 2.
  const Inserts inserts{vst3("/p/A.vst3", 1), std::nullopt, vst3("/p/B.vst3", 2)};
  const PluginStates states{
      state(5, 0, vst3("/p/A.vst3", 1, 6.0f), "a"),  // gain does not count
      state(5, 1, vst3("/p/A.vst3", 1), "empty slot"),
      state(5, 2, vst3("/p/B.vst3", 3), "other instance"),
      state(5, 3, vst3("/p/B.vst3", 2), "past the end"),
      state(6, 0, vst3("/p/A.vst3", 1), "other strip"),
      state(5, 2, vst3("/p/B.vst3", 0), "unnumbered"),
  };
  // Only the first and last states fit. Gain may differ, and a state with instance 0 matches the
  // insert with instance 2, while instance 3 doesn't.
  const SlotStates kept = states_for(StripId{5}, inserts, states);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(std::get<0>(kept[0]), 0);
  EXPECT_EQ(std::get<0>(kept[1]), 2);
  EXPECT_EQ(std::get<2>(kept[1]), states[5].blob);

  const auto blobs = chain_blobs(inserts, kept);
  // One entry per insert, with nullopt for the empty slot.
  ASSERT_EQ(blobs.size(), 3u);
  EXPECT_EQ(blobs[0], states[0].blob);
  EXPECT_EQ(blobs[1], std::nullopt);
  EXPECT_EQ(blobs[2], states[5].blob);
  // Slot 9 is past the three inserts, so the state is dropped and nothing is written outside the
  // list.
  const SlotStates stray{{9, vst3("/p/A.vst3", 1), states[0].blob}};
  EXPECT_EQ(chain_blobs(inserts, stray), (std::vector<std::optional<StateBlob>>(3)));
}

}  // namespace
}  // namespace proto
