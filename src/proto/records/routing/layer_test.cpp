/*
 * Covers the serialised forms of layers and layer steps, the default name and the stepping
 * arithmetic. The form tests check exact output, accepted alternatives and refusals. The stepping
 * test runs a table through layer_step with and without halves, including both ends of the range
 * and a start beyond it.
 */
#include "src/proto/records/routing/layer.hpp"

#include <gtest/gtest.h>

#include "src/proto/testing/proto_testing.hpp"

namespace proto {
namespace {

using test::json_error;

TEST(Layer, Forms) {
  const Layer empty = test::json<Layer>("{}");
  EXPECT_EQ(empty, Layer{});
  EXPECT_EQ(serde::to_json(empty), R"({"name":"","slots":[]})");
  const Layer drums = test::json<Layer>(R"({"slots":[null,7,null],"name":"Drums"})");
  EXPECT_EQ(drums.slots,
            (std::vector<std::optional<StripId>>{std::nullopt, StripId{7}, std::nullopt}));
  EXPECT_EQ(test::json<Layer>(R"(["Drums",[null,7,null]])"), drums);
  // The array may stop early because Layer is declared with CV_DEFAULTS; CueStatus, which isn't,
  // refuses a short one.
  EXPECT_EQ(test::json<Layer>(R"(["Drums"])").name, "Drums");
  test::expect_round_trip(std::vector<Layer>{drums, empty});
  EXPECT_EQ(*serde::to_text(drums, serde::Layout::Compact),
            R"((name:"Drums",slots:[None,Some(7),None]))");
  EXPECT_HAS(json_error<Layer>(R"({"name":"a","name":"b"})"), "duplicate field `name`");
  EXPECT_HAS(json_error<Layer>(R"({"slots":[1.5]})"), "invalid type: floating point");
  EXPECT_NE(json_error<Layer>(R"({"slots":["7"]})"), "(read)");
  EXPECT_HAS(json_error<Layer>("3"), "expected struct Layer");
  // Different lengths are different layers, though they show the same strips.
  EXPECT_NE((Layer{"a", {std::nullopt, StripId{7}}}),
            (Layer{"a", {std::nullopt, StripId{7}, std::nullopt}}));
}

TEST(Layer, DisplayName) {
  EXPECT_EQ(layer_name(Layer{}, 0), "Layer 1");
  EXPECT_EQ(layer_name(Layer{"   ", {}}, 2), "Layer 3");
  // U+3000 is the ideographic space, so the blank test must reach beyond ASCII white space.
  EXPECT_EQ(layer_name(Layer{"\t\u3000", {}}, 4), "Layer 5");
  EXPECT_EQ(layer_name(Layer{" Vox", {}}, 0), " Vox");
}

TEST(LayerTo, Forms) {
  EXPECT_EQ(serde::to_json(LayerTo{layer_to::Next{}}), R"("Next")");
  EXPECT_EQ(serde::to_json(LayerTo{layer_to::Layer{2}}), R"({"Layer":2})");
  EXPECT_EQ(serde::to_debug(LayerTo{layer_to::Layer{2}}), "Layer(2)");
  EXPECT_EQ(test::json<LayerTo>(R"({"Prev":null})"), LayerTo{layer_to::Prev{}});
  // Layer carries an index, so its bare name isn't enough, unlike Next and Prev.
  EXPECT_HAS(json_error<LayerTo>(R"("Layer")"), "invalid type: unit variant");
  // The index has 16 bits: 65536 is refused, not wrapped to 0, while 65535 below still
  // round-trips.
  EXPECT_HAS(json_error<LayerTo>(R"({"Layer":65536})"), "invalid value: integer `65536`");
  EXPECT_HAS(json_error<LayerTo>(R"("Last")"), "expected one of `Layer`, `Next`, `Prev`");
  EXPECT_NE(json_error<LayerTo>(R"({"Next":1})"), "(read)");
  test::expect_round_trip(LayerTo{layer_to::Layer{65535}});
}

TEST(LayerTo, Steps) {
  const LayerTo next = layer_to::Next{}, prev = layer_to::Prev{};
  // Without halves, 3 layers give positions 0 to 2. With halves, 2 layers give flat positions 0 to
  // 3: Next from the second half of layer 0 goes from 1 to 2, the first half of layer 1. A jump to
  // layer 1 also lands on 2, which clears the half.
  const struct {
    LayerTo step;
    LayerPos at;
    std::size_t layers;
    bool eight;
    LayerPos want;
  } cases[] = {
      {next, {2, false}, 3, false, {2, false}},
      {prev, {0, false}, 3, false, {0, false}},
      {layer_to::Layer{9}, {0, false}, 3, false, {2, false}},
      {next, {0, false}, 3, false, {1, false}},
      {prev, {2, false}, 3, false, {1, false}},
      {next, {0, false}, 0, false, {0, false}},  // no layers count as one
      {next, {0, true}, 2, true, {1, false}},
      {next, {0, false}, 2, true, {0, true}},
      {prev, {1, false}, 2, true, {0, true}},
      {next, {1, true}, 2, true, {1, true}},
      {layer_to::Layer{1}, {0, true}, 2, true, {1, false}},
      {prev, {0, false}, 2, true, {0, false}},
      {prev, {7, false}, 3, false, {2, false}},  // a stale position comes back in range
  };
  for (const auto& c : cases) {
    const LayerPos got = layer_step(c.step, c.at, c.layers, c.eight);
    // The message carries the step, start and layer count, since a failing row prints no index.
    EXPECT_EQ(got, c.want) << serde::to_debug(c.step) << " from " << c.at.layer << "/"
                           << c.at.second_half << " of " << c.layers << (c.eight ? " halves" : "");
  }
}

}  // namespace
}  // namespace proto
