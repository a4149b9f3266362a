/*
 * Runs map_contact over a table of contacts, each row adding one influence to the plain scaling:
 * another display's origin, the offset, the parallax, or a position past an edge.
 */
#include "src/ui/touch/mapping.hpp"

#include <gtest/gtest.h>

namespace ui::touch {
namespace {

TEST(Mapping, SizeOffsetAndClamps) {
  const ScreenFrame hd{0, 0, 1920, 1080};
  const std::pair<float, float> none{0, 0};
  // At the centre of this panel the parallax is 1920 * -0.92 / 500, about -3.53 points in x, and
  // 1080 * 1.17 / 300, about 4.21 points up in y.
  const std::optional<std::pair<float, float>> glass{{500, 300}};
  struct Case {
    const char* what;
    float cx, cy;
    std::optional<std::pair<float, float>> mm;
    ScreenFrame frame;
    std::pair<float, float> offset;
    ScreenPoint want;
  } cases[] = {
      {"centre, no size", 0.5f, 0.5f, std::nullopt, hd, none, {960, 540}},
      {"y runs up from the bottom", 0.25f, 0.25f, std::nullopt, hd, none, {480, 810}},
      {"a second display", 0.5f, 0.5f, std::nullopt, {1920, -200, 1280, 800}, none, {2560, 200}},
      {"the offset moves right and up", 0.5f, 0.5f, std::nullopt, hd, {2, -3}, {962, 543}},
      {"the parallax of a 500 x 300 mm panel",
       0.5f,
       0.5f,
       glass,
       hd,
       none,
       {956.4671999359131, 544.2119998455048}},
      {"parallax and offset",
       0.5f,
       0.5f,
       glass,
       hd,
       {2, -3},
       {958.4671999359131, 547.2119998455048}},
      {"the right and top edges", 1, 0, std::nullopt, hd, {10, -10}, {1919, 1080}},
      {"the left and bottom edges", 0, 1, std::nullopt, hd, {-10, 10}, {0, 1}},
  };
  for (const auto& c : cases) {
    const auto got = map_contact(c.cx, c.cy, c.mm, c.frame, c.offset);
    // The parallax rows expect digits that carry 32-bit float rounding, so moving that arithmetic
    // to double would fail them.
    EXPECT_DOUBLE_EQ(got.x, c.want.x) << c.what;
    EXPECT_DOUBLE_EQ(got.y, c.want.y) << c.what;
  }
}

}  // namespace
}  // namespace ui::touch
