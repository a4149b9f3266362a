// Plug-in parameter lists, their changes in the state, and parameter sets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "src/proto/records/strip/param_list.hpp"
#include "src/proto/records/strip/param_set.hpp"
#include "src/serde/api.hpp"

namespace proto {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The text follows from the value: std::to_string writes six decimals, so 0.5 gives "0.500000".
ParamInfo param(std::uint32_t id, std::string title, double value = 0.5) {
  ParamInfo p;
  p.id = id;
  p.title = std::move(title);
  p.value = value;
  p.text = std::to_string(value);
  return p;
}

// The kind is fixed, so two of these lists can differ only in strip, slot and parameters.
ParamList list(std::uint32_t strip, std::uint8_t slot, std::vector<ParamInfo> params) {
  return {StripId{strip}, slot, InsertKind{insert::TestDelay{0}}, std::move(params)};
}

TEST(ParamList, Forms) {
  // Two steps go with three choices, one text for each position including both ends.
  ParamInfo p{7, "Mode", "", 2, true, {"A", "B", "C"}, 0.0, 1.0, "C"};
  const ParamList l = list(3, 1, {p, param(8, "Gain")});
  const std::string json = serde::to_json(l);
  // The member default_ is written as "default", without its underscore. Only the start is
  // compared; the round trips below cover the second parameter.
  EXPECT_THAT(json,
              StartsWith(R"({"strip":3,"slot":1,"kind":{"TestDelay":0},"params":[{"id":7,)"
                         R"("title":"Mode","units":"","steps":2,"read_only":true,)"
                         R"("choices":["A","B","C"],"default":0.0,"value":1.0,"text":"C"},)"));
  EXPECT_EQ(serde::from_json<ParamList>(json).value(), l);
  EXPECT_EQ(serde::from_text<ParamList>(serde::to_text(l).value()).value(), l);
  // Fields may come in any order, and the unknown key "extra" is skipped.
  EXPECT_EQ(serde::from_json<ParamList>(
                R"({"params":[],"extra":1,"kind":{"TestDelay":0},"slot":1,"strip":3})")
                .value(),
            list(3, 1, {}));
  // Unlike Limiter and Osc, this record does not fill in absent fields: units is the first one
  // missing after id and title.
  EXPECT_THAT(serde::from_json<ParamInfo>(R"({"id":1,"title":"x"})").error(),
              StartsWith("missing field `units`"));
  EXPECT_THAT(serde::from_json<ParamList>("[]").error(), HasSubstr("struct ParamList"));

  // Floats compare as numbers.
  const ParamInfo odd = param(1, "x", std::numeric_limits<double>::quiet_NaN());
  // One NaN value makes the whole record unequal to itself, so a comparison meant to detect
  // changes would report one each time.
  EXPECT_NE(odd, odd);
  ParamInfo zero = param(1, "x", 0.0), minus_zero = zero;
  minus_zero.value = -0.0;
  EXPECT_EQ(zero, minus_zero);
}

TEST(ParamList, ReplacingASlotsList) {
  // Two lists share strip 1 and slot 0, with another between them; the rest differ from them in
  // strip or in slot alone. Both must go, and the survivors keep their order.
  ParamLists lists{list(1, 0, {}), list(2, 0, {}), list(1, 0, {param(9, "old")}), list(1, 1, {})};
  replace_params(lists, StripId{1}, 0, list(1, 0, {param(1, "new")}));
  EXPECT_EQ(lists, (ParamLists{list(2, 0, {}), list(1, 1, {}), list(1, 0, {param(1, "new")})}));
  replace_params(lists, StripId{1}, 0, std::nullopt);
  EXPECT_EQ(lists, (ParamLists{list(2, 0, {}), list(1, 1, {})}));
  // Forgetting a slot that has no list changes nothing.
  replace_params(lists, StripId{7}, 0, std::nullopt);
  EXPECT_EQ(lists.size(), 2u);
}

TEST(ParamList, FreshValues) {
  ParamLists lists{list(1, 0, {param(1, "A"), param(2, "B"), param(2, "B twin")}),
                   list(1, 0, {param(1, "A second list")})};
  // The unknown id 9 comes first, to show that it is skipped without ending the update, and the
  // other ids are not in list order.
  const std::vector<ParamValue> values{{9, 0.1, "gone"}, {2, 0.75, "75 %"}, {1, 0.0, "off"}};
  apply_param_values(lists, StripId{1}, 0, values);
  EXPECT_EQ(lists[0].params[0].value, 0.0);
  EXPECT_EQ(lists[0].params[0].text, "off");
  EXPECT_EQ(lists[0].params[1].value, 0.75);
  EXPECT_EQ(lists[0].params[1].text, "75 %");
  EXPECT_EQ(lists[0].params[1].title, "B");
  EXPECT_EQ(lists[0].params[2].value, 0.5);  // only the first with the id
  EXPECT_EQ(lists[1].params[0].value, 0.5);  // only the first list of the slot
  const ParamLists before = lists;
  // Strip 1 has no list for slot 4, so nothing may change, not even its lists for slot 0.
  apply_param_values(lists, StripId{1}, 4, values);
  EXPECT_EQ(lists, before);
  EXPECT_EQ(serde::to_json(values[1]), R"([2,0.75,"75 %"])");
}

TEST(ParamSet, Forms) {
  EXPECT_EQ(serde::to_json(ParamSet{param_set::Normalized{0.25}}), R"({"Normalized":0.25})");
  EXPECT_EQ(serde::to_json(ParamSet{param_set::Text{""}}), R"({"Text":""})");
  // An empty text is a value in its own right and survives reading.
  EXPECT_EQ(serde::from_json<ParamSet>(R"({"Text":""})").value(), ParamSet{param_set::Text{""}});
  // A JSON integer is accepted where a double is wanted, though a number is not accepted as a text
  // below.
  EXPECT_EQ(serde::from_json<ParamSet>(R"({"Normalized":1})").value(),
            ParamSet{param_set::Normalized{1.0}});
  EXPECT_THAT(serde::from_json<ParamSet>(R"({"Plain":1})").error(),
              StartsWith("unknown variant `Plain`, expected one of `Normalized`, `Text`"));
  EXPECT_FALSE(serde::from_json<ParamSet>(R"({"Text":1})"));
  // Different alternatives are unequal even when both spell the same number.
  EXPECT_NE(ParamSet{param_set::Text{"1"}}, ParamSet{param_set::Normalized{1}});
}

}  // namespace
}  // namespace proto
